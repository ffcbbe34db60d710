#include "SettingsWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "HelpLabel.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SettingsGrid.h"

TSettingsWindow::TSettingsWindow(QWidget* parent) : TBaseForm(parent) {
  setProperty("vornBlocksWatchKey", true);
}

TSettingsWindow::~TSettingsWindow() {
  vornapp::HoldWatch(this, false);
}

QHBoxLayout* TSettingsWindow::BuildSettingsLayout() {
  auto* central = new QWidget(this);
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(6);
  fGrid = new TSettingsGrid(central);
  fGrid->setObjectName(QStringLiteral("SettingsGrid1"));
  col->addWidget(fGrid, 1);
  fLblHelpText = new THelpLabel(central);
  fLblHelpText->setObjectName(QStringLiteral("LblHelpText"));
  col->addWidget(fLblHelpText);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  col->addLayout(buttons);
  setCentralWidget(central);
  return buttons;
}

void TSettingsWindow::PlaceSettingsWindow(int top, const QString& widestCaption, int minTop) {
  const QFontMetrics fm(font());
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
  move(left, top);
  resize(w, h);
  WidthMin = w;
  HeightMin = h;
}

void TSettingsWindow::ShowSettingAccessError() {
  vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                      QStringLiteral("The program tried to access a setting does not exists"));
}

void TSettingsWindow::HoldWatch() {
  vornapp::HoldWatch(this, true);
}

void TSettingsWindow::closeEvent(QCloseEvent* e) {
  TBaseForm::closeEvent(e);
  // Closed either way: the watch the settings ask for runs again.
  vornapp::HoldWatch(this, false);
  vornapp::StartWatch();
}

// Escape that no editor of the grid took is Cancel, as in a dialog.
void TSettingsWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    CancelClick();
    e->accept();
    return;
  }
  TBaseForm::keyPressEvent(e);
}
