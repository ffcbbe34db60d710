// SPDX-License-Identifier: GPL-3.0-or-later
#include "SetupForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <stdexcept>

#include "HelpLabel.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SettingsWindow.h"
#include "bus/VornCtrls.h"
#include "settings/SetupData.h"

namespace {
// Edits the application settings in a grid whose items are found by name. BuildItems creates the
// items, LoadGrid copies the shared TSetupData into them and StoreGrid copies them back. Storing
// changes the settings in memory at once, also while the window stays open, so ShowForm first
// takes a copy of them in fShown. OK stores, writes the file and drops the copy; any other way of
// closing runs RestoreShown, which uses the copy to undo what the grid stored. bClosing keeps the
// grid from being stored again during the close.
const QString kYesNo = QStringLiteral("Yes,No");

QString WatchHelp() {
  return QStringLiteral(
             "[Enable watch timer]\r\nWhen enabled, VORN Tools will try to communicate with the bus every "
             "second "
             "second to verify that the bus is ok. Set to No if the watch should be disabled.\r\nOnly work "
             "in serial "
             "mode\r\nToggle watch by pressing ") +
         QStringLiteral("\"Ctrl-w\"") + QStringLiteral(". Short don't work in Setup and Vorn Bus window");
}

// The settings of the grid's list and text items, by item name, through
// their text forms (the colours are compared as numbers).
struct TGridField {
  // The key that joins a row to its grid item; it must be spelled exactly as in BuildItems, or
  // RestoreShown finds no item to compare with.
  const char* name;
  // Plain function pointers: the table's lambdas convert to them only because they capture
  // nothing.
  QString (*get)(const TSetupData&);
  void (*set)(TSetupData&, const QString&);
};

// Used by RestoreShown alone. A new list or text setting needs a row here besides its lines in
// BuildItems, LoadGrid and StoreGrid; without the row it is loaded and saved, but Cancel does not
// take it back. The watch setting and the two colours are left out because RestoreShown handles
// them by themselves.
const TGridField kFields[] = {
    {"GENERAL_START_WIN_NAME", [](const TSetupData& d) { return d.StartWinStr(); },
     [](TSetupData& d, const QString& t) { d.SetStartWinStr(t); }},
    {"GENERAL_SHOW_HINT_NAME", [](const TSetupData& d) { return d.ShowHintsStr(); },
     [](TSetupData& d, const QString& t) { d.SetShowHintsStr(t); }},
    {"GENERAL_PARAM_NUM_BASE_NAME", [](const TSetupData& d) { return d.BaseStr(); },
     [](TSetupData& d, const QString& t) { d.SetBaseStr(t); }},
    {"GENERAL_ARCHIVE_LOCATION_NAME", [](const TSetupData& d) { return d.ArchiveLocation(); },
     [](TSetupData& d, const QString& t) { d.SetArchiveLocation(t); }},
    {"MEMSETUP_SHORTNAME_NAME", [](const TSetupData& d) { return d.ShortNameStr(); },
     [](TSetupData& d, const QString& t) { d.SetShortNameStr(t); }},
    {"MEMSETUP_SHOW_EXTRA_INFO_2_NAME", [](const TSetupData& d) { return d.ShowExtraInfoStr(2); },
     [](TSetupData& d, const QString& t) { d.SetShowExtraInfoStr(2, t); }},
    {"MEMSETUP_SHOW_EXTRA_INFO_3_NAME", [](const TSetupData& d) { return d.ShowExtraInfoStr(3); },
     [](TSetupData& d, const QString& t) { d.SetShowExtraInfoStr(3, t); }},
    {"MEMSETUP_UPDATE_PRIO_NAME", [](const TSetupData& d) { return d.UpdatePrioStr(); },
     [](TSetupData& d, const QString& t) { d.SetUpdatePrioStr(t); }},
    {"MEMSETUP_USE_MULT_PARAM_COM", [](const TSetupData& d) { return d.UseMultParamComStr(); },
     [](TSetupData& d, const QString& t) { d.SetUseMultParamComStr(t); }},
    {"SENDCHAR_SAVE_LINES_NAME", [](const TSetupData& d) { return d.SaveCommandLinesStr(); },
     [](TSetupData& d, const QString& t) { d.SetSaveCommandLinesStr(t); }},
    {"SPY_AUTOSCROLL_NAME", [](const TSetupData& d) { return d.AutoScrollStr(); },
     [](TSetupData& d, const QString& t) { d.SetAutoScrollStr(t); }},
    {"SPY_DECODE_MSG_NAME", [](const TSetupData& d) { return d.DecodeStr(); },
     [](TSetupData& d, const QString& t) { d.SetDecodeStr(t); }},
};

// Walks the enumeration from wNONE_WIN to wSETUP_WIN, both included, so a window whose value lies
// outside that range is not offered. The texts come from WinOrderStr, and the chosen one goes back
// through SetStartWinStr.
QStringList Windows() {
  QStringList l;
  for (int w = wNONE_WIN; w <= wSETUP_WIN; ++w) l << TSetupData::WinOrderStr(static_cast<TWinOrder>(w));
  return l;
}
}  // namespace

