// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/WatchThread.h"

#include <QElapsedTimer>
#include <mutex>

#include "bus/VornCtrls.h"
#include "bus/VornMsgs.h"

namespace {

// Pause of the watch loop between looks at the clock.
constexpr int LoopSleepMs = 25;

std::mutex gProblemMutex;
QString gProblem;

// Deep copies in and out: the text crosses threads, its shared data must not.
QString Detached(const QString& text) {
  return QString(text.constData(), text.size());
}

void SetProblem(const QString& text) {
  const QString copy = Detached(text);
  std::lock_guard<std::mutex> g(gProblemMutex);
  if (gProblem != copy) gProblem = copy;
}

}  // namespace

TWatchThread::TWatchThread(TSettings* settings, int timerMs)
    : TBaseThread(settings, nullptr), fTimerMs(timerMs) {}

QString TWatchThread::LastProblem() {
  std::lock_guard<std::mutex> g(gProblemMutex);
  return Detached(gProblem);
}

void TWatchThread::Stop() {
  // Told to stop before the bus goes, so that the check in progress ends
  // without reporting the closed bus as a bus failure.
  Terminate();
  if (VornCtrl) VornCtrl->ExitVornBus();
}

void TWatchThread::Execute() {
  TBaseThread::Execute();
  if (!Terminated()) WatchLoop();
  SendToAllForms(tmWatchEnded, bsWatchOff);
  Terminate();
}

void TWatchThread::WatchLoop() {
  if (!VornCtrl) return;
  Counter = 3;
  fLastStatus = bsWatchOff;
  CheckBus();
  QElapsedTimer sinceCheck;
  sinceCheck.start();
  while (!Terminated() && fTimerMs > 0) {
    if (sinceCheck.elapsed() > fTimerMs) {
      CheckBus();
      sinceCheck.restart();
    }
    msleep(LoopSleepMs);
  }
}

void TWatchThread::CheckBus() {
  qint64 measured = 0;
  TVornStatus status = VornCtrl->TryToCom(measured);
  // Modules at the stations 61 to 63 without a group may not answer the
  // broadcast read; ask them one by one.
  for (int station = 61; status == tSILENT && station <= 63; ++station) {
    const TSel sel(0, station);
    quint16 word = 0;
    status = VornCtrl->RamRead(&sel, 0, word);
  }
  if (Terminated()) return;

  int state = fLastStatus.load();
  // A port that cannot be opened (gone, taken, not allowed) is no bus
  // failure: the watch says why and its controller opens the port again
  // once it can.
  if (VornCtrl->BusH() <= 0 && VornCtrl->OpenError() != 0) {
    SetProblem(VornCtrl->LineProblem());
    Counter = 0;
    if (fLastStatus.load() != bsPortProblem) {
      fLastStatus = bsPortProblem;
      SendToAllForms(tmBusState, bsPortProblem);
    }
    return;
  }
  SetProblem(TVornCtrl::IsLineFailure(status) ? VornCtrl->LineProblem() : QString());
  switch (status) {
    case tOK:
    case tDBL_ADDR:
      state = bsModulesFound;
      break;
    case tSILENT:
    case tSHORTED:
      Counter = qMin(Counter + 1, 3);  // no further use in counting on
      if (Counter >= 3) state = status == tSILENT ? bsNoModules : bsShorted;
      break;
    case tBUSFAIL:
      state = bsNoBus;
      break;
    case tBADBUSHANDLE:
    case tNOTSUPPORTED:
    case tERROR:
      state = bsUndefError;
      break;
    default:
      state = bsWatchOff;
      break;
  }
  if (status != tSILENT && status != tSHORTED) Counter = 0;
  if (state != fLastStatus.load()) {
    fLastStatus = state;
    SendToAllForms(tmBusState, state);
  }
}

bool TWatchThreadCtrl::Start(TSettings* settings, int timerMs) {
  if (!settings || !CanStart() || timerMs <= 0) return false;
  Thread = new TWatchThread(settings, timerMs);
  return TBaseThreadCtrls::Start();
}
