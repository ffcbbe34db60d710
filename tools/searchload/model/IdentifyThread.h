// SPDX-License-Identifier: GPL-3.0-or-later
// Identification: the marked modules are told about once a second to show
// themselves (RAM parameter 8 := $0100), until the thread is stopped. The
// window stops it when the marks change or other work starts.
#pragma once

#include <QList>
#include <memory>

#include "bus/VornMsgs.h"
#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"

class TIdentifyThread : public TBaseThread {
  Q_OBJECT
 public:
  static constexpr int IdentifyParam = 8;
  static constexpr quint16 IdentifyValue = 0x0100;
  // Time between two rounds of writes, and the pause of the loop.
  static constexpr int IntervalMs = 1000;
  static constexpr int WaitMs = 100;

  // The list is copied: the window may change its own once it has stopped
  // the thread, and a copy cannot be changed under the worker.
  TIdentifyThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QList<TSel>& SelList);

  // Rounds of writes done so far (each selector of the list written once).
  int Rounds() const { return fRounds.load(); }
  // The writes module i of the list answered so far (the loop itself does
  // not look at them; the command line tells a module that never answered).
  int Answered(int i) const { return i >= 0 && i < SelList.size() ? fAnswered[i].load() : 0; }

 protected:
  void Execute() override;

 private:
  void IdentifyLoop();

  const QList<TSel> SelList;
  std::atomic<int> fRounds{0};
  std::unique_ptr<std::atomic<int>[]> fAnswered;
};

class TIdentifyThreadCtrl : public TBaseThreadCtrls {
  Q_OBJECT
 public:
  explicit TIdentifyThreadCtrl(QObject* parent = nullptr) : TBaseThreadCtrls(parent) {}

  // Refuses without a bus controller, without a living receiver, with an
  // empty list, or while a thread of this controller runs.
  bool Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const QList<TSel>& SelList);
};
