#include "threads/ToolsReceiver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <functional>

// The QObject through which a receiver gets its messages in its own thread.
class TReceiverLink : public QObject {
 public:
  explicit TReceiverLink(TToolsReceiver* receiver) : fReceiver(receiver) {}
  bool event(QEvent* e) override;
  TToolsReceiver* fReceiver;
};

namespace {

const QEvent::Type DeliverEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One blocking delivery. Whether it ran or was dropped with its receiver, the
// event's end releases the waiting sender.
class TDeliverEvent : public QEvent {
 public:
  TDeliverEvent(std::function<void(TToolsReceiver*)> fn, QSemaphore* done, bool* delivered)
      : QEvent(DeliverEventType), fFn(std::move(fn)), fDone(done), fDelivered(delivered) {}
  ~TDeliverEvent() override { fDone->release(); }
  void Run(TToolsReceiver* r) {
    *fDelivered = true;
    fFn(r);
  }

 private:
  std::function<void(TToolsReceiver*)> fFn;
  QSemaphore* fDone;
  bool* fDelivered;
};

struct TEntry {
  TReceiverHandle handle;
  int order;
  TToolsReceiver* receiver;
  TReceiverLink* link;
};

struct TRegistry {
  QMutex mutex;
  QList<TEntry> entries;  // in creation order
  TReceiverHandle next = 1;
};

TRegistry& Registry() {
  static TRegistry r;
  return r;
}

bool Deliver(TReceiverHandle h, const std::function<void(TToolsReceiver*)>& fn) {
  if (h == 0) return false;
  TRegistry& reg = Registry();
  QSemaphore done;
  bool delivered = false;
  {
    QMutexLocker lock(&reg.mutex);
    auto it = std::find_if(reg.entries.begin(), reg.entries.end(), [h](const TEntry& e) { return e.handle == h; });
    if (it == reg.entries.end()) return false;
    if (it->link->thread() == QThread::currentThread()) {
      // Only this thread can take the receiver away, so it outlives the unlock.
      TToolsReceiver* r = it->receiver;
      lock.unlock();
      fn(r);
      return true;
    }
    // Posted under the lock: the receiver cannot go away before the event is
    // queued, and when it goes away afterwards the event is dropped with it.
    QCoreApplication::postEvent(it->link, new TDeliverEvent(fn, &done, &delivered));
  }
  done.acquire();
  return delivered;
}

}  // namespace

bool TReceiverLink::event(QEvent* e) {
  if (e->type() == DeliverEventType) {
    static_cast<TDeliverEvent*>(e)->Run(fReceiver);
    return true;
  }
  return QObject::event(e);
}

TToolsReceiver::TToolsReceiver() {
  fLink = new TReceiverLink(this);
  TRegistry& reg = Registry();
  QMutexLocker lock(&reg.mutex);
  fHandle = reg.next++;
  reg.entries.append(TEntry{fHandle, 0, this, fLink});
}

TToolsReceiver::~TToolsReceiver() { DetachReceiver(); }

void TToolsReceiver::DetachReceiver() {
  TReceiverLink* link = nullptr;
  {
    TRegistry& reg = Registry();
    QMutexLocker lock(&reg.mutex);
    reg.entries.removeIf([this](const TEntry& e) { return e.receiver == this; });
    link = fLink;
    fLink = nullptr;
  }
  // Drops the deliveries still queued for it, which releases their senders.
  delete link;
}

void TToolsReceiver::CopyData(int, const void*, int) {}

void TToolsReceiver::WindowMessage(int msg, qintptr wParam, qintptr lParam) {
  if (msg == WM_TOOLS) ToolsMessage(static_cast<int>(wParam), lParam);
}

void TToolsReceiver::SetWindowOrder(int order) {
  TRegistry& reg = Registry();
  QMutexLocker lock(&reg.mutex);
  for (TEntry& e : reg.entries)
    if (e.receiver == this) e.order = order;
}

int TToolsReceiver::WindowOrder() const {
  TRegistry& reg = Registry();
  QMutexLocker lock(&reg.mutex);
  for (const TEntry& e : reg.entries)
    if (e.receiver == this) return e.order;
  return 0;
}

bool TToolsReceiver::Exists(TReceiverHandle h) {
  if (h == 0) return false;
  TRegistry& reg = Registry();
  QMutexLocker lock(&reg.mutex);
  return std::any_of(reg.entries.begin(), reg.entries.end(), [h](const TEntry& e) { return e.handle == h; });
}

QList<TReceiverHandle> TToolsReceiver::LivingReceivers() {
  QList<TEntry> entries;
  {
    TRegistry& reg = Registry();
    QMutexLocker lock(&reg.mutex);
    entries = reg.entries;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.order < b.order; });
  QList<TReceiverHandle> out;
  out.reserve(entries.size());
  for (const TEntry& e : entries) out.append(e.handle);
  return out;
}

bool TToolsReceiver::SendMessage(TReceiverHandle h, int msg, qintptr wParam, qintptr lParam) {
  return Deliver(h, [=](TToolsReceiver* r) { r->WindowMessage(msg, wParam, lParam); });
}

bool TToolsReceiver::SendToolsMessage(TReceiverHandle h, int code, qintptr lParam) {
  return SendMessage(h, WM_TOOLS, code, lParam);
}

bool TToolsReceiver::SendCopyData(TReceiverHandle h, int id, const void* data, int size) {
  return Deliver(h, [=](TToolsReceiver* r) { r->CopyData(id, data, size); });
}

void TToolsReceiver::SendToAllForms(int msg, qintptr wParam, qintptr lParam) {
  const QList<TReceiverHandle> all = LivingReceivers();
  for (TReceiverHandle h : all) SendMessage(h, msg, wParam, lParam);
}

TSignalReceiver::TSignalReceiver(QObject* parent) : QObject(parent) {}

TSignalReceiver::~TSignalReceiver() { DetachReceiver(); }

void TSignalReceiver::ToolsMessage(int code, qintptr lParam) {
  if (IsTextCode(code) && lParam != 0) emit toolsText(code, *reinterpret_cast<const QString*>(lParam));
  emit toolsMessage(code, lParam);
}

void TSignalReceiver::CopyData(int id, const void* data, int size) {
  emit copyData(id, data && size > 0 ? QByteArray(static_cast<const char*>(data), size) : QByteArray());
}
