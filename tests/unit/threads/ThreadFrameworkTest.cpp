// SPDX-License-Identifier: GPL-3.0-or-later
// The worker-thread framework with a real event loop: blocking reports, the
// broadcast, the thread's message window, and the controller's life cycle.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "threads/BaseThread.h"
#include "threads/BaseThreadCtrls.h"
#include "threads/ToolsReceiver.h"
#include "unit/threads/EventWait.h"

namespace {

// Initialised before main runs, in the thread that later runs the event loop, so comparing against
// it tells the main thread from a worker.
const std::thread::id MainThreadId = std::this_thread::get_id();
bool OnMainThread() {
  return std::this_thread::get_id() == MainThreadId;
}

struct TReport {
  int msg;
  qintptr wParam;
  qintptr lParam;
  QString text;
  bool onMainThread;
};

// Records what arrives; an optional hook runs inside the handler.
class TRecorder : public TToolsReceiver {
 public:
  // Filled inside the handler in the main thread, so the tests read them there without a lock.
  std::vector<TReport> reports;
  std::vector<QByteArray> copies;
  std::function<void(const TReport&)> hook;

  void ToolsMessage(int code, qintptr lParam) override { Record(WM_TOOLS, code, lParam); }
  void WindowMessage(int msg, qintptr wParam, qintptr lParam) override {
    // WM_TOOLS is left to the base class, so that a report it passes on to ToolsMessage is not
    // recorded twice.
    if (msg == WM_TOOLS)
      TToolsReceiver::WindowMessage(msg, wParam, lParam);
    else
      Record(msg, wParam, lParam);
  }
  void CopyData(int id, const void* data, int size) override {
    copies.push_back(QByteArray(static_cast<const char*>(data), size));
    Record(WM_COPYDATA, id, size);
  }

 private:
  void Record(int msg, qintptr w, qintptr l) {
    // The text behind l is copied at once, because the sender may change it as soon as the handler
    // returns. An l of 0 gives an empty text. CopyData passes its id as w and its size as l, so an
    // id used with this recorder must not be a text code, or the size would be read as a pointer.
    TReport r{msg, w, l, IsTextCode(int(w)) && l ? *reinterpret_cast<const QString*>(l) : QString(),
              OnMainThread()};
    // Stored before the hook runs, so a hook that throws the receiver's world around, for example
    // by stopping a thread, still finds this report in the list.
    reports.push_back(r);
    if (hook) hook(r);
  }
};

// A thread whose work is given by the test; it has no bus controller.
class TScriptThread : public TBaseThread {
 public:
  using Body = std::function<void(TScriptThread&)>;
  // The cast picks the constructor that borrows a TVornCtrl; a bare nullptr would fit the
  // TSettings one just as well and not compile.
  TScriptThread(TToolsReceiver* r, Body body, bool commonStep = false)
      : TBaseThread(static_cast<TVornCtrl*>(nullptr), r), fBody(std::move(body)), fCommonStep(commonStep) {}
  ~TScriptThread() override {
    if (onDestroy) onDestroy();
  }

  // Runs while the worker may be reading the flags, which is why those are atomic. The answers 1
  // and 2 show which branch took the message; an unknown number falls through to the base class
  // and gives 0.
  qintptr ThreadWndProc(int msg, qintptr wParam, qintptr lParam) override {
    wndProcOnMain = OnMainThread();
    if (msg == RegisterWindowMessage(PAR_DL_ABORT_ALL)) {
      abortAll.store(true);
      return 1;
    }
    if (msg == RegisterWindowMessage(PAR_MEMSETUP_PAUSE)) {
      pauseCount.fetch_add(1);
      return 2;
    }
    return TBaseThread::ThreadWndProc(msg, wParam, lParam);
  }
  void Stop() override { stopCalls.fetch_add(1); }

  using TBaseThread::SendCopyDataToReceiver;
  using TBaseThread::SendToReceiver;
  using TBaseThread::Synchronize;

