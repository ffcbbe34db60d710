// SPDX-License-Identifier: GPL-3.0-or-later
// The common base of the worker threads.
//
// A thread is made in the main thread (which opens its bus there), started by
// its controller (TBaseThreadCtrls::Start) and frees itself when it ends: its
// end event (the controller's OnTerminateEvent) and its destructor run in the
// main thread. Only Execute and what it calls run in the worker thread.
//
// Reports go to the receiving window (SendToReceiver, SendCopyDataToReceiver)
// or to every window (SendToAllForms) and block the worker until handled.
// A controller talks to its thread through the thread's message window
// (Handle()), a QObject that lives in the main thread: each message goes to
// ThreadWndProc there, which sets flags (atomics) that the worker reads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "threads/ToolsReceiver.h"

class TVornCtrl;
class TSettings;
class TSel;
class TBaseThread;
class TBaseThreadCtrls;

enum TThreadStatus { tWaiting, tRunning, tPaused };

// Names of the messages registered at run time.
inline constexpr const char* PAR_SEQ_ADDR_SKIP = "PAR_SEQ_ADDR_SKIP";
inline constexpr const char* PAR_UL_ABORT_ALL = "PAR_UL_ABORT_ALL";
inline constexpr const char* PAR_DL_ABORT_ALL = "PAR_DL_ABORT_ALL";
inline constexpr const char* PAR_MEMSETUP_PAUSE = "PAR_MEMSETUP_PAUSE";
inline constexpr const char* PAR_MEMSETUP_RESUME = "PAR_MEMSETUP_RESUME";

// The number of a message registered by name: the same name gives the same
// number everywhere in the program ($C000 and up). Thread-safe.
int RegisterWindowMessage(const QString& name);

// A thread's message window: lives in the main thread, owned by its thread.
class TThreadMsgWindow : public QObject {
  Q_OBJECT
 public:
  explicit TThreadMsgWindow(TBaseThread* owner);

  // Hands the message to the thread's ThreadWndProc in the main thread and
  // waits for its answer (a direct call from the main thread).
  qintptr Send(int msg, qintptr wParam, qintptr lParam);

  // The registered messages, one operation each.
  void ParSeqAddrSkip() { Send(RegisterWindowMessage(PAR_SEQ_ADDR_SKIP), 0, 0); }
  void ParUlAbortAll() { Send(RegisterWindowMessage(PAR_UL_ABORT_ALL), 0, 0); }
  void ParDlAbortAll() { Send(RegisterWindowMessage(PAR_DL_ABORT_ALL), 0, 0); }
  void ParMemSetupPause() { Send(RegisterWindowMessage(PAR_MEMSETUP_PAUSE), 0, 0); }
  void ParMemSetupResume() { Send(RegisterWindowMessage(PAR_MEMSETUP_RESUME), 0, 0); }

  // Runs fn in the main thread and waits for it.
  void RunInMainThread(const std::function<void()>& fn);

 private:
  TBaseThread* fOwner;
};

// The worker is a std::thread; the object itself lives in the main thread.
class TBaseThread : public QObject {
  Q_OBJECT
 public:
  // Makes a bus controller of its own from the settings (the object itself is
  // shared, not copied) and owns it. Used by the bus watch and the search for
  // settings.
  TBaseThread(TSettings* settings, TToolsReceiver* receiver);
  // Works with a lent controller (a window's); ctrl may be null.
  TBaseThread(TVornCtrl* ctrl, TToolsReceiver* receiver);
  // Flushes the controller's receive queue; an own controller is closed and
  // freed. Runs in the main thread after the worker ended.
  ~TBaseThread() override;
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Main thread: a message for this thread's message window. The base
  // answers 0 and does nothing.
  virtual qintptr ThreadWndProc(int msg, qintptr wParam, qintptr lParam);
  // Main thread: asks the thread to stop its bus work. Nothing in the base.
  virtual void Stop();

  TThreadMsgWindow* Handle() const { return fWinHandle.get(); }
  TVornCtrl* GetVornCtrl() const { return VornCtrl; }
  TReceiverHandle GetReciverhandle() const { return Reciverhandle; }

  // Marks the thread terminated; its loop leaves at the next check.
  void Terminate() { fTerminated.store(true); }
  bool Terminated() const { return fTerminated.load(); }

  static void msleep(unsigned long ms);

  // Group-master test: a module with no group whose type text contains "Q58"
  // and whose RAM word 4 has bit 5 set. An empty type text is asked for.
  static bool IsGroupMaster(TVornCtrl* ctrl, const TSel* sel, QString typeText);
  // Whether the selector's group (1..63) has a group master.
  static bool HasGroupMaster(TVornCtrl* ctrl, const TSel* sel);
  bool IsGroupMaster(const TSel* sel, const QString& typeText) {
    return IsGroupMaster(VornCtrl, sel, typeText);
  }
  bool HasGroupMaster(const TSel* sel) { return HasGroupMaster(VornCtrl, sel); }

  // The broadcast to every living window, in window order, each waited for.
  static void SendToAllForms(int msg, qintptr wParam, qintptr lParam);
  static void SendToAllForms(int code, qintptr lParam) { SendToAllForms(WM_TOOLS, code, lParam); }

 protected:
  // The common first step; subclasses call it first, then do their work:
  // without a controller the thread is marked terminated; in net mode the bus
  // is opened again so that the connection belongs to the worker.
  virtual void Execute();

  // Reports to the receiving window; false without one.
  bool SendToReceiver(int code, qintptr lParam);
  bool SendCopyDataToReceiver(int id, const void* data, int size);
  // Runs fn in the main thread and waits (a direct call there).
  void Synchronize(const std::function<void()>& fn);
  // Worker: one step above normal priority where the system allows it.
  void RaisePriority();

  TVornCtrl* VornCtrl = nullptr;
  TReceiverHandle Reciverhandle = 0;

 private:
  friend class TBaseThreadCtrls;
  void Init();
  // Starts the worker (by the controller, once the end event is hooked).
  void StartWorker();
  // Main thread, once the worker has finished: the end event, then delete.
  void OnFinished();

  std::unique_ptr<TVornCtrl> fOwnCtrl;
  std::unique_ptr<TThreadMsgWindow> fWinHandle;
  QPointer<TBaseThreadCtrls> fOnTerminate;
  std::atomic<bool> fTerminated{false};
  std::thread fWorker;
};
