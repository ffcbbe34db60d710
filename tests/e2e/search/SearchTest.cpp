// SPDX-License-Identifier: GPL-3.0-or-later
// The module search against the simulator through the real driver: which
// addresses it asks, in which order, and what it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/search/BusJobFixture.h"
#include "e2e/search/WalkPace.h"
#include "threads/SearchThreads.h"

using namespace busjob;

namespace {

// Expected type enquiries, built segment by segment.
struct Walk {
  // Addresses in the order the search must ask them. SameOps compares this list with the trace, so
  // a missing, extra or swapped enquiry fails the test.
  std::vector<Op> v;
  Walk& At(int g, int s) {
    v.push_back(E(g, s));
    return *this;
  }
  // Stations from..to of group g; a module found is asked twice (the second
  // time by the group-master test).
  Walk& Group(int g, int from, int to, std::initializer_list<int> found = {}) {
    // Stations in `found` outside from..to add nothing, so Entered can hand the same list to both
    // of its parts. Group(0, 1, 5, {5}) gives 0.1, 0.2, 0.3, 0.4, 0.5, 0.5.
    for (int s = from; s <= to; ++s) {
      v.push_back(E(g, s));
      for (int f : found)
        if (f == s) v.push_back(E(g, s));
    }
    return *this;
  }
  // A whole group entered by the walk: its first station, the master check
  // at station g of no group, then the rest.
  Walk& Entered(int g, std::initializer_list<int> found = {}) {
    // Entered(5, {2}) gives 5.1, 0.5, 5.2, 5.2, 5.3 and so on to 5.63: 63 stations, one master
    // check and one repeat, 65 enquiries.
    Group(g, 1, 1, found);
    At(0, g);
    return Group(g, 2, 63, found);
  }
};

// Tests start the bus first, then pace the expected walk if it is long, then run the search and
// compare Enquiries() with that walk. PaceWalk dereferences ctrl and rx, so it has to follow the
// start of the bus.
class SearchTest : public BusJobTest {
 protected:
  // Walks: the driver waits kAnswered at and just before the addresses
  // where a module sits, kSilent elsewhere; which those are, the expected
  // walk says.
  void PaceWalk(const std::vector<Op>& walk) { busjob::PaceWalk(*ctrl, *rx, sim(), walk); }

  // Runs a range search (SelStop given) or a find-next search and waits for
  // its end.
  void Run(const TSel& first, const TSel* start, const TSel* stop, TSearchOptions opt = {}) {
    // A new controller for each run, so no state passes from one search to the next. Tests that
    // need to stop, restart or change something during a search call Start themselves.
    TSearchThreadCtrl sc;
    ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, start, stop));
    // A failed ASSERT here leaves Run only, not the calling test, which goes on to its own checks.
    ASSERT_TRUE(rx->WaitFor(tmSearchEnded)) << "the search did not end";
    Pump(20);
    EXPECT_EQ(sc.Status(), tWaiting);
  }
  // Number of modules the search says it found, carried by its last end event. -1 means that no
  // end event came, which keeps it apart from a search that found nothing (0).
  qintptr Count() const {
    auto ends = rx->Codes(tmSearchEnded);
    return ends.empty() ? -1 : ends.back().lParam;
  }
  std::vector<QString> Progress() const {
    std::vector<QString> out;
    for (const auto& e : rx->Codes(tmSearchProgress)) out.push_back(e.text);
    return out;
  }
};

// The caption is the station with at least two digits: station 7 must read "07". EXPECT is used
// throughout, so one wrong field does not hide the others.
void ExpectRecord(const TCfgRec& r, int group, int station, const char* type, TNodeType kind, bool underQ58) {
  EXPECT_EQ(r.Group, group);
  EXPECT_EQ(r.StnAddr, station);
  EXPECT_EQ(r.Caption.str(), QString::asprintf("%.2d", station));
  EXPECT_EQ(r.TypeId.str(), QString::fromLatin1(type));
  EXPECT_EQ(r.NodeType, kind);
  EXPECT_EQ(r.underQ58, underQ58) << group << "." << station;
}

