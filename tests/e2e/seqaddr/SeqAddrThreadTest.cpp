// SPDX-License-Identifier: GPL-3.0-or-later
// Sequential addressing against the simulator through the real driver, over
// the pseudo-terminal and the gateway: buttons are pressed from the
// simulator's control channel while the thread offers its addresses, and
// the reports, the wire and the modules' new addresses are checked.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/search/BusJobFixture.h"
#include "tools/seqaddr/model/SeqAddrThreads.h"
#include "tools/seqaddr/model/SeqVTrees.h"

using namespace busjob;

namespace {

// What the thread reported, in order.
class SeqRecorder : public TToolsReceiver {
 public:
  std::vector<tSeqDataRec> records;
  std::vector<QString> texts;  // of 70 and 71, in order
  int turns = 0;
  bool created = false, destroyed = false;
  // Called on every turn (tmSeqTurn) before the thread offers, while it waits.
  std::function<void(int turn)> onTurn;
  std::function<void(const tSeqDataRec&)> onRecord;

  void ToolsMessage(int code, qintptr lParam) override {
    if (IsTextCode(code)) texts.push_back(*reinterpret_cast<const QString*>(lParam));
    if (code == tmSeqCreated) created = true;
    if (code == tmSeqDestroyed) destroyed = true;
    if (code != tmSeqTurn) return;
    ++turns;
    if (onTurn) onTurn(turns);
  }
  void CopyData(int id, const void* data, int size) override {
    EXPECT_EQ(id, cdSeqAddr);
    tSeqDataRec r;
    ASSERT_TRUE(SeqDataRecFromCopyData(data, size, r));
    records.push_back(r);
    if (onRecord) onRecord(r);
  }
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

TSeqData Plan(QList<qint32> groups, QList<qint32> stations, int startGroup, int startStation) {
  TSeqData p;
  p.GroupList = std::move(groups);
  p.AddrList = std::move(stations);
  p.StartGroup = startGroup;
  p.StartStnAddr = startStation;
  return p;
}

QList<qint32> Range(int from, int to) {
  QList<qint32> l;
  for (int i = from; i <= to; ++i) l.append(i);
  return l;
}

// The plans of the window: limited and unlimited.
QList<qint32> LimitedGroups() {
  return {0, 61, 62, 63};
}
QList<qint32> AllGroups() {
  return QList<qint32>{0} + Range(1, 63);
}

vornsim::ModuleConfig Unit(const std::string& name, const std::string& type, int group = 0,
                           int station = 63) {
  vornsim::ModuleConfig m = Module(group, station, type);
  m.name = name;
  return m;
}

// A sequential address command as it went over the wire.
struct SeqFrame {
  int selGroup, selStation;  // selector: -1 all groups, 0 none
  int newGroup;              // -1: the command carries no group
  int newStation;
  bool operator==(const SeqFrame& o) const {
    return selGroup == o.selGroup && selStation == o.selStation && newGroup == o.newGroup &&
           newStation == o.newStation;
  }
};
std::ostream& operator<<(std::ostream& os, const SeqFrame& f) {
  return os << "[" << f.selGroup << "." << f.selStation << " Q " << f.newGroup << "." << f.newStation << "]";
}

class SeqAddrTest : public BusJobTest, public ::testing::WithParamInterface<Via> {
 protected:
  // A time-out that a busy machine cannot beat: an answer that comes late
  // would change the plan (an address taken twice, a module without info).
  // Only silent offers pay it.
  void Start(const std::vector<vornsim::ModuleConfig>& modules, int ptyMs = 250, int netMs = 300) {
    if (GetParam() == Via::Pty)
      StartBus(modules, ptyMs);
    else
      StartNetBus(modules, netMs);
  }
  void Press(const std::string& name) { ASSERT_EQ(sim().command("press " + name), "OK") << name; }

  // Starts the plan and waits for the thread to end by itself.
  void RunToEnd(const TSeqData& plan) {
    ASSERT_TRUE(seq.Start(ctrl.get(), &rec, &plan));
    ASSERT_TRUE(WaitUntil([&] { return rec.destroyed; }, 120000)) << "the plan did not end";
    EXPECT_EQ(seq.Status(), tWaiting);
  }
  // Starts the plan and stops it once done() holds.
  void RunUntil(const TSeqData& plan, const std::function<bool()>& done) {
    ASSERT_TRUE(seq.Start(ctrl.get(), &rec, &plan));
    ASSERT_TRUE(WaitUntil(done)) << "not reached";
    EXPECT_TRUE(seq.Stop());
    ASSERT_TRUE(WaitUntil([&] { return rec.destroyed; }, 5000)) << "the thread did not end";
    EXPECT_EQ(seq.Status(), tWaiting);
  }

