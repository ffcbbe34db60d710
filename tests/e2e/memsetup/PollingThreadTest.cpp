// SPDX-License-Identifier: GPL-3.0-or-later
// The polling thread of the memory setup window against the simulator: what
// it reads in which order, what it reports, and how pausing, resuming and a
// module that stops answering change that.
#include <gtest/gtest.h>

#include "e2e/memsetup/PollFixture.h"

using namespace memsetup_e2e;

namespace {

std::string Show(const std::vector<TRead>& v) {
  std::ostringstream os;
  for (const TRead& r : v) os << r << ", ";
  return os.str();
}

// The first n of v (all of v when shorter).
std::vector<TRead> Head(const std::vector<TRead>& v, size_t n) {
  return {v.begin(), v.begin() + std::ptrdiff_t(std::min(n, v.size()))};
}

// Index of the first read of kind at or after from; -1 when none.
int Find(const std::vector<TRead>& v, const TRead& r, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] == r) return int(i);
  return -1;
}

constexpr int HelpSecond = 0x4000;  // the second help text's enquiry

}  // namespace

class PollSweep : public PollTest {};

TEST_P(PollSweep, RamRangeIsReadInBlocksOf16AndOnePastTheEnd) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  sim().setHelp(id, 0, "Group and baud", "Low byte group");
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(WaitForReads(16));
  ASSERT_NO_FATAL_FAILURE(StopPolling());

  // The probe, then sweeps of 0, 16, 32, 48 and 64; the help texts of the
  // selected parameter before the third block read.
  const std::vector<TRead> want{Block(0, 3), Block(0),  Block(16), Help(0),  Help(HelpSecond),
                                Block(32),   Block(48), Block(64), Block(0), Block(16),
                                Block(32),   Block(48), Block(64), Block(0), Block(16)};
  const auto got = Head(Reads(), want.size());
  EXPECT_EQ(got, want) << Show(got);

  ASSERT_GE(win->events.size(), 2u);
  EXPECT_EQ(win->events.front().code, tmMemCreated);
  EXPECT_EQ(win->events.back().code, tmMemDestroyed);
  EXPECT_EQ(win->Count(tmMemReadFailed), 0);
  const auto values = win->Records(cdParamValues);
  ASSERT_GE(values.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(values[i].ParamNr, int(16 * i));
    EXPECT_EQ(values[i].ValueCount(), 16);
  }
  // What the module holds, word for word (RAM words 0 to 2 are its address).
  EXPECT_EQ(win->grid.at(1), sim().ram(id, 1));
  for (int p = 3; p <= 79; ++p) EXPECT_EQ(win->grid.at(p), 0x1000 + p) << p;
  const auto help = win->Records(cdParamHelp);
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].ParamNr, 0);
  EXPECT_EQ(help[0].HelpText1(), "Group and baud");
  EXPECT_EQ(help[0].HelpText2(), "Low byte group");
}

TEST_P(PollSweep, FailedBlockReadFallsBackToOneSingleReadAndBack) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  // The module refuses block reads from the one after 16 on, until the
  // window has heard of the failure.
  win->onEvent = [&](const TEvent& e) {
    if (e.bRecord && e.rec.ParamNr == 16 && e.rec.ValueCount() == 16 && win->Count(tmMemReadFailed) == 0)
      sim().setBlockReads(id, false);
    if (!e.bRecord && e.code == tmMemReadFailed) {
      EXPECT_EQ(win->grid[int(e.lParam)], TPollWindow::Silent);
      sim().setBlockReads(id, true);
    }
  };
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  // A frame on the wire means every reply before it has been reported.
  ASSERT_TRUE(WaitForReads(13));
  ASSERT_NO_FATAL_FAILURE(StopPolling());

  const std::vector<TRead> want{Block(0, 3), Block(0),  Block(16), Help(0),  Help(HelpSecond), Block(32),
                                Ram(33),     Block(34), Block(50), Block(0), Block(16)};
  const auto got = Head(Reads(), want.size());
  EXPECT_EQ(got, want) << Show(got);
  const auto failed = win->Codes(tmMemReadFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].lParam, 32);
  // The next sweep read 32 again.
  EXPECT_EQ(win->grid.at(32), 0x1000 + 32);
}