  std::atomic<bool> abortAll{false};
  std::atomic<int> pauseCount{0};
  std::atomic<int> stopCalls{0};
  // A plain bool is enough, as ThreadWndProc writes it and the test reads it in the same thread.
  bool wndProcOnMain = false;
  bool terminatedAfterCommonStep = false;
  std::function<void()> onDestroy;

 protected:
  void Execute() override {
    if (fCommonStep) {
      TBaseThread::Execute();
      // Noted between the base step and the body, so the body can report what the base step alone
      // left behind.
      terminatedAfterCommonStep = Terminated();
    }
    fBody(*this);
  }

 private:
  Body fBody;
  bool fCommonStep;
};

class TScriptCtrl : public TBaseThreadCtrls {
 public:
  // CanStart is asked before anything is created, so a refused start leaves the current thread
  // untouched and allocates nothing. Thread must be set before the base Start, which takes no
  // thread argument.
  bool Start(TToolsReceiver* r, TScriptThread::Body body, bool commonStep = false) {
    if (!CanStart()) return false;
    Thread = new TScriptThread(r, std::move(body), commonStep);
    return TBaseThreadCtrls::Start();
  }
  TScriptThread* Script() const { return static_cast<TScriptThread*>(CurrentThread()); }
  // To be counted, not dereferenced: each thread deletes itself right after OnTerminateEvent
  // returns.
  std::vector<TBaseThread*> ended;
  void OnTerminateEvent(TBaseThread* thread) override {
    ended.push_back(thread);
    TBaseThreadCtrls::OnTerminateEvent(thread);
  }
};

// Blocks until the test lets it go, ignoring any stop.
struct TGate {
  std::atomic<bool> open{false};
  void Pass() const {
    while (!open.load()) TBaseThread::msleep(2);
  }
};

// Has the signature of a Body, so it can be handed to Start directly; it returns once the thread
// has been told to terminate.
void UntilTerminated(TScriptThread& t) {
  while (!t.Terminated()) TBaseThread::msleep(2);
}

}  // namespace

TEST(ThreadReports, ArriveInOrderInTheMainThreadWhileTheWorkerWaits) {
  TRecorder rec;
  std::atomic<int> sent{0};
  std::vector<int> sentWhenHandled;
  rec.hook = [&](const TReport&) {
    // A worker that went on without waiting would have sent more by now.
    TBaseThread::msleep(3);
    // The worker raises sent before each send, so the report with i = 2 must find 3 here. Had the
    // worker gone on during the sleep, it would be 4 or more.
    sentWhenHandled.push_back(sent.load());
  };
  std::vector<bool> answers;
  // Declared after everything the body captures, so it is destroyed first and its destructor waits
  // for the worker before those locals go, even when an ASSERT leaves the test early.
  TScriptCtrl ctrl;
  ASSERT_TRUE(ctrl.Start(&rec, [&](TScriptThread& t) {
    QString text;
    for (int i = 0; i < 20; ++i) {
      sent.fetch_add(1);
      if (i % 2 == 0) {
        answers.push_back(t.SendToReceiver(tmDlProgress, i));
      } else {
        // The text is only valid while the message is handled.
        text = QString("step %1").arg(i);
        answers.push_back(t.SendToReceiver(tmDlModuleStart, reinterpret_cast<qintptr>(&text)));
        text = "overwritten";
      }
    }
  }));
  // The status changes when the thread's end is handled in the main thread, after the worker was
  // joined. From then on the plain vector the worker filled can be read.
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  ASSERT_EQ(rec.reports.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const TReport& r = rec.reports[i];
    EXPECT_TRUE(r.onMainThread);
    EXPECT_EQ(sentWhenHandled[i], i + 1);
    if (i % 2 == 0) {
      EXPECT_EQ(r.wParam, tmDlProgress);
      EXPECT_EQ(r.lParam, i);
    } else {
      EXPECT_EQ(r.wParam, tmDlModuleStart);
      EXPECT_EQ(r.text, QString("step %1").arg(i));
    }
  }
  EXPECT_EQ(answers, std::vector<bool>(20, true));
}

