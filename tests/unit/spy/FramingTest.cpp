// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting the character stream into records: the framing rules alone, and
// the capture thread's polling cycles with a scripted receive queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "tools/spy/model/SpyThreads.h"

namespace {

struct Rec {
  qint64 no, time;
  std::vector<int> msg;
  qint64 overruns = 0;
  bool operator==(const Rec& o) const {
    return no == o.no && time == o.time && msg == o.msg && overruns == o.overruns;
  }
};
std::ostream& operator<<(std::ostream& os, const Rec& r) {
  os << "#" << r.no << " @" << r.time << ":";
  for (int c : r.msg) os << ' ' << std::hex << c << std::dec;
  if (r.overruns) os << " (overruns " << r.overruns << ")";
  return os;
}

Rec ToRec(const tVornDataRec& d) {
  Rec r{d.No, d.Time, {}, d.Overruns};
  for (qint64 i = 0; i < d.Count; ++i) r.msg.push_back(d.msg[i]);
  return r;
}

// Feeds buffers (one per polling cycle) to one framer; the time of a
// character is its position in the whole stream.
std::vector<Rec> FrameCycles(const std::vector<std::vector<int>>& cycles) {
  TSpyFramer f;
  std::vector<Rec> out;
  qint64 t = 0;
  for (const auto& cyc : cycles) {
    std::vector<qint32> c(cyc.begin(), cyc.end());
    std::vector<qint64> times;
    for (size_t i = 0; i < cyc.size(); ++i) times.push_back(t++);
    f.Frame(c.data(), times.data(), int(c.size()), [&](const tVornDataRec& d) { out.push_back(ToRec(d)); });
  }
  return out;
}

struct FramingCase {
  const char* name;
  std::vector<std::vector<int>> cycles;
  std::vector<Rec> want;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, Records) {
  EXPECT_EQ(FrameCycles(GetParam().cycles), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Framing,
    ::testing::Values(
        // Closed by the checksum after the sign-off; the second start begins the next.
        FramingCase{"OneCycle",
                    {{0xC0, 0x41, 0x42, 0xBC, 0x5E, 0xC0, 0x41}},
                    {{0, 0, {0xC0, 0x41, 0x42, 0xBC, 0x5E}}, {1, 5, {0xC0, 0x41}}}},
        // Split across two cycles: two records of one number and time.
        FramingCase{"TwoCycles",
                    {{0xC0, 0x41, 0x42}, {0xBC, 0x5E}},
                    {{0, 0, {0xC0, 0x41, 0x42}}, {0, 0, {0xBC, 0x5E}}}},
        // Split right after the sign-off: the checksum still closes it.
        FramingCase{"SplitAfterSignOff",
                    {{0xC0, 0x41, 0xBC}, {0x02, 0x41, 0xBC, 0x7C}},
                    {{0, 0, {0xC0, 0x41, 0xBC}}, {0, 0, {0x02}}, {1, 4, {0x41, 0xBC, 0x7C}}}},
        // A reply without a start character is a record of its own.
        FramingCase{"ReplyWithoutStart",
                    {{0xC0, 0x41, 0xBC, 0x02, 0x41, 0x42, 0xBC, 0x11}},
                    {{0, 0, {0xC0, 0x41, 0xBC, 0x02}}, {1, 4, {0x41, 0x42, 0xBC, 0x11}}}},
        // Two starts in a row: the first alone, closed by the start after it.
        FramingCase{"TwoStarts",
                    {{0xC0, 0xC0, 0x41, 0xBC, 0x02}},
                    {{0, 0, {0xC0}}, {1, 1, {0xC0, 0x41, 0xBC, 0x02}}}},
        // A start at the beginning of the next cycle is not seen ahead: the
        // old record was sent unfinished, the start begins a new one.
        FramingCase{"StartOpensNextCycle",
                    {{0xC0, 0x41}, {0xC0, 0x42}},
                    {{0, 0, {0xC0, 0x41}}, {1, 2, {0xC0, 0x42}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the thread

// The receive queue and the polling cycles under the test's control: a
// cycle runs only when the test lets it.
struct Script {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<int, qint64>> chars;
  int go = 0;       // cycles the test allows
  int waits = 0;    // times the thread came back to wait for a cycle
  int taken = 0;    // characters handed out
  int holdAt = -1;  // hand-out number at which TakeChar waits for the stop
  bool holding = false;
  bool freeRun = false;  // cycles of 1 ms, not waiting for the test
  QString problem;       // the line's failure, while there is one
  int reopens = 0;
};

class TScriptedSpyThread : public TSpyThread {
 public:
  TScriptedSpyThread(TVornCtrl* c, TToolsReceiver* r, Script* s) : TSpyThread(c, r), s(s) {}

 protected:
  bool TakeChar(int& ch, int& lineStatus, qint64& stamp) override {
    std::unique_lock<std::mutex> lk(s->m);
    if (s->chars.empty()) return false;
    if (s->taken == s->holdAt) {
      s->holding = true;
      s->cv.notify_all();
      // Holds the character until the stop came, as a slow queue would.
      for (int i = 0; i < 10000 && !Terminated(); ++i) s->cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    ch = s->chars.front().first & 0xFF;
    lineStatus = (s->chars.front().first & 0x100) ? LineOverrun : 0;
    stamp = s->chars.front().second;
    s->chars.pop_front();
    ++s->taken;
    return true;
  }
  // The line is there unless the test took it away.
  QString LineProblem() override {
    std::lock_guard<std::mutex> lk(s->m);
    return s->problem;
  }
  bool Reopen() override {
    std::lock_guard<std::mutex> lk(s->m);
    ++s->reopens;
    return s->problem.isEmpty();
  }
  void WaitCycle() override {
    std::unique_lock<std::mutex> lk(s->m);
    ++s->waits;
    s->cv.notify_all();
    if (s->freeRun) {
      s->cv.wait_for(lk, std::chrono::milliseconds(1));
      return;
    }
    while (s->go == 0 && !s->freeRun && !Terminated()) s->cv.wait_for(lk, std::chrono::milliseconds(2));
    if (s->go > 0) --s->go;
  }

 private:
  Script* s;
};

class TScriptedCtrl : public TSpyThreadCtrl {
 public:
  Script script;

 protected:
  TSpyThread* MakeThread(TVornCtrl* c, TToolsReceiver* r) override {
    return new TScriptedSpyThread(c, r, &script);
  }
};

class TRecorder : public TToolsReceiver {
 public:
  std::vector<int> codes;
  std::vector<Rec> recs;
  QString lost;
  void ToolsMessage(int code, qintptr lParam) override {
    codes.push_back(code);
    if (code == tmSpyLineLost) lost = *reinterpret_cast<const QString*>(lParam);
  }
  void CopyData(int id, const void* data, int size) override {
    ASSERT_EQ(id, cdSpyRecord);
    ASSERT_EQ(size, int(sizeof(tVornDataRec)));
    recs.push_back(ToRec(*static_cast<const tVornDataRec*>(data)));
  }
};

bool WaitUntil(const std::function<bool()>& pred, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(200);
  }
  return true;
}

class SpyThread : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.LoadDefault();
    ctrl = std::make_unique<TVornCtrl>(&settings);
  }
  void TearDown() override {
    spy.Stop();
    WaitUntil([&] { return spy.Status() == tWaiting && spy.CurrentThread() == nullptr; });
  }
  // Puts characters in the queue (stamps from base, 100 us apart) and runs
  // one polling cycle to its end.
  void Cycle(const std::vector<int>& chars, qint64 base) {
    int waits = 0;
    {
      std::lock_guard<std::mutex> lk(spy.script.m);
      for (size_t i = 0; i < chars.size(); ++i)
        spy.script.chars.push_back({chars[i], base + qint64(i) * 100});
      ++spy.script.go;
      waits = spy.script.waits;
    }
    spy.script.cv.notify_all();
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lk(spy.script.m);
      return spy.script.waits > waits;
    }));
  }
  void WaitStarted() {
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lk(spy.script.m);
      return spy.script.waits > 0;
    }));
  }

  TSettings settings;
  std::unique_ptr<TVornCtrl> ctrl;
  TScriptedCtrl spy;
  TRecorder rx;
};