TEST_P(PollSweep, EepromIsReadOneParameterAtATime) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  win->Option.Memory = mtEEPROM;
  win->Option.stopParam = 15;
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(WaitForReads(25));
  ASSERT_NO_FATAL_FAILURE(StopPolling());

  // The probe always asks RAM.
  std::vector<TRead> want{Block(0, 3), Eep(0), Eep(1), Help(0), Help(HelpSecond)};
  for (int p = 2; p <= 16; ++p) want.push_back(Eep(p));
  want.push_back(Eep(0));
  want.push_back(Eep(1));
  const auto got = Head(Reads(), want.size());
  EXPECT_EQ(got, want) << Show(got);
  for (const TParamDataRec& r : win->Records(cdParamValues)) {
    ASSERT_EQ(r.ValueCount(), 1);
    if (r.ParamNr >= 3) {
      EXPECT_EQ(r.Value(0), 0x2000 + r.ParamNr);
    }
  }
}

TEST_P(PollSweep, WindowRequestInsideTheRangeIsReadNextAndBelowItFromTheStart) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  win->Option.startParam = 96;
  win->Option.stopParam = 159;
  win->Option.SelParamNr = 96;
  int seen112 = 0, seen128 = 0;
  win->onEvent = [&](const TEvent& e) {
    if (!e.bRecord) return;
    if (e.rec.ParamNr == 112 && ++seen112 == 2) win->Option.ParamNr = 100;
    if (e.rec.ParamNr == 128 && ++seen128 == 2) win->Option.ParamNr = 10;
  };
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(PumpUntil([&] { return ReadsOf("B").size() >= 22; }));
  ASSERT_NO_FATAL_FAILURE(StopPolling());

  const std::vector<TRead> want{
      Block(0, 3),                                                  // the probe
      Block(96),   Block(112), Block(128), Block(144), Block(160),  // a sweep
      Block(96),   Block(112),                                      // asked for 100 here
      Block(100),  Block(116), Block(132), Block(148),              // on to 160, then
      Block(96),   Block(112), Block(128),                          // asked for 10 here
      Block(96),   Block(112), Block(128), Block(144), Block(160),  // from the start
      Block(96),   Block(112)};
  const auto got = Head(ReadsOf("B"), want.size());
  EXPECT_EQ(got, want) << Show(got);
  EXPECT_EQ(win->Option.ParamNr, -1) << "the request is consumed";
}

TEST_P(PollSweep, SelectedParameterAtPriority8CountedAcrossSweepsAndRuns) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  win->Option.UpdatePrio = 8;
  win->Option.SelParamNr = 5;
  const int c0 = TMemSetupThread::PrioCounter.load();
  // Two runs, each paused at its pause point before it is stopped, so that
  // every block read and its priority read are on the wire.
  for (int run = 0; run < 2; ++run) {
    const size_t from = sim().traceSize();
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    ASSERT_TRUE(PumpUntil([&] { return ReadsOf("B", from).size() >= 19; }));
    const int paused = win->Count(tmMemPaused);
    EXPECT_TRUE(pc->Pause());
    ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemPaused) > paused; }));
    ASSERT_NO_FATAL_FAILURE(StopPolling());
  }

  // Count the block reads (not the probes); after each one that brings the
  // counter to a multiple of 8 comes the single read of parameter 5.
  const auto reads = ReadsOf("Br");
  int blocks = 0, selected = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    const TRead& r = reads[i];
    if (r.kind == 'B' && r.count == 3) continue;
    if (r.kind == 'r') {
      ADD_FAILURE() << "a priority read without its block read at " << i;
      continue;
    }
    ++blocks;
    if ((c0 + blocks) % 8 == 0) {
      ASSERT_LT(i + 1, reads.size());
      EXPECT_EQ(reads[i + 1], Ram(5)) << "after block read " << blocks;
      ++i;
      ++selected;
    }
  }
  EXPECT_GE(blocks, 36);
  EXPECT_GE(selected, 4);
  EXPECT_EQ(TMemSetupThread::PrioCounter.load(), (c0 + blocks) % 8);
  // The priority reads are reported as one-value records.
  int ones = 0;
  for (const TParamDataRec& r : win->Records(cdParamValues))
    if (r.ParamNr == 5 && r.ValueCount() == 1) {
      ++ones;
      EXPECT_EQ(r.Value(0), 0x1005);
    }
  EXPECT_EQ(ones, selected);
}

