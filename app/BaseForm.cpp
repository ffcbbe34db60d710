// SPDX-License-Identifier: GPL-3.0-or-later
#include "BaseForm.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QWheelEvent>
#include <QWindow>

#include "Help.h"
#include "ProgramData.h"
#include "bus/VornCtrls.h"
#include "common/BaseEditLogic.h"
#include "common/DelimitedText.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"

namespace {
// One state for the whole program: a report received by any window changes what the others show at
// their next redraw.
int gShownBusState = bsWatchOff;
TBaseForm* gMainWindow = nullptr;
}  // namespace

// --- creation -------------------------------------------------------------

TBaseForm::TBaseForm(QWidget* parent) : QMainWindow(parent) {
  PanelMemWidth = 0;
  // Started by ComSettingsChanged(). The timer belongs to one window, but its message asks all
  // windows to restart.
  UpdateSettingsTimer.setInterval(200);
  UpdateSettingsTimer.setSingleShot(true);
  connect(&UpdateSettingsTimer, &QTimer::timeout, this, [this]() {
    UpdateSettingsTimer.stop();
    SendToAllForms(WM_TOOLS, tmRestartBus, 0);
  });
}

TBaseForm::~TBaseForm() {
  // Without this, DispatchShortCut() and PlaceObstacles() would go on using a deleted window.
  if (gMainWindow == this) gMainWindow = nullptr;
  // Detached before the controller is deleted, because ToolsMessage() reads the settings through
  // fVornCtrl.
  DetachReceiver();
  delete fVornCtrl;
}

void TBaseForm::FormCreate() {
  // A second run would add Save, Print and Close to the menu again. The flag also opens event() to
  // the deactivate and hide handling, which calls virtual methods.
  if (bCreated) return;
  bCreated = true;
  iHelpContext = 1000;
  InitBusAccess();
  // A watch that reported before this window could receive it: take its
  // last state (this window receives every later report).
  if (TWatchThreadCtrl* w = vornapp::WatchCtrl()) {
    // Must come before InitWindow(), whose status bar is drawn from this state.
    if (auto* t = qobject_cast<TWatchThread*>(w->CurrentThread())) gShownBusState = t->LastStatus();
  }
  InitLayout();
  InitWindow();
  setMinimumSize(WidthMin, HeightMin);
  fDefaultPlace = CurrentPlace();
  // The tick length that the counts in WaitForFrame() rest on: 100 ticks are 2 s, 150 ticks are 3
  // s.
  fFrameTimer.setInterval(20);
  connect(&fFrameTimer, &QTimer::timeout, this, &TBaseForm::WaitForFrame, Qt::UniqueConnection);
}

void TBaseForm::InitBusAccess() {
  if (!fVornCtrl) fVornCtrl = new TVornCtrl(vornapp::ComSettings());
}

TSettings* TBaseForm::ComSettings() const {
  // Before FormCreate() there is no controller, so the program-wide settings stand in.
  return fVornCtrl ? fVornCtrl->Settings() : vornapp::ComSettings();
}

void TBaseForm::InitWindow() {
  // Set before InitStatusBar(), which passes it on as a panel width.
  WorkingPanelWidth = 20;
  WorkingTimer.setInterval(300);
  WorkingTimer.setSingleShot(true);
  connect(&WorkingTimer, &QTimer::timeout, this, [this]() {
    WorkingTimer.stop();
    SetWorking(0);
  });
  InitStatusBar();
  BuildOptionsMenu();
}

void TBaseForm::InitStatusBar() {
  FlashTimer.setInterval(300);
  connect(&FlashTimer, &QTimer::timeout, this, &TBaseForm::FlashTick, Qt::UniqueConnection);
  // The panels are built once; a repeated call just sets widths, progress bar and texts again.
  // fPanels has to exist before RedrawStatusBar(), which does nothing without it.
  if (!fPanels) {
    fPanels = new TStatusPanels(this);
    statusBar()->addWidget(fPanels, 1);
    statusBar()->setSizeGripEnabled(true);
    QFont f = statusBar()->font();
    f.setPointSize(8);
    statusBar()->setFont(f);
    statusBar()->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
  }
  fPanels->SetWidths(PanelMemWidth, 100, 85, WorkingPanelWidth);
  fPanels->ProgressBar()->hide();
  fPanels->ProgressBar()->setValue(0);
  RedrawStatusBar();
}