TSetupForm::TSetupForm(QWidget* parent) : TSettingsWindow(parent) {
  setObjectName(QStringLiteral("SetupForm"));
}

QString TSetupForm::ProgramVersion() {
  // The two 32-bit halves of the file version, as a version resource holds them.
  const quint32 ms = (quint32(VORN_TOOLS_VERSION_MAJOR) << 16) | quint32(VORN_TOOLS_VERSION_MINOR);
  // Each half holds two numbers of 16 bits. A release of 3 and a build of 12 give 0x0003000C,
  // which the shift and the mask below split into 3 and 12 again; a number above 65535 would not
  // fit its field.
  const quint32 ls = (quint32(VORN_TOOLS_VERSION_RELEASE) << 16) | quint32(VORN_TOOLS_VERSION_BUILD);
  return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
}

// Red is the low byte, then green, then blue: 0xFF8040 becomes red 64, green 128, blue 255. Bits
// above the low 24 are ignored.
QColor TSetupForm::ToColor(qint32 value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// The reverse of ToColor: red 64, green 128 and blue 255 give 0xFF8040. The top byte stays zero,
// so the result is never negative, and RestoreShown can use -1 for a missing item.
qint32 TSetupForm::FromColor(const QColor& c) {
  return c.red() | (c.green() << 8) | (c.blue() << 16);
}

void TSetupForm::InitLayout() {
  // The caption is a copy of one in BuildItems and is measured only for the width. If a longer
  // caption is added to the grid, this text has to change with it.
  PlaceSettingsWindow(626, QStringLiteral("Use multiple param command"));
}

void TSetupForm::InitStatusBar() {
  TBaseForm::InitStatusBar();
  statusBar()->hide();
}

void TSetupForm::InitWindow() {
  SetHelpContext(1009);
  setWindowTitle(QStringLiteral("Setup"));
  // Comes before everything that touches fGrid, fLblHelpText or the central widget, since these
  // are created in this call.
  QHBoxLayout* row = BuildSettingsLayout();
  QWidget* central = centralWidget();
  fBtnOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&Ok"), central);
  fBtnOk->setToolTip(QStringLiteral("Save the current settings"));
  fBtnOk->setDefault(true);
  fBtnClose = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("&Cancel"),
                              central);
  fBtnClose->setToolTip(QStringLiteral("Close the window without saving"));
  fBtnClose->setAutoDefault(false);
  // The stretch comes first and takes the spare width, which pushes both buttons to the right
  // edge.
  row->addStretch(1);
  row->addWidget(fBtnOk);
  row->addWidget(fBtnClose);
  connect(fBtnOk, &QPushButton::clicked, this, [this]() { BitBtnOkClick(); });
  connect(fBtnClose, &QPushButton::clicked, this, [this]() { BitBtnCloseClick(); });
  // The item passed along is not used; the help text is read from the grid's own selection, the
  // same way as after BuildItems and in StoreGrid.
  connect(fGrid, &TSettingsGrid::ItemSelected, this,
          [this](TSettingsItem*) { fLblHelpText->SetHelp(fGrid->GetSelHelpText()); });
  BuildItems();
  // The first top level item exists only once BuildItems has run. It is the About group, so the
  // window opens with that group's help text.
  fGrid->setCurrentItem(fGrid->topLevelItem(0));
  fLblHelpText->SetHelp(fGrid->GetSelHelpText());
  TBaseForm::InitWindow();
  menuBar()->hide();
}

