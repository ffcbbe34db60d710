// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemsetupSearchForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>

#include "bus/VornCtrls.h"

// Blocks the caller, yet events keep being handled, until Done is called. A second call during a
// run returns mrCancel at once and leaves the first one alone.
int TModalRun::Exec(QWidget* window, QWidget* owner) {
  if (fLoop) return mrCancel;
  iResult = mrNone;
  window->setWindowModality(Qt::ApplicationModal);
  const QRect over = owner && owner->isVisible()
                         ? owner->frameGeometry()
                         : (window->screen() ? window->screen()->availableGeometry() : QRect());
  // Centres on the owner, or on the screen if the owner is absent or hidden. An owner of 800 x 600
  // at (200, 100) has its centre at (599, 399), so a window of 329 x 126 goes to (435, 336).
  if (over.isValid()) window->move(over.center() - QPoint(window->width() / 2, window->height() / 2));
  window->show();
  window->raise();
  window->activateWindow();
  QEventLoop loop;
  fLoop = &loop;
  // A result may already have been set while the window was being shown, when there was no loop to
  // quit; entering the loop then would wait for a second Done.
  if (iResult == mrNone) loop.exec(QEventLoop::DialogExec);
  fLoop = nullptr;
  window->hide();
  // A loop that ended without a result counts as cancelled.
  return iResult == mrNone ? mrCancel : iResult;
}

void TModalRun::Done(QWidget* window, int result) {
  Q_UNUSED(window);
  iResult = result;
  if (fLoop) fLoop->quit();
}