  std::vector<SeqFrame> SeqFrames() const {
    std::vector<SeqFrame> out;
    for (const auto& e : harness->sim().trace()) {
      const WireFrame f = Decode(e.in);
      if (f.command.empty() || f.command[0] != 'Q') continue;
      if (f.command.size() == 3)
        out.push_back({f.group, f.station, uint8_t(f.command[1]) - 64, uint8_t(f.command[2])});
      else if (f.command.size() == 2)
        out.push_back({f.group, f.station, -1, uint8_t(f.command[1])});
    }
    return out;
  }

  std::vector<std::pair<int, int>> Taken() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : rec.records) out.emplace_back(r.Group, r.StnAddr);
    return out;
  }

  SeqRecorder rec;
  TSeqAddrThreadCtrl seq;
};

TEST_P(SeqAddrTest, LimitedPlanFromSixtyOneTakesEveryAddressToSixtyThreeFiftyNineAndEnds) {
  // 177 turns, each with one offer that nobody answers: a shorter time-out
  // keeps the run short, still well above a loaded machine's answer.
  Start({Unit("unit", "PX1")}, 100, 200);
  // The button is pressed again on every turn: the one unit takes each
  // address in turn, so the whole plan runs without a gap.
  rec.onTurn = [&](int) { Press("unit"); };
  RunToEnd(Plan(LimitedGroups(), Range(1, 59), 61, 1));

  std::vector<std::pair<int, int>> expected;
  for (int g : {61, 62, 63})
    for (int s = 1; s <= 59; ++s) expected.emplace_back(g, s);
  EXPECT_EQ(Taken(), expected);
  for (const auto& r : rec.records) {
    EXPECT_EQ(r._Type.str(), "PX1");
    EXPECT_EQ(r.EnqStatus, tOK);
  }
  ASSERT_FALSE(rec.texts.empty());
  EXPECT_EQ(rec.texts.front(), "Addressing Group: 61 Station: 1");
  EXPECT_EQ(rec.texts.at(59), "Addressing Group: 62 Station: 1");
  // Group 00 is not reached: the plan does not wrap.
  for (const SeqFrame& f : SeqFrames()) EXPECT_NE(f.newGroup, 0) << f;
  const auto at = sim().modulesAt(63, 59);
  EXPECT_EQ(at.size(), 1u);
  EXPECT_EQ(rec.turns, 177);
}

TEST_P(SeqAddrTest, UnlimitedPlanFromFiveSixtyGoesOnToSixOne) {
  Start({Unit("unit", "VL2")});
  rec.onTurn = [&](int) { Press("unit"); };
  RunUntil(Plan(AllGroups(), Range(1, 63), 5, 60), [&] { return rec.records.size() >= 5; });
  const std::vector<std::pair<int, int>> expected{{5, 60}, {5, 61}, {5, 62}, {5, 63}, {6, 1}};
  EXPECT_EQ(Taken(), expected);
  const auto frames = SeqFrames();
  ASSERT_GE(frames.size(), 5u);
  // Offered through all groups, with the new group in the command.
  EXPECT_EQ(frames[4], (SeqFrame{-1, 0, 6, 1}));
  EXPECT_EQ(sim().modulesAt(6, 1).size(), 1u);
}

TEST_P(SeqAddrTest, ModuleTakingZeroThreeIsListedAsZeroZeroZeroThree) {
  Start({Unit("unit", "DM1", 7, 20)});
  rec.onTurn = [&](int turn) {
    if (turn == 3) Press("unit");
  };
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 0, 3), [&] { return !rec.records.empty(); });
  ASSERT_EQ(rec.records.size(), 1u);
  TSeqListModel list;
  list.Add(rec.records[0]);
  auto cell = [&](int c) { return list.data(list.index(0, c)).toString(); };
  EXPECT_EQ(cell(TSeqListModel::colGroup), "00");
  EXPECT_EQ(cell(TSeqListModel::colStation), "03");
  EXPECT_EQ(cell(TSeqListModel::colModule), "DM1");
  const QDateTime at = list.Rows()[0].DateTime;
  EXPECT_LE(qAbs(at.secsTo(QDateTime::currentDateTime())), 60);
  EXPECT_EQ(cell(TSeqListModel::colTimestamp), QLocale::system().toString(at, QLocale::ShortFormat));
  // The module left its old group: no group, station 3.
  EXPECT_EQ(sim().modulesAt(0, 3).size(), 1u);
  EXPECT_TRUE(sim().modulesAt(7, 20).empty());
  // Untaken turns try all groups, then group 0 itself.
  const auto frames = SeqFrames();
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[0], (SeqFrame{-1, 0, 0, 3}));
  EXPECT_EQ(frames[1], (SeqFrame{0, 0, -1, 3}));
  EXPECT_EQ(frames[4], (SeqFrame{-1, 0, 0, 3}));
  EXPECT_EQ(rec.texts.front(), "Addressing Station: 3");
}

