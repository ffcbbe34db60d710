// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsWindow.h"

#include <QApplication>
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

// Lays out and places a window made of a settings grid, a help text and a button row, and keeps
// the bus watch held while it is open. BuildSettingsLayout creates the grid and the label, so a
// derived window calls it before using either, and it hands back the row still empty. HoldWatch
// takes the hold; closeEvent gives it back and starts the watch, and the destructor gives it back
// for a window destroyed without closing.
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

void TSettingsWindow::PlaceSettingsWindow(int top, const QString& widestCaption) {
  const QFontMetrics fm(font());
  // A caption 150 pixels wide gives 2 * (150 + 40) = 380; up to 119 pixels the floor of 318 holds.
  int w = std::max(318, 2 * (fm.horizontalAdvance(widestCaption) + 40));
  int h = 450;
  int left = 0;
  const QRect wa = ScreenWorkArea();
  if (wa.isValid()) {
    const QMargins m = FrameMargins();
    w = std::min(w, wa.width() - m.left() - m.right());
    h = std::min(h, wa.height() / 2 - m.top() - m.bottom());
    left = wa.left();
    top += wa.top();
  }
  move(left, top);
  resize(w, h);
  // Enough for the buttons, a few rows of the grid and the help text.
  WidthMin = std::min(w, 240);
  // Capped by h, so on a low screen the minimum does not exceed the height just set.
  HeightMin = std::min(h, fm.lineSpacing() * 14);
}

QList<QWidget*> TSettingsWindow::PlaceObstacles() const {
  QList<QWidget*> list = TBaseForm::PlaceObstacles();
  // A hidden settings window takes no room, so it is no obstacle.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && qobject_cast<TSettingsWindow*>(w) && w->isVisible()) list << w;
  return list;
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
  // With a modifier, as in Shift+Escape, the key goes to the base class.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    CancelClick();
    e->accept();
    return;
  }
  TBaseForm::keyPressEvent(e);
}