TEST_F(SearchTest, FullWalkGoesGroupZeroThenSixtyOneToSixtyThreeThenOneToSixty) {
  auto pump = Module(12, 3, "PX1");
  pump.item = "Pump";
  pump.plcName = "PRG1";
  StartBus({Module(0, 7), pump}, kAnswered);
  Walk w;
  // Group 0 is built with Group, not Entered: it has no master check, since its own stations are
  // the places where masters sit.
  w.Group(0, 1, 63, {7});
  for (int g : {61, 62, 63}) w.Entered(g);
  for (int g = 1; g <= 60; ++g)
    w.Entered(g, g == 12 ? std::initializer_list<int>{3} : std::initializer_list<int>{});
  PaceWalk(w.v);
  TSearchOptions opt;
  opt.GetItem = true;
  // The walk takes group 0 first, then 61 to 63, then 1 to 60, so its last address is 60.63
  // although the range is given up to 63.63.
  const TSel first(0, 1), start(-1, 1), stop(63, 63);
  Run(first, &start, &stop, opt);
  EXPECT_TRUE(SameOps(Enquiries(), w.v));

  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 2u);
  ExpectRecord(recs[0], 0, 7, "VRN", tNode, false);
  ExpectRecord(recs[1], 12, 3, "PX1", tNode, false);
  // Only GetItem is set, so the item text is read while the PLC name of the same module, "PRG1",
  // has to stay empty.
  EXPECT_EQ(recs[1].Item.str(), "Pump");
  EXPECT_TRUE(recs[1].PLCName.isEmpty()) << "not asked for";
  EXPECT_EQ(Count(), 2);

  const auto texts = Progress();
  // One report per station, 64 * 63 = 4032. The master checks and the second enquiry of a found
  // module add none, though they are in the enquiry list.
  ASSERT_EQ(texts.size(), 64u * 63u);
  EXPECT_EQ(texts.front(), "Searching:   Station:01 (Found: 0)");
  // Index 7 is the eighth report, station 8, the first one after 0.7 was found. Group 0 is not
  // named in the text.
  EXPECT_EQ(texts[7], "Searching:   Station:08 (Found: 1)");
  EXPECT_EQ(texts.back(), "Searching: Group:60  Station:63 (Found: 2)");
  EXPECT_EQ(rx->events.front().code, tmSearchCreated);
  EXPECT_EQ(rx->events.back().code, tmSearchEnded);
}

TEST_F(SearchTest, MasterInGroupZeroIsFollowedIntoItsGroupWhichIsThenSkipped) {
  StartBus({Module(0, 5, "Q58", true), Module(5, 2), Module(3, 4)}, kAnswered);
  Walk w;
  w.Group(0, 1, 5, {5});
  // The descent comes straight after the master's two enquiries. Its own master check asks 0.5
  // once more, but the master is not reported a second time.
  w.Entered(5, {2});  // the descent
  w.Group(0, 6, 63);  // back after the master
  // Groups 61 to 63 come between 0 and 1 in the walk, so a range from 0 to 10 passes through them.
  // Group 5 is left out because the descent has covered it.
  for (int g : {61, 62, 63, 1, 2, 3, 4, 6, 7, 8, 9, 10})
    w.Entered(g, g == 3 ? std::initializer_list<int>{4} : std::initializer_list<int>{});
  PaceWalk(w.v);
  const TSel first(0, 1), start(0, 1), stop(10, 63);
  Run(first, &start, &stop);
  EXPECT_TRUE(SameOps(Enquiries(), w.v));

  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 3u);
  ExpectRecord(recs[0], 0, 5, "Q58", tQ58Node, false);
  // Records come in walk order: 5.2 is found during the descent and so stands before 3.4. Only the
  // module in the master's group is marked underQ58.
  ExpectRecord(recs[1], 5, 2, "VRN", tNode, true);
  ExpectRecord(recs[2], 3, 4, "VRN", tNode, false);
  EXPECT_EQ(Count(), 3);

  const auto texts = Progress();
  auto has = [&](const char* t) { return std::find(texts.begin(), texts.end(), QString(t)) != texts.end(); };
  // The first probe of a group still shows the state of the group before.
  EXPECT_TRUE(has("Searching: Group:05  Station:01 (Found: 1)"));
  EXPECT_TRUE(has("Searching Q58: Group:05  Station:03 (Found: 2)"));
  // Back in group 0 the text has its plain form again, and the count includes the module found
  // below the master.
  EXPECT_TRUE(has("Searching:   Station:07 (Found: 2)"));
}