void TBaseForm::BuildOptionsMenu() {
  if (!fMenuOptions) fMenuOptions = menuBar()->addMenu(tr("Options"));
  MenuItemSave = fMenuOptions->addAction(tr("Save"), this, [this]() { MenuSave(); });
  MenuItemSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  MenuItemPrint = fMenuOptions->addAction(tr("Print"), this, [this]() { MenuPrint(); });
  MenuItemPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  // Ctrl+C copies a selection where the window has one, and closes otherwise;
  // a click on the entry always closes (its key is only shown there).
  MenuItemClose = fMenuOptions->addAction(tr("Close"), this, &TBaseForm::MenuClose);
  MenuItemClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  MenuItemClose->setShortcutContext(Qt::WidgetShortcut);
  auto* copyOrClose = new QAction(this);
  copyOrClose->setObjectName(QStringLiteral("CopyOrClose"));
  copyOrClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  connect(copyOrClose, &QAction::triggered, this, [this]() {
    if (!CopySelection()) MenuClose();
  });
  addAction(copyOrClose);
  fMenuOptions->addSeparator();
}

// --- refresh --------------------------------------------------------------

void TBaseForm::ApplySetupData() {
  // TAppEvents reads this flag through HintsShown() when a tooltip is due. Without setup data the
  // last value stays.
  if (TSetupData* sd = vornapp::SetupData()) bShowHints = sd->ShowHints();
  RefreshView();
}

void TBaseForm::RefreshView() {
  if (fPanels) {
    fPanels->SetWorkingVisible(false);
    fPanels->SetText(PanelText, QString());
  }
  if (TSetupData* sd = vornapp::SetupData()) bShowHints = sd->ShowHints();
  RedrawStatusBar();
  // Runs last, so an override finds the hints flag and the status bar up to date and can write its
  // own text to the panel cleared above.
  AfterRefreshView();
}

void TBaseForm::AfterRefreshView() {}
void TBaseForm::Restart() {}
void TBaseForm::Stop() {}
void TBaseForm::MenuSave() {}
void TBaseForm::MenuPrint() {}
void TBaseForm::MenuClose() {
  close();
}
bool TBaseForm::CopySelection() {
  return false;
}
void TBaseForm::SaveWindowSettings() {}
void TBaseForm::InitLayout() {}
void TBaseForm::FormDeactivate() {
  SaveWindowSettings();
}
void TBaseForm::FormShow() {
  RefreshView();
}