// The owner is kept for centring and is not made the Qt parent, so it does not delete this window.
// The flags give a title bar without a close button.
TMemsetupSearchForm::TMemsetupSearchForm(QWidget* owner) : TBaseForm(nullptr), fOwner(owner) {
  setObjectName(QStringLiteral("MemsetupSearchForm"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

TMemsetupSearchForm::~TMemsetupSearchForm() {
  // Taken off first, so application events no longer reach this object while it is being torn
  // down.
  qApp->removeEventFilter(this);
  DetachReceiver();
  // The controller waits for every search thread it started (also one a
  // stop gave up on) while this window's bus controller still exists.
  if (fSearchCtrl) fSearchCtrl->Stop();
  delete fSearchCtrl;
  fSearchCtrl = nullptr;
}

void TMemsetupSearchForm::InitWindow() {
  TBaseForm::InitWindow();
  menuBar()->hide();
  auto* c = new QWidget(this);
  fLabel = new QLabel(c);
  fLabel->setObjectName(QStringLiteral("LabelSearch"));
  fLabel->setAlignment(Qt::AlignCenter);
  // Progress texts can be longer than the bar: two lines.
  fLabel->setWordWrap(true);
  fLabel->setGeometry(8, 2, 307, 34);
  fProgress = new QProgressBar(c);
  fProgress->setObjectName(QStringLiteral("ProgressBar1"));
  fProgress->setRange(0, 0);  // a running marquee
  fProgress->setTextVisible(false);
  fProgress->setGeometry(24, 40, 273, 17);
  fCancel = new QPushButton(QStringLiteral("&Cancel"), c);
  fCancel->setObjectName(QStringLiteral("BitBtnCancel"));
  fCancel->setGeometry(120, 73, 75, 25);
  fCancel->setFocusPolicy(Qt::NoFocus);
  connect(fCancel, &QPushButton::clicked, this, &TMemsetupSearchForm::StopSearch);
  setCentralWidget(c);
  setWindowTitle(QStringLiteral("Searching"));
  fSearchCtrl = new TSearchThreadCtrl(this);
  // Installed on the application because a key press goes to whichever widget has the focus;
  // eventFilter narrows it down to this window.
  qApp->installEventFilter(this);
}

void TMemsetupSearchForm::InitStatusBar() {
  TBaseForm::InitStatusBar();
  statusBar()->hide();
}

void TMemsetupSearchForm::RefreshView() {
  // Only the key preview: every key stops the search.
  bKeyPreview = true;
}

void TMemsetupSearchForm::InitLayout() {
  WidthMin = 329;
  HeightMin = 158 - 32;  // client area 323 x 126 without a frame
  resize(WidthMin, HeightMin);
}

void TMemsetupSearchForm::FormDeactivate() {
  TBaseForm::FormDeactivate();
  // The search thread shares this bus; close it only when no search runs.
  if (fSearchCtrl && fSearchCtrl->Status() == tWaiting && !fModal.Running()) VornCtrl()->ExitVornBus();
}

int TMemsetupSearchForm::ShowModalUp(const TSel& sel, TCfgRec* rec) {
  SearchOption.Up = true;
  return Search(sel, rec);
}

int TMemsetupSearchForm::ShowModalDown(const TSel& sel, TCfgRec* rec) {
  SearchOption.Up = false;
  return Search(sel, rec);
}

// Shared end of both directions; Up must be set beforehand. SearchOption is handed over by
// address, so it has to stay unchanged while the search runs, and rec must remain valid until this
// returns. A null rec is allowed: the result then tells just whether something was found.
int TMemsetupSearchForm::Search(const TSel& sel, TCfgRec* rec) {
  SearchOption.GetPlcName = false;
  SearchOption.GetItem = false;
  SearchOption.GetText = false;
  CfgRec = rec;
  VornCtrl()->Setup();
  fLabel->clear();
  if (!fSearchCtrl->Start(VornCtrl(), this, &SearchOption, &sel, nullptr, nullptr))
    return TModalRun::mrCancel;
  bKeyPreview = true;
  const int r = fModal.Exec(this, fOwner);
  // Whatever closed it, no search outlives the dialog.
  fSearchCtrl->Stop();
  bKeyPreview = false;
  // Comes after Stop, because the search works on this same bus controller.
  VornCtrl()->ExitVornBus();
  return r;
}

void TMemsetupSearchForm::StopSearch() {
  if (fSearchCtrl) fSearchCtrl->Stop();
  // A stopped search ends without its count: close as cancelled.
  if (fModal.Running()) fModal.Done(this, TModalRun::mrCancel);
}

bool TMemsetupSearchForm::eventFilter(QObject* watched, QEvent* event) {
  if (fModal.Running() && event->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Esc is Cancel whatever the walk has passed.
    const bool esc = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (w && w->window() == this && (bKeyPreview || esc)) {
      StopSearch();
      return true;
    }
  }
  return TBaseForm::eventFilter(watched, event);
}

void TMemsetupSearchForm::closeEvent(QCloseEvent* e) {
  StopSearch();
  e->accept();
}

void TMemsetupSearchForm::ToolsMessage(int code, qintptr lParam) {
  if (code == tmSearchProgress && lParam) {
    // lParam carries a pointer to the text, which is copied into the label at once; zero is
    // skipped.
    fLabel->setText(*reinterpret_cast<const QString*>(lParam));
  } else if (code == tmSearchEnded) {
    bKeyPreview = false;
    // lParam is the number of modules found: 1 closes with mrOk, 0 with mrCancel.
    if (fModal.Running()) fModal.Done(this, lParam > 0 ? TModalRun::mrOk : TModalRun::mrCancel);
  }
  TBaseForm::ToolsMessage(code, lParam);
}

void TMemsetupSearchForm::CopyData(int id, const void* data, int size) {
  if (id != cdFoundModule) return;
  TCfgRec rec;
  if (!CfgRecFromCopyData(data, size, rec)) return;
  // Only a module ends the walk; after a double address it goes on and keys
  // still stop it.
  if (rec.NodeType == tNode || rec.NodeType == tQ58Node) bKeyPreview = false;
  if (CfgRec) *CfgRec = rec;
}
