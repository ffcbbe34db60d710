#include "threads/BaseThread.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include "bus/VornCtrls.h"
#include "bus/VornMsgs.h"
#include "settings/VornSettings.h"
#include "threads/BaseThreadCtrls.h"

int RegisterWindowMessage(const QString& name) {
  static QMutex mutex;
  static QHash<QString, int> numbers;
  QMutexLocker lock(&mutex);
  auto it = numbers.constFind(name);
  if (it != numbers.constEnd()) return it.value();
  const int n = 0xC000 + static_cast<int>(numbers.size());
  numbers.insert(name, n);
  return n;
}

namespace {

// Moves obj to the main thread when it was made elsewhere.
void ToMainThread(QObject* obj) {
  if (QCoreApplication* app = QCoreApplication::instance())
    if (obj->thread() != app->thread()) obj->moveToThread(app->thread());
}

}  // namespace

TThreadMsgWindow::TThreadMsgWindow(TBaseThread* owner) : fOwner(owner) { ToMainThread(this); }

qintptr TThreadMsgWindow::Send(int msg, qintptr wParam, qintptr lParam) {
  qintptr answer = 0;
  RunInMainThread([&] { answer = fOwner->ThreadWndProc(msg, wParam, lParam); });
  return answer;
}

void TThreadMsgWindow::RunInMainThread(const std::function<void()>& fn) {
  if (QThread::currentThread() == thread())
    fn();
  else
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

TBaseThread::TBaseThread(TSettings* settings, TToolsReceiver* receiver) {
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
  ToMainThread(this);
  // The end is handled in the main thread, after the worker left Execute.
  QObject* context = QCoreApplication::instance();
  if (!context) context = fWinHandle.get();
  connect(this, &QThread::finished, context, [this] { OnFinished(); }, Qt::QueuedConnection);
}

TBaseThread::~TBaseThread() {
  if (VornCtrl) VornCtrl->FlushChars();
  if (fOwnCtrl) {
    fOwnCtrl->ExitVornBus();
    fOwnCtrl.reset();
  }
  VornCtrl = nullptr;
}

void TBaseThread::OnFinished() {
  if (TBaseThreadCtrls* ctrl = fOnTerminate.data()) ctrl->OnTerminateEvent(this);
  wait();
  delete this;
}

void TBaseThread::run() { Execute(); }

void TBaseThread::Execute() {
  if (!VornCtrl) {
    Terminate();
    return;
  }
  // A network connection belongs to the thread that opened it.
  if (VornCtrl->Settings() && VornCtrl->Settings()->ComMode() == Net) {
    VornCtrl->ExitVornBus();
    VornCtrl->Setup();
  }
}

qintptr TBaseThread::ThreadWndProc(int, qintptr, qintptr) { return 0; }

void TBaseThread::Stop() {}

bool TBaseThread::SendToReceiver(int code, qintptr lParam) {
  return TToolsReceiver::SendToolsMessage(Reciverhandle, code, lParam);
}

bool TBaseThread::SendCopyDataToReceiver(int id, const void* data, int size) {
  return TToolsReceiver::SendCopyData(Reciverhandle, id, data, size);
}

void TBaseThread::Synchronize(const std::function<void()>& fn) { fWinHandle->RunInMainThread(fn); }

void TBaseThread::SendToAllForms(int msg, qintptr wParam, qintptr lParam) {
  TToolsReceiver::SendToAllForms(msg, wParam, lParam);
}

bool TBaseThread::IsGroupMaster(TVornCtrl* ctrl, const TSel* sel, QString typeText) {
  if (!sel || !ctrl) return false;
  if (typeText.isEmpty() && ctrl->EnquiryTypeText(sel, typeText) != tOK) return false;
  if (!typeText.contains(QLatin1String("Q58")) || sel->Group() != 0) return false;
  quint16 word = 0;
  if (ctrl->RamRead(sel, 4, word) != tOK) return false;
  return (word & 0x0020) != 0;
}

bool TBaseThread::HasGroupMaster(TVornCtrl* ctrl, const TSel* sel) {
  if (!sel || sel->Group() <= 0) return false;
  const TSel master(0, sel->Group(), sel->_Type(), sel->Item());
  return IsGroupMaster(ctrl, &master, QString());
}