TEST_F(SearchTest, MasterAtTheLastStationEndsGroupZero) {
  StartBus({Module(0, 63, "Q58", true), Module(63, 10)}, kAnswered);
  Walk w;
  // The master sits at the last station, so after the descent nothing of group 0 is left to resume
  // and the walk goes on with group 61.
  w.Group(0, 1, 63, {63});
  w.Entered(63, {10});
  w.Entered(61).Entered(62).Entered(1);  // 63 is not walked again
  PaceWalk(w.v);
  const TSel first(0, 1), start(0, 1), stop(1, 63);
  Run(first, &start, &stop);
  EXPECT_TRUE(SameOps(Enquiries(), w.v));
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 2u);
  ExpectRecord(recs[0], 0, 63, "Q58", tQ58Node, false);
  ExpectRecord(recs[1], 63, 10, "VRN", tNode, true);
}

TEST_F(SearchTest, RangeWhoseStopGroupIsMasteredEndsInsideTheDescent) {
  StartBus({Module(0, 5, "Q58", true), Module(5, 2), Module(0, 9)}, kAnswered);
  // The rest of group 0 (and 0.9 with it) is never asked.
  const auto walk = Walk().Group(0, 1, 5, {5}).Entered(5, {2}).v;
  PaceWalk(walk);
  const TSel first(0, 1), start(0, 1), stop(5, 63);
  // The descent into group 5 also covers the stop group, so the search ends there: 6 enquiries in
  // group 0 and 65 for group 5, 71 in all.
  Run(first, &start, &stop);
  EXPECT_TRUE(SameOps(Enquiries(), walk));
  EXPECT_EQ(Count(), 2);
}

TEST_F(SearchTest, DownwardRangeWalksTheStationsBackwards) {
  // Module 7.7 is outside the range and is never asked. It keeps 3.2 from being alone on the bus,
  // which would be reported without a walk.
  StartBus({Module(3, 2), Module(7, 7)}, kAnswered);
  TSearchOptions opt;
  opt.Up = false;
  // Start and stop stay in rising order for a downward search; `first` says where it begins, here
  // at the upper end.
  const TSel first(3, 5), start(3, 1), stop(3, 5);
  Run(first, &start, &stop, opt);
  // The group in which a search begins has its master check before the first station; groups
  // entered later have it after their first station.
  EXPECT_TRUE(SameOps(Enquiries(), Walk().At(0, 3).At(3, 5).At(3, 4).At(3, 3).At(3, 2).At(3, 2).At(3, 1).v));
  ASSERT_EQ(rx->Records().size(), 1u);
  EXPECT_EQ(rx->Records()[0].StnAddr, 2);
}

