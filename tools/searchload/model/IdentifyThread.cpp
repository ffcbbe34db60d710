// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/searchload/model/IdentifyThread.h"

#include <QElapsedTimer>

#include "bus/VornCtrls.h"

TIdentifyThread::TIdentifyThread(TVornCtrl* ctrl, TToolsReceiver* receiver, const QList<TSel>& List)
    : TBaseThread(ctrl, receiver), SelList(List) {}

void TIdentifyThread::Execute() {
  TBaseThread::Execute();
  if (!Terminated()) IdentifyLoop();
}

void TIdentifyThread::IdentifyLoop() {
  QElapsedTimer since;
  since.start();
  while (!Terminated()) {
    if (since.elapsed() > IntervalMs) {
      since.restart();
      for (const TSel& sel : SelList) {
        // A stop ends the round after the write under way.
        if (Terminated()) return;
        VornCtrl->RamWrite(&sel, IdentifyParam, IdentifyValue);
      }
      ++fRounds;
    }
    msleep(WaitMs);
  }
}

bool TIdentifyThreadCtrl::Start(TVornCtrl* ctrl, TToolsReceiver* receiver, const QList<TSel>& SelList) {
  if (!ctrl || !receiver || !TToolsReceiver::Exists(receiver->ReceiverHandle()) || SelList.isEmpty() ||
      !CanStart())
    return false;
  Thread = new TIdentifyThread(ctrl, receiver, SelList);
  return TBaseThreadCtrls::Start();
}
