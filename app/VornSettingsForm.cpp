// SPDX-License-Identifier: GPL-3.0-or-later
#include "VornSettingsForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "HelpLabel.h"
#include "MainForms.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SettingsWindow.h"
#include "driver/PortMap.h"
#include "settings/VornSettings.h"
#include "threads/FindThreads.h"

namespace {
// Edits the bus settings in a grid, on a private copy in fNewSettings. LoadGrid fills the grid
// from that copy and StoreGrid writes it back; the program's own settings change in
// ApplyNewSettings. A search runs through fFindCtrl and reports by ToolsMessage and CopyData; a
// found setting becomes a row, and selecting that row overwrites the copy. The search first stops
// the bus work of the other windows, and bOthersStopped remembers that they still wait for
// ComSettingsChanged, which closing sends at the latest.
const char* const kFoundGroup = "FOUND_VORN_CONNECTIONS_NAME";
const char* const kSettingPrefix = "SETTING_NAME_";

// The name is the key by which LoadGrid, StoreGrid and ValidatedText find an item, and the caption
// is the key for EditMaskFor, so neither can be changed here alone. A null help stands for the
// text IpHelp puts together at run time.
struct TItemDef {
  TSettingsItemKind kind;
  const char* caption;
  const char* name;
  const char* choices;
  const char* help;
};

// The order counts: BuildItems puts a list or text row under the group last seen above it. The
// COM-port list has no choices here because LoadGrid fills them with the ports of this computer.
const TItemDef kItems[] = {
    {ikGroup, "General settings", "GENERAL_SETTINGS_NAME", "",
     "[General settings]\r\nGeneral settings for the Vorn bus that will affect both serial and net mode"},
    {ikList, "Communication Mode", "COMMUNICATION_MODE_NAME", "Serial,Net",
     "[Communication Mode]\r\nSet to Serial if Vorn is connected to your computer with with RS232 "
     "(serial-cable) or "
     "USB. Set to Net if Vorn is connected with a network-cable."},
    {ikGroup, "Serial settings", "SERIAL_HEADING_NAME", "",
     "[Serial settings]\r\nSettings that will affect the serial mode"},
    {ikList, "Serial COM-port", "COM_PORT_TEXT_NAME", "",
     "[Serial COM-port]\r\nValid when in Serial mode.\r\nSelect what portnumber Vorn is connected to."},
    {ikList, "Serial Mode Baudrate", "SERIAL_BAUDRATE_NAME", "300,600,1200,2400,4800,9600,19200",
     "[Serial Mode Baudrate]\r\nValid when in Serial mode.\r\nSelect what speed the bus is using, usually "
     "4800."},
    {ikText, "Serial Mode Timeout(ms)", "SERIAL_TIMEOUT_NAME", "",
     "[Serial Mode Timeout(ms)]\r\nValid when in Serial mode.\r\nSelect the maximum time (ms) that the "
     "program should "
     "try to contact a unit."},
    {ikText, "Serial Mode Repeats", "SERIAL_REPEATS_NAME", "",
     "[Serial Mode Repeats]\r\nValid when in Serial mode.\r\nSelect the number of times the program should "
     "try to "
     "contact a unit."},
    {ikGroup, "Net settings", "NET_HEADING_NAME", "",
     "[Net settings]\r\nSettings that will affect the net mode"},
    {ikText, "Net Mode IP Address", "NET_IP_NAME", "", nullptr},
    {ikText, "Net Mode TCP/IP Port", "NET_PORT_NAME", "",
     "[Net Mode TCP/IP Port]\r\nValid when in Net mode.\r\nSelect what portnumber Vorn is connected to, "
     "usually 1024."},
    {ikText, "Net Mode Timeout(ms)", "NET_TIMEOUT_NAME", "",
     "[Net Mode Timeout(ms)]\r\nValid when in Net mode.\r\nSelect the maximum time (ms) that the program "
     "should try "
     "to contact a unit."},
};

QString IpHelp() {
  return QStringLiteral(
             "[Net Mode IP Address]\r\nValid when in Net mode.\r\nSelect what IP adress the Vorn is "
             "connected to, usually ") +
         QLatin1String(kDefaultGatewayAddress) + QLatin1Char('.');
}

// One group serves both outcomes. It is made with this caption when a search starts, and CopyData
// changes caption and help when a setting arrives, so a search without a result needs no further
// step.
const QString kNotFoundCaption = QStringLiteral("Could't find any VORN");
const QString kNotFoundHelp = QStringLiteral(
    "[Could't find any VORN]\r\nNo settings was found that could communicate to a VORN bus. Please check the "
    "wiring "
    "and connections");
const QString kFoundCaption = QStringLiteral("Found VORN connections");
const QString kFoundHelp = QStringLiteral(
    "[Found VORN connections]\r\nClick on a found setting to select that setup to communicate to a VORN bus");
}  // namespace

