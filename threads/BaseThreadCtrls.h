// SPDX-License-Identifier: GPL-3.0-or-later
// The common base of the objects with which windows start and stop their
// worker threads. A controller lives in the main thread and owns at most one
// thread at a time. Everything here is called in the main thread.
//
// A subclass's Start takes that thread's arguments, refuses while Status() is
// not tWaiting or a thread is stored (CanStart()), creates the thread, stores
// it in Thread and answers TBaseThreadCtrls::Start(), which hooks the end
// event and starts the thread.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "threads/BaseThread.h"

class TBaseThreadCtrls : public QObject {
  Q_OBJECT
 public:
  // How long Stop waits for the thread, in milliseconds.
  static constexpr int StopWaitMs = 200;

  explicit TBaseThreadCtrls(QObject* parent = nullptr);
  // Stops a thread that still runs and waits for it (and for threads that
  // an earlier Stop gave up on), so none outlives what it was lent.
  ~TBaseThreadCtrls() override;

  TThreadStatus Status() const { return iStatus; }
  // The running thread, or null.
  TBaseThread* CurrentThread() const { return Thread; }
  // No thread stored and the status is tWaiting.
  bool CanStart() const { return Thread == nullptr && iStatus == tWaiting; }

  // Without a thread: false. Otherwise the thread's Stop, then it is marked
  // terminated; waits up to StopWaitMs with the main thread's events running.
  // When the thread has not ended by then the controller forgets it (it still
  // ends and frees itself later) and returns to tWaiting. True.
  virtual bool Stop();
  // The end event of a thread, in the main thread. Only the thread this
  // controller currently holds is stopped and forgotten, and only then does
  // the status return to tWaiting.
  virtual void OnTerminateEvent(TBaseThread* thread);

  // When a thread runs: the message to its message window, waited for;
  // otherwise nothing (0).
  qintptr SendMessageToThread(int msg, qintptr wParam, qintptr lParam);

 protected:
  // False when no thread is stored; otherwise hooks the end event, status
  // tRunning, starts the thread; true.
  bool Start();

  TBaseThread* Thread = nullptr;
  TThreadStatus iStatus = tWaiting;

 private:
  // Threads that Stop gave up waiting for.
  QList<QPointer<TBaseThread>> fOrphans;
};
