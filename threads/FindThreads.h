// SPDX-License-Identifier: GPL-3.0-or-later
// The search for communication settings that work: every serial port of the
// computer at the seven baud rates, then the current and the remembered
// gateway addresses.
//
// Reports to every window: 100 when the thread is made, 102 before each try
// (lParam a `const QString*`: the short text of the settings at that moment,
// before the try's port, rate or address is set), 103 when the search ran to
// its end, and 101 when it ended, stopped or not.
//
// Each working combination goes to the receiving window alone as copy-data
// cdComSetting. The data is a `std::unique_ptr<TSettings>*` (size
// sizeof(std::unique_ptr<TSettings>)) holding a new copy of the settings.
// The receiver takes the object over by moving out of it:
//     auto* p = static_cast<std::unique_ptr<TSettings>*>(const_cast<void*>(data));
//     std::unique_ptr<TSettings> mine = std::move(*p);
// A copy that the receiver leaves (or that has no receiver) is freed by the
// thread when the send returns, so nothing leaks.
#pragma once

#include <QStringList>
#include <memory>

#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

class TFindThread : public TBaseThread {
  Q_OBJECT
 public:
  // The baud rates tried on each port that echoes, in this order.
  static constexpr int BaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  // Wait for the echo of the test character, in milliseconds.
  static constexpr int EchoWaitMs = 50;

  // Works directly on StartSettings (not a copy), which must outlive the
  // thread and stay untouched while it runs. Sends 100 to every window.
  TFindThread(TSettings* StartSettings, TToolsReceiver* receiver);

  // Main thread: ends the search and closes its bus so that an exchange in
  // progress ends.
  void Stop() override;

  // The ports the last search could not open for a reason the user can mend
  // (in use by another program, no permission), each "COMn: reason".
  static QStringList PortProblems();

 protected:
  void Execute() override;

 private:
  void Search();
  // False when told to stop.
  bool SerialPart();
  void NetPart();
  // Opens the bus with the current settings, tests it, closes it.
  bool OneTry();
  bool EchoTest();
  void ReportTrying();
  void ReportCopy();
  void NoteOpenProblem();

  TSettings* fSettings;
};

class TFindThreadCtrls : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TFindThreadCtrls(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}
  // False without settings or while a search runs; otherwise makes the
  // search thread and starts it.
  bool Start(TSettings* StartSettings, TToolsReceiver* receiver);
};