TEST_F(SpyThread, StartRefusals) {
  EXPECT_FALSE(spy.Start(nullptr, &rx));
  EXPECT_FALSE(spy.Start(ctrl.get(), nullptr));
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  EXPECT_FALSE(spy.Start(ctrl.get(), &rx)) << "a second run while one captures";
  EXPECT_EQ(rx.codes, std::vector<int>{tmSpyStarted});
  spy.Stop();
  ASSERT_TRUE(WaitUntil([&] { return rx.codes.size() == 2; }));
  EXPECT_EQ(rx.codes.back(), tmSpyStopped);
}

// Times count from the run's first character, whatever the driver's clock.
TEST_F(SpyThread, TwoCyclesShareNumberAndTime) {
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  WaitStarted();
  Cycle({0xC0, 0x41, 0x42}, 5'000'000'000);
  Cycle({0xBC, 0x5E, 0xC0, 0x41, 0xBC, 0x02}, 5'000'100'000);
  EXPECT_EQ(rx.recs,
            (std::vector<Rec>{
                {0, 0, {0xC0, 0x41, 0x42}}, {0, 0, {0xBC, 0x5E}}, {1, 100'200, {0xC0, 0x41, 0xBC, 0x02}}}));
}

// 350 characters waiting: 300 are framed in this cycle, the rest in the next.
TEST_F(SpyThread, MoreThanABufferInOneCycle) {
  std::vector<int> chars;
  for (int i = 0; i < 350; ++i) chars.push_back(0x41);
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  WaitStarted();
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    for (int i = 0; i < 350; ++i) spy.script.chars.push_back({0x41, i});
  }
  Cycle({}, 0);
  ASSERT_EQ(rx.recs.size(), 1u);
  EXPECT_EQ(rx.recs[0].msg.size(), 300u);
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    EXPECT_EQ(spy.script.chars.size(), 50u);
  }
  Cycle({}, 0);
  ASSERT_EQ(rx.recs.size(), 2u);
  EXPECT_EQ(rx.recs[1].msg.size(), 50u);
  EXPECT_EQ(rx.recs[1].no, 0) << "one message, continued";
}

// A stop while the cycle's characters are being taken drops them all.
TEST_F(SpyThread, StopWhileTaking) {
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  WaitStarted();
  Cycle({0xC0, 0x41, 0xBC, 0x02}, 0);
  ASSERT_EQ(rx.recs.size(), 1u);
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    spy.script.holdAt = spy.script.taken + 3;
    for (int c : {0xC0, 0x42, 0xBC, 0x01, 0xC0}) spy.script.chars.push_back({c, 1000});
    ++spy.script.go;
  }
  spy.script.cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lk(spy.script.m);
    return spy.script.holding;
  }));
  EXPECT_TRUE(spy.Stop());
  spy.script.cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return rx.codes.size() == 2; }));
  EXPECT_EQ(rx.codes.back(), tmSpyStopped);
  EXPECT_EQ(rx.recs.size(), 1u) << "nothing of the interrupted cycle";
}