void TBaseForm::ShowForm() {
  // show() alone would leave a minimised window minimised.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// --- place and size ---------------------------------------------------------

namespace {
// Platforms whose frames are known as soon as the window exists.
bool FramesKnownAtOnce() {
  // On these platforms no window manager adds a frame later, so FrameKnown() accepts even null
  // margins as final.
  const QString p = QGuiApplication::platformName();
  return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// The frame as the window system has it. QWidget::frameGeometry() and pos()
// are a cache that can keep the state from before the window manager framed
// the window; the QWindow asks the window system.
QMargins MarginsOf(const QWidget* w) {
  const QWindow* h = w->windowHandle();
  // There is no QWindow before the native window is created; null margins then mean "not known
  // yet".
  return h ? h->frameMargins() : QMargins();
}

QRect FrameRectOf(const QWidget* w) {
  return w->geometry().marginsAdded(MarginsOf(w));
}
}  // namespace

QRect TBaseForm::ScreenWorkArea() const {
  QScreen* s = screen();
  if (!s) s = QGuiApplication::primaryScreen();
  // Without a screen the result is an invalid rectangle, which FitFrame(), PlaceAvoiding() and
  // ApplyFrame() take as "no limit".
  return s ? s->availableGeometry() : QRect();
}

bool TBaseForm::PlacesWindows() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool TBaseForm::FrameKnown() const {
  if (!windowHandle()) return false;
  // Without places of its own there is no frame to wait for.
  if (!PlacesWindows() || FramesKnownAtOnce() || (windowFlags() & Qt::FramelessWindowHint)) return true;
  return !MarginsOf(this).isNull();
}

QMargins TBaseForm::FrameMargins() const {
  if (FrameKnown()) return MarginsOf(this);
  // The window manager frames the program's windows alike.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* f = qobject_cast<TBaseForm*>(w);
    // Asks FrameKnown() and MarginsOf() of the other window, not its FrameMargins(), so two
    // unframed windows cannot call each other in a circle. Null margins are passed over because
    // they say nothing about a frame here.
    if (f && f != this && f->isVisible() && f->FrameKnown() && !MarginsOf(f).isNull()) return MarginsOf(f);
  }
  if (FramesKnownAtOnce()) return QMargins();
  // A title bar a little higher than its text, thin borders.
  const int title = QFontMetrics(QApplication::font()).height() + 10;
  return QMargins(2, title, 2, 2);
}

QRect TBaseForm::FitFrame(const QRect& frame, const QRect& workArea) {
  if (!workArea.isValid()) return frame;
  // The size is cut first; after that the four moves can bring all edges inside. For a work area
  // of 1000x800 at (0,0), a 300x200 frame at (900,700) has its right edge at 1199 and its bottom
  // at 899; they move to 999 and 799, which puts the frame at (700,600).
  QRect r(frame.topLeft(), frame.size().boundedTo(workArea.size()));
  if (r.right() > workArea.right()) r.moveRight(workArea.right());
  if (r.bottom() > workArea.bottom()) r.moveBottom(workArea.bottom());
  if (r.left() < workArea.left()) r.moveLeft(workArea.left());
  if (r.top() < workArea.top()) r.moveTop(workArea.top());
  return r;
}

QRect TBaseForm::PlaceAvoiding(const QRect& frame, const QList<QRect>& obstacles, const QRect& workArea,
                               const QSize& minimum) {
  // Works from the fitted place, not the one asked for. With a 1000x800 work area at (0,0), an
  // obstacle of 400x300 at (0,0) and a 500x400 frame at (100,100), the first try is just below the
  // obstacle, at (100,300). It fits and is free, so it is returned.
  const QRect p = FitFrame(frame, workArea);
  auto free = [&obstacles](const QRect& r) {
    for (const QRect& o : obstacles)
      if (r.intersects(o)) return false;
    return true;
  };
  if (free(p)) return p;
  // First at the full size, then narrower or lower down to the smallest.
  for (const bool shrink : {false, true}) {
    // Cutting needs an edge to cut at and a smallest size to stop at. The default minimum is an
    // invalid QSize, so a caller that gives none gets the full-size pass alone.
    if (shrink && (!workArea.isValid() || !minimum.isValid())) break;
    for (const QRect& o : obstacles) {
      // The order is the preference: below the obstacle, then to its right level with its top,
      // level with the wanted top, and at the top of the work area.
      const QPoint tries[] = {QPoint(p.left(), o.bottom() + 1), QPoint(o.right() + 1, o.top()),
                              QPoint(o.right() + 1, p.top()), QPoint(o.right() + 1, workArea.top())};
      for (const QPoint& at : tries) {
        QRect c(at, p.size());
        if (shrink) {
          // Cut just when enough is left: with the work area ending at 999 and c starting at 700,
          // 300 pixels remain, which will do for a minimum of 250. With a minimum of 350 c stays
          // too wide and fails the test below.
          if (c.right() > workArea.right() && workArea.right() - c.left() + 1 >= minimum.width())
            c.setRight(workArea.right());
          if (c.bottom() > workArea.bottom() && workArea.bottom() - c.top() + 1 >= minimum.height())
            c.setBottom(workArea.bottom());
        }
        // Checked against all obstacles, since a place beside one can lie on another.
        if ((!workArea.isValid() || workArea.contains(c)) && free(c)) return c;
      }
    }
  }
  // No free place was found, so covering an obstacle is accepted rather than leaving the work
  // area.
  return p;
}

QRect TBaseForm::CurrentPlace() const {
  // A window's pos() is its frame's top left.
  return QRect(pos(), size());
}

void TBaseForm::RestorePlace(const QRect& place) {
  if (!place.isValid()) return;
  resize(place.size().expandedTo(minimumSize()));
  if (PlacesWindows()) move(place.topLeft());
}

QList<QWidget*> TBaseForm::PlaceObstacles() const {
  QList<QWidget*> list;
  TBaseForm* main = MainWindow();
  // A main window embedded in this one is left out, as this window cannot keep clear of its own
  // content.
  if (main && main != this && !isAncestorOf(main)) list << main;
  return list;
}

namespace {
// Puts the window's frame at frame (inside workArea): the client size
// follows, the smallest size is lowered where the work area cannot hold it,
// and content that cannot shrink that far scrolls.
void ApplyFrame(QMainWindow* w, QRect frame, const QMargins& m, const QRect& workArea, bool byClient) {
  const QSize limit =
      workArea.isValid() ? workArea.size().shrunkBy(m) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QSize client = frame.size().shrunkBy(m);
  if (QLayout* lay = w->layout()) {
    const QSize need = lay->minimumSize();
    QWidget* central = w->centralWidget();
    if ((need.width() > limit.width() || need.height() > limit.height()) && central &&
        !qobject_cast<QScrollArea*>(central)) {
      auto* area = new QScrollArea;
      area->setObjectName(QStringLiteral("WindowScrollArea"));
      area->setWidgetResizable(true);
      area->setFrameShape(QFrame::NoFrame);
      w->takeCentralWidget();
      area->setWidget(central);
      w->setCentralWidget(area);
    } else {
      client = client.expandedTo(need);
    }
  }
  client = client.boundedTo(limit).expandedTo(QSize(1, 1));
  if (w->minimumWidth() > client.width()) w->setMinimumWidth(client.width());
  if (w->minimumHeight() > client.height()) w->setMinimumHeight(client.height());
  if (w->maximumWidth() < client.width()) w->setMaximumWidth(client.width());
  if (w->maximumHeight() < client.height()) w->setMaximumHeight(client.height());
  frame = TBaseForm::FitFrame(QRect(frame.topLeft(), client.grownBy(m)), workArea);
  if (w->size() != client) w->resize(client);
  // A move the compositor does not allow would only be refused.
  if (!TBaseForm::PlacesWindows()) return;
  if (!byClient) {
    if (w->pos() != frame.topLeft()) w->move(frame.topLeft());
    return;
  }
  // In client coordinates: move() goes by Qt's cached frame, which can be
  // the one from before the window manager framed the window.
  const QRect target(frame.topLeft() + QPoint(m.left(), m.top()), client);
  if (w->geometry() != target) w->setGeometry(target);
}
}  // namespace

QRect TBaseForm::FrameOf(const QMargins& m) const {
  return geometry().marginsAdded(m);
}

void TBaseForm::FitToWorkArea() {
  // Also at the first show, where pos() is still the place asked for.
  const QMargins m = FrameMargins();
  // Built from pos() and the client size, as geometry() does not yet reflect the frame at the
  // first show.
  const QRect frame(pos(), size().grownBy(m));
  ApplyFrame(this, FitFrame(frame, ScreenWorkArea()), m, ScreenWorkArea(), false);
}

void TBaseForm::PlaceFirstTime() {
  bPlaced = true;
  const QMargins m = FrameMargins();
  const QRect frame = FrameOf(m);
  // A remembered place was the user's choice: only kept on the screen.
  QList<QRect> obstacles;
  for (QWidget* w : bRestored || !PlacesWindows() ? QList<QWidget*>() : PlaceObstacles())
    if (w && w != this && w->isVisible()) obstacles << FrameRectOf(w);
  QSize least = minimumSize();
  if (layout()) least = least.expandedTo(layout()->minimumSize());
  ApplyFrame(this, PlaceAvoiding(frame, obstacles, ScreenWorkArea(), least.grownBy(m)), m, ScreenWorkArea(),
             true);
  fPlacedAt = geometry().topLeft();
}

bool TBaseForm::PlaceHolds() const {
  const QRect f = FrameOf(FrameMargins());
  if (!ScreenWorkArea().contains(f)) return false;
  // A restored place may overlap the main window; it just has to lie within the work area.
  if (bRestored) return true;
  for (QWidget* w : PlaceObstacles())
    if (w && w != this && w->isVisible() && FrameRectOf(w).intersects(f)) return false;
  return true;
}

void TBaseForm::WaitForFrame() {
  if (!isVisible()) {
    fFrameTimer.stop();
    return;
  }
  if (!bPlaced) {
    // Until this window and those it must not cover are framed, and those
    // have taken their own first place (at most 2 s: a window manager that
    // frames nothing). Placed against a window still on its way, this one
    // would cover it where it lands.
    bool ready = FrameKnown();
    for (QWidget* w : PlaceObstacles()) {
      auto* f = qobject_cast<TBaseForm*>(w);
      if (f && f->isVisible() && (!f->FrameKnown() || !f->bPlaced)) ready = false;
    }
    if (!ready && ++iFrameWaits < 100) return;
    PlaceFirstTime();
    iFrameWaits = 0;
    // Nothing to settle where the compositor places the window.
    if (!PlacesWindows()) fFrameTimer.stop();
    return;
  }
  // Settling, for 3 s: the window manager's frame can come later than it
  // seemed to (a busy machine, margins learnt in steps at a fractional
  // scale) and shift the window by its title bar. Shifted by no more than a
  // frame, it was not the user who moved it: placed again.
  const QPoint moved = geometry().topLeft() - fPlacedAt;
  if (!PlaceHolds() && moved.manhattanLength() <= 2 * FrameMargins().top() + 8 && iReplaces < 5) {
    ++iReplaces;
    PlaceFirstTime();
  }
  if (++iFrameWaits >= 150) fFrameTimer.stop();
}

void TBaseForm::RedrawStatusBar() {
  if (!fPanels) return;
  if (TSettings* s = ComSettings()) {
    const TSettings* prog = vornapp::ComSettings();
    QString text = s->ToString(true);
    QString hint = (prog ? prog : s)->ToString(false);
    // The port of the settings is not there: say which one is used instead.
    // ("---", no port at all, says so itself.)
    const QString from = s->ComMode() == Serial ? s->SerialData()->FellBackFrom() : QString();
    if (!from.isEmpty() && s->SerialData()->COMPort() != QLatin1String("---")) {
      text = from + QChar(0x2192) + text;
      hint = QStringLiteral("%1, the port of the settings, is not on this computer: %2 is used instead.\r\n")
                 .arg(from, s->SerialData()->COMPort()) +
             hint;
    }
    fPanels->SetText(PanelSettings, text);
    fPanels->SetHint(PanelSettings, hint);
  }
  const int state = gShownBusState;
  bool red = (state >= bsNoModules && state <= bsShorted) || state == bsPortProblem;
  // A port that cannot be opened is shown whether the watch runs or not.
  const QString problem = TVornCtrl::PortProblem();
  if (!problem.isEmpty()) {
    fPanels->SetText(PanelBusState, PortProblemWord(problem));
    fPanels->SetHint(PanelBusState, problem);
    red = true;
  } else {
    fPanels->SetText(PanelBusState, BusStateText(state));
    fPanels->SetHint(PanelBusState, BusStateHint(state));
  }
  if (red && FlashTimer.isActive()) {
    red = (iFlashCount % 2) == 1;
    if (red && isVisible()) QApplication::alert(this, 300);
  }
  fPanels->SetAlarm(red);
  fPanels->update();
}

// --- bus state ------------------------------------------------------------

int TBaseForm::ShownBusState() {
  return gShownBusState;
}
void TBaseForm::SetShownBusState(int state) {
  gShownBusState = state;
}

QString TBaseForm::BusStateText(int state) {
  switch (state) {
    case bsModulesFound:
      return QStringLiteral("Modules found");
    case bsNoModules:
      return QStringLiteral("No modules");
    case bsNoBus:
      return QStringLiteral("No bus/Shorted");
    case bsUndefError:
      return QStringLiteral("Undef. Error");
    case bsShorted:
      return QStringLiteral("Bus shorted");
    case bsPortProblem:
      return PortProblemWord(TWatchThread::LastProblem());
    default:
      return QStringLiteral("Watch off");
  }
}

QString TBaseForm::PortProblemWord(const QString& problem) {
  if (problem.startsWith(QLatin1String("Device gone"))) return QStringLiteral("Device gone");
  if (problem.startsWith(QLatin1String("Port in use"))) return QStringLiteral("Port in use");
  if (problem.startsWith(QLatin1String("Permission"))) return QStringLiteral("No permission");
  if (problem.startsWith(QLatin1String("No such port"))) return QStringLiteral("No such port");
  return QStringLiteral("Port closed");
}

void TBaseForm::RedrawAllStatusBars() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TBaseForm*>(w)) f->RedrawStatusBar();
}