TVornSettingsForm::TVornSettingsForm(QWidget* parent) : TSettingsWindow(parent) {
  setObjectName(QStringLiteral("VornSettingsForm"));
}

// The search was given a pointer to fFindSettings, a member that is destroyed after this body has
// run, so the search is told to stop and its control is deleted here first.
TVornSettingsForm::~TVornSettingsForm() {
  DetachReceiver();
  if (fFindCtrl) fFindCtrl->Stop();
  delete fFindCtrl;
  fFindCtrl = nullptr;
}

// Looked up by caption, not by name; a caption without an entry gives an empty string.
QString TVornSettingsForm::EditMaskFor(const QString& caption) {
  static const QHash<QString, QString> masks = {
      {QStringLiteral("Serial Mode Baudrate"), QStringLiteral("!99999")},
      {QStringLiteral("Serial Mode Timeout(ms)"), QStringLiteral("!99999")},
      {QStringLiteral("Serial Mode Repeats"), QStringLiteral("!9999")},
      {QStringLiteral("Net Mode IP Address"), QStringLiteral("!999.999.999.999;1;0")},
      {QStringLiteral("Net Mode TCP/IP Port"), QStringLiteral("!9999")},
      {QStringLiteral("Net Mode Timeout(ms)"), QStringLiteral("!99999")},
  };
  return masks.value(caption);
}

// Compares the four numbers, not the spelling: 010 and 10 both read as ten, since toInt works in
// base 10 here. A part that is no number empties the list, and the test for four parts then keeps
// two unreadable texts from counting as equal.
bool TVornSettingsForm::SameAddress(const QString& a, const QString& b) {
  auto parts = [](const QString& t) {
    QList<int> n;
    for (const QString& p : QString(t).remove(QLatin1Char(' ')).split(QLatin1Char('.'))) {
      bool ok = false;
      n << p.toInt(&ok);
      if (!ok) return QList<int>();
    }
    return n;
  };
  const QList<int> pa = parts(a);
  return pa.size() == 4 && pa == parts(b);
}

// Answers an empty string for a good address, else the message to show. Blanks around a number are
// accepted, but an empty part, 256 or a fifth part refuses the whole text.
QString TVornSettingsForm::AddressRefusal(const QString& typed) {
  // Empty places of the mask would read as zeros: half an address, or none,
  // would become another one.
  const QStringList parts = typed.split(QLatin1Char('.'));
  bool ok = parts.size() == 4;
  for (const QString& p : parts) {
    bool number = false;
    const int n = p.trimmed().toInt(&number, 10);
    ok = ok && number && n >= 0 && n <= 255;
  }
  if (ok) return QString();
  return QStringLiteral(
             "\"%1\" is no IP address (four numbers of 0 to 255 with points between them); the "
             "address stays as it was.")
      .arg(typed.trimmed());
}

// Sends the text to the check that belongs to the item's name. The answer, not the typed text, is
// what the edit hands back to the grid; a name without a check passes unchanged.
QString TVornSettingsForm::ValidatedText(const QString& name, const QString& text) {
  using V = TVornCheckData;
  if (name == QLatin1String("COMMUNICATION_MODE_NAME")) return V::ComMode(text);
  if (name == QLatin1String("COM_PORT_TEXT_NAME")) return V::ComPort(text);
  if (name == QLatin1String("SERIAL_BAUDRATE_NAME")) return V::Baudrate(text);
  if (name == QLatin1String("SERIAL_TIMEOUT_NAME")) return V::SerialModeTimeout(text);
  if (name == QLatin1String("SERIAL_REPEATS_NAME")) return V::SerialModeRepeats(text);
  if (name == QLatin1String("NET_IP_NAME")) return V::ServerAddress(text);
  if (name == QLatin1String("NET_PORT_NAME")) return V::NetModePort(text);
  if (name == QLatin1String("NET_TIMEOUT_NAME")) return V::NetModeTimeOut(text);
  return text;
}