// Creates groups and items in the order they appear; g is reused, so an item belongs to the group
// added last before it. The second text of each call is the name by which the other methods find
// the item. Only the About items get their values here, because they do not come from TSetupData
// and LoadGrid leaves them alone.
void TSetupForm::BuildItems() {
  TSettingsItem* g =
      fGrid->AddGroup(QStringLiteral("About"), QStringLiteral("ABOUT_NAME"),
                      QStringLiteral("[About]\r\nDisplays the versions of the included programs"));
  fGrid
      ->AddText(g, QStringLiteral("Vorn Tools Version:"), QStringLiteral("ABOUT_VORN_TOOLS_VER_NAME"),
                QStringLiteral("[Vorn Tools Version:]\r\nDisplays the version VORN Tools"), true)
      ->SetDisplayText(ProgramVersion());
  fGrid
      ->AddText(g, QStringLiteral("Vorn DLL Version:"), QStringLiteral("ABOUT_VORN_DLL_VER_NAME"),
                QStringLiteral("[Vorn DLL Version:]\r\nDisplays the DLL that are used by VORN Tools"), true)
      ->SetDisplayText(TVornCtrl::GetVersionString());
  fGrid
      ->AddText(
          g, QStringLiteral("Licence:"), QStringLiteral("ABOUT_LICENCE_NAME"),
          QStringLiteral("[Licence:]\r\nVORN Tools is free software under the GNU General Public License, "
                         "version 3 or later; the bus driver library under the GNU Lesser General "
                         "Public License, version 2.1 or later. There is no warranty."),
          true)
      ->SetDisplayText(QStringLiteral("GPL-3.0-or-later (driver: LGPL-2.1-or-later)"));

  g = fGrid->AddGroup(QStringLiteral("General settings"), QStringLiteral("GENERAL_NAME"),
                      QStringLiteral("[General settings]\r\nSettings that affect the whole program."));
  fGrid->AddList(
      g, QStringLiteral("Active window on start"), QStringLiteral("GENERAL_START_WIN_NAME"), Windows(),
      QStringLiteral("[Active window on start]\r\nBy enabling a window that program will start automaticly "
                     "next time Vorn Tools is started."));
  // Splitting kYesNo gives the two choices "Yes" and "No". The chosen text itself is passed to the
  // setter, so the choices must be texts that the setting's text form knows.
  fGrid->AddList(
      g, QStringLiteral("Show hints"), QStringLiteral("GENERAL_SHOW_HINT_NAME"), kYesNo.split(','),
      QStringLiteral("[Show hints]\r\nWhen this is set to yes a small help text will appear when the mouse "
                     "is above a control such as a button."));
  // These choices are written out by hand and go to SetBaseStr as they stand; renaming one here
  // alone would break the match with BaseStr.
  fGrid->AddList(
      g, QStringLiteral("Parameter numeric base"), QStringLiteral("GENERAL_PARAM_NUM_BASE_NAME"),
      {QStringLiteral("Unsigned dec"), QStringLiteral("Hex")},
      QStringLiteral("[Parameter numeric base]\r\nIf the parameter number should be displayed as decimal or "
                     "hexadecimal.This will effect both searchAndLoad and MemSetup"));
  // Not in kFields: switching this setting also affects the watch interval, so StoreGrid and
  // RestoreShown treat it separately.
  fGrid->AddList(g, QStringLiteral("Enable watch timer"), QStringLiteral("GENERAL_WATCHTIMER_NAME"),
                 kYesNo.split(','), WatchHelp());
  fGrid->AddText(
      g, QStringLiteral("Archive location"), QStringLiteral("GENERAL_ARCHIVE_LOCATION_NAME"),
      QStringLiteral(
          "[Archive location]\r\nThe site archive: an SQLite file or a postgresql:// address of the "
          "team's server. Empty: the archive file of this user. A password belongs in ~/.pgpass, "
          "never here."));

  g = fGrid->AddGroup(QStringLiteral("Mem setup"), QStringLiteral("MEMSETUP_NAME"),
                      QStringLiteral("[Mem setup]\r\nSettings that affect the Memory setup window."));
  fGrid->AddColor(g, QStringLiteral("RAM color"), QStringLiteral("MEMSETUP_RAM_COLOR_NAME"),
                  QStringLiteral("[RAM color]\r\nThe color of cells that displays the RAM memory content."));
  fGrid->AddColor(
      g, QStringLiteral("EEPROM color"), QStringLiteral("MEMSETUP_EEPROM_COLOR_NAME"),
      QStringLiteral("[EEPROM color]\r\nThe color of cells that displays the EEPROM memory content."));
  fGrid->AddList(
      g, QStringLiteral("Use short window name"), QStringLiteral("MEMSETUP_SHORTNAME_NAME"),
      kYesNo.split(','),
      QStringLiteral("[Use short window name]\r\nIf the caption for the memsetup window should be displayed "
                     "with <Group> <Station> <Type> <Firmware> or <Group> <Station> <Type> <Firmware> <PLC> "
                     "<Itemcode>."));
  // The numbers differ on purpose of lookup: the caption says 1, while the item name and the
  // settings use index 2. The next item likewise shows 2 and uses index 3.
  fGrid->AddList(g, QStringLiteral("Show extra info 1"), QStringLiteral("MEMSETUP_SHOW_EXTRA_INFO_2_NAME"),
                 kYesNo.split(','),
                 QStringLiteral("[Show extra info 1]\r\nSelect what extra data should be displayed"));
  fGrid->AddList(g, QStringLiteral("Show extra info 2"), QStringLiteral("MEMSETUP_SHOW_EXTRA_INFO_3_NAME"),
                 kYesNo.split(','),
                 QStringLiteral("[Show extra info 2]\r\nSelect what extra data should be displayed"));
  fGrid->AddList(
      g, QStringLiteral("Update selected param"), QStringLiteral("MEMSETUP_UPDATE_PRIO_NAME"),
      {QStringLiteral("High"), QStringLiteral("Medium"), QStringLiteral("Low"), QStringLiteral("Off")},
      QStringLiteral("[Update selected param]\r\nSelect the priority for which the selected parameter will "
                     "be updated."));
  // This name has no _NAME ending, unlike the others. The same spelling is used in kFields,
  // LoadGrid and StoreGrid, so it can only be changed in all of them together.
  fGrid->AddList(
      g, QStringLiteral("Use multiple param command"), QStringLiteral("MEMSETUP_USE_MULT_PARAM_COM"),
      kYesNo.split(','),
      QStringLiteral("[Use multiple param command]\r\nSelect if memsetup should try to communicate with a "
                     "module by reading 16 parameters on each communication"));

  g = fGrid->AddGroup(QStringLiteral("Send characters"), QStringLiteral("SENDCHAR_NAME"),
                      QStringLiteral("[Send characters]\r\nSettings that affect the Send Char window."));
  fGrid->AddList(
      g, QStringLiteral("Save command lines"), QStringLiteral("SENDCHAR_SAVE_LINES_NAME"), kYesNo.split(','),
      QStringLiteral("[Save command lines]\r\nWhen this is set to yes all command lines will be saved for "
                     "the next time Vorn Tools is started."));

  g = fGrid->AddGroup(QStringLiteral("Spy"), QStringLiteral("SPY_NAME"),
                      QStringLiteral("[Spy]\r\nSettings that affect the Spy window."));
  fGrid->AddList(
      g, QStringLiteral("Autoscroll"), QStringLiteral("SPY_AUTOSCROLL_NAME"), kYesNo.split(','),
      QStringLiteral("[Autoscroll]\r\nAutoscroll will automaticly scroll spy window to show the latest "
                     "recieved message"));
  fGrid->AddList(
      g, QStringLiteral("Decode messages"), QStringLiteral("SPY_DECODE_MSG_NAME"), kYesNo.split(','),
      QStringLiteral("[Decode messages]\r\nWhen enabled, Spy will try to decode the VORN messages"));
}

