// SPDX-License-Identifier: GPL-3.0-or-later
// The bus watch over the real driver and the simulator's pseudo-terminal.
#include <gtest/gtest.h>

#include "ThreadBus.h"
#include "threads/WatchThread.h"

namespace {

using vornsim::MakeFrame;

// The read of RAM word 0 at station 63 without group: the last frame of a
// check whose bus test was silent.
const std::vector<uint8_t> Station63Read = MakeFrame(0, 63, "0000");

// The reported states in order of arrival, repeats included, so comparing the whole list also
// proves that nothing was reported twice.
std::vector<int> States(const TRecordingReceiver& rec) {
  std::vector<int> s;
  for (const TRecord& r : rec.Codes({tmBusState})) s.push_back(int(r.lParam));
  return s;
}

// Stops the watch and checks its last word: 111 with "watch off".
void StopWatch(TWatchThreadCtrl& watch, TRecordingReceiver& rec) {
  // Taken before Stop, because the last message may arrive while Stop runs. The wait below needs a
  // record beyond this count, so an older one can't satisfy it.
  const size_t before = rec.records.size();
  // Stop, the status and the cleared thread are checked at once; the closing message may still be
  // on its way and is waited for separately.
  EXPECT_TRUE(watch.Stop());
  EXPECT_EQ(watch.Status(), tWaiting);
  EXPECT_EQ(watch.CurrentThread(), nullptr);
  // A slow machine may take longer than the controller waits.
  ASSERT_TRUE(
      WaitUntil([&] { return rec.records.size() > before && rec.records.back().code == tmWatchEnded; }));
  EXPECT_EQ(rec.records.back().code, tmWatchEnded);
  EXPECT_EQ(rec.records.back().lParam, bsWatchOff);
  // Closing the bus to end the watch is not a bus failure.
  for (size_t i = before; i + 1 < rec.records.size(); ++i) EXPECT_NE(rec.records[i].code, tmBusState) << i;
}

// One bus and the state its first check must report. prepare runs once the bus is up but before
// the watch starts, and may be empty; gateway comes last so that rows for the serial line can
// leave it out.
struct TFirstStateCase {
  const char* name;
  const char* scenario;
  std::function<void(TSimBus&)> prepare;
  int state;
  bool gateway = false;
};

void PrintTo(const TFirstStateCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

class WatchFirstState : public ::testing::TestWithParam<TFirstStateCase> {};

TEST_P(WatchFirstState, TheFirstCheckReportsAtOnce) {
  const TFirstStateCase& c = GetParam();
  TSimBus bus(c.scenario, true, c.gateway);
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  if (c.prepare) c.prepare(bus);
  TRecordingReceiver rec;
  // Counted inside the hook, while the watch waits for the handler, so frames sent after the
  // report can't slip into the number.
  size_t checksAtReport = 0;
  rec.hook = [&](const TRecord& r) {
    if (r.code == tmBusState) checksAtReport = bus.CountFrames(Station63Read);
  };
  TWatchThreadCtrl watch;
  // A long interval: only the first check runs while the test looks.
  ASSERT_TRUE(watch.Start(bus.settings.get(), 60000));
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(tmBusState); }));
  // Exactly one entry: the state is reported once, not repeated.
  EXPECT_EQ(States(rec), std::vector<int>{c.state});
  // A silent first check is reported right away, after one read of station 63. Three silent checks
  // are needed only once modules had been found, as the test with the removed module shows.
  if (c.state == bsNoModules) {
    EXPECT_EQ(checksAtReport, 1u);
  }
  StopWatch(watch, rec);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, WatchFirstState,
    ::testing::Values(
        TFirstStateCase{"SilentBus", "[bus]\n", nullptr, bsNoModules},
        TFirstStateCase{"ModuleWithoutGroup", "[module]\ngroup = 0\nstation = 5\n", nullptr, bsModulesFound},
        TFirstStateCase{"ModuleAtStation62Only", "[module]\ngroup = 0\nstation = 62\n", nullptr,
                        bsModulesFound},
        TFirstStateCase{"ModuleInAGroupOnly", "[module]\ngroup = 3\nstation = 9\n", nullptr, bsModulesFound},
        TFirstStateCase{
            "DoubleAddress", "[module a]\ngroup = 0\nstation = 5\ntype = PX1\n",
            [](TSimBus& b) { ASSERT_GT(b.h.sim().cloneModule(b.h.sim().moduleByName("a"), "PY2"), 0); },
            bsModulesFound},
        TFirstStateCase{"ShortedFromTheStart", "[bus]\nfault = shorted\n[module]\nstation = 5\n", nullptr,
                        bsShorted},
        TFirstStateCase{"NoBusOnTheLine", "[bus]\nfault = nobus\n", nullptr, bsNoBus},
        TFirstStateCase{"ThroughTheGateway", "[module]\nstation = 5\n",
                        [](TSimBus& b) { b.settings->SetComMode(Net); }, bsModulesFound, true},
        TFirstStateCase{"BusThatCannotBeOpened", "[module]\nstation = 5\n",
                        [](TSimBus& b) { b.h.sim().stop(); }, bsPortProblem}),
    [](const ::testing::TestParamInfo<TFirstStateCase>& i) { return std::string(i.param.name); });

