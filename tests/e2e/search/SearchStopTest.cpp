// SPDX-License-Identifier: GPL-3.0-or-later
// A search that is stopped ends after the exchange it is in, and a lone
// group master whose modules hear only their own group is not reported
// alone.
#include <gtest/gtest.h>

#include <QTimer>

#include "e2e/search/BusJobFixture.h"
#include "threads/SearchThreads.h"

using namespace busjob;

namespace {

class SearchStop : public BusJobTest {};

TEST_F(SearchStop, AStopWhileTextsAreReadEndsAfterTheExchangeUnderWay) {
  // The texts of a slow module are forty-odd exchanges; the stop comes
  // right after its type enquiry has answered.
  auto slow = Module(0, 5, "PX1");
  slow.item = "Pump";
  slow.text = "Main feed pump";
  slow.plcName = "PUMPCTRL";
  slow.delayMs = 20;
  ASSERT_NO_FATAL_FAILURE(StartBus({slow, Module(12, 3)}, 200));
  TSearchThreadCtrl sc;
  size_t atStop = 0;
  bool stopped = false;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmSearchProgress && e.text.contains("Station:05") && !stopped) {
      stopped = true;
      // After this report returns: the worker is then in its first text read.
      QTimer::singleShot(0, [&] {
        atStop = sim().traceSize();
        sc.Stop();
      });
    }
  };
  TSearchOptions opt;
  opt.GetPlcName = opt.GetItem = opt.GetText = true;
  const TSel first(0, 1), start(0, 1), stop(0, 10);
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(50);
  ASSERT_TRUE(stopped);
  EXPECT_LE(sim().traceSize(), atStop + 1) << "exchanges after the stop";
  EXPECT_TRUE(rx->Records().empty());
  EXPECT_EQ(rx->Codes(tmSearchEnded).back().lParam, 0);
}

TEST_F(SearchStop, AStopWhileAMasterIsProbedEndsThere) {
  // A range without group 0: on entering group 5 its master is tested and
  // probed; the stop comes with the first report from group 5 (the range
  // holds station 3 of each group).
  auto master = Module(0, 5, "Q58", true);
  master.delayMs = 20;
  ASSERT_NO_FATAL_FAILURE(StartBus({master, Module(5, 3), Module(6, 3)}, 200));
  TSearchThreadCtrl sc;
  size_t atStop = 0;
  bool stopped = false;
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmSearchProgress && e.text.contains("Group:05  Station:03") && !stopped) {
      stopped = true;
      QTimer::singleShot(0, [&] {
        atStop = sim().traceSize();
        sc.Stop();
      });
    }
  };
  TSearchOptions opt;
  const TSel first(4, 3), start(4, 3), stop(6, 3);
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(50);
  ASSERT_TRUE(stopped);
  EXPECT_LE(sim().traceSize(), atStop + 1);
  EXPECT_TRUE(rx->Records().empty());
}

TEST_F(SearchStop, ALoneMasterIsFollowedIntoItsGroup) {
  // Modules behind a master hear only frames with their own group
  // character: to the one-module test the master is alone on the bus.
  auto a = Module(5, 1, "PX1"), b = Module(5, 2, "PX2");
  a.behindMaster = b.behindMaster = true;
  ASSERT_NO_FATAL_FAILURE(StartBus({Module(0, 5, "Q58", true), a, b}, 100));
  int g = -1, s = -1;
  ASSERT_TRUE(ctrl->OnlyOneModule(g, s));
  ASSERT_EQ(std::make_pair(g, s), std::make_pair(0, 5));

  TSearchThreadCtrl sc;
  TSearchOptions opt;
  const TSel first(0, 1), start(0, 1), stop(0, 10);
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(20);
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(std::make_pair(recs[0].Group, recs[0].StnAddr), std::make_pair(0, 5));
  EXPECT_EQ(recs[0].NodeType, tQ58Node);
  EXPECT_EQ(std::make_pair(recs[1].Group, recs[1].StnAddr), std::make_pair(5, 1));
  EXPECT_TRUE(recs[1].underQ58);
  EXPECT_EQ(std::make_pair(recs[2].Group, recs[2].StnAddr), std::make_pair(5, 2));
  EXPECT_EQ(rx->Codes(tmSearchEnded).back().lParam, 3);
}

TEST_F(SearchStop, ALoneModuleThatIsNoMasterStillEndsTheSearchAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartBus({Module(0, 5, "Q58")}, 100));
  TSearchThreadCtrl sc;
  TSearchOptions opt;
  const TSel first(0, 1), start(-1, 1), stop(63, 63);
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(20);
  ASSERT_EQ(rx->Records().size(), 1u);
  EXPECT_EQ(rx->Records()[0].NodeType, tNode);
  EXPECT_LT(Enquiries().size(), 5u);  // no walk
}

}  // namespace