QString TBaseForm::BusStateHint(int state) {
  switch (state) {
    case bsModulesFound:
      return QStringLiteral("A VORN bus is found and at least one module answers");
    case bsNoModules:
      return QStringLiteral("A VORN bus is found but no module answers.\r\nPosible reason: Wrong baudrate");
    case bsNoBus:
      return QStringLiteral(
          "No VORN bus is found on the specified comport/ip-adress\r\nIf the VORN bus is connected and has "
          "power "
          "it could be shorted, check the wiring");
    case bsUndefError:
      return QStringLiteral("The VORN driver reports a general error. \r\nNo specification found.");
    case bsShorted:
      return QStringLiteral("The VORN bus is shorted! Check the wiring.");
    case bsPortProblem:
      return TWatchThread::LastProblem();
    default:
      return QStringLiteral("The watch is turned off. Turn it on by setting the\r\n") + QChar(0x201C) +
             QStringLiteral(
                 "Enable watch timer to \"Yes\" \r\n(VORN BUS>General settings>Enable watch timer).");
  }
}

void TBaseForm::FlashTick() {
  ++iFlashCount;
  // After a report at count 0 (off), the ticks give 1 red, 2 off, 3 red, 4 off. The fifth stops
  // the timer and resets the count before the redraw, which then shows steady red for an error.
  if (iFlashCount > 4) {
    FlashTimer.stop();
    iFlashCount = 0;
  }
  RedrawStatusBar();
}