TEST_F(SearchTest, RangeWithoutGroupZeroReportsTheMasterOfItsGroups) {
  StartBus({Module(0, 5, "Q58", true), Module(5, 7), Module(7, 1), Module(0, 9)}, kAnswered);
  Walk w;
  w.At(0, 4);  // master check of the first group
  w.Group(4, 1, 63);
  // 5.1, its master check, then the master itself: type, and the master test.
  w.At(5, 1).At(0, 5).At(0, 5).At(0, 5);
  // Starts at station 2, because 5.1 and the enquiries to the master are listed by hand above.
  w.Group(5, 2, 63, {7});
  w.Entered(6);
  PaceWalk(w.v);
  const TSel first(4, 1), start(4, 1), stop(6, 63);
  Run(first, &start, &stop);
  EXPECT_TRUE(SameOps(Enquiries(), w.v));
  // Ops() also holds the one-module test, which Enquiries() does not, so this looks at more than
  // the comparison above: nothing may go to 7.1 or 0.9.
  for (const Op& o : Ops()) {
    const bool inRange = (o.group >= 4 && o.group <= 6) ||
                         (o.group == 0 && o.station >= 4 && o.station <= 6) ||
                         o.station == 0;  // the one-module test at the start
    EXPECT_TRUE(inRange) << o;
  }
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 2u);
  ExpectRecord(recs[0], 0, 5, "Q58", tQ58Node, false);
  ExpectRecord(recs[1], 5, 7, "VRN", tNode, true);
  EXPECT_EQ(Count(), 2);
}

TEST_F(SearchTest, DoubleAddressIsReportedButNotCounted) {
  StartBus({Module(3, 9), Module(3, 20)}, kAnswered);
  // The ids follow the order of the modules given to StartBus, so ids[0] is 3.9 and two modules
  // now answer there.
  ASSERT_GT(sim().cloneModule(ids[0]), 0);
  // 3.9 is not in the found list: a garbled answer gives no type, so the second enquiry of the
  // group-master test does not follow.
  const auto walk = Walk().At(0, 3).Group(3, 1, 63, {20}).v;
  PaceWalk(walk);
  const TSel first(3, 1), start(3, 1), stop(3, 63);
  Run(first, &start, &stop);
  EXPECT_TRUE(SameOps(Enquiries(), walk));
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 2u);
  // The caption ends with a space, which the exact comparison needs.
  EXPECT_EQ(recs[0].Caption.str(), "Double addr at: 03.09 ");
  EXPECT_EQ(recs[0].NodeType, tErrorNode);
  EXPECT_TRUE(recs[0].TypeId.isEmpty());
  EXPECT_EQ(recs[0].Group, 3);
  EXPECT_EQ(recs[0].StnAddr, 9);
  ExpectRecord(recs[1], 3, 20, "VRN", tNode, false);
  EXPECT_EQ(Count(), 1);
}

TEST_F(SearchTest, ThroughTheGatewayAGarbledReplyIsADoubleAddress) {
  // A dozen exchanges: the long wait throughout costs a few seconds.
  StartNetBus({Module(3, 4, "PX1"), Module(3, 9)}, kAnswered);
  ASSERT_GT(sim().cloneModule(ids[1]), 0);
  const TSel first(3, 1), start(3, 1), stop(3, 12);
  Run(first, &start, &stop);
  EXPECT_TRUE(SameOps(Enquiries(), Walk().At(0, 3).Group(3, 1, 12, {4}).v));
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 2u);
  ExpectRecord(recs[0], 3, 4, "PX1", tNode, false);
  EXPECT_EQ(recs[1].NodeType, tErrorNode);
  EXPECT_EQ(recs[1].Caption.str(), "Double addr at: 03.09 ");
  EXPECT_EQ(Count(), 1);
}

// A moment without echo (a loose plug, a loaded adapter) while a module's
// address is asked: the address is asked again, not skipped as silent.
TEST_F(SearchTest, AMomentWithoutALineSkipsNoStation) {
  StartBus({Module(3, 4, "PX1"), Module(3, 9)}, kAnswered);
  // Also serves as the flag that the fault was already set: once the thread is joinable, the
  // handler returns early. It must be joined before it is destroyed, or the program terminates.
  std::thread back;
  rx->onEvent = [&](const Event& e) {
    if (back.joinable() || e.code != tmSearchProgress || !e.text.contains("Group:03  Station:03")) return;
    // The report holds the search: the next enquiry, 3.4, meets no bus.
    sim().setBusFault(vornsim::BusFault::NoBus);
    // The line comes back from another thread, since the search goes on only after this handler
    // returns; waiting here would end the fault before 3.4 is asked.
    back = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      sim().setBusFault(vornsim::BusFault::None);
    });
  };
  const TSel first(3, 1), start(3, 1), stop(3, 12);
  Run(first, &start, &stop);
  ASSERT_TRUE(back.joinable()) << "the walk never reported 3.3";
  back.join();
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 2u);
  ExpectRecord(recs[0], 3, 4, "PX1", tNode, false);
  ExpectRecord(recs[1], 3, 9, "VRN", tNode, false);
  EXPECT_EQ(Count(), 2);
  // So short an outage is bridged by asking again and must not be reported as a failed search.
  EXPECT_TRUE(rx->Codes(tmSearchFailed).empty());
}