// --- the grid and the settings ---------------------------------------------

void TSetupForm::RefreshView() {
  TBaseForm::RefreshView();
  // fGrid is null until InitWindow has built the layout, so an earlier refresh does nothing here.
  if (fGrid) LoadGrid();
}

// Overwrites what the grid shows with the settings in memory, so a choice not yet stored is lost.
// Without a settings object the grid stays as it is. If an item cannot be found, the exception
// ends the loading at that point: items before it already show their new values, the later ones
// keep the old.
void TSetupForm::LoadGrid() {
  TSetupData* sd = vornapp::SetupData();
  if (!sd) return;
  auto item = [this](const char* name) { return fGrid->RequireItem(name); };
  try {
    fGrid->CollapseGroups();
    item("GENERAL_START_WIN_NAME")->SetDisplayText(sd->StartWinStr());
    item("GENERAL_SHOW_HINT_NAME")->SetDisplayText(sd->ShowHintsStr());
    item("GENERAL_PARAM_NUM_BASE_NAME")->SetDisplayText(sd->BaseStr());
    item("GENERAL_WATCHTIMER_NAME")->SetDisplayText(sd->UseWatchStr());
    item("GENERAL_ARCHIVE_LOCATION_NAME")->SetDisplayText(sd->ArchiveLocation());
    item("MEMSETUP_RAM_COLOR_NAME")->SetColor(ToColor(sd->RamColor()));
    item("MEMSETUP_EEPROM_COLOR_NAME")->SetColor(ToColor(sd->EEpromColor()));
    item("MEMSETUP_SHORTNAME_NAME")->SetDisplayText(sd->ShortNameStr());
    item("MEMSETUP_SHOW_EXTRA_INFO_2_NAME")->SetDisplayText(sd->ShowExtraInfoStr(2));
    item("MEMSETUP_SHOW_EXTRA_INFO_3_NAME")->SetDisplayText(sd->ShowExtraInfoStr(3));
    item("MEMSETUP_UPDATE_PRIO_NAME")->SetDisplayText(sd->UpdatePrioStr());
    item("MEMSETUP_USE_MULT_PARAM_COM")->SetDisplayText(sd->UseMultParamComStr());
    item("SENDCHAR_SAVE_LINES_NAME")->SetDisplayText(sd->SaveCommandLinesStr());
    item("SPY_AUTOSCROLL_NAME")->SetDisplayText(sd->AutoScrollStr());
    item("SPY_DECODE_MSG_NAME")->SetDisplayText(sd->DecodeStr());
  } catch (const std::exception&) {
    ShowSettingAccessError();
  }
}

