// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/BaseThreadCtrls.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "threads/MainThreadCalls.h"

namespace {

// How long a controller that goes away waits for its threads to end.
constexpr int DestroyWaitMs = 10000;

}  // namespace

TBaseThreadCtrls::TBaseThreadCtrls(QObject* parent) : QObject(parent) {}

TBaseThreadCtrls::~TBaseThreadCtrls() {
  if (Thread) Stop();
  fOrphans.removeAll(nullptr);
  if (fOrphans.isEmpty()) return;
  // A thread may still use what its window lent it; let it end first.
  for (const QPointer<TBaseThread>& t : std::as_const(fOrphans))
    if (t) t->Terminate();
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < DestroyWaitMs) {
    fOrphans.removeAll(nullptr);
    if (fOrphans.isEmpty()) break;
    QCoreApplication::processEvents();
    TBaseThread::msleep(5);
  }
}

bool TBaseThreadCtrls::Start() {
  if (!Thread) return false;
  Thread->fOnTerminate = this;
  iStatus = tRunning;
  Thread->StartWorker();
  return true;
}

bool TBaseThreadCtrls::Stop() {
  if (!Thread) return false;
  TBaseThread* t = Thread;
  t->Stop();
  t->Terminate();
  QElapsedTimer timer;
  timer.start();
  // The thread's reports are handled meanwhile; its end event clears Thread.
  while (Thread == t && iStatus != tWaiting && timer.elapsed() < StopWaitMs) {
    vornthreads::RunPendingMainThreadCalls();
    QCoreApplication::processEvents();
    if (Thread != t) break;
    TBaseThread::msleep(20);
  }
  if (Thread == t) {
    // Given up: the thread ends and frees itself later; its end event then
    // leaves whatever this controller runs by that time alone.
    fOrphans.append(QPointer<TBaseThread>(t));
    Thread = nullptr;
    iStatus = tWaiting;
  }
  return true;
}

void TBaseThreadCtrls::OnTerminateEvent(TBaseThread* thread) {
  fOrphans.removeIf([thread](const QPointer<TBaseThread>& t) { return t.isNull() || t.data() == thread; });
  if (!thread || thread != Thread) return;
  Thread->Stop();
  Thread = nullptr;
  iStatus = tWaiting;
}

qintptr TBaseThreadCtrls::SendMessageToThread(int msg, qintptr wParam, qintptr lParam) {
  if (!Thread) return 0;
  return Thread->Handle()->Send(msg, wParam, lParam);
}
