// SPDX-License-Identifier: GPL-3.0-or-later
// The windows the main window opens: one row per window, in window order.
// Adding a tool window is its folder under tools/ plus its row here.
#pragma once
#include <QString>
#include <functional>

#include "settings/SetupData.h"

class TBaseForm;

// Makes a tool's window (and runs its creation steps). An empty factory: the
// window is not part of this version.
using TToolFactory = std::function<TBaseForm*()>;

// One in each tools/<tool>/ folder.
TToolFactory SearchAndLoadTool();
TToolFactory SeqAddrTool();
TToolFactory MemSetupTool();
TToolFactory SpyTool();
TToolFactory SendCharTool();

struct TToolRow {
  TWinOrder win;
  int key;             // function key that opens it from every window
  int argument;        // command-line number that opens it alone, -1: none
  const char* button;  // object name of its button in the main window
  const char* text;    // button text with its access key
  const char* hint;    // button hint
  TToolFactory (*factory)();
};

// Every row, in window order (the order SendToAllForms reaches them).
const QList<TToolRow>& ToolRows();
// The row of a window, a function key or a command-line number; null: none.
const TToolRow* ToolRow(TWinOrder win);
const TToolRow* ToolRowOfKey(int key);
const TToolRow* ToolRowOfArgument(int argument);