// --- working indicator ----------------------------------------------------

void TBaseForm::SetWorking(quint8 value) {
  iWorking = value;
  if (value != 0) {
    if (fPanels) fPanels->SetWorkingVisible(WorkingPanelWidth > 0);
    // start() begins the 300 ms anew, so calls that follow each other quickly keep the indicator
    // on without flicker. When the time is up the timer calls SetWorking(0).
    if (value != 255) WorkingTimer.start();
    RedrawStatusBar();
  } else {
    WorkingTimer.stop();
    if (fPanels) fPanels->SetWorkingVisible(false);
  }
}

// --- messages -------------------------------------------------------------

void TBaseForm::SendToAllForms(int msg, qintptr wParam, qintptr lParam) {
  TToolsReceiver::SendToAllForms(msg, wParam, lParam);
}

// What lParam holds depends on the code: a bus state for tmBusState and tmWatchEnded, a pointer to
// a QString or null for tmFindTrying. The other codes handled here ignore it.
void TBaseForm::ToolsMessage(int code, qintptr lParam) {
  switch (code) {
    case tmStopBus:
      Stop();
      break;
    case tmRestartBus:
      Restart();
      // Redrawn after Restart(), so the bar shows the settings the window now works with.
      RedrawStatusBar();
      break;
    case tmSetupChanged:
      ApplySetupData();
      break;
    case tmFindStarted: {
      int ports = 0;
      if (TSettings* s = ComSettings()) ports = s->SerialData()->ComPortList().size();
      if (fPanels) {
        // The length grows with the number of ports: two ports give 7 * 2 + 10 = 24 steps.
        fPanels->ProgressBar()->setRange(0, 7 * ports + 10);
        fPanels->ProgressBar()->setValue(0);
        fPanels->ProgressBar()->show();
      }
      RedrawStatusBar();
      break;
    }
    case tmFindEnded:
      if (fPanels) {
        fPanels->ProgressBar()->hide();
        fPanels->ProgressBar()->setValue(0);
      }
      RedrawStatusBar();
      break;
    case tmFindTrying:
      if (fPanels) {
        QProgressBar* bar = fPanels->ProgressBar();
        // Stops at the maximum, so a search with more tries than the range allows for leaves the
        // bar full.
        if (bar->value() < bar->maximum()) bar->setValue(bar->value() + 1);
        RedrawStatusBar();
        // Must follow the redraw, which writes the normal settings text into the same panel. The
        // string is read during the call and the pointer is not kept.
        if (lParam) fPanels->SetText(PanelSettings, *reinterpret_cast<const QString*>(lParam));
      }
      break;
    case tmBusState:
    case tmWatchEnded:
      gShownBusState = static_cast<int>(lParam);
      // A new report restarts the flashing from its off phase, even if an earlier one is still
      // flashing.
      iFlashCount = 0;
      FlashTimer.start();
      RedrawStatusBar();
      break;
    default:
      break;
  }
}