TEST(ThreadReports, CopyDataIsHandedOverBeforeTheSenderReusesItsRecord) {
  TRecorder rec;
  TScriptCtrl ctrl;
  ASSERT_TRUE(ctrl.Start(&rec, [&](TScriptThread& t) {
    char record[8];
    for (char c = 'a'; c < 'e'; ++c) {
      memset(record, c, sizeof record);
      t.SendCopyDataToReceiver(cdSpyRecord, record, sizeof record);
    }
  }));
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  ASSERT_EQ(rec.copies.size(), 4u);
  // One buffer serves all four sends, holding eight times 'a', then 'b', 'c' and 'd'. A copy taken
  // after the sender went on would show a later letter.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rec.copies[i], QByteArray(8, char('a' + i)));
  EXPECT_EQ(rec.reports[0].wParam, cdSpyRecord);
}

TEST(ThreadReports, ASendToAReceiverThatIsGoneFailsInsteadOfHanging) {
  TScriptCtrl ctrl;
  std::atomic<int> phase{0};
  // Each starts at the opposite of the expected answer, so a send that never took place cannot
  // pass for a correct one.
  std::atomic<bool> firstAnswer{false}, secondAnswer{true}, noneAnswer{true};
  auto* rec = new TRecorder;
  // Taken while the receiver lives; the worker can go on using the handle after the delete without
  // touching the object.
  TReceiverHandle gone = rec->ReceiverHandle();
  ASSERT_TRUE(ctrl.Start(rec, [&](TScriptThread& t) {
    firstAnswer = t.SendToReceiver(tmSeqTurn, 1);
    // Phase 1 says the first send was answered, phase 2 that the receiver is deleted. The two
    // steps keep the delete from overlapping the first send.
    phase = 1;
    while (phase.load() != 2) TBaseThread::msleep(2);
    secondAnswer = TToolsReceiver::SendToolsMessage(gone, tmSeqTurn, 2);
    // Handle 0 is what a thread started without a receiver keeps, so this is the answer such a
    // thread gets.
    noneAnswer = TToolsReceiver::SendToolsMessage(0, tmSeqTurn, 3);
  }));
  ASSERT_TRUE(WaitUntil([&] { return phase.load() == 1; }));
  delete rec;
  EXPECT_FALSE(TToolsReceiver::Exists(gone));
  phase = 2;
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  EXPECT_TRUE(firstAnswer.load());
  EXPECT_FALSE(secondAnswer.load());
  EXPECT_FALSE(noneAnswer.load());
}

TEST(ThreadReports, AReceiverDestroyedWithADeliveryQueuedReleasesTheSender) {
  auto* rec = new TRecorder;
  const TReceiverHandle h = rec->ReceiverHandle();
  // -1 means no answer yet, 1 a delivered message and 0 a failed one.
  std::atomic<int> answer{-1};
  // A bare std::thread does here, since no controller is needed and the main thread must not run
  // events between the send and the delete.
  std::thread sender([&] { answer = TToolsReceiver::SendToolsMessage(h, tmSeqTurn, 0) ? 1 : 0; });
  // The delivery is queued but the main thread runs no events before the
  // receiver goes away.
  TBaseThread::msleep(50);
  delete rec;
  // No events run between the delete and this join, so the join would hang if the destructor did
  // not release the waiting sender.
  sender.join();
  EXPECT_EQ(answer.load(), 0);
}

