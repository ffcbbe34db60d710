// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/ToolsReceiver.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "threads/MainThreadCalls.h"

namespace {

struct TEntry {
  TReceiverHandle handle;
  int order;
  TToolsReceiver* receiver;
};

// The living receivers in creation order. The objects themselves are only
// touched in the main thread; workers see handles.
struct TRegistry {
  std::mutex mutex;
  QList<TEntry> entries;
  // Counts up and is never reset, so an old handle cannot come to mean a later receiver; starting
  // at 1 keeps 0 free.
  TReceiverHandle next = 1;
};

TRegistry& Registry() {
  static TRegistry r;
  return r;
}

// Main thread.
TToolsReceiver* Find(TReceiverHandle h) {
  TRegistry& reg = Registry();
  // The lock ends on return, before the caller uses the pointer: a handler may itself send, and a
  // std::mutex must not be locked twice by one thread.
  std::lock_guard<std::mutex> g(reg.mutex);
  for (const TEntry& e : reg.entries)
    if (e.handle == h) return e.receiver;
  return nullptr;
}

bool Deliver(TReceiverHandle h, const std::function<void(TToolsReceiver*)>& fn) {
  if (h == 0 || !TToolsReceiver::Exists(h)) return false;
  return vornthreads::RunInMainThread(
      [h, &fn] {
        // Looked up again, because the receiver may have been detached between the Exists check
        // and this call's turn in the main thread.
        TToolsReceiver* r = Find(h);
        if (!r) return false;
        fn(r);
        return true;
      },
      h);
}

}  // namespace

TToolsReceiver::TToolsReceiver() {
  vornthreads::EnsureMainThreadCalls();
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> g(reg.mutex);
  fHandle = reg.next++;
  reg.entries.append(TEntry{fHandle, 0, this});
}

TToolsReceiver::~TToolsReceiver() {
  DetachReceiver();
}

void TToolsReceiver::DetachReceiver() {
  {
    TRegistry& reg = Registry();
    std::lock_guard<std::mutex> g(reg.mutex);
    // A second call finds no entry here, so the destructors may repeat a detach already made.
    reg.entries.removeIf([this](const TEntry& e) { return e.receiver == this; });
  }
  // Senders still waiting for this receiver get false.
  vornthreads::DropCallsFor(fHandle);
}

void TToolsReceiver::CopyData(int, const void*, int) {}

void TToolsReceiver::WindowMessage(int msg, qintptr wParam, qintptr lParam) {
  if (msg == WM_TOOLS) ToolsMessage(static_cast<int>(wParam), lParam);
}

void TToolsReceiver::SetWindowOrder(int order) {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> g(reg.mutex);
  for (TEntry& e : reg.entries)
    if (e.receiver == this) e.order = order;
}

int TToolsReceiver::WindowOrder() const {
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> g(reg.mutex);
  for (const TEntry& e : reg.entries)
    if (e.receiver == this) return e.order;
  return 0;
}

bool TToolsReceiver::Exists(TReceiverHandle h) {
  if (h == 0) return false;
  TRegistry& reg = Registry();
  std::lock_guard<std::mutex> g(reg.mutex);
  return std::any_of(reg.entries.begin(), reg.entries.end(), [h](const TEntry& e) { return e.handle == h; });
}

QList<TReceiverHandle> TToolsReceiver::LivingReceivers() {
  QList<TEntry> entries;
  {
    TRegistry& reg = Registry();
    std::lock_guard<std::mutex> g(reg.mutex);
    entries = reg.entries;
  }
  // Stable, so handles 1, 2, 3 with orders 1, 0, 0 come out as 2, 3, 1.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TEntry& a, const TEntry& b) { return a.order < b.order; });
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
  // A handler may destroy receivers during the round; the send to such a handle returns false and
  // the round goes on.
  const QList<TReceiverHandle> all = LivingReceivers();
  for (TReceiverHandle h : all) SendMessage(h, msg, wParam, lParam);
}

TSignalReceiver::TSignalReceiver(QObject* parent) : QObject(parent) {}

TSignalReceiver::~TSignalReceiver() {
  // Detached while the overrides of this class still exist; the base destructor would be too late
  // for that.
  DetachReceiver();
}

void TSignalReceiver::ToolsMessage(int code, qintptr lParam) {
  if (IsTextCode(code) && lParam != 0) emit toolsText(code, *reinterpret_cast<const QString*>(lParam));
  emit toolsMessage(code, lParam);
}

void TSignalReceiver::CopyData(int id, const void* data, int size) {
  emit copyData(id, data && size > 0 ? QByteArray(static_cast<const char*>(data), size) : QByteArray());
}
