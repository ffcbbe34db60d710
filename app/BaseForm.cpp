#include "BaseForm.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QWheelEvent>

#include "Help.h"
#include "ProgramData.h"
#include "bus/VornCtrls.h"
#include "common/BaseEditLogic.h"
#include "common/DelimitedText.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"

namespace {
int gShownBusState = bsWatchOff;
TBaseForm* gMainWindow = nullptr;
}  // namespace

// --- creation -------------------------------------------------------------

TBaseForm::TBaseForm(QWidget* parent) : QMainWindow(parent) {
  PanelMemWidth = 0;
  UpdateSettingsTimer.setInterval(200);
  UpdateSettingsTimer.setSingleShot(true);
  connect(&UpdateSettingsTimer, &QTimer::timeout, this, [this]() {
    UpdateSettingsTimer.stop();
    SendToAllForms(WM_TOOLS, tmRestartBus, 0);
  });
}

TBaseForm::~TBaseForm() {
  if (gMainWindow == this) gMainWindow = nullptr;
  DetachReceiver();
  delete fVornCtrl;
}

void TBaseForm::FormCreate() {
  if (bCreated) return;
  bCreated = true;
  iHelpContext = 1000;
  InitBusAccess();
  // A watch that reported before this window could receive it: take its
  // last state (this window receives every later report).
  if (TWatchThreadCtrl* w = vornapp::WatchCtrl()) {
    if (auto* t = qobject_cast<TWatchThread*>(w->CurrentThread())) gShownBusState = t->LastStatus();
  }
  InitLayout();
  InitWindow();
  setMinimumSize(WidthMin, HeightMin);
}

void TBaseForm::InitBusAccess() {
  if (!fVornCtrl) fVornCtrl = new TVornCtrl(vornapp::ComSettings());
}

TSettings* TBaseForm::ComSettings() const {
  return fVornCtrl ? fVornCtrl->Settings() : vornapp::ComSettings();
}

void TBaseForm::InitWindow() {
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
  MenuItemClose = fMenuOptions->addAction(tr("Close"), this, [this]() { MenuClose(); });
  MenuItemClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  fMenuOptions->addSeparator();
}

// --- refresh --------------------------------------------------------------

void TBaseForm::ApplySetupData() {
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
void TBaseForm::SaveWindowSettings() {}
void TBaseForm::InitLayout() {}
void TBaseForm::FormDeactivate() {
  SaveWindowSettings();
}
void TBaseForm::FormShow() {
  RefreshView();
}

void TBaseForm::ShowForm() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TBaseForm::RedrawStatusBar() {
  if (!fPanels) return;
  if (TSettings* s = ComSettings()) {
    fPanels->SetText(PanelSettings, s->ToString(true));
    const TSettings* prog = vornapp::ComSettings();
    fPanels->SetHint(PanelSettings, (prog ? prog : s)->ToString(false));
  }
  const int state = gShownBusState;
  fPanels->SetText(PanelBusState, BusStateText(state));
  fPanels->SetHint(PanelBusState, BusStateHint(state));
  bool red = state >= bsNoModules && state <= bsShorted;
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
    default:
      return QStringLiteral("Watch off");
  }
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
    default:
      return QStringLiteral("The watch is turned off. Turn it on by setting the\r\n") + QChar(0x201C) +
             QStringLiteral(
                 "Enable watch timer to \"Yes\" \r\n(VORN BUS>General settings>Enable watch timer).");
  }
}