TEST(ThreadReports, TheBroadcastFollowsTheWindowOrderAndSkipsReceiversThatWentAway) {
  std::vector<int> order;
  TRecorder a, b, c;
  auto* d = new TRecorder;
  // The window orders differ from the order of creation: going by creation would give 3, 1, 2,
  // whereas going by window order gives 1, 2, 3.
  a.SetWindowOrder(3);
  b.SetWindowOrder(1);
  c.SetWindowOrder(2);
  d->SetWindowOrder(4);
  a.hook = [&](const TReport&) { order.push_back(3); };
  b.hook = [&](const TReport&) {
    order.push_back(1);
    // A window that closes while the broadcast runs is not reached any more.
    delete d;
    // The hook runs again in the second broadcast below, where deleting a null pointer does
    // nothing.
    d = nullptr;
  };
  c.hook = [&](const TReport&) { order.push_back(2); };
  TScriptCtrl ctrl;
  // The thread has no receiver of its own; the broadcast goes to the receivers themselves and does
  // not need one.
  ASSERT_TRUE(
      ctrl.Start(nullptr, [&](TScriptThread&) { TBaseThread::SendToAllForms(tmBusState, bsNoModules); }));
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (TRecorder* r : {&a, &b, &c}) {
    ASSERT_EQ(r->reports.size(), 1u);
    EXPECT_EQ(r->reports[0].msg, WM_TOOLS);
    EXPECT_EQ(r->reports[0].wParam, tmBusState);
    EXPECT_EQ(r->reports[0].lParam, bsNoModules);
  }
  // From the main thread the broadcast is a direct call, also for other messages.
  TBaseThread::SendToAllForms(WM_TOOLS_SELF, 1, 0);
  // The three new entries are there although no event loop ran in between, so the call had
  // finished when it returned.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(a.reports.back().msg, WM_TOOLS_SELF);
  EXPECT_TRUE(a.reports.back().onMainThread);
}

TEST(ThreadMessages, RegisteredNumbersAreTheSameForTheSameNameEverywhere) {
  const char* names[] = {PAR_SEQ_ADDR_SKIP, PAR_UL_ABORT_ALL, PAR_DL_ABORT_ALL, PAR_MEMSETUP_PAUSE,
                         PAR_MEMSETUP_RESUME};
  std::vector<int> main;
  // Registered here first, so that the threads below have to find existing numbers for these five
  // names.
  for (const char* n : names) main.push_back(RegisterWindowMessage(n));
  std::vector<std::vector<int>> others(4);
  std::vector<std::thread> threads;
  for (auto& o : others)
    threads.emplace_back([&o, &names] {
      for (const char* n : names) o.push_back(RegisterWindowMessage(n));
      // This name is new when the threads start, so they race to register it: one creates the
      // number and the other three must get the same one.
      o.push_back(RegisterWindowMessage("private abort of the current module"));
    });
  for (auto& t : threads) t.join();
  for (const auto& o : others) {
    // The first five entries are the shared names; the sixth is the one registered in the race and
    // is compared among the threads.
    EXPECT_EQ(std::vector<int>(o.begin(), o.begin() + 5), main);
    EXPECT_EQ(o.back(), others[0].back());
  }
  for (size_t i = 0; i < main.size(); ++i) {
    EXPECT_GE(main[i], 0xC000);
    for (size_t j = i + 1; j < main.size(); ++j) EXPECT_NE(main[i], main[j]);
  }
}

TEST(ThreadMessages, AControllerMessageSetsAFlagInTheMainThreadThatTheWorkerReads) {
  TScriptCtrl ctrl;
  // With no thread to take the message the answer is 0, the same as for a message the thread does
  // not know.
  EXPECT_EQ(ctrl.SendMessageToThread(RegisterWindowMessage(PAR_DL_ABORT_ALL), 0, 0), 0);
  std::atomic<bool> sawAbort{false};
  ASSERT_TRUE(ctrl.Start(nullptr, [&](TScriptThread& t) {
    while (!t.abortAll.load()) TBaseThread::msleep(2);
    sawAbort = true;
  }));
  // The pointer stays good because the body loops until abortAll is set, which happens further
  // down.
  TScriptThread* t = ctrl.Script();
  EXPECT_EQ(ctrl.SendMessageToThread(RegisterWindowMessage(PAR_MEMSETUP_PAUSE), 0, 0), 2);
  EXPECT_EQ(t->pauseCount.load(), 1);
  EXPECT_EQ(ctrl.SendMessageToThread(RegisterWindowMessage("not one of its messages"), 0, 0), 0);
  t->Handle()->ParDlAbortAll();
  // The worker may already be finishing, but its object is deleted by a call posted to the main
  // thread, so t can be read until WaitUntil runs events.
  EXPECT_TRUE(t->wndProcOnMain);
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  EXPECT_TRUE(sawAbort.load());
}