TEST_P(SeqAddrTest, MasterAtZeroSixtyTwoGivesItsGroup) {
  auto master = Unit("master62", "Q58", 0, 62);
  master.groupMaster = true;
  auto sub = Unit("sub62", "TS4", 62, 63);
  sub.behindMaster = true;
  Start({master, sub});
  rec.onTurn = [&](int turn) {
    if (turn == 2) Press("sub62");
  };
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 0, 5), [&] { return !rec.records.empty(); });
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].Group, 62);
  EXPECT_EQ(rec.records[0].StnAddr, 5);
  EXPECT_EQ(rec.records[0]._Type.str(), "TS4");
  EXPECT_EQ(sim().modulesAt(62, 5).size(), 1u);
  // Each turn: all groups, group 0, then the master's group (station 0).
  const auto frames = SeqFrames();
  ASSERT_GE(frames.size(), 6u);
  const std::vector<SeqFrame> turn{{-1, 0, 0, 5}, {0, 0, -1, 5}, {62, 0, -1, 5}};
  EXPECT_EQ(std::vector<SeqFrame>(frames.begin(), frames.begin() + 3), turn);
  EXPECT_EQ(std::vector<SeqFrame>(frames.begin() + 3, frames.begin() + 6), turn);
  // Next the plan moves to 0.6.
  EXPECT_EQ(rec.texts.at(1), "Addressing Station: 6");
}

TEST_P(SeqAddrTest, MasteredGroupIsOfferedThroughItsOwnGroup) {
  auto master = Unit("master61", "Q58", 0, 61);
  master.groupMaster = true;
  auto sub = Unit("sub61", "TS4", 61, 63);
  sub.behindMaster = true;
  Start({master, sub});
  rec.onTurn = [&](int) { Press("sub61"); };
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 61, 1), [&] { return rec.records.size() >= 2; });
  const std::vector<std::pair<int, int>> expected{{61, 1}, {61, 2}};
  EXPECT_EQ(Taken(), expected);
  const auto frames = SeqFrames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], (SeqFrame{61, 1, -1, 1}));
  EXPECT_EQ(frames[1], (SeqFrame{61, 1, -1, 2}));
}

TEST_P(SeqAddrTest, SkipMovesOnWithoutReportingTheSkippedAddress) {
  Start({Unit("unit", "PX2")});
  rec.onTurn = [&](int turn) {
    if (turn == 2) seq.Skip();
    if (turn == 3) Press("unit");
  };
  RunUntil(Plan(AllGroups(), Range(1, 63), 3, 7), [&] { return !rec.records.empty(); });
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].Group, 3);
  EXPECT_EQ(rec.records[0].StnAddr, 8);
  ASSERT_GE(rec.texts.size(), 2u);
  EXPECT_EQ(rec.texts[0], "Addressing Group: 3 Station: 7");
  EXPECT_EQ(rec.texts[1], "Addressing Group: 3 Station: 8");
  // 3.7 was offered once (the first turn) and not again after the skip.
  int offered7 = 0;
  for (const SeqFrame& f : SeqFrames()) offered7 += f.newStation == 7 ? 1 : 0;
  EXPECT_EQ(offered7, 1);
  EXPECT_TRUE(sim().modulesAt(3, 7).empty());
}

TEST_P(SeqAddrTest, TwoButtonsAtOnceBothTakeTheAddressAndTheEnquiryCollides) {
  Start({Unit("a", "PX1"), Unit("b", "VL2")});
  rec.onTurn = [&](int turn) {
    if (turn == 2) {
      Press("a");
      Press("b");
    }
  };
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 61, 4), [&] { return !rec.records.empty(); });
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].Group, 61);
  EXPECT_EQ(rec.records[0].StnAddr, 4);
  EXPECT_EQ(rec.records[0]._Type.str(), NoModuleInfoText);
  EXPECT_EQ(rec.records[0].EnqStatus, tDBL_ADDR);
  EXPECT_EQ(sim().modulesAt(61, 4).size(), 2u);
  TSeqListModel list;
  list.Add(rec.records[0]);
  EXPECT_TRUE(list.data(list.index(0, 0), TSeqListModel::DoubleAddrRole).toBool());
  EXPECT_EQ(list.DoubleCount(), 1);
}