// Copies the grid into the settings in memory; the file is written only by BitBtnOkClick. It may
// run many times during one showing, through SaveWindowSettings, so each step must bear being
// repeated.
void TSetupForm::StoreGrid() {
  TSetupData* sd = vornapp::SetupData();
  if (!sd || !fGrid) return;
  // Must precede the reading below, so that a value still open in an editor is finished and
  // counted.
  fGrid->EndEdit();
  fLblHelpText->SetHelp(fGrid->GetSelHelpText());
  auto item = [this](const char* name) { return fGrid->RequireItem(name); };
  auto text = [&](const char* name) { return item(name)->DisplayText(); };
  try {
    sd->SetStartWinStr(text("GENERAL_START_WIN_NAME"));
    sd->SetShowHintsStr(text("GENERAL_SHOW_HINT_NAME"));
    sd->SetBaseStr(text("GENERAL_PARAM_NUM_BASE_NAME"));
    // Switching the watch flag resets the interval; only a change may.
    if (sd->UseWatchStr() != text("GENERAL_WATCHTIMER_NAME"))
      sd->SetUseWatchStr(text("GENERAL_WATCHTIMER_NAME"));
    // A refused address is replaced in the grid by the location still in force; otherwise the next
    // StoreGrid would meet the same text and show the message again. The refusal does not stop the
    // method: the settings below are still stored.
    if (!sd->SetArchiveLocation(text("GENERAL_ARCHIVE_LOCATION_NAME"))) {
      item("GENERAL_ARCHIVE_LOCATION_NAME")->SetDisplayText(sd->ArchiveLocation());
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                          QStringLiteral("The archive address holds a password; it belongs in ~/.pgpass or "
                                         "the service file. The archive location stays as it was."));
    }
    // Colours travel as numbers, not as text, so they bypass the text helper and kFields.
    sd->SetRamColor(FromColor(item("MEMSETUP_RAM_COLOR_NAME")->Color()));
    sd->SetEEpromColor(FromColor(item("MEMSETUP_EEPROM_COLOR_NAME")->Color()));
    sd->SetShortNameStr(text("MEMSETUP_SHORTNAME_NAME"));
    sd->SetShowExtraInfoStr(2, text("MEMSETUP_SHOW_EXTRA_INFO_2_NAME"));
    sd->SetShowExtraInfoStr(3, text("MEMSETUP_SHOW_EXTRA_INFO_3_NAME"));
    sd->SetUpdatePrioStr(text("MEMSETUP_UPDATE_PRIO_NAME"));
    sd->SetUseMultParamComStr(text("MEMSETUP_USE_MULT_PARAM_COM"));
    sd->SetSaveCommandLinesStr(text("SENDCHAR_SAVE_LINES_NAME"));
    sd->SetAutoScrollStr(text("SPY_AUTOSCROLL_NAME"));
    sd->SetDecodeStr(text("SPY_DECODE_MSG_NAME"));
  } catch (const std::exception&) {
    ShowSettingAccessError();
  }
}