// --- set-up ---------------------------------------------------------------

void TVornSettingsForm::InitLayout() {
  PlaceSettingsWindow(259, QStringLiteral("Serial Mode Timeout(ms)"));
}

void TVornSettingsForm::InitStatusBar() {
  WorkingPanelWidth = 0;
  TBaseForm::InitStatusBar();
}

void TVornSettingsForm::InitWindow() {
  SetHelpContext(1003);
  setWindowTitle(QStringLiteral("VORN Bus"));
  QHBoxLayout* row = BuildSettingsLayout();
  QWidget* central = centralWidget();
  fBtnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&Ok"), central);
  fBtnOK->setToolTip(QStringLiteral("Save the current settings"));
  fBtnVerify = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                               QStringLiteral("&Find"), central);
  fBtnVerify->setToolTip(QStringLiteral("Search for VORN bus connected to the computor"));
  fBtnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                               QStringLiteral("&Cancel"), central);
  fBtnCancel->setToolTip(QStringLiteral("Close the window without saving"));
  for (QPushButton* b : {fBtnOK, fBtnVerify, fBtnCancel}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }

  connect(fBtnOK, &QPushButton::clicked, this, [this]() { BitBtnOKClick(); });
  connect(fBtnVerify, &QPushButton::clicked, this, [this]() { BitBtnVerifyClick(); });
  connect(fBtnCancel, &QPushButton::clicked, this, [this]() { BitBtnCancelClick(); });

  fGrid->OnEditMask = [](TSettingsItem* item) { return EditMaskFor(item->Caption()); };
  fGrid->OnAfterEdit = [](TSettingsItem* item, const QString& text) {
    const QString valid = ValidatedText(item->Name(), text);
    // The same address in another spelling (leading zeros) is no change.
    if (item->Name() == QLatin1String("NET_IP_NAME") && SameAddress(valid, item->DisplayText()))
      return item->DisplayText();
    return valid;
  };
  // An address left as it was is not tested, so a stored one that would not pass does not hold up
  // the user who merely opened the editor.
  fGrid->OnRefuse = [](TSettingsItem* item, const QString& typed) {
    return item->Name() == QLatin1String("NET_IP_NAME") && typed != item->DisplayText()
               ? AddressRefusal(typed)
               : QString();
  };
  // The reason shows twice: in the status bar and below the item's own help.
  connect(fGrid, &TSettingsGrid::ItemRefused, this, [this](TSettingsItem* item, const QString& why) {
    StatusPanels()->SetText(PanelText, why);
    fLblHelpText->SetHelp(item->Help() ? item->Help()->text : QString(), why);
  });
  fGrid->OnPaintValue = [this](QPainter* p, const QStyleOptionViewItem& opt, TSettingsItem* item) {
    return PaintValue(p, opt, item);
  };
  connect(fGrid, &TSettingsGrid::ItemSelected, this, [this](TSettingsItem* item) { ItemSelected(item); });
  connect(fGrid, &TSettingsGrid::ItemDoubleClicked, this,
          [this](TSettingsItem* item) { ItemDoubleClicked(item); });
  // The help of the COM port names the device behind the shown port, so it has to be renewed after
  // an edit.
  connect(fGrid, &TSettingsGrid::ItemEdited, this, [this](TSettingsItem* item) { ShowHelpFor(item); });

  fFindCtrl = new TFindThreadCtrls(this);
  fSelected = nullptr;
  // Without program settings the window works on default ones, so that the code below and the
  // later methods have a copy to work on.
  fNewSettings = vornapp::ComSettings() ? vornapp::ComSettings()->Clone() : std::make_unique<TSettings>();
  BuildItems();
  fGrid->CollapseGroups();
  fGrid->setCurrentItem(fGrid->topLevelItem(0));

  TBaseForm::InitWindow();
  menuBar()->hide();
}

// The group variable carries over from row to row, which is how items find their parent. A kind
// that is neither group nor list becomes a text row.
void TVornSettingsForm::BuildItems() {
  TSettingsItem* group = nullptr;
  for (const TItemDef& d : kItems) {
    const QString help = d.help ? QString::fromLatin1(d.help) : IpHelp();
    const QString caption = QString::fromLatin1(d.caption);
    const QString name = QString::fromLatin1(d.name);
    switch (d.kind) {
      case ikGroup:
        group = fGrid->AddGroup(caption, name, help);
        break;
      case ikList: {
        const QString choices = QString::fromLatin1(d.choices);
        // An empty string is tested for first because split would turn it into a list with one
        // empty choice.
        fGrid->AddList(group, caption, name,
                       choices.isEmpty() ? QStringList() : choices.split(QLatin1Char(',')), help);
        break;
      }
      default:
        fGrid->AddText(group, caption, name, help);
        break;
    }
  }
}

