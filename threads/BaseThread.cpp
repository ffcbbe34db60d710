// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/BaseThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QHash>
#include <chrono>
#include <mutex>

#include "bus/VornCtrls.h"
#include "bus/VornMsgs.h"
#include "settings/VornSettings.h"
#include "threads/BaseThreadCtrls.h"
#include "threads/MainThreadCalls.h"

// Carries a worker thread from opening its bus to deleting itself, and moves calls between it and
// the main thread. The constructors set up the bus and the message window, StartWorker runs
// Execute on a std::thread, and OnFinished, posted back at the end, joins it, raises the end event
// and frees the object. Message numbers are handed out here too: the first name gets 0xC000, the
// next new one 0xC001.
int RegisterWindowMessage(const QString& name) {
  static std::mutex mutex;
  static QHash<QString, int> numbers;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = numbers.constFind(name);
  if (it != numbers.constEnd()) return it.value();
  const int n = 0xC000 + static_cast<int>(numbers.size());
  numbers.insert(name, n);
  return n;
}

TThreadMsgWindow::TThreadMsgWindow(TBaseThread* owner) : fOwner(owner) {
  vornthreads::EnsureMainThreadCalls();
}

qintptr TThreadMsgWindow::Send(int msg, qintptr wParam, qintptr lParam) {
  qintptr answer = 0;
  // The local answer is captured by reference, so this call must block until the main thread has
  // filled it in.
  RunInMainThread([&] { answer = fOwner->ThreadWndProc(msg, wParam, lParam); });
  return answer;
}

void TThreadMsgWindow::RunInMainThread(const std::function<void()>& fn) {
  vornthreads::RunInMainThread([&fn] {
    fn();
    return true;
  });
}

TBaseThread::TBaseThread(TSettings* settings, TToolsReceiver* receiver) {
  // Holding the controller in fOwnCtrl is what later tells the destructor to close it; a lent one
  // leaves fOwnCtrl empty.
  fOwnCtrl = std::make_unique<TVornCtrl>(settings);
  VornCtrl = fOwnCtrl.get();
  Reciverhandle = receiver ? receiver->ReceiverHandle() : 0;
  Init();
}

TBaseThread::TBaseThread(TVornCtrl* ctrl, TToolsReceiver* receiver) {
  VornCtrl = ctrl;
  Reciverhandle = receiver ? receiver->ReceiverHandle() : 0;
  Init();
}

void TBaseThread::Init() {
  // The bus is opened in the creating thread; it stays closed if it cannot be.
  if (VornCtrl) VornCtrl->Setup();
  fWinHandle = std::make_unique<TThreadMsgWindow>(this);
}

void TBaseThread::StartWorker() {
  fWorker = std::thread([this] {
    Execute();
    // Keep this last: OnFinished may delete the object as soon as it is posted, and only its join
    // waits for this lambda to return.
    vornthreads::PostToMainThread([this] { OnFinished(); });
  });
}

TBaseThread::~TBaseThread() {
  if (fWorker.joinable()) fWorker.join();
  if (VornCtrl) VornCtrl->FlushChars();
  if (fOwnCtrl) {
    fOwnCtrl->ExitVornBus();
    fOwnCtrl.reset();
  }
  VornCtrl = nullptr;
}

void TBaseThread::OnFinished() {
  fWorker.join();
  // The event comes before the delete because the controller still calls Stop on this object. The
  // QPointer reads null when the controller has gone first.
  if (TBaseThreadCtrls* ctrl = fOnTerminate.data()) ctrl->OnTerminateEvent(this);
  delete this;
}

void TBaseThread::msleep(unsigned long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TBaseThread::RaisePriority() {
  // A lower nice value for this thread alone; refused without the right to.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  const int now = getpriority(PRIO_PROCESS, tid);
  setpriority(PRIO_PROCESS, tid, now - 1);
}

void TBaseThread::Execute() {
  if (!VornCtrl) {
    Terminate();
    return;
  }
  // A network connection belongs to the thread that opened it.
  if (VornCtrl->Settings() && VornCtrl->Settings()->ComMode() == Net) {
    // Init already opened the connection in the creating thread, so it is closed before the worker
    // opens its own.
    VornCtrl->ExitVornBus();
    VornCtrl->Setup();
  }
}

qintptr TBaseThread::ThreadWndProc(int, qintptr, qintptr) {
  return 0;
}

void TBaseThread::Stop() {}

bool TBaseThread::SendToReceiver(int code, qintptr lParam) {
  return TToolsReceiver::SendToolsMessage(Reciverhandle, code, lParam);
}

bool TBaseThread::SendCopyDataToReceiver(int id, const void* data, int size) {
  return TToolsReceiver::SendCopyData(Reciverhandle, id, data, size);
}

void TBaseThread::Synchronize(const std::function<void()>& fn) {
  fWinHandle->RunInMainThread(fn);
}

void TBaseThread::SendToAllForms(int msg, qintptr wParam, qintptr lParam) {
  TToolsReceiver::SendToAllForms(msg, wParam, lParam);
}

bool TBaseThread::IsGroupMaster(TVornCtrl* ctrl, const TSel* sel, QString typeText) {
  if (!sel || !ctrl) return false;
  // The module is asked for its type only when no text was given, and its RAM is read only after
  // the text and group have matched.
  if (typeText.isEmpty() && ctrl->EnquiryTypeText(sel, typeText) != tOK) return false;
  if (!typeText.contains(QLatin1String("Q58")) || sel->Group() != 0) return false;
  quint16 word = 0;
  if (ctrl->RamRead(sel, 4, word) != tOK) return false;
  return (word & 0x0020) != 0;
}

bool TBaseThread::HasGroupMaster(TVornCtrl* ctrl, const TSel* sel) {
  if (!sel || sel->Group() <= 0) return false;
  // For group 5 the selector is built from 0 and 5 with the same type and item; the empty text
  // makes IsGroupMaster ask the module.
  const TSel master(0, sel->Group(), sel->_Type(), sel->Item());
  return IsGroupMaster(ctrl, &master, QString());
}