// Keeps the choices in memory while the window is open, without writing the file. A hidden window
// is passed over as well, since its grid is not being edited and could put old values over newer
// settings.
void TSetupForm::SaveWindowSettings() {
  // A window on its way out (Cancel) keeps nothing of its grid.
  if (isVisible() && !bClosing) StoreGrid();
}

// --- showing, buttons and closing -----------------------------------------

void TSetupForm::ShowForm() {
  // The copy is taken before the base shows the window, so nothing the grid stores can get into
  // it. If the window is already visible, the first copy stays; a new one would contain choices
  // stored since, and Cancel could no longer undo them.
  if (!isVisible())
    if (TSetupData* sd = vornapp::SetupData()) fShown = std::make_unique<TSetupData>(*sd);
  TBaseForm::ShowForm();
  HoldWatch();
}

void TSetupForm::showEvent(QShowEvent* e) {
  // The same window can be shown again after a close. Were the flag left set, SaveWindowSettings
  // would store nothing during the second showing.
  bClosing = false;
  TBaseForm::showEvent(e);
}

// Stores the grid, writes the file, then closes and tells the other forms. If writing fails it
// returns with the window open and fShown still held, so Cancel can go back to the values from the
// showing.
void TSetupForm::BitBtnOkClick() {
  StoreGrid();
  TSetupData* sd = vornapp::SetupData();
  if (sd && !sd->Save()) {
    // Not closed as if it had worked: OK again tries again, Cancel leaves.
    vornui::ShowMessage(
        this, QMessageBox::Critical, QStringLiteral("Error"),
        QStringLiteral("The settings could not be written to ") + sd->IniFileName() +
            (sd->ErrorString().isEmpty() ? QString() : QStringLiteral(":\r\n") + sd->ErrorString()));
    return;
  }
  // Has to happen before close(), whose closeEvent calls RestoreShown; with the copy still there,
  // the settings just saved would be undone in memory.
  fShown.reset();  // kept: nothing to take back
  LoadGrid();
  close();
  // Sent last, so forms that react to it find settings already written; a failed write returns
  // before reaching it.
  SendToAllForms(WM_TOOLS, tmSetupChanged, 0);
}