// --- showing and the grid -------------------------------------------------

void TVornSettingsForm::ShowForm() {
  // Asked again while open: brought to the front with what was typed; only
  // a new showing starts from the program's settings.
  if (isVisible()) {
    TBaseForm::ShowForm();
    return;
  }
  HoldWatch();
  // This is what undoes a cancelled edit: Cancel leaves fNewSettings as it is, and the next
  // showing writes the program's settings over it.
  if (TSettings* prog = vornapp::ComSettings()) prog->CopyTo(*fNewSettings);
  TVornSerialData* serial = fNewSettings->SerialData();
  serial->searchForComPortsFromReg();
  // The adapter of the settings is plugged in again: it is the port again.
  const QString from = serial->FellBackFrom();
  // Case is ignored, so com3 in the settings matches COM3 in the list.
  if (!from.isEmpty() && serial->ComPortList().contains(from, Qt::CaseInsensitive)) serial->SetCOMPort(from);
  TBaseForm::ShowForm();
}

// Loading writes fNewSettings over the grid; text that StoreGrid has not taken over by then is
// lost.
void TVornSettingsForm::RefreshView() {
  TBaseForm::RefreshView();
  if (fGrid) LoadGrid();
}

void TVornSettingsForm::LoadGrid() {
  TSettings* s = fNewSettings.get();
  auto set = [this](const char* name, const QString& value) {
    fGrid->RequireItem(name)->SetDisplayText(value);
  };
  try {
    set("COMMUNICATION_MODE_NAME", s->ComModeStr());
    TSettingsItem* port = fGrid->RequireItem("COM_PORT_TEXT_NAME");
    port->SetChoices(s->SerialData()->ComPortList());
    // Checked before COMPort is read, so the row shows the port as it stands after the check, and
    // after SetChoices, so the list is already the present one.
    s->SerialData()->VerifyComPort();
    port->SetDisplayText(s->SerialData()->COMPort());
    set("SERIAL_BAUDRATE_NAME", s->SerialData()->BaudrateStr());
    set("SERIAL_TIMEOUT_NAME", s->SerialData()->TimeOutStr());
    set("SERIAL_REPEATS_NAME", s->SerialData()->RepeatsStr());
    set("NET_IP_NAME", s->NetData()->IPAddress());
    set("NET_PORT_NAME", s->NetData()->PortNumberStr());
    set("NET_TIMEOUT_NAME", s->NetData()->TimeOutStr());
    // Clears an earlier refusal or search message once the rows are filled; after an exception the
    // old text stays.
    StatusPanels()->SetText(PanelText, QString());
  } catch (const std::exception&) {
    ShowSettingAccessError();
  }
  ShowHelpFor(fGrid->SelectedItem());
}

void TVornSettingsForm::StoreGrid() {
  if (!fGrid) return;
  // The texts below are read from the items, so an edit still open has to be ended first.
  fGrid->EndEdit();
  ShowHelpFor(fGrid->SelectedItem());
  TSettings* s = fNewSettings.get();
  auto text = [this](const char* name) { return fGrid->RequireItem(name)->DisplayText(); };
  try {
    // The values go over one at a time. An exception ends the run, with the values before it
    // already in fNewSettings and the later ones unchanged.
    s->SetComModeStr(text("COMMUNICATION_MODE_NAME"));
    // The port shown in place of one that is not there is no choice of the
    // user's until picked: the port asked for stays.
    if (text("COM_PORT_TEXT_NAME") != s->SerialData()->COMPort())
      s->SerialData()->SetCOMPort(text("COM_PORT_TEXT_NAME"));
    s->SerialData()->SetBaudrateStr(text("SERIAL_BAUDRATE_NAME"));
    s->SerialData()->SetTimeOutStr(text("SERIAL_TIMEOUT_NAME"));
    s->SerialData()->SetRepeatsStr(text("SERIAL_REPEATS_NAME"));
    s->NetData()->SetIPAddress(text("NET_IP_NAME"));
    s->NetData()->SetPortNumberStr(text("NET_PORT_NAME"));
    s->NetData()->SetTimeOutStr(text("NET_TIMEOUT_NAME"));
  } catch (const std::exception&) {
    ShowSettingAccessError();
  }
}