// --- keys -----------------------------------------------------------------

static bool SettingsWindowVisible() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* f = qobject_cast<TBaseForm*>(w);
    // A window opts in by setting this dynamic property to true; where it is not set, the empty
    // QVariant gives false.
    if (f && f->isVisible() && f->property("vornBlocksWatchKey").toBool()) return true;
  }
  return false;
}

bool TBaseForm::FormShortCut(QKeyEvent* key) {
  // Other flags, such as the keypad one that can come with arrow keys, are masked out so that the
  // exact comparisons below still match.
  const Qt::KeyboardModifiers mods =
      key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  bool handled = false;
  if (mods == Qt::ControlModifier && key->key() == Qt::Key_Right) {
    NextComSetting();
    handled = true;
  } else if (mods == Qt::ControlModifier && key->key() == Qt::Key_Left) {
    PrevComSetting();
    handled = true;
  } else if (mods == Qt::ControlModifier && key->key() == Qt::Key_W) {
    // The key counts as handled though nothing is switched. Returning false would pass it on to
    // the main window or the focused control.
    if (SettingsWindowVisible()) return true;
    if (TSetupData* sd = vornapp::SetupData()) {
      sd->SetUseWatch(!sd->UseWatch());
      // Read back after the change, so the watch follows the value the setup data now holds.
      if (sd->UseWatch())
        vornapp::StartWatch();
      else
        vornapp::StopWatch();
    }
    handled = true;
  } else if (mods == Qt::NoModifier && key->key() == Qt::Key_F1) {
    vornui::OpenHelp(iHelpContext);
    handled = true;
  }
  RedrawStatusBar();
  return handled;
}

void TBaseForm::NextComSetting() {
  TSettings* s = ComSettings();
  if (!s) return;
  if (s->ComMode() == Net) {
    s->NetData()->IncIPAddress();
    // A change of address is announced without asking for a result, while a baud rate step is
    // announced just when IncBaudrate() returns true. A false result leaves the bus running
    // undisturbed.
    ComSettingsChanged();
  } else if (s->SerialData()->IncBaudrate()) {
    ComSettingsChanged();
  }
}

void TBaseForm::PrevComSetting() {
  TSettings* s = ComSettings();
  if (!s) return;
  if (s->ComMode() == Net) {
    s->NetData()->DecIPAddress();
    ComSettingsChanged();
  } else if (s->SerialData()->DecBaudrate()) {
    ComSettingsChanged();
  }
}

void TBaseForm::ComSettingsChanged() {
  // The bus is stopped at once but restarted 200 ms after the last change. Three key presses 100
  // ms apart send three stop messages and, 200 ms after the third, a single restart.
  SendToAllForms(WM_TOOLS, tmStopBus, 0);
  UpdateSettingsTimer.start(200);
}