void TSetupForm::BitBtnCloseClick() {
  // The undoing is left to closeEvent, so the button, Escape and the window frame's close control
  // all behave alike.
  close();
}

// What the grid stored on the way (each loss of activation stores it) goes
// back to the values of the showing. A setting another window changed
// meanwhile is not the grid's to take back.
void TSetupForm::RestoreShown() {
  // After OK fShown is empty and this returns at once; it is also empty if the window was never
  // shown with settings present.
  TSetupData* sd = vornapp::SetupData();
  if (!sd || !fShown || !fGrid) return;
  // Uses GetItem with a null check, not RequireItem, so a missing item raises no exception and no
  // message during the close.
  auto shown = [this](const char* name) {
    const TSettingsItem* item = fGrid->GetItem(QString::fromLatin1(name));
    return item ? item->DisplayText() : QString();
  };
  for (const TGridField& f : kFields) {
    const QString now = f.get(*sd);
    // Taken back only if the setting differs from the copy and equals the grid. Opened with
    // "Unsigned dec", then "Hex" chosen and stored: setting and grid both say "Hex", so it returns
    // to "Unsigned dec". If another window set "Hex" while the grid still says "Unsigned dec", the
    // two differ and "Hex" stays.
    if (now != f.get(*fShown) && now == shown(f.name)) f.set(*sd, f.get(*fShown));
  }
  if (sd->UseWatch() != fShown->UseWatch() && sd->UseWatchStr() == shown("GENERAL_WATCHTIMER_NAME")) {
    // The flag goes back first and the interval second, because switching the flag resets the
    // interval; the other way round the restored interval would be lost.
    sd->SetUseWatch(fShown->UseWatch());
    sd->SetWatchTimer(fShown->StoredWatchTimer());
  }
  auto color = [this](const char* name) {
    const TSettingsItem* item = fGrid->GetItem(QString::fromLatin1(name));
    // FromColor gives 0 to 0xFFFFFF, so -1 cannot be mistaken for the colour of an item.
    return item ? FromColor(item->Color()) : -1;
  };
  if (sd->RamColor() != fShown->RamColor() && sd->RamColor() == color("MEMSETUP_RAM_COLOR_NAME"))
    sd->SetRamColor(fShown->RamColor());
  if (sd->EEpromColor() != fShown->EEpromColor() && sd->EEpromColor() == color("MEMSETUP_EEPROM_COLOR_NAME"))
    sd->SetEEpromColor(fShown->EEpromColor());
  // The copy serves one showing; a further close event finds none and changes nothing.
  fShown.reset();
}

void TSetupForm::closeEvent(QCloseEvent* e) {
  // Set first, so that a SaveWindowSettings call during the close cannot store the grid over the
  // restored values. RestoreShown then runs before the base class, which starts the watch again
  // and should find the restored watch settings.
  bClosing = true;
  RestoreShown();
  TSettingsWindow::closeEvent(e);
}
