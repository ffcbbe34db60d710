// SPDX-License-Identifier: GPL-3.0-or-later
// Identification through the real driver and the simulator: RAM parameter 8
// of every listed module gets $0100 about once a second, in list order,
// until the thread is stopped.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "e2e/search/BusJobFixture.h"
#include "tools/searchload/model/IdentifyThread.h"

using namespace busjob;

namespace {

class Identify : public BusJobTest, public ::testing::WithParamInterface<Via> {
 protected:
  void SetUp() override {
    const std::vector<vornsim::ModuleConfig> modules{Module(3, 5), Module(3, 6), Module(4, 1)};
    if (GetParam() == Via::Pty)
      ASSERT_NO_FATAL_FAILURE(StartBus(modules, 50));
    else
      ASSERT_NO_FATAL_FAILURE(StartNetBus(modules, 100));
  }
  // The identification writes seen so far, with their times (µs).
  std::vector<std::pair<Op, int64_t>> Writes() const {
    std::vector<std::pair<Op, int64_t>> out;
    for (const auto& e : harness->sim().trace()) {
      const Op op = ToOp(Decode(e.in));
      if (op.kind == 'R') out.emplace_back(op, e.timeUs);
    }
    return out;
  }
  // Keeps the events running until n writes have been seen; ms it took.
  qint64 WaitForWrites(size_t n, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (Writes().size() < n && t.elapsed() < timeoutMs) Pump(5);
    return t.elapsed();
  }
};

TEST_P(Identify, OneModuleIsWrittenAboutOnceASecond) {
  TIdentifyThreadCtrl ic;
  ASSERT_TRUE(ic.Start(ctrl.get(), rx.get(), {TSel(3, 5)}));
  EXPECT_EQ(ic.Status(), tRunning);
  const qint64 first = WaitForWrites(1);
  EXPECT_GE(first, 950);  // a little more than a second after the start
  EXPECT_LE(first, 2000);
  WaitForWrites(3);
  const auto w = Writes();
  ASSERT_GE(w.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(w[i].first, WrRam(3, 5, 8, 0x0100)) << i;
  for (size_t i = 1; i < 3; ++i) {
    const int64_t gap = w[i].second - w[i - 1].second;
    EXPECT_GE(gap, 950000) << i;
    EXPECT_LE(gap, 1800000) << i;
  }
  EXPECT_TRUE(ic.Stop());
  EXPECT_EQ(ic.Status(), tWaiting);
}

TEST_P(Identify, EveryModuleOfTheListInListOrderEachRound) {
  TIdentifyThreadCtrl ic;
  ASSERT_TRUE(ic.Start(ctrl.get(), rx.get(), {TSel(4, 1), TSel(3, 5), TSel(3, 6)}));
  WaitForWrites(6);
  EXPECT_TRUE(ic.Stop());
  const auto w = Writes();
  ASSERT_GE(w.size(), 6u);
  const Op order[] = {WrRam(4, 1, 8, 0x100), WrRam(3, 5, 8, 0x100), WrRam(3, 6, 8, 0x100)};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(w[i].first, order[i % 3]) << i;
  // The three of a round go out back to back; rounds a second apart.
  EXPECT_LT(w[2].second - w[0].second, 500000);
  EXPECT_GE(w[3].second - w[0].second, 950000);
}

TEST_P(Identify, AStopEndsTheWritesAndANewListStartsAfresh) {
  TIdentifyThreadCtrl ic;
  ASSERT_TRUE(ic.Start(ctrl.get(), rx.get(), {TSel(3, 5)}));
  WaitForWrites(1);
  EXPECT_FALSE(ic.Start(ctrl.get(), rx.get(), {TSel(3, 6)})) << "one thread at a time";
  EXPECT_TRUE(ic.Stop());
  EXPECT_EQ(ic.Status(), tWaiting);
  const size_t after = Writes().size();
  Pump(1500);
  EXPECT_EQ(Writes().size(), after) << "written after the stop";
  // As the window does when the marks change: a new thread with the new list.
  ASSERT_TRUE(ic.Start(ctrl.get(), rx.get(), {TSel(3, 6)}));
  WaitForWrites(after + 1);
  EXPECT_TRUE(ic.Stop());
  const auto w = Writes();
  ASSERT_GT(w.size(), after);
  EXPECT_EQ(w[after].first, WrRam(3, 6, 8, 0x100));
}

TEST_P(Identify, StartIsRefusedWithoutWhatItNeeds) {
  TIdentifyThreadCtrl ic;
  EXPECT_FALSE(ic.Start(nullptr, rx.get(), {TSel(3, 5)}));
  EXPECT_FALSE(ic.Start(ctrl.get(), nullptr, {TSel(3, 5)}));
  EXPECT_FALSE(ic.Start(ctrl.get(), rx.get(), {}));
  rx->DetachReceiver();  // a window that has gone
  EXPECT_FALSE(ic.Start(ctrl.get(), rx.get(), {TSel(3, 5)}));
  EXPECT_EQ(ic.Status(), tWaiting);
  EXPECT_FALSE(ic.Stop());
}

INSTANTIATE_TEST_SUITE_P(Both, Identify, ::testing::Values(Via::Pty, Via::Tcp),
                         [](const ::testing::TestParamInfo<Via>& i) {
                           return std::string(ViaName(i.param));
                         });

}  // namespace