bool DispatchShortCut(TBaseForm* form, QKeyEvent* key) {
  if (!form) return false;
  if (form->FormShortCut(key)) return true;
  TBaseForm* main = TBaseForm::MainWindow();
  // The main window is asked when the form did not take the key; the comparison keeps the main
  // window from being asked twice for its own key.
  return main && main != form && main->FormShortCut(key);
}

void TBaseForm::SetMainWindow(TBaseForm* form) {
  gMainWindow = form;
}

TBaseForm* TBaseForm::MainWindow() {
  return gMainWindow;
}

// --- events ---------------------------------------------------------------

bool TBaseForm::event(QEvent* e) {
  // Before FormCreate() has run, the window has no layout or settings worth saving.
  if (e->type() == QEvent::WindowDeactivate && bCreated) FormDeactivate();
  // Closed or hidden by the program (not minimised): its bus work ends, so
  // that no window keeps the bus busy unseen.
  if (e->type() == QEvent::Hide && bCreated && !e->spontaneous()) Stop();
  return QMainWindow::event(e);
}

void TBaseForm::showEvent(QShowEvent* e) {
  // A spontaneous show comes from the window system, for example on return from the taskbar; the
  // window then keeps its place.
  if (!e->spontaneous() && !isMinimized()) {
    if (!bEverShown) {
      bEverShown = true;
      // Has to precede the fit, which corrects the restored place, and the timer, since
      // PlaceFirstTime() and PlaceHolds() depend on bRestored.
      bRestored = vornapp::RestoreWindowPlace(this);
      // A first fit on the frame as far as it is known; the last once the
      // window manager has framed it and the windows it must not cover.
      FitToWorkArea();
      iFrameWaits = 0;
      iReplaces = 0;
      fFrameTimer.start();
    } else if (bPlaced) {
      FitToWorkArea();  // the screen may have changed since
    }
  }
  QMainWindow::showEvent(e);
  // After the base class has handled the event, so that RefreshView() and its overrides work on a
  // shown window.
  if (!e->spontaneous()) FormShow();
}

void TBaseForm::keyPressEvent(QKeyEvent* e) {
  // TAppEvents skips keys when the window itself has the focus; those are dispatched here.
  if (DispatchShortCut(this, e)) {
    e->accept();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TBaseForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  if (fPanels) fPanels->update();
  // A window that grows itself later (to whole rows, a panel shown) stays
  // on the screen; a few tries, so that one that insists cannot loop.
  if (!bPlaced || !isVisible() || bKeepQueued) return;
  bKeepQueued = true;
  // Put off until the event loop runs again, so the window is not resized from inside its own
  // resize event. bKeepQueued merges a burst of resizes into one check, and the timer is dropped
  // if the window is deleted first.
  QTimer::singleShot(0, this, [this]() {
    bKeepQueued = false;
    if (!isVisible() || ScreenWorkArea().contains(frameGeometry())) return;
    // Allows three fits, then ignores further ones until a resize arrives more than a second after
    // the clock was started.
    if (!fKeepClock.isValid() || fKeepClock.elapsed() > 1000) {
      fKeepClock.start();
      iKeepFits = 0;
    }
    if (++iKeepFits <= 3) FitToWorkArea();
  });
}

// --- helpers --------------------------------------------------------------

void TBaseForm::FillComboBox(QComboBox* box, const QString& text) {
  if (!box) return;
  static const QHash<QString, int> named = {
      {QStringLiteral("All groups"), 64},  {QStringLiteral("00"), 0},  {QStringLiteral("Ignore group"), -1},
      {QStringLiteral("All stations"), 0}, {QStringLiteral("RAM"), 0}, {QStringLiteral("EEPROM"), 1},
      {QStringLiteral("Yes"), 1},          {QStringLiteral("No"), 0},  {QStringLiteral("Unsigned dec"), 3},
      {QStringLiteral("Hex"), 0}};
  box->clear();
  for (const QString& part : SplitDelimited(text, QLatin1Char(','), QLatin1Char('|'))) {
    // A listed name comes first, then a plain number, and anything else becomes 0: "All
    // groups,5,abc" gives the values 64, 5 and 0. Several names share a value, so a value does not
    // lead back to one text.
    int value = named.value(part, 0);
    if (!named.contains(part)) {
      bool ok = false;
      value = part.toInt(&ok);
      if (!ok) value = 0;
    }
    box->addItem(part, value);
  }
  // An empty text leaves the box empty with nothing selected.
  if (box->count() > 0) box->setCurrentIndex(0);
}

void TBaseForm::EnableChildren(QWidget* container) {
  if (!container) return;
  const bool on = container->isEnabled();
  for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Sets the state on each child itself, so a control that was disabled on its own is enabled
    // again along with the container.
    w->setEnabled(on);
    EnableChildren(w);
  }
}