TEST_P(PollSweep, HelpTextsOnceBeforeTheThirdBlockReadAfterASelectionChange) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  sim().setHelp(id, 37, "Speed", "rpm");
  int seen32 = 0;
  size_t changedAt = 0;
  win->onEvent = [&](const TEvent& e) {
    // As the window does when the grid selects parameter 37.
    if (e.bRecord && e.rec.ParamNr == 32 && ++seen32 == 2) {
      win->Option.SelParamNr = 37;
      win->Option.ParamNr = 37;
      changedAt = e.traceAt;
    }
  };
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(PumpUntil([&] { return changedAt > 0 && ReadsOf("B", changedAt).size() >= 20; }));
  ASSERT_NO_FATAL_FAILURE(StopPolling());

  const std::vector<TRead> want{Block(37), Block(53), Help(37), Help(HelpSecond + 37), Block(0), Block(16)};
  const auto after = Reads(changedAt);
  EXPECT_EQ(Head(after, want.size()), want) << Show(after);
  // Only once: the selection stays at 37 for the next sweeps.
  EXPECT_EQ(ReadsOf("H", changedAt).size(), 2u) << Show(after);
  const auto help = win->Records(cdParamHelp);
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[1].ParamNr, 37);
  EXPECT_EQ(help[1].HelpText1(), "Speed");
  EXPECT_EQ(help[1].HelpText2(), "rpm");
}

TEST_P(PollSweep, PauseStopsReadingAndResumeProbesAndFetchesHelpAgain) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(WaitForReads(10));
  EXPECT_TRUE(pc->Pause());
  EXPECT_EQ(pc->Status(), tPaused);
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemPaused) == 1; }));
  // Parked: no read, and 62 only once however long the pause.
  const size_t atPause = sim().traceSize();
  Pump(350);
  EXPECT_EQ(sim().traceSize(), atPause);
  EXPECT_EQ(win->Count(tmMemPaused), 1);
  auto* thread = dynamic_cast<TMemSetupThread*>(pc->CurrentThread());
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Pause());

  win->Option.SelParamNr = 20;
  pc->Resume();
  EXPECT_EQ(pc->Status(), tRunning);
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemResumed) == 1; }));
  ASSERT_TRUE(WaitForReads(atPause + 6));
  EXPECT_FALSE(thread->Pause());
  // 62 before 63; the probe first, then the help texts of the (new)
  // selection two block reads later.
  const auto after = Reads(atPause);
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(after[0].kind, 'B');
  EXPECT_EQ(after[0].count, 3) << Show(after);
  EXPECT_EQ(after[1].kind, 'B');
  EXPECT_EQ(after[2].kind, 'B');
  EXPECT_EQ(after[3], Help(20)) << Show(after);
  int order = 0;
  for (const TEvent& e : win->events)
    if (!e.bRecord && (e.code == tmMemPaused || e.code == tmMemResumed)) {
      EXPECT_EQ(e.code, order == 0 ? tmMemPaused : tmMemResumed);
      ++order;
    }
  EXPECT_EQ(order, 2);
}

TEST_P(PollSweep, StopWhilePausedEndsTheThreadAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(WaitForReads(4));
  pc->Pause();
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemPaused) == 1; }));
  const size_t atPause = sim().traceSize();
  EXPECT_TRUE(pc->Stop());
  // Ended within the controller's wait, not given up on.
  EXPECT_EQ(pc->CurrentThread(), nullptr);
  EXPECT_EQ(pc->Status(), tWaiting);
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemDestroyed) == 1; }));
  EXPECT_EQ(sim().traceSize(), atPause) << "no read after the stop";
  EXPECT_EQ(win->Count(tmMemReadFailed), 0) << "closing the bus is no failed read";
}