void TBaseForm::FlashTick() {
  ++iFlashCount;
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

void TBaseForm::ToolsMessage(int code, qintptr lParam) {
  switch (code) {
    case tmStopBus:
      Stop();
      break;
    case tmRestartBus:
      Restart();
      RedrawStatusBar();
      break;
    case tmSetupChanged:
      ApplySetupData();
      break;
    case tmFindStarted: {
      int ports = 0;
      if (TSettings* s = ComSettings()) ports = s->SerialData()->ComPortList().size();
      if (fPanels) {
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
        if (bar->value() < bar->maximum()) bar->setValue(bar->value() + 1);
        RedrawStatusBar();
        if (lParam) fPanels->SetText(PanelSettings, *reinterpret_cast<const QString*>(lParam));
      }
      break;
    case tmBusState:
    case tmWatchEnded:
      gShownBusState = static_cast<int>(lParam);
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
    if (f && f->isVisible() && f->property("vornBlocksWatchKey").toBool()) return true;
  }
  return false;
}

bool TBaseForm::FormShortCut(QKeyEvent* key) {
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
    if (SettingsWindowVisible()) return true;
    if (TSetupData* sd = vornapp::SetupData()) {
      sd->SetUseWatch(!sd->UseWatch());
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
  SendToAllForms(WM_TOOLS, tmStopBus, 0);
  UpdateSettingsTimer.start(200);
}

bool DispatchShortCut(TBaseForm* form, QKeyEvent* key) {
  if (!form) return false;
  if (form->FormShortCut(key)) return true;
  TBaseForm* main = TBaseForm::MainWindow();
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
  if (e->type() == QEvent::WindowDeactivate && bCreated) FormDeactivate();
  // Closed or hidden by the program (not minimised): its bus work ends, so
  // that no window keeps the bus busy unseen.
  if (e->type() == QEvent::Hide && bCreated && !e->spontaneous()) Stop();
  return QMainWindow::event(e);
}

void TBaseForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (!e->spontaneous()) FormShow();
}

void TBaseForm::keyPressEvent(QKeyEvent* e) {
  if (DispatchShortCut(this, e)) {
    e->accept();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TBaseForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  if (fPanels) fPanels->update();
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
    int value = named.value(part, 0);
    if (!named.contains(part)) {
      bool ok = false;
      value = part.toInt(&ok);
      if (!ok) value = 0;
    }
    box->addItem(part, value);
  }
  if (box->count() > 0) box->setCurrentIndex(0);
}

void TBaseForm::EnableChildren(QWidget* container) {
  if (!container) return;
  const bool on = container->isEnabled();
  for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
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
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    if (ke->text().isEmpty() || (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
    const QChar c = ke->text().at(0);
    if (c.unicode() < 32 && c.unicode() != 8 && c.unicode() != 27) return false;  // Enter, Tab
    const int r = TBaseForm::FilterKey(c.unicode(), iKind);
    if (r == 0) return true;
    if (r == c.unicode()) return false;
    QKeyEvent repl(ke->type(), ke->key(), ke->modifiers(), QString(QChar(r)), ke->isAutoRepeat(),
                   ke->count());
    QCoreApplication::sendEvent(obj, &repl);
    return true;
  }

 private:
  int iKind;
};
}  // namespace

void TBaseForm::HexVerify(QLineEdit* edit) {
  if (edit) edit->installEventFilter(new TKeyFilter(edit, 0));
}

void TBaseForm::AsciiVerify(QLineEdit* edit) {
  if (edit) edit->installEventFilter(new TKeyFilter(edit, 1));
}

// --- the program-wide event filter ----------------------------------------

void TAppEvents::Install() {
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
      if (dy == 0) return false;
      QWidget* target = QApplication::focusWidget();
      if (!target || target->window() != w->window()) target = w;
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
      w->setProperty("vornKeyTaken", QVariant());
      auto* form = qobject_cast<TBaseForm*>(w->window());
      if (!form || form == w) return false;
      auto* ke = static_cast<QKeyEvent*>(event);
      if (DispatchShortCut(form, ke)) {
        // The control must not see the key press that follows either.
        ke->accept();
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
      return taken.toInt() == static_cast<QKeyEvent*>(event)->keyCombination().toCombined();
    }
    case QEvent::ToolTip: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w) return false;
      if (auto* form = qobject_cast<TBaseForm*>(w->window()); form && !form->HintsShown()) return true;
      if (w->toolTipDuration() < 0) w->setToolTipDuration(5000);
      return false;
    }
    default:
      return false;
  }
}