int TBaseForm::FilterKey(int key, int kind) {
  return TBaseEditLogic::FilterKey(key, kind);
}

namespace {
// Drops or rewrites typed characters of an edit field through FilterKey.
class TKeyFilter : public QObject {
 public:
  TKeyFilter(QObject* parent, int kind) : QObject(parent), iKind(kind) {}
  // Three outcomes of FilterKey(): 0 swallows the key, the same character lets the event through,
  // and a different one is sent as a new key press in place of the original.
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    if (ke->text().isEmpty() || (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
    const QChar c = ke->text().at(0);
    // Backspace (8) and Escape (27) go on to FilterKey(), the other control characters straight to
    // the field.
    if (c.unicode() < 32 && c.unicode() != 8 && c.unicode() != 27) return false;  // Enter, Tab
    const int r = TBaseForm::FilterKey(c.unicode(), iKind);
    if (r == 0) return true;
    if (r == c.unicode()) return false;
    QKeyEvent repl(ke->type(), ke->key(), ke->modifiers(), QString(QChar(r)), ke->isAutoRepeat(),
                   ke->count());
    // The new event passes through this filter too. It gets to the field because FilterKey() is
    // expected to return an already rewritten character unchanged; otherwise the two would call
    // each other repeatedly.
    QCoreApplication::sendEvent(obj, &repl);
    return true;
  }

 private:
  int iKind;
};
}  // namespace

void TBaseForm::HexVerify(QLineEdit* edit) {
  // The edit field is the filter's parent and deletes it. A second call would add a second filter.
  if (edit) edit->installEventFilter(new TKeyFilter(edit, 0));
}

void TBaseForm::AsciiVerify(QLineEdit* edit) {
  if (edit) edit->installEventFilter(new TKeyFilter(edit, 1));
}

// --- the program-wide event filter ----------------------------------------

void TAppEvents::Install() {
  // One filter serves the whole program, since a second would handle the same wheel turn or key
  // again. It needs an existing QApplication, which also becomes its owner.
  static TAppEvents* filter = nullptr;
  if (filter) return;
  filter = new TAppEvents;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
}

bool TAppEvents::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(event);
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w) return false;
      const int dy = we->angleDelta().y();
      // A purely horizontal turn has no Up or Down equivalent and keeps its normal effect.
      if (dy == 0) return false;
      QWidget* target = QApplication::focusWidget();
      // The keys go to the focused control if it is in the window under the mouse, otherwise to
      // the widget under the mouse.
      if (!target || target->window() != w->window()) target = w;
      // One key per wheel event, whatever the distance: a delta of 120 and one of 240 both give a
      // single step.
      const int key = dy > 0 ? Qt::Key_Up : Qt::Key_Down;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &press);
      QCoreApplication::sendEvent(target, &release);
      return true;
    }
    case QEvent::ShortcutOverride: {
      // The window's own keys come before those of its controls, once per
      // key: only at the control that has the focus.
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || w != QApplication::focusWidget()) return false;
      // Clears a mark left by an earlier key whose press did not arrive here.
      w->setProperty("vornKeyTaken", QVariant());
      auto* form = qobject_cast<TBaseForm*>(w->window());
      // If the window itself has the focus, its keyPressEvent() does the dispatching; handling the
      // key here too would run the shortcut twice.
      if (!form || form == w) return false;
      auto* ke = static_cast<QKeyEvent*>(event);
      if (DispatchShortCut(form, ke)) {
        // The control must not see the key press that follows either.
        ke->accept();
        // Key and modifiers in one number, left for the KeyPress case below to recognise the press
        // that belongs to this override.
        w->setProperty("vornKeyTaken", ke->keyCombination().toCombined());
        return true;
      }
      return false;
    }
    case QEvent::KeyPress: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w) return false;
      const QVariant taken = w->property("vornKeyTaken");
      if (!taken.isValid()) return false;
      w->setProperty("vornKeyTaken", QVariant());
      // The mark is good for one press and is removed before the comparison. Another combination
      // is let through to the control.
      return taken.toInt() == static_cast<QKeyEvent*>(event)->keyCombination().toCombined();
    }
    case QEvent::ToolTip: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w) return false;
      // Returning true suppresses the hint. Windows not derived from TBaseForm show theirs
      // regardless of the setting.
      if (auto* form = qobject_cast<TBaseForm*>(w->window()); form && !form->HintsShown()) return true;
      // A negative duration is Qt's default, replaced here by 5 s; one set on the widget itself is
      // kept.
      if (w->toolTipDuration() < 0) w->setToolTipDuration(5000);
      return false;
    }
    default:
      return false;
  }
}