// The answer to the offer is spoiled on the line: the module has taken the
// address all the same. It is listed (its enquiry spoiled too, so marked for
// a look) and the next module gets the next address, not the same one.
TEST_P(SeqAddrTest, AGarbledAnswerToTheOfferStillTakesTheAddress) {
  Start({Unit("a", "PX1"), Unit("b", "VL2")});
  int noisyFrom = -1;
  rec.onTurn = [&](int turn) {
    if (turn == 2) {
      ASSERT_EQ(sim().command("noise 1 7").rfind("OK", 0), 0u);
      Press("a");
      noisyFrom = turn;
    }
    if (noisyFrom > 0 && !sim().modulesAt(61, 4).empty() && sim().command("noise 0").rfind("OK", 0) == 0) {
      noisyFrom = -1;
      Press("b");
    }
  };
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 61, 4),
           [&] { return rec.records.size() >= 2 || sim().modulesAt(61, 4).size() >= 2; });
  EXPECT_EQ(sim().modulesAt(61, 4).size(), 1u) << "the address was given twice";
  EXPECT_EQ(Taken(), (std::vector<std::pair<int, int>>{{61, 4}, {61, 5}}));
  ASSERT_GE(rec.records.size(), 2u);
  EXPECT_EQ(rec.records[1]._Type.str(), "VL2");
  EXPECT_EQ(sim().modulesAt(61, 5).size(), 1u);
}

TEST_P(SeqAddrTest, StopEndsTheOfferingOfAnAddressNobodyTakes) {
  Start({Unit("unit", "PX1")});
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 62, 9), [&] { return rec.turns >= 5; });
  EXPECT_TRUE(rec.records.empty());
  // The same address every turn, until the stop.
  const auto frames = SeqFrames();
  ASSERT_GE(frames.size(), 5u);
  for (const SeqFrame& f : frames) EXPECT_EQ(f, (SeqFrame{-1, 0, 62, 9}));
  EXPECT_EQ(rec.texts.size(), 1u);
  // A new start is taken once the thread has gone.
  rec.destroyed = false;
  const TSeqData again = Plan(LimitedGroups(), Range(1, 59), 62, 9);
  EXPECT_TRUE(seq.Start(ctrl.get(), &rec, &again));
  EXPECT_FALSE(seq.Start(ctrl.get(), &rec, &again)) << "a second thread while one runs";
  EXPECT_TRUE(seq.Stop());
  ASSERT_TRUE(WaitUntil([&] { return rec.destroyed; }, 5000));
}

TEST_P(SeqAddrTest, ModuleThatIgnoresTheEnquiryIsReportedWithoutModuleInfo) {
  auto unit = Unit("unit", "PX1");
  unit.noEnquiry = true;
  Start({unit});
  rec.onTurn = [&](int turn) {
    if (turn == 2) Press("unit");
  };
  RunUntil(Plan(AllGroups(), Range(1, 63), 12, 40), [&] { return !rec.records.empty(); });
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].Group, 12);
  EXPECT_EQ(rec.records[0].StnAddr, 40);
  EXPECT_EQ(rec.records[0]._Type.str(), NoModuleInfoText);
  EXPECT_EQ(rec.records[0].EnqStatus, tSILENT);
  EXPECT_EQ(sim().modulesAt(12, 40).size(), 1u);
  TSeqListModel list;
  list.Add(rec.records[0]);
  EXPECT_FALSE(list.Rows()[0].bDouble) << "a silent enquiry is no double address";
  EXPECT_FALSE(TSeqListModel::ProblemText(list.Rows()[0]).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lines, SeqAddrTest, ::testing::Values(Via::Pty, Via::Tcp),
                         [](const auto& info) { return std::string(ViaName(info.param)); });

// Over the gateway the connection is dropped right after the address command
// was answered, so the module has its address but its type enquiry gets no
// answer.
class SeqAddrNetTest : public SeqAddrTest {};

TEST_P(SeqAddrNetTest, ModuleThatTakesTheAddressButDoesNotAnswerTheEnquiryIsStillReported) {
  Start({Unit("unit", "PX1")});
  rec.onTurn = [&](int turn) {
    if (turn == 2) {
      Press("unit");
      sim().setGatewayDropAfter(1);
    }
  };
  RunUntil(Plan(LimitedGroups(), Range(1, 59), 61, 1), [&] { return !rec.records.empty(); });
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].Group, 61);
  EXPECT_EQ(rec.records[0].StnAddr, 1);
  EXPECT_EQ(rec.records[0]._Type.str(), NoModuleInfoText);
  EXPECT_NE(rec.records[0].EnqStatus, tOK);
  EXPECT_EQ(sim().modulesAt(61, 1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Gateway, SeqAddrNetTest, ::testing::Values(Via::Tcp),
                         [](const auto& info) { return std::string(ViaName(info.param)); });

}  // namespace
