// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/searchload/model/IdentifyThread.h"

#include <QElapsedTimer>

#include "bus/VornCtrls.h"

// The trailing () zeroes the counters, one for each selector, so Answered() gives 0 until a write
// has succeeded.
TIdentifyThread::TIdentifyThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QList<TSel>& List)
    : TBaseThread(ctrl, receiver), SelList(List), fAnswered(new std::atomic<int>[size_t(List.size())]()) {}

void TIdentifyThread::Execute() {
  TBaseThread::Execute();
  if (!Terminated()) IdentifyLoop();
}

void TIdentifyThread::IdentifyLoop() {
  QElapsedTimer since;
  since.start();
  while (!Terminated()) {
    // The timer starts with the loop, so the first round comes only after more than IntervalMs.
    // The short sleep below lets a stop take effect without waiting out the interval.
    if (since.elapsed() > IntervalMs) {
      since.restart();
      for (qsizetype i = 0; i < SelList.size(); ++i) {
        // A stop ends the round after the write under way.
        if (Terminated()) return;
        if (VornCtrl->RamWrite(&SelList.at(i), IdentifyParam, IdentifyValue) == tOK) ++fAnswered[size_t(i)];
      }
      ++fRounds;
    }
    msleep(WaitMs);
  }
}

bool TIdentifyThreadCtrl::Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const QList<TSel>& SelList) {
  // CanStart() is asked before Thread is assigned, so a refused start leaves the pointer as it
  // was.
  if (!ctrl || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle()) || SelList.isEmpty() ||
      !CanStart())
    return false;
  Thread = new TIdentifyThread(ctrl, receiver, SelList);
  return TBaseThreadCtrls::Start();
}