TEST(Watch, ASilentCheckAsksTheStations61To63InTurn) {
  TSimBus bus("[bus]\n");
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TRecordingReceiver rec;
  TWatchThreadCtrl watch;
  ASSERT_TRUE(watch.Start(bus.settings.get(), 60000));
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(tmBusState); }));
  StopWatch(watch, rec);
  // Read after the watch has stopped, so the trace no longer grows.
  const auto trace = bus.h.sim().trace();
  // Station 0 is addressed first, with group 0 and then with -1; the single stations follow only
  // because both stayed silent.
  const std::vector<std::vector<uint8_t>> expected = {MakeFrame(0, 0, "0000"), MakeFrame(-1, 0, "0000"),
                                                      MakeFrame(0, 61, "0000"), MakeFrame(0, 62, "0000"),
                                                      MakeFrame(0, 63, "0000")};
  // Must end the test when it fails, since the loop indexes the trace up to the expected length.
  // More frames than these five are allowed.
  ASSERT_GE(trace.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(trace[i].in, expected[i]) << i << ": " << vornsim::HexBytes(trace[i].in);
}

TEST(Watch, ModulesThatGoAwayAreReportedAfterTheThirdSilentCheck) {
  TSimBus bus("[module m]\ngroup = 0\nstation = 5\n");
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TRecordingReceiver rec;
  // Length of the trace when the module was removed. Counting from here leaves out whatever was
  // sent while it still answered.
  size_t mark = 0;
  size_t silentChecksAtReport = 0;
  rec.hook = [&](const TRecord& r) {
    // Other messages must not reach the branches below: the else would take them for the second
    // state and overwrite the count.
    if (r.code != tmBusState) return;
    // The watch waits in its report, so nothing is on the line meanwhile.
    if (r.lParam == bsModulesFound) {
      ASSERT_TRUE(bus.h.sim().removeModule(bus.h.sim().moduleByName("m")));
      mark = bus.h.sim().traceSize();
    } else {
      // Each silent check ends with one read of station 63, so this read counts the checks: the
      // first two pass without a report, the third brings bsNoModules and the count is 3.
      silentChecksAtReport = bus.CountFrames(Station63Read, mark);
    }
  };
  TWatchThreadCtrl watch;
  // A short interval, because this test needs at least four checks: one that finds the module and
  // three silent ones.
  ASSERT_TRUE(watch.Start(bus.settings.get(), 20));
  ASSERT_TRUE(WaitUntil([&] { return States(rec).size() >= 2; }, 10000));
  EXPECT_EQ(States(rec), (std::vector<int>{bsModulesFound, bsNoModules}));
  EXPECT_EQ(silentChecksAtReport, 3u);
  StopWatch(watch, rec);
}

