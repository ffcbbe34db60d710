// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolTable.h"

#include <QList>

#include "BaseForm.h"
#include "SetupForm.h"
#include "VornSettingsForm.h"

namespace {
// Holds the table of tool windows and the three lookups over it. A row stores a function that
// returns a factory, so building the table creates no window; that happens when a caller runs the
// factory. The lookups scan from the top and return a pointer into the table, or null.
TToolFactory BusSettingsTool() {
  return [] { return TBaseForm::Create<TVornSettingsForm>(); };
}
TToolFactory SetupTool() {
  return [] { return TBaseForm::Create<TSetupForm>(); };
}
}  // namespace

const QList<TToolRow>& ToolRows() {
  // Built on the first call and kept to the program's end, so the row pointers stay valid.
  static const QList<TToolRow> rows = {
      {wVORNBUS_WIN, Qt::Key_F6, -1, "SBtnVornBus", "VORN &BUS (F6)", "Change settings for VORN Bus ",
       &BusSettingsTool},
      {wSEARCH_AND_LOAD_WIN, Qt::Key_F7, 100, "SBtnSearchAndLoad", "&SEARCH/LOAD (F7)",
       "Search for modules and load application", &SearchAndLoadTool},
      {wSEQ_ADDR, Qt::Key_F8, -1, "SBtnSeqAddr", "SE&QUENTIAL ADDR (F8)", "Set module address", &SeqAddrTool},
      {wMEMSETUP_WIN, Qt::Key_F9, 101, "SBtnMemSetup", "&MEMSETUP (F9)", "Access memory of a module and edit",
       &MemSetupTool},
      {wSPY_WIN, Qt::Key_F10, 102, "SBtnSpy", "S&PY (F10)", "Spy on the VORN Bus", &SpyTool},
      {wSENDCHAR_WIN, Qt::Key_F11, 103, "SBtnSendChar", "S&END CHAR (F11)", "Send direct vorn messages",
       &SendCharTool},
      {wSETUP_WIN, Qt::Key_F12, -1, "SBtnSetup", "SET&UP  (F12)", "Change settings for VORN Tools",
       &SetupTool},
  };
  return rows;
}

const TToolRow* ToolRow(TWinOrder win) {
  for (const TToolRow& r : ToolRows())
    if (r.win == win) return &r;
  return nullptr;
}

const TToolRow* ToolRowOfKey(int key) {
  for (const TToolRow& r : ToolRows())
    if (r.key == key) return &r;
  return nullptr;
}

// Rows without a number hold -1; without the test for 0 or more, an argument of -1 would find the
// F6 row.
const TToolRow* ToolRowOfArgument(int argument) {
  for (const TToolRow& r : ToolRows())
    if (r.argument >= 0 && r.argument == argument) return &r;
  return nullptr;
}
