// SPDX-License-Identifier: GPL-3.0-or-later
// Window messages between worker threads and windows: the tools message, its
// codes, the copy-data identifiers and the bus states of the watch.
#pragma once

// The tools message (wParam a code of TToolsCode, lParam a number or the
// address of data that stays valid only while the message is handled).
inline constexpr int WM_TOOLS = 0x0402;
// The copy-data message (an identifier of TCopyDataId, the data and its size).
inline constexpr int WM_COPYDATA = 0x004A;
// A window's message to itself (edit the next dropped node).
inline constexpr int WM_TOOLS_SELF = 0x0403;

// Codes of the tools message. lParam, where it is not a plain number:
// - texts (21, 42, 47, 52, 70, 71, 102) are a `const QString*` cast to qintptr;
// - 10 is a `const TSel*`, 92 a `const TNodeChangeInfo*`.
// Copy what you keep before returning.
enum TToolsCode : int {
  tmShowMemSetup = 10,  // open memory setup on a module (TSel*)

  tmSearchCreated = 20,   // module search thread created
  tmSearchProgress = 21,  // progress text
  tmSearchEnded = 22,     // number of modules reported
  tmSearchFailed = 23,    // text: the line failed; the search ends (22 follows)

  tmDlCreated = 40,      // download thread created
  tmDlListStart = 41,    // download of the list starts
  tmDlModuleStart = 42,  // text: a module's download starts
  tmDlProgress = 43,     // characters taken so far
  tmDlModuleEnd = 44,    // the module's status
  tmDlDestroyed = 45,    // download thread destroyed
  tmDlVerified = 46,     // the read-back of a module's download (TDlVerifyResult*), before its 44
  tmDlCause = 47,        // text: why the module's download failed, before its 44 (only on a failure)
  tmDlHalted = 48,       // text: the module's program is left halted, before its 44

  tmUlCreated = 50,    // upload thread created
  tmUlStart = 51,      // upload starts
  tmUlFile = 52,       // text: file and module
  tmUlProgress = 53,   // one parameter read and written
  tmUlEnded = 54,      // the status
  tmUlDestroyed = 55,  // upload thread destroyed
  tmUlCause = 56,      // text: why the file was not written, or where the part read is kept (before 54)

  tmMemCreated = 60,     // polling thread created
  tmMemReadFailed = 61,  // parameter number whose read failed
  tmMemPaused = 62,      // pause point reached
  tmMemResumed = 63,     // resumed
  tmMemDestroyed = 64,   // polling thread destroyed
  tmMemLineFailed = 65,  // the status: the line failed (no bus, port gone or held); polling waits for it
  tmMemLineBack = 66,    // the line answers again after a 65

  tmSeqCreated = 70,     // text: sequential addressing thread created
  tmSeqNextAddr = 71,    // text: moved to the next address
  tmSeqTurn = 72,        // one turn of the offering loop
  tmSeqDestroyed = 73,   // sequential addressing thread destroyed
  tmSeqLineFailed = 74,  // text: the line failed; the addressing stops

  tmSpyStarted = 80,
  tmSpyStopped = 81,

  tmStopBus = 90,       // to all windows: stop your bus work
  tmRestartBus = 91,    // to all windows: restart it with the new settings
  tmNodeChanged = 92,   // to all windows: a module's address changed
  tmSetupChanged = 93,  // to all windows: the application settings changed

  tmFindStarted = 100,    // settings search started
  tmFindEnded = 101,      // settings search ended, stopped or not
  tmFindTrying = 102,     // text: the settings now being tried (short form)
  tmFindCompleted = 103,  // the settings search ran to its end

  tmBusState = 110,    // the bus state changed (TBusState)
  tmWatchEnded = 111,  // the bus watch ended (bsWatchOff)
};

// Codes whose lParam is a `const QString*`.
inline constexpr bool IsTextCode(int code) {
  return code == tmSearchProgress || code == tmSearchFailed || code == tmSeqLineFailed ||
         code == tmDlModuleStart || code == tmDlCause || code == tmDlHalted || code == tmUlFile ||
         code == tmUlCause || code == tmSeqCreated || code == tmSeqNextAddr || code == tmFindTrying;
}

// Identifiers of the copy-data message.
enum TCopyDataId : int {
  cdFoundModule = 1,  // TCfgRec
  cdParamValues = 2,  // TParamDataRec with values
  cdParamHelp = 3,    // TParamDataRec with help texts
  cdSpyRecord = 4,    // tVornDataRec
  cdSeqAddr = 5,      // tSeqDataRec
  cdComSetting = 6,   // a working setting: see FindThreads.h for ownership
};

// Bus states reported by the watch (lParam of 110 and 111).
enum TBusState : int {
  bsModulesFound = 0,  // "Modules found"
  bsNoModules = 1,     // "No modules"
  bsNoBus = 2,         // "No bus/Shorted"
  bsUndefError = 3,    // "Undef. Error"
  bsShorted = 4,       // "Bus shorted"
  bsWatchOff = 5,      // "Watch off"
  bsPortProblem = 6,   // the port cannot be opened (TWatchThread::LastProblem says why)
};