TEST(ThreadMessages, SynchronizeRunsInTheMainThreadAndWaits) {
  TScriptCtrl ctrl;
  int value = 0;  // touched only in the main thread
  std::atomic<bool> onMain{false};
  std::atomic<int> seen{0};
  ASSERT_TRUE(ctrl.Start(nullptr, [&](TScriptThread& t) {
    for (int i = 0; i < 5; ++i) {
      int copy = 0;
      t.Synchronize([&] {
        onMain = OnMainThread();
        copy = ++value;
      });
      // The lambda writes to the worker's own local. If Synchronize came back before it ran, copy
      // would still be 0 and the round would not count; in round i = 0 it must be 1, in the last
      // one 5.
      seen.fetch_add(copy == i + 1 ? 1 : 0);
    }
  }));
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  EXPECT_TRUE(onMain.load());
  EXPECT_EQ(seen.load(), 5);
  EXPECT_EQ(value, 5);
}

TEST(ThreadControl, StopWithoutAThreadAnswersFalseAndChangesNothing) {
  TScriptCtrl ctrl;
  // Nothing is there to wait for, so no end is reported either and ended stays empty.
  EXPECT_FALSE(ctrl.Stop());
  EXPECT_EQ(ctrl.Status(), tWaiting);
  EXPECT_EQ(ctrl.CurrentThread(), nullptr);
  EXPECT_TRUE(ctrl.ended.empty());
  // Still startable afterwards.
  ASSERT_TRUE(ctrl.Start(nullptr, [](TScriptThread&) {}));
  EXPECT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
}

TEST(ThreadControl, AThreadThatEndsByItselfReturnsItsControllerToWaitingAndFreesItself) {
  TScriptCtrl ctrl;
  TGate gate;
  bool destroyed = false;
  ASSERT_TRUE(ctrl.Start(nullptr, [&](TScriptThread&) { gate.Pass(); }));
  EXPECT_EQ(ctrl.Status(), tRunning);
  // Set while the gate still holds the worker, so the hook is in place before the thread can end.
  // It runs in the main thread, where destroyed is also read.
  ctrl.Script()->onDestroy = [&] { destroyed = true; };
  QPointer<TBaseThread> t = ctrl.CurrentThread();
  // One thread at a time.
  EXPECT_FALSE(ctrl.Start(nullptr, [](TScriptThread&) {}));
  gate.open = true;
  // Waits for the object and not for the status: OnFinished tells the controller first and deletes
  // afterwards, so once the pointer is null the controller's state is settled too.
  ASSERT_TRUE(WaitUntil([&] { return t.isNull(); }));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ctrl.Status(), tWaiting);
  EXPECT_EQ(ctrl.CurrentThread(), nullptr);
  ASSERT_EQ(ctrl.ended.size(), 1u);
}

TEST(ThreadControl, TheCommonFirstStepWithoutABusControllerMarksTheThreadTerminated) {
  TScriptCtrl ctrl;
  std::atomic<bool> terminated{false};
  // The last argument makes Execute run the base step first, which finds no TVornCtrl and calls
  // Terminate. The body still runs afterwards and picks up the result.
  ASSERT_TRUE(ctrl.Start(
      nullptr, [&](TScriptThread& t) { terminated = t.terminatedAfterCommonStep; }, true));
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  EXPECT_TRUE(terminated.load());
}