TEST_P(PollSweep, StartWhileRunningOrPausedMakesNoSecondThread) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  // Pause and resume without a thread leave the controller waiting.
  pc = std::make_unique<TMemSetupThreadCtrl>();
  EXPECT_TRUE(pc->Pause());
  EXPECT_EQ(pc->Status(), tWaiting);
  pc->Resume();
  EXPECT_EQ(pc->Status(), tWaiting);
  ASSERT_TRUE(pc->Start(ctrl.get(), win.get(), &win->Option));
  TBaseThread* thread = pc->CurrentThread();
  ASSERT_TRUE(WaitForReads(3));

  EXPECT_FALSE(pc->Start(ctrl.get(), win.get(), &win->Option));
  EXPECT_EQ(pc->Status(), tRunning);
  EXPECT_EQ(pc->CurrentThread(), thread);

  pc->Pause();
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemPaused) == 1; }));
  EXPECT_FALSE(pc->Start(ctrl.get(), win.get(), &win->Option)) << "resumes, makes nothing";
  EXPECT_EQ(pc->Status(), tRunning);
  EXPECT_EQ(pc->CurrentThread(), thread);
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemResumed) == 1; }));
  const size_t atResume = sim().traceSize();
  ASSERT_TRUE(WaitForReads(atResume + 3));
  EXPECT_EQ(win->Count(tmMemCreated), 1);

  ASSERT_NO_FATAL_FAILURE(StopPolling());
  // After the end a Start makes a new thread.
  ASSERT_TRUE(pc->Start(ctrl.get(), win.get(), &win->Option));
  EXPECT_TRUE(PumpUntil([&] { return win->Count(tmMemCreated) == 2; }));
  ASSERT_NO_FATAL_FAILURE(StopPolling());
}

TEST_P(PollSweep, StartIsRefusedWithoutBusControllerOrLivingWindow) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  TMemSetupThreadCtrl c;
  EXPECT_FALSE(c.Start(nullptr, win.get(), &win->Option));
  EXPECT_FALSE(c.Start(ctrl.get(), nullptr, &win->Option));
  TPollWindow gone;
  gone.DetachReceiver();
  EXPECT_FALSE(c.Start(ctrl.get(), &gone, &gone.Option));
  EXPECT_EQ(c.Status(), tWaiting);
  EXPECT_EQ(c.CurrentThread(), nullptr);
  Pump(50);
  EXPECT_EQ(sim().traceSize(), 0u);
}

TEST_P(PollSweep, ModuleThatStopsAnsweringShowsSilentAndRecovers) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true, true));
  win->Option.stopParam = 31;
  bool silenced = false, back = false;
  std::map<int, int> atRecovery;
  win->onEvent = [&](const TEvent& e) {
    // Silent from the read after the second block of the first sweep until
    // the read of 5 in the next sweep has failed.
    if (e.bRecord && e.rec.ParamNr == 16 && !silenced) {
      silenced = true;
      sim().setSilent(id, true);
    }
    if (!e.bRecord && e.code == tmMemReadFailed && e.lParam == 5 && !back) {
      back = true;
      atRecovery = win->grid;
      sim().setSilent(id, false);
    }
  };
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(PumpUntil([&] { return back && ReadsOf("B").size() >= 12; }, 30000));
  ASSERT_NO_FATAL_FAILURE(StopPolling());

  std::vector<int> failed;
  for (const TEvent& e : win->Codes(tmMemReadFailed)) failed.push_back(int(e.lParam));
  EXPECT_EQ(failed, (std::vector<int>{32, 0, 1, 2, 3, 4, 5}));
  for (int p : {32, 0, 1, 2, 3, 4, 5}) EXPECT_EQ(atRecovery[p], TPollWindow::Silent) << p;
  EXPECT_EQ(atRecovery[20], 0x1000 + 20);
  // One at a time while it is silent, blocks again once it answers.
  const auto reads = Reads();
  const int at32 = Find(reads, Block(32));
  ASSERT_GE(at32, 0) << Show(reads);
  const std::vector<TRead> want{Block(32), Ram(0), Ram(1),   Ram(2),    Ram(3),  Ram(4),
                                Ram(5),    Ram(6), Block(7), Block(23), Block(0)};
  std::vector<TRead> got;
  for (size_t i = size_t(at32); i < reads.size() && got.size() < want.size(); ++i)
    if (reads[i].kind != 'H') got.push_back(reads[i]);
  EXPECT_EQ(got, want) << Show(reads);
  // Every cell holds a value again.
  for (int p = 3; p <= 32; ++p) EXPECT_EQ(win->grid.at(p), 0x1000 + p) << p;
}