TEST(Watch, StartIsRefusedWithoutSettingsAnIntervalOrWhileItRuns) {
  TSimBus bus("[module]\nstation = 5\n");
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TRecordingReceiver rec;
  TWatchThreadCtrl watch;
  // Zero, a negative interval and missing settings are each refused, and the controller stays in
  // tWaiting.
  EXPECT_FALSE(watch.Start(bus.settings.get(), 0));
  EXPECT_FALSE(watch.Start(bus.settings.get(), -5));
  EXPECT_FALSE(watch.Start(nullptr, 100));
  EXPECT_EQ(watch.Status(), tWaiting);
  // Gives a thread started by mistake time to show itself, by a message or by a frame on the line.
  RunEvents(150);
  EXPECT_TRUE(rec.records.empty());
  EXPECT_EQ(bus.h.sim().traceSize(), 0u);

  // The refused starts leave the controller usable.
  ASSERT_TRUE(watch.Start(bus.settings.get(), 50));
  EXPECT_EQ(watch.Status(), tRunning);
  // The second start is refused without disturbing the running watch, which still reports its
  // state below.
  EXPECT_FALSE(watch.Start(bus.settings.get(), 50));
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(tmBusState); }));
  StopWatch(watch, rec);
}

TEST(Watch, StoppingSendsWatchOffAndAStartedAgainWatchReportsAnew) {
  TSimBus bus("[module]\nstation = 5\n");
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TRecordingReceiver rec;
  TWatchThreadCtrl watch;
  // Stopped at different points of its checks; each run reports the state
  // again and ends with 111 alone.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Otherwise the state reported in the round before would end the wait at once and be counted
    // again.
    rec.records.clear();
    ASSERT_TRUE(watch.Start(bus.settings.get(), 5));
    ASSERT_TRUE(WaitUntil([&] { return rec.Has(tmBusState); }));
    // Waits of 0, 7, 14 and 21 against an interval of 5 move the stop to different points of a
    // check or the pause after it.
    RunEvents(round * 7);
    StopWatch(watch, rec);
    // One entry although several checks may have run: an unchanged state is not reported again
    // within a run, but a new run starts without memory of it.
    EXPECT_EQ(States(rec), std::vector<int>{bsModulesFound});
  }
}

// The line's device goes away under a running watch and is made again under
// the same name: the watch says why the port cannot be used (not "no bus"),
// and reports the modules again by itself once the device is back.
TEST(Watch, ALostDeviceIsReportedAndTheWatchGoesOnWhenItIsBack) {
  TSimBus bus("[module]\nstation = 5\n");
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TRecordingReceiver rec;
  TWatchThreadCtrl watch;
  ASSERT_TRUE(watch.Start(bus.settings.get(), 100));
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(tmBusState); }));
  EXPECT_EQ(States(rec).back(), bsModulesFound);

  bus.h.sim().stop();
  ASSERT_TRUE(WaitUntil([&] { return States(rec).back() == bsPortProblem; }));
  EXPECT_TRUE(TWatchThread::LastProblem().startsWith("Device gone"))
      << TWatchThread::LastProblem().toStdString();

  std::string err;
  ASSERT_TRUE(bus.h.sim().openPty(bus.h.devicePath(), bus.h.comName(), "", &err)) << err;
  ASSERT_TRUE(bus.h.sim().start());
  ASSERT_TRUE(WaitUntil([&] { return States(rec).back() == bsModulesFound; }));
  EXPECT_TRUE(TWatchThread::LastProblem().isEmpty());
  EXPECT_EQ(States(rec), (std::vector<int>{bsModulesFound, bsPortProblem, bsModulesFound}));
  StopWatch(watch, rec);
}