void TVornSettingsForm::SaveWindowSettings() {
  // The grid of a hidden window is not stored; its next showing starts from the program's settings
  // anyway.
  if (isVisible()) StoreGrid();
}

void TVornSettingsForm::ShowHelpFor(TSettingsItem* item) {
  if (!fLblHelpText) return;
  // Found rows show just their own help, without the notes on the COM port that follow.
  if (item && IsFound(item)) {
    fLblHelpText->SetHelp(item->Help() ? item->Help()->text : QString());
    return;
  }
  QString extra;
  if (item && item->Name() == QLatin1String("COM_PORT_TEXT_NAME")) {
    const QString dev = QString::fromStdString(vornport::ResolveComName(item->DisplayText().toStdString()));
    extra = dev.isEmpty() ? item->DisplayText() + QStringLiteral(": no device known for this name")
                          : item->DisplayText() + QStringLiteral(" is ") + dev;
    // The note on a missing port shows while the row still displays the port put in its place. As
    // soon as another is picked, the shown text differs from COMPort and the note goes away.
    const QString from = fNewSettings ? fNewSettings->SerialData()->FellBackFrom() : QString();
    if (!from.isEmpty() && item->DisplayText() == fNewSettings->SerialData()->COMPort())
      extra = QStringLiteral(
                  "%1, the port of the settings, is not on this computer; it stays the port of "
                  "the settings until another is chosen.\r\n")
                  .arg(from) +
              extra;
  }
  fLblHelpText->SetHelp(item && item->Help() ? item->Help()->text : QString(), extra);
}

// --- found settings -------------------------------------------------------

bool TVornSettingsForm::IsFound(const TSettingsItem* item) const {
  // A found row is known by its parent's name, so the group heading itself does not count as one.
  // Null is allowed and answers false.
  return item && item->ParentItem() && item->ParentItem()->Name() == QLatin1String(kFoundGroup);
}

// The prefix has 13 characters, so SETTING_NAME_3 gives 3. A name without a number gives 0, which
// the range test in SelectFound turns down.
int TVornSettingsForm::FoundNumber(const TSettingsItem* item) {
  return item->Name().mid(int(strlen(kSettingPrefix))).toInt();
}

// SelectFound reloads, expands and scrolls the grid; bSelecting drops a selection signal that
// arrives during that work, which would otherwise start it again from inside.
void TVornSettingsForm::ItemSelected(TSettingsItem* item) {
  if (bSelecting) return;
  bSelecting = true;
  if (IsFound(item)) {
    SelectFound(item);
  } else {
    // An ordinary row ends the highlight of the found one; the viewport is repainted because
    // PaintValue draws by fSelected.
    fSelected = nullptr;
    ShowHelpFor(item);
    fGrid->viewport()->update();
  }
  bSelecting = false;
}

void TVornSettingsForm::SelectFound(TSettingsItem* item) {
  fSelected = item;
  const int n = FoundNumber(item);
  // Numbers start at 1 and the list at 0: setting 3 is fFoundList[2]. A number outside the list
  // leaves fNewSettings as it is.
  if (n >= 1 && n <= int(fFoundList.size())) fFoundList[n - 1]->CopyTo(*fNewSettings);
  LoadGrid();
  item->setExpanded(true);
  fGrid->scrollToBottom();
  // Lets the windows stopped by the search go on. The program's settings are still the old ones
  // here; they change when ApplyNewSettings runs.
  ComSettingsChanged();
  // Has to come after LoadGrid, which ends by setting the help of the selected row and would
  // replace this text.
  fLblHelpText->SetHelp(fNewSettings->ToString(false));
  fGrid->viewport()->update();
  // The longer help text may take rows from the grid: the chosen setting
  // stays in sight once the window is laid out again.
  QTimer::singleShot(0, fGrid, [grid = fGrid, name = item->Name()]() {
    // Found again by name instead of keeping the pointer, because a new search may have deleted
    // the row before this runs.
    if (TSettingsItem* it = grid->GetItem(name)) grid->scrollToItem(it);
  });
}

