// SPDX-License-Identifier: GPL-3.0-or-later
#include "threads/MainThreadCalls.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vornthreads {
namespace {

// Carries calls from worker threads to the main thread and brings an answer back to those that
// wait. A caller wraps its function in a shared call record, queues it on the dispatcher and
// writes to an eventfd. The main thread's notifier turns that wake-up into a posted event, whose
// handler empties the queue and completes each record. EnsureMainThreadCalls must have run in the
// main thread first, or calls from other threads are refused or discarded.
struct TCall {
  std::function<bool()> fn;
  quint64 target = 0;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool answer = false;

  void Complete(bool a) {
    std::lock_guard<std::mutex> g(m);
    done = true;
    answer = a;
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> g(m);
    // The predicate covers a call completed before its caller gets here: done is already true and
    // the wait returns at once.
    cv.wait(g, [this] { return done; });
    return answer;
  }
};

const QEvent::Type RunCallsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TDispatcher : public QObject {
 public:
  TDispatcher() {
    fEventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fEventFd >= 0) {
      fNotifier = new QSocketNotifier(fEventFd, QSocketNotifier::Read, this);
      connect(fNotifier, &QSocketNotifier::activated, this, [this] { OnWake(); });
    }
  }
  ~TDispatcher() override;

  bool Usable() const { return fEventFd >= 0; }

  void Enqueue(const std::shared_ptr<TCall>& call) {
    {
      std::lock_guard<std::mutex> g(fMutex);
      fQueue.push_back(call);
    }
    const uint64_t one = 1;
    // A full counter still wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(fEventFd, &one, sizeof one);
  }

  // Reaches only calls still in the queue; one already taken out by RunPending runs to its end and
  // gives its own answer.
  void Drop(quint64 target) {
    std::deque<std::shared_ptr<TCall>> dropped;
    {
      std::lock_guard<std::mutex> g(fMutex);
      for (auto it = fQueue.begin(); it != fQueue.end();) {
        if ((*it)->target == target) {
          dropped.push_back(*it);
          it = fQueue.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : dropped) c->Complete(false);
  }

  void RunPendingNow() { RunPending(); }

  bool event(QEvent* e) override {
    if (e->type() != RunCallsEvent) return QObject::event(e);
    RunPending();
    return true;
  }

 private:
  void OnWake() {
    uint64_t count = 0;
    // One read resets the counter: three writes before it give count 3 and a single event, and
    // RunPending then runs all three calls.
    [[maybe_unused]] ssize_t n = read(fEventFd, &count, sizeof count);
    // Run from a posted event rather than inside the notifier, so that a
    // nested event loop in a call still gets woken for the next one.
    QCoreApplication::postEvent(this, new QEvent(RunCallsEvent));
  }

  void RunPending() {
    for (;;) {
      std::shared_ptr<TCall> call;
      {
        std::lock_guard<std::mutex> g(fMutex);
        if (fQueue.empty()) return;
        call = fQueue.front();
        fQueue.pop_front();
      }
      // Runs with fMutex released, so fn may queue further calls or enter RunPending again through
      // a nested event loop.
      const bool answer = call->fn();
      call->Complete(answer);
    }
  }

  int fEventFd = -1;
  QSocketNotifier* fNotifier = nullptr;
  std::mutex fMutex;
  std::deque<std::shared_ptr<TCall>> fQueue;
};

std::atomic<TDispatcher*> gDispatcher{nullptr};

TDispatcher::~TDispatcher() {
  gDispatcher.store(nullptr);
  std::deque<std::shared_ptr<TCall>> rest;
  {
    std::lock_guard<std::mutex> g(fMutex);
    rest.swap(fQueue);
  }
  // Wakes the callers of calls still queued with false, since nothing will run them now.
  for (auto& c : rest) c->Complete(false);
  if (fEventFd >= 0) close(fEventFd);
}

}  // namespace

// Set once, in the main thread, before any worker exists.
std::atomic<bool> gHaveMainId{false};
std::thread::id gMainId;

bool IsMainThread() {
  if (gHaveMainId.load(std::memory_order_acquire)) return std::this_thread::get_id() == gMainId;
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void EnsureMainThreadCalls() {
  if (gDispatcher.load() || !IsMainThread()) return;
  if (!gHaveMainId.load()) {
    gMainId = std::this_thread::get_id();
    // The release store pairs with the acquire load in IsMainThread: a thread that sees true also
    // sees gMainId written.
    gHaveMainId.store(true, std::memory_order_release);
  }
  auto* d = new TDispatcher;
  // Goes with the application.
  d->setParent(QCoreApplication::instance());
  gDispatcher.store(d);
}

bool RunInMainThread(const std::function<bool()>& fn, quint64 target) {
  // Queueing here would deadlock, as the main thread would wait for a call only it can run.
  if (IsMainThread()) return fn();
  TDispatcher* d = gDispatcher.load();
  if (!d || !d->Usable()) return false;
  auto call = std::make_shared<TCall>();
  call->fn = fn;
  call->target = target;
  d->Enqueue(call);
  return call->Wait();
}

void PostToMainThread(std::function<void()> fn) {
  TDispatcher* d = gDispatcher.load();
  if (!d || !d->Usable()) return;
  auto call = std::make_shared<TCall>();
  // Nobody waits for this record, so the true is just a filler for the bool signature.
  call->fn = [f = std::move(fn)] {
    f();
    return true;
  };
  d->Enqueue(call);
}

void RunPendingMainThreadCalls() {
  if (!IsMainThread()) return;
  if (TDispatcher* d = gDispatcher.load()) d->RunPendingNow();
}

void DropCallsFor(quint64 target) {
  // Zero marks calls without a target, including everything from PostToMainThread, so those cannot
  // be dropped by target.
  if (target == 0) return;
  if (TDispatcher* d = gDispatcher.load()) d->Drop(target);
}

}  // namespace vornthreads