TEST_F(SearchTest, SingleModuleOnTheBusIsReportedWhateverTheRange) {
  StartBus({Module(7, 12, "PX1")}, kAnswered);
  const TSel first(0, 1), start(0, 1), stop(0, 63);
  Run(first, &start, &stop);

  // The range lies in group 0, yet the only enquiries go to 7.12: one for its type and one for the
  // group-master test.
  EXPECT_TRUE(SameOps(Enquiries(), Walk().At(7, 12).At(7, 12).v));
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 1u);
  ExpectRecord(recs[0], 7, 12, "PX1", tNode, false);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Progress(), std::vector<QString>{"Searching: Group:07  Station:12 (Found: 1)"});
}

TEST_F(SearchTest, TextsComeFromTheirOwnParametersWithTheOptionsGivenAtTheStart) {
  auto m = Module(7, 12, "PX1");
  m.plcName = "PRG";
  m.item = "Item";
  m.text = "Free";
  StartBus({m}, kAnswered);
  TSearchOptions opt;
  opt.GetPlcName = opt.GetItem = opt.GetText = true;
  const TSel first(0, 1), start(0, 1), stop(0, 63);
  // Start is called directly because Run works on its own copy of the options, so a change made by
  // the caller would not show.
  TSearchThreadCtrl sc;
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
  opt = TSearchOptions();  // the caller's record may change once started
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(20);
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].PLCName.str(), "PRG");
  EXPECT_EQ(recs[0].Item.str(), "Item");
  EXPECT_EQ(recs[0].Text.str(), "Free");
}

TEST_F(SearchTest, SingleModuleOutsideTheTypeFilterIsNotReported) {
  StartBus({Module(7, 12, "VRN")}, kAnswered);
  // The module's address lies inside the range, so only the type filter can keep it out of the
  // records.
  TSel first(7, 10), start(7, 10), stop(7, 14);
  for (TSel* s : {&first, &start, &stop}) s->Set_Type("PX1");
  Run(first, &start, &stop);
  EXPECT_TRUE(rx->Records().empty());
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Progress().size(), 5u) << "the range is walked instead";
}

TEST_F(SearchTest, FindNextUpWrapsAroundToTheOnlyModule) {
  StartBus({Module(2, 4)}, kAnswered);
  Walk w;
  // A find-next search begins after the given address: 3.10 itself is not asked. From group 60 it
  // goes on to group 0, then 61 to 63, then 1, and it ends at the first module found.
  w.At(0, 3).Group(3, 11, 63);
  for (int g = 4; g <= 60; ++g) w.Entered(g);
  w.Group(0, 1, 63);
  for (int g : {61, 62, 63, 1}) w.Entered(g);
  w.At(2, 1).At(0, 2).Group(2, 2, 4, {4});
  PaceWalk(w.v);
  Run(TSel(3, 10), nullptr, nullptr);
  EXPECT_TRUE(SameOps(Enquiries(), w.v));
  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 1u);
  ExpectRecord(recs[0], 2, 4, "VRN", tNode, false);
  EXPECT_EQ(Count(), 1);
}