TEST(ThreadControl, StopHandlesTheReportsOfAThreadBlockedInOneAndWaitsForItsEnd) {
  TRecorder rec;
  TScriptCtrl ctrl;
  std::atomic<bool> reporting{false};
  ASSERT_TRUE(ctrl.Start(&rec, [&](TScriptThread& t) {
    reporting = true;
    // Reports until told to stop; each waits for the main thread.
    for (int i = 0; !t.Terminated(); ++i) t.SendToReceiver(tmSeqTurn, i);
    // Sent after the stop was noticed, so Stop has to handle at least this one more report before
    // the thread can end.
    t.SendToReceiver(tmSeqDestroyed, 0);
  }));
  ASSERT_TRUE(WaitUntil([&] { return reporting.load() && rec.reports.size() > 3; }));
  QPointer<TBaseThread> t = ctrl.CurrentThread();
  // The main thread is the one the worker's reports wait for. A Stop that merely joined the worker
  // would leave both waiting for each other.
  EXPECT_TRUE(ctrl.Stop());
  // The thread ended inside Stop: not given up on, already freed.
  EXPECT_TRUE(t.isNull());
  EXPECT_EQ(ctrl.Status(), tWaiting);
  ASSERT_EQ(ctrl.ended.size(), 1u);
  EXPECT_EQ(rec.reports.back().wParam, tmSeqDestroyed);
}

TEST(ThreadControl, AThreadIgnoringItsStopIsGivenUpAndItsLateEndLeavesTheNextThreadAlone) {
  TScriptCtrl ctrl;
  TGate gate;
  ASSERT_TRUE(ctrl.Start(nullptr, [&](TScriptThread&) { gate.Pass(); }));
  QPointer<TBaseThread> first = ctrl.CurrentThread();
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(ctrl.Stop());
  // The closed gate makes Stop use up its whole waiting time. Just the lower bound is checked, as
  // a busy machine may take longer.
  EXPECT_GE(timer.elapsed(), TBaseThreadCtrls::StopWaitMs);
  EXPECT_FALSE(first.isNull());
  // Every thread this controller starts is a TScriptThread, so the cast holds; the object is still
  // alive because its worker is.
  EXPECT_EQ(static_cast<TScriptThread*>(first.data())->stopCalls.load(), 1);
  EXPECT_EQ(ctrl.Status(), tWaiting);
  EXPECT_EQ(ctrl.CurrentThread(), nullptr);

  // A new start is accepted while the first thread still runs.
  ASSERT_TRUE(ctrl.Start(nullptr, UntilTerminated));
  TScriptThread* second = ctrl.Script();
  ASSERT_NE(second, first.data());
  gate.open = true;
  ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }));
  // The late end is still reported to the controller, with the first thread as argument. The
  // checks that follow show that it must not clear the current thread or touch the second one.
  ASSERT_EQ(ctrl.ended.size(), 1u);
  EXPECT_EQ(ctrl.CurrentThread(), second);
  EXPECT_EQ(ctrl.Status(), tRunning);
  EXPECT_EQ(second->stopCalls.load(), 0);
  EXPECT_FALSE(second->Terminated());

  // The second thread does watch Terminated, so this stop ends it normally and brings the number
  // of ends to two.
  EXPECT_TRUE(ctrl.Stop());
  EXPECT_EQ(ctrl.Status(), tWaiting);
  EXPECT_EQ(ctrl.CurrentThread(), nullptr);
  EXPECT_EQ(ctrl.ended.size(), 2u);
}

TEST(ThreadControl, AControllerThatGoesAwayWaitsForItsThreads) {
  TGate gate;
  std::atomic<bool> stillWorking{false};
  // These live outside the inner scope, so they can tell afterwards whether the controller's
  // destructor left a thread behind.
  QPointer<TBaseThread> running, orphan;
  {
    TScriptCtrl ctrl;
    ASSERT_TRUE(ctrl.Start(nullptr, [&](TScriptThread&) {
      gate.Pass();
      // Keeps the first thread alive for a while after the gate opens, so the destructor really
      // meets an unfinished thread it had given up on.
      TBaseThread::msleep(50);
    }));
    orphan = ctrl.CurrentThread();
    ctrl.Stop();  // gives up on the first
    ASSERT_TRUE(ctrl.Start(nullptr, [&](TScriptThread& t) {
      UntilTerminated(t);
      stillWorking = true;
      // Gives a destructor that returned too early 30 ms in which stillWorking would be seen as
      // true.
      TBaseThread::msleep(30);
      stillWorking = false;
    }));
    running = ctrl.CurrentThread();
    // Opened before the scope ends, so the first thread can finish while the destructor waits for
    // it.
    gate.open = true;
  }
  EXPECT_TRUE(running.isNull());
  EXPECT_TRUE(orphan.isNull());
  EXPECT_FALSE(stillWorking.load());
}