void TVornSettingsForm::ItemDoubleClicked(TSettingsItem* item) {
  TSettingsItem* sel = fGrid->SelectedItem();
  // The double click counts when it hits the selected row and that row is a found setting; other
  // rows keep their normal use.
  if (!IsFound(sel) || sel != item) return;
  // Selected once more although the first click did so already: rows edited since then may have
  // changed fNewSettings, and the found values must win.
  if (!bSelecting) {
    bSelecting = true;
    SelectFound(sel);
    bSelecting = false;
  }
  // When saving fails the window stays open. Otherwise the close is queued, so that it runs after
  // the grid has finished handling the double click that led here.
  if (!ApplyNewSettings()) return;
  QMetaObject::invokeMethod(
      this, [this]() { close(); }, Qt::QueuedConnection);
}

void TVornSettingsForm::RemoveFoundGroup() {
  if (TSettingsItem* g = fGrid->GetItem(QString::fromLatin1(kFoundGroup))) {
    // Forgotten before the delete, or PaintValue would go on comparing rows with the address of a
    // deleted one.
    if (fSelected && fSelected->ParentItem() == g) fSelected = nullptr;
    delete g;
  }
}

// False leaves the cell to the grid's own painting, true means it is done here.
bool TVornSettingsForm::PaintValue(QPainter* p, const QStyleOptionViewItem& opt, TSettingsItem* item) {
  if (!fSelected || item != fSelected) return false;
  p->save();
  // The desktop's background colour, as the chosen setting is shown.
  p->fillRect(opt.rect, QColor(0x3A, 0x6E, 0xA5));
  p->setPen(Qt::white);
  p->drawText(opt.rect.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, item->DisplayText());
  QPen dots(Qt::white);
  dots.setStyle(Qt::DotLine);
  p->setPen(dots);
  p->setBrush(Qt::NoBrush);
  // A one pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1 to
  // stay inside the cell.
  p->drawRect(opt.rect.adjusted(0, 0, -1, -1));
  p->restore();
  return true;
}

// --- buttons --------------------------------------------------------------

bool TVornSettingsForm::ApplyNewSettings() {
  StoreGrid();
  TSettings* prog = vornapp::ComSettings();
  // With no program settings there is nothing to apply, and true lets the window close.
  if (!prog) return true;
  // Four ways out: changed and saved, changed but kept for this session, changed and rolled back
  // with false, or unchanged. Unchanged settings still go on to ComSettingsChanged when a search
  // has stopped the other windows, since they wait for it.
  if (!fNewSettings->Comp(*prog)) {
    // Settings that cannot be stored (a full disk, a read-only folder) do
    // not take effect either: the program goes on with what its file says,
    // and the window stays open with what was typed, to try again or cancel.
    const std::unique_ptr<TSettings> old = prog->Clone();
    // Save is called on the program's own object, so the new values must go in before it; the
    // clone in old is the way back.
    fNewSettings->CopyTo(*prog);
    const bool saved = prog->Save();
    if (!saved && prog->Refused()) {
      // A file the program could not read is kept as it is by design; the
      // settings still serve this session.
      vornui::ShowMessage(
          this, QMessageBox::Warning, QStringLiteral("Error"),
          prog->ErrorString() + QStringLiteral(".\r\nThe new settings apply until the program ends."));
    } else if (!saved) {
      // The reason is fetched before the old settings are written over the object that holds it.
      const QString why = prog->ErrorString();
      old->CopyTo(*prog);
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                          QStringLiteral("The bus settings could not be written to ") + prog->IniFileName() +
                              (why.isEmpty() ? QString() : QStringLiteral(":\r\n") + why) +
                              QStringLiteral("\r\nNothing was changed."));
      return false;
    }
  } else if (!bOthersStopped) {
    return true;
  }
  ComSettingsChanged();
  return true;
}

// Clearing the flag in the override covers the callers in this class at once. After Cancel, for
// example, closeEvent finds it false and does not send the change a second time.
void TVornSettingsForm::ComSettingsChanged() {
  bOthersStopped = false;
  TBaseForm::ComSettingsChanged();
}

void TVornSettingsForm::BitBtnOKClick() {
  if (!ApplyNewSettings()) return;
  close();
}

// Nothing is stored from the grid. The message goes out even when no search ran.
void TVornSettingsForm::BitBtnCancelClick() {
  ComSettingsChanged();
  close();
}

