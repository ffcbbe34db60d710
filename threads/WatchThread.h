// SPDX-License-Identifier: GPL-3.0-or-later
// The bus watch: checks the bus at a fixed interval with a bus controller of
// its own and tells every window when the bus state (TBusState) changes:
// tools message 110 with the new state, and 111 with bsWatchOff when the
// watch ends.
#pragma once

#include <QString>
#include <atomic>

#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

class TWatchThread : public TBaseThread {
  Q_OBJECT
 public:
  // The settings object is shared (the program-wide one), so every opening of
  // the bus uses the current settings. No receiving window: all reports go to
  // every window.
  TWatchThread(TSettings* settings, int timerMs);

  // Main thread: ends the watch and closes its bus so that an exchange in
  // progress ends.
  void Stop() override;

  // The state last reported (bsWatchOff before the first report).
  int LastStatus() const { return fLastStatus.load(); }
  // Why the line could not be used at the last check ("" when it could):
  // the port's problem with bsPortProblem, the line's with bsNoBus.
  static QString LastProblem();
  int TimerMs() const { return fTimerMs; }

 protected:
  void Execute() override;

 private:
  void WatchLoop();
  void CheckBus();

  std::atomic<int> fLastStatus{bsWatchOff};
  const int fTimerMs;
  int Counter = 3;  // worker only: silent or shorted checks in a row
};

// The program-wide watch controller.
class TWatchThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TWatchThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}
  // False without settings, while a watch runs, or with timerMs of 0 or less;
  // otherwise makes the watch thread and starts it.
  bool Start(TSettings* settings, int timerMs);
};