TEST_P(PollSweep, SilentModuleGetsNoCommunicationAsItsHelpText) {
  ASSERT_NO_FATAL_FAILURE(StartBus(true, true));
  sim().setSilent(id, true);
  win->Option.stopParam = 3;
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemReadFailed) >= 6; }, 30000));
  ASSERT_NO_FATAL_FAILURE(StopPolling());
  // The probe failed: single reads from the start.
  const auto reads = Reads();
  ASSERT_GE(reads.size(), 5u);
  EXPECT_EQ(Head(reads, 5), (std::vector<TRead>{Block(0, 3), Ram(0), Ram(1), Help(0), Ram(2)}))
      << Show(reads);
  const auto help = win->Records(cdParamHelp);
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].HelpText1(), HelpNoCommunicationText);
  EXPECT_EQ(help[0].HelpText2(), "");
  EXPECT_TRUE(win->Records(cdParamValues).empty());
}

INSTANTIATE_TEST_SUITE_P(Both, PollSweep, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

// The probe decides on block reads for the run; only a refusal is final.
TEST_P(PollSweep, UnansweredProbeIsRepeatedAtTheNextSweepARefusedOneIsNot) {
  struct TCase {
    bool blockReads;  // the module answers block reads
    bool silentAtStart;
    std::vector<TRead> want;
  };
  const std::vector<TCase> cases{
      // Silent while it was probed, answering from the read of 1 on.
      {true,
       true,
       {Block(0, 3), Ram(0), Ram(1), Help(0), Help(HelpSecond), Ram(2), Ram(3), Ram(4), Block(0, 3), Block(0),
        Block(0)}},
      // Refuses block reads: one at a time, and never asked again.
      {false,
       false,
       {Block(0, 3), Ram(0), Ram(1), Help(0), Help(HelpSecond), Ram(2), Ram(3), Ram(4), Ram(0), Ram(1),
        Ram(2)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.blockReads ? "silent probe" : "refused probe");
    ASSERT_NO_FATAL_FAILURE(StartBus(c.blockReads, c.silentAtStart));
    win->Option.stopParam = 3;
    if (c.silentAtStart) {
      sim().setSilent(id, true);
      win->onEvent = [&](const TEvent& e) {
        if (!e.bRecord && e.code == tmMemReadFailed && e.lParam == 0) sim().setSilent(id, false);
      };
    }
    ASSERT_NO_FATAL_FAILURE(StartPolling());
    ASSERT_TRUE(WaitForReads(c.want.size() + 1));
    ASSERT_NO_FATAL_FAILURE(StopPolling());
    const auto got = Head(Reads(), c.want.size());
    EXPECT_EQ(got, c.want) << Show(got);
    TearDown();
  }
}

// A write of the window pauses and resumes at once, often before the thread
// has reached its pause point: polling goes on, and the window never hears
// 62 after 63 (its working indicator would stay off while polling runs).
TEST_P(PollSweep, PauseAndResumeAtOnceKeepPollingInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartBus());
  ASSERT_NO_FATAL_FAILURE(StartPolling());
  ASSERT_TRUE(WaitForReads(3));
  for (int i = 0; i < 20; ++i) {
    pc->Pause();
    if (i % 2) Pump(1);
    EXPECT_FALSE(pc->Start(ctrl.get(), win.get(), &win->Option));
    EXPECT_EQ(pc->Status(), tRunning);
  }
  // Resumes that come before the thread has answered the last one are
  // answered together.
  ASSERT_TRUE(PumpUntil([&] { return win->Count(tmMemResumed) >= 1; }));
  const size_t now = sim().traceSize();
  ASSERT_TRUE(WaitForReads(now + 5)) << "polling goes on";
  EXPECT_LE(win->Count(tmMemResumed), 20);
  int last = tmMemResumed;
  for (const TEvent& e : win->events)
    if (!e.bRecord && (e.code == tmMemPaused || e.code == tmMemResumed)) {
      EXPECT_FALSE(e.code == tmMemPaused && last == tmMemPaused) << "62 twice in a row";
      last = e.code;
    }
  EXPECT_EQ(last, tmMemResumed);
  EXPECT_EQ(win->Count(tmMemCreated), 1);
}