TEST(ThreadReports, ASignalReceiverHandsOutTextsAndCopiesWhileTheSenderWaits) {
  TSignalReceiver rec;
  std::vector<std::pair<int, QString>> texts;
  std::vector<int> codes;
  std::vector<QByteArray> copies;
  // A connection without a context object is a direct call, so the text is copied before the
  // handler returns and the sender overwrites it.
  QObject::connect(&rec, &TSignalReceiver::toolsText, [&](int code, const QString& t) {
    texts.push_back({code, t});
  });
  QObject::connect(&rec, &TSignalReceiver::toolsMessage, [&](int code, qintptr) { codes.push_back(code); });
  QObject::connect(&rec, &TSignalReceiver::copyData, [&](int, const QByteArray& d) { copies.push_back(d); });
  TScriptCtrl ctrl;
  ASSERT_TRUE(ctrl.Start(&rec, [&](TScriptThread& t) {
    QString text = "Searching: 1";
    t.SendToReceiver(tmSearchProgress, reinterpret_cast<qintptr>(&text));
    text = "gone";
    // The 7 must stay a number: taking it for the address of a QString would crash.
    t.SendToReceiver(tmSearchEnded, 7);  // a number, not a text
    char rec5[3] = {'a', 'b', 'c'};
    t.SendCopyDataToReceiver(cdSeqAddr, rec5, 3);
    rec5[0] = 'z';
  }));
  ASSERT_TRUE(WaitUntil([&] { return ctrl.Status() == tWaiting; }));
  // A text code is announced through both signals, so it appears here as well as in texts, while
  // tmSearchEnded appears here alone.
  EXPECT_EQ(codes, (std::vector<int>{tmSearchProgress, tmSearchEnded}));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].first, tmSearchProgress);
  EXPECT_EQ(texts[0].second, "Searching: 1");
  EXPECT_EQ(copies, std::vector<QByteArray>{QByteArray("abc")});
}

TEST(ThreadControl, AStopInsideTheHandlerOfAnotherThreadsReportStillHandlesTheStoppedThreadsReports) {
  TRecorder toA, toB;
  TScriptCtrl a, b;
  std::atomic<bool> bReporting{false};
  ASSERT_TRUE(b.Start(&toB, [&](TScriptThread& t) {
    for (int i = 0; !t.Terminated(); ++i) {
      t.SendToReceiver(tmSeqTurn, i);
      bReporting = true;
    }
    t.SendToReceiver(tmSeqDestroyed, 0);
  }));
  // The flag is set after the first send has returned, so b is known to be in its reporting loop
  // before a starts.
  ASSERT_TRUE(WaitUntil([&] { return bReporting.load(); }));
  QPointer<TBaseThread> bThread = b.CurrentThread();
  bool stoppedInHandler = false;
  bool bGoneAfterStop = false;
  // A window that stops one job when another one reports, as a window
  // stopping its bus work on a broadcast does.
  toA.hook = [&](const TReport&) {
    // This runs inside the handling of a's report, with a's worker blocked in its send. The worker
    // of b needs the main thread as well, so Stop has to handle b's reports from within this
    // handler; otherwise it would give up and bThread would not be null.
    stoppedInHandler = b.Stop();
    bGoneAfterStop = bThread.isNull();
  };
  ASSERT_TRUE(a.Start(&toA, [&](TScriptThread& t) { t.SendToReceiver(tmStopBus, 0); }));
  // The status of a alone would not show that the hook ran, so its result is part of the
  // condition.
  ASSERT_TRUE(WaitUntil([&] { return a.Status() == tWaiting && stoppedInHandler; }));
  EXPECT_TRUE(bGoneAfterStop);
  EXPECT_EQ(b.Status(), tWaiting);
  EXPECT_EQ(toB.reports.back().wParam, tmSeqDestroyed);
}