TEST_F(SearchTest, FindNextDownFromTheFirstAddressGoesToTheLast) {
  StartBus({Module(60, 62), Module(0, 2)}, kAnswered);
  TSearchOptions opt;
  opt.Up = false;
  Run(TSel(0, 1), nullptr, nullptr, opt);
  // In walk order the address before 0.1 is 60.63, not 63.63. The search ends at 60.62, so 0.2 is
  // never reached.
  EXPECT_TRUE(SameOps(Enquiries(), Walk().At(0, 60).At(60, 63).At(60, 62).At(60, 62).v));
  ASSERT_EQ(rx->Records().size(), 1u);
  EXPECT_EQ(rx->Records()[0].StnAddr, 62);
}

TEST_F(SearchTest, StopInsideADescentEndsTheSearchAndTheNextStartsClean) {
  StartBus({Module(0, 5, "Q58", true), Module(5, 40)}, kAnswered);
  bool deep = false;
  // The handler only sets a flag; the test itself calls Stop from its loop. Module 5.40 is thirty
  // stations further on, which leaves the stop time to act before it is found.
  rx->onEvent = [&](const Event& e) {
    if (e.code == tmSearchProgress && e.text.contains("Group:05  Station:10")) deep = true;
  };
  PaceWalk(Walk().Group(0, 1, 5, {5}).Entered(5, {40}).v);  // as far as the stop lets it go
  TSearchThreadCtrl sc;
  TSearchOptions opt;
  const TSel first(0, 1), start(-1, 1), stop(63, 63);
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
  QElapsedTimer t;
  t.start();
  while (!deep && t.elapsed() < 30000) Pump(1);
  ASSERT_TRUE(deep);
  EXPECT_TRUE(sc.Stop());
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(20);

  const auto recs = rx->Records();
  ASSERT_EQ(recs.size(), 1u) << "nothing reported after the stop";
  EXPECT_EQ(recs[0].NodeType, tQ58Node);
  EXPECT_EQ(Count(), 1);
  const auto asked = Enquiries();
  ASSERT_FALSE(asked.empty());
  // The last enquiry is still in group 5: a stopped descent must not return to group 0 and go on
  // with 0.6.
  EXPECT_EQ(asked.back().group, 5);
  EXPECT_LT(asked.back().station, 40);

  // A new search of the same controller walks its own range only.
  sim().clearTrace();
  // A new recorder drops the first search's events and handler. It has to be in place before
  // PaceWalk, which is given *rx.
  rx = std::make_unique<Recorder>();
  const auto rest = Walk().Group(0, 6, 63).v;
  PaceWalk(rest);
  ASSERT_TRUE(sc.CanStart());
  // The range begins just after the master at 0.5, so enquiries in group 5 could only come from
  // the descent that was stopped.
  const TSel first2(0, 6), start2(0, 6), stop2(0, 63);
  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first2, &start2, &stop2));
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(20);
  EXPECT_TRUE(SameOps(Enquiries(), rest));
  EXPECT_EQ(Count(), 0);
}

TEST_F(SearchTest, StartIsRefusedWithoutWhatItNeeds) {
  StartBus({});
  TSearchThreadCtrl sc;
  TSearchOptions opt;
  const TSel first(0, 1), stop(0, 63);
  EXPECT_FALSE(sc.Start(nullptr, rx.get(), &opt, &first, &first, &stop));
  EXPECT_FALSE(sc.Start(ctrl.get(), rx.get(), &opt, nullptr, &first, &stop));
  EXPECT_FALSE(sc.Start(ctrl.get(), nullptr, &opt, &first, &first, &stop));
  auto gone = std::make_unique<Recorder>();
  gone->DetachReceiver();
  EXPECT_FALSE(sc.Start(ctrl.get(), gone.get(), &opt, &first, &first, &stop));
  // Checked before the accepted start below, which does put exchanges on the line: a refused start
  // must send nothing.
  EXPECT_TRUE(sim().trace().empty());

  ASSERT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &first, &stop));
  EXPECT_FALSE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &first, &stop)) << "one search at a time";
  ASSERT_TRUE(rx->WaitFor(tmSearchEnded));
  Pump(20);
  // The refused second start must not announce a search either, so a single created event is
  // expected.
  EXPECT_EQ(rx->Codes(tmSearchCreated).size(), 1u);
}

}  // namespace