// The driver's overrun flag on a character reaches the record that holds
// it (bit 0x100 of a scripted character sets the flag).
TEST_F(SpyThread, AnOverrunReachesItsRecord) {
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  WaitStarted();
  Cycle({0xC0, 0x41, 0xBC, 0x02, 0x100 | 0xC0, 0x42, 0xBC, 0x01}, 0);
  EXPECT_EQ(rx.recs,
            (std::vector<Rec>{{0, 0, {0xC0, 0x41, 0xBC, 0x02}, 0}, {1, 400, {0xC0, 0x42, 0xBC, 0x01}, 1}}));
  EXPECT_EQ(spy.Overruns(), 1);
}

// A line that fails is reported with its reason; the thread waits, opens
// the bus again until it is back, says so, and goes on with a new message.
TEST_F(SpyThread, ALostLineIsReportedWaitedForAndResumed) {
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  WaitStarted();
  Cycle({0xC0, 0x41}, 0);  // a message cut by the loss
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    spy.script.problem = "The device of COM7 is gone.";
    spy.script.freeRun = true;
  }
  spy.script.cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return rx.codes.size() >= 2; }));
  EXPECT_EQ(rx.codes[1], tmSpyLineLost);
  EXPECT_EQ(rx.lost, "The device of COM7 is gone.");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lk(spy.script.m);
    return spy.script.reopens >= 2;
  })) << "tried again while gone";
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    spy.script.problem.clear();
  }
  ASSERT_TRUE(WaitUntil([&] { return rx.codes.size() >= 3; }));
  EXPECT_EQ(rx.codes[2], tmSpyLineBack);
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    for (int c : {0x42, 0xBC, 0x7D}) spy.script.chars.push_back({c, 9'000'000});
  }
  ASSERT_TRUE(WaitUntil([&] { return rx.recs.size() >= 2; }));
  EXPECT_EQ(rx.recs[1].no, 1) << "what comes after the gap is a message of its own";
  EXPECT_EQ(rx.recs[1].msg, (std::vector<int>{0x42, 0xBC, 0x7D}));
}

// A stop while the line is lost ends the run at once.
TEST_F(SpyThread, StopWhileTheLineIsLost) {
  {
    std::lock_guard<std::mutex> lk(spy.script.m);
    spy.script.problem = "gone";
    spy.script.freeRun = true;
  }
  ASSERT_TRUE(spy.Start(ctrl.get(), &rx));
  ASSERT_TRUE(WaitUntil([&] { return rx.codes.size() >= 2; }));
  EXPECT_EQ(rx.codes[1], tmSpyLineLost);
  QElapsedTimer t;
  t.start();
  spy.Stop();
  ASSERT_TRUE(WaitUntil([&] { return rx.codes.back() == tmSpyStopped; }));
  EXPECT_LT(t.elapsed(), 2000);
}

}  // namespace