void TVornSettingsForm::BitBtnVerifyClick() {
  fNewSettings->SerialData()->searchForComPortsFromReg();
  StoreGrid();
  // The other windows are told to stop before the search starts, because it needs the bus they
  // work on; the flag set next makes sure they are told to go on later.
  SendToAllForms(WM_TOOLS, tmStopBus, 0);
  bOthersStopped = true;
  RemoveFoundGroup();
  // A search that did not stop in time may still use the old copy.
  if (fFindSettings) fOldFindSettings.push_back(std::move(fFindSettings));
  // The search gets a copy of its own, so edits made in the window while it runs do not reach it.
  fFindSettings = fNewSettings->Clone();
  // Refused while an earlier search is still running; the settings that one uses were kept in
  // fOldFindSettings just above.
  if (!fFindCtrl->Start(fFindSettings.get(), this)) {
    StatusPanels()->SetText(PanelText, QStringLiteral("A search is still running"));
  }
}

void TVornSettingsForm::ToolsMessage(int code, qintptr lParam) {
  switch (code) {
    case tmFindStarted: {
      RemoveFoundGroup();
      // The group is made at the start, with the text for no result, so that CopyData has a place
      // to add its rows.
      TSettingsItem* g = fGrid->AddGroup(kNotFoundCaption, QString::fromLatin1(kFoundGroup), kNotFoundHelp);
      g->setExpanded(true);
      // Emptied together with the rows, so that numbering starts at 1 again and row numbers keep
      // matching places in the list.
      fFoundList.clear();
      fBtnVerify->setEnabled(false);
      StatusPanels()->SetText(PanelText, QStringLiteral("Searching for VORN..."));
      break;
    }
    case tmFindEnded: {
      fGrid->setEnabled(true);
      fBtnOK->setEnabled(true);
      fBtnVerify->setEnabled(true);
      // Ports that could not even be opened say why, instead of no VORN.
      const QStringList problems = TFindThread::PortProblems();
      // The first problem goes into the panel and the full list into its hint. Without problems,
      // value(0) is an empty string, which clears the searching text.
      StatusPanels()->SetText(PanelText, problems.value(0));
      StatusPanels()->SetHint(PanelText, problems.join(QStringLiteral("\r\n")));
      TSettingsItem* g = fGrid->GetItem(QString::fromLatin1(kFoundGroup));
      // Port problems are added to the help when the search found nothing; with a result the group
      // keeps the help CopyData gave it.
      if (g && fFoundList.empty() && !problems.isEmpty())
        g->SetHelp(kNotFoundHelp + QStringLiteral("\r\n\r\n") + problems.join(QStringLiteral("\r\n")));
      break;
    }
    default:
      break;
  }
  // The base class gets the message too, including the codes handled above.
  TBaseForm::ToolsMessage(code, lParam);
}

void TVornSettingsForm::CopyData(int id, const void* data, int size) {
  // The size is compared because data is about to be read as a unique_ptr; a message of another
  // kind or size is dropped.
  if (id != cdComSetting || !data || size != int(sizeof(std::unique_ptr<TSettings>))) return;
  auto* p = static_cast<std::unique_ptr<TSettings>*>(const_cast<void*>(data));
  // Takes the settings out of the sender's pointer, which is null afterwards. From here this
  // window owns them, and they are deleted on the return below when the group is gone.
  std::unique_ptr<TSettings> found = std::move(*p);
  TSettingsItem* g = fGrid->GetItem(QString::fromLatin1(kFoundGroup));
  if (!g || !found) return;
  fFoundList.push_back(std::move(found));
  const TSettings* s = fFoundList.back().get();
  g->SetCaption(kFoundCaption);
  g->SetHelp(kFoundHelp);
  // Counted after the push, so the first setting is number 1 and its row is named SETTING_NAME_1,
  // as FoundNumber and SelectFound expect.
  const int n = int(fFoundList.size());
  TSettingsItem* item =
      fGrid->AddText(g, QStringLiteral("Setting %1").arg(n),
                     QString::fromLatin1(kSettingPrefix) + QString::number(n), s->ToString(false), true);
  item->SetDisplayText(s->ToString(true));
  fGrid->scrollToBottom();
  g->setExpanded(true);
}

// --- closing --------------------------------------------------------------

void TVornSettingsForm::closeEvent(QCloseEvent* e) {
  // The search is stopped before the other windows are told to go on, so that they do not meet it
  // on the bus.
  if (fFindCtrl) fFindCtrl->Stop();
  // Closed another way after a search: the windows it stopped go on.
  if (bOthersStopped) ComSettingsChanged();
  TSettingsWindow::closeEvent(e);
}
