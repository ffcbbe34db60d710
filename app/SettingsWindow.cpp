#include "SettingsWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>

#include "HelpLabel.h"
#include "MessageBox.h"
#include "SettingsGrid.h"

TSettingsWindowParts BuildSettingsWindow(QMainWindow* window) {
  TSettingsWindowParts parts;
  auto* central = new QWidget(window);
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(6);
  parts.grid = new TSettingsGrid(central);
  parts.grid->setObjectName(QStringLiteral("SettingsGrid1"));
  col->addWidget(parts.grid, 1);
  parts.help = new THelpLabel(central);
  parts.help->setObjectName(QStringLiteral("LblHelpText"));
  col->addWidget(parts.help);
  parts.buttons = new QHBoxLayout;
  parts.buttons->setSpacing(6);
  col->addLayout(parts.buttons);
  window->setCentralWidget(central);
  return parts;
}

void PlaceSettingsWindow(QWidget* window, int top, const QString& widestCaption, int& minWidth,
                         int& minHeight, int minTop) {
  const QFontMetrics fm(window->font());
  int w = std::max(318, 2 * (fm.horizontalAdvance(widestCaption) + 72));
  int h = std::max(450, fm.lineSpacing() * 30);
  int left = 0;
  if (QScreen* scr = QGuiApplication::primaryScreen()) {
    const QRect wa = scr->availableGeometry();
    w = std::min(w, wa.width());
    h = std::min(h, std::max(wa.height() / 2, 300));
    left = wa.left();
    top = std::max(wa.top() + top, minTop);
    if (top + h > wa.bottom()) top = std::max(wa.top(), wa.bottom() - h);
    if (left + w > wa.right()) left = std::max(wa.left(), wa.right() - w);
  }
  window->move(left, top);
  window->resize(w, h);
  minWidth = w;
  minHeight = h;
}

void ShowSettingAccessError(QWidget* window) {
  vornui::ShowMessage(window, QMessageBox::Critical, QStringLiteral("Error"),
                      QStringLiteral("The program tried to access a setting does not exists"));
}
