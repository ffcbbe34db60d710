// SPDX-License-Identifier: GPL-3.0-or-later
// The quick search finds what the normal walk finds, on the same bus, with
// far fewer exchanges: the sample installation, masters with modules that
// hear only their own group, double addresses, slow modules, narrowed
// ranges, and through the gateway.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <set>
#include <tuple>

#include "e2e/search/BusJobFixture.h"
#include "e2e/search/WalkPace.h"
#include "threads/SearchThreads.h"

using namespace busjob;

namespace {

// What a record says, comparable.
using Found = std::tuple<int, int, std::string, std::string, int, bool, std::string, std::string>;

Found Of(const TCfgRec& r) {
  return {r.Group,         r.StnAddr,  r.Caption.str().toStdString(), r.TypeId.str().toStdString(),
          int(r.NodeType), r.underQ58, r.Item.str().toStdString(),    r.Text.str().toStdString()};
}

std::string Show(const std::vector<Found>& v) {
  std::string s;
  for (const auto& f : v)
    s += std::to_string(std::get<0>(f)) + "." + std::to_string(std::get<1>(f)) + " " + std::get<2>(f) + " " +
         std::get<3>(f) + " kind " + std::to_string(std::get<4>(f)) + (std::get<5>(f) ? " underQ58" : "") +
         "\n";
  return s;
}

struct Result {
  std::vector<Found> found;
  qintptr count = -1;
  // The different frames of the trace: what the search asked, however
  // often. A try repeated and a group walked again after a late answer (the
  // quick search's fallback when its learned wait was too short) are not
  // what the plan of the search costs.
  size_t exchanges = 0;
};

class QuickSearch : public BusJobTest {
 protected:
  // Two tries by default: the walk of a quick search waits only as long as
  // it learned from the answers so far, which a busy machine may outlast.
  void StartScenario(const std::string& text, int timeoutMs, int baud, int repeats = 2) {
    SimHarnessOptions opts;
    opts.tcp = false;
    harness = std::make_unique<SimHarness>(text, opts);
    ASSERT_TRUE(harness->ok()) << harness->error();
    const QString ini = QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini");
    settings = std::make_unique<TSettings>(ini);
    settings->LoadDefault();
    settings->SetComMode(Serial);
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    settings->SerialData()->SetBaudrate(baud);
    settings->SerialData()->SetTimeOut(timeoutMs);
    settings->SerialData()->SetRepeats(repeats);
    ctrl = std::make_unique<TVornCtrl>(settings.get());
    ASSERT_TRUE(ctrl->Setup());
  }

  // Paces a search of groups g1..g2 and stations s1..s2 (see Search): the
  // long wait for the exchanges that follow a report where one of them may
  // be answered. Next come the rest of the reported group, or, at its end,
  // the next group's master check and its first stations (a quick search:
  // the whole group), or after a descent the master's neighbours in group
  // 0. Generous rather than exact: a long wait where nobody answers only
  // costs time.
  void Pace(bool quick, int g1, int g2, int s1, int s2) {
    const auto at = ModuleAddresses(sim());
    auto has = [at](int g, int from, int to) {
      return std::any_of(at.begin(), at.end(),
                         [&](const auto& a) { return a.first == g && a.second >= from && a.second <= to; });
    };
    const QList<quint8>& order = WalkGroupOrder();
    const qsizetype first = g1 < 0 ? 0 : order.indexOf(quint8(g1));
    const qsizetype last = g1 < 0 ? order.size() - 1 : order.indexOf(quint8(g2));
    PaceByReports(*ctrl, *rx, [=](const Op& p) {
      const int g = p.group, s = p.station == 0 ? s1 : p.station;
      if (has(g, s, s + 3) || (s == s1 && has(0, g, g))) return true;
      if (p.station != 0 && s + 3 <= s2) return false;
      if (g > 0 && has(0, g, g) && has(0, g + 1, g + 3)) return true;
      // The next group, and the one after it when a master may skip it.
      const qsizetype pos = order.indexOf(quint8(g));
      for (qsizetype i = pos + 1; pos >= first && i <= last && i <= pos + 2; ++i) {
        const int next = order.at(i);
        if (has(0, next, next) || has(next, quick ? 1 : s1, quick ? 63 : s1 + 3)) return true;
      }
      return false;
    });
  }

  // One search of groups g1..g2 (walk order; -1: all) and stations s1..s2.
  Result Search(bool quick, int g1, int g2, int s1 = 1, int s2 = 63, bool texts = true, bool pace = false) {
    sim().clearTrace();
    rx = std::make_unique<Recorder>();
    if (pace) {
      Pace(quick, g1, g2, s1, s2);
      // Paced, the normal walk waits long wherever an answer may come: one
      // try is enough, and halves its thousands of silent exchanges.
      ctrl->SetNrOfRepeats(quick ? settings->SerialData()->Repeats() : 1);
    }
    TSearchOptions opt;
    opt.GetItem = opt.GetText = texts;
    opt.Quick = quick;
    const TSel start(g1, s1 == 1 && s2 == 63 ? 0 : s1), stop(g1 < 0 ? 63 : g2, s2);
    TSel first(start);
    if (first.Group() < 0) first.SetGroup(0);
    if (first.StnAddr() == 0) first.SetStnAddr(1);
    TSearchThreadCtrl sc;
    Result r;
    EXPECT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
    EXPECT_TRUE(rx->WaitFor(tmSearchEnded, 240000));
    Pump(20);
    for (const auto& rec : rx->Records()) r.found.push_back(Of(rec));
    r.count = rx->Codes(tmSearchEnded).back().lParam;
    std::set<std::vector<uint8_t>> asked;
    for (const auto& t : sim().trace()) asked.insert(t.in);
    r.exchanges = asked.size();
    return r;
  }

  void ExpectSame(const Result& quick, const Result& normal, bool sameOrder = true) {
    auto q = quick.found, n = normal.found;
    if (!sameOrder) {
      std::sort(q.begin(), q.end());
      std::sort(n.begin(), n.end());
    }
    EXPECT_EQ(q, n) << "quick:\n" << Show(q) << "normal:\n" << Show(n);
    EXPECT_EQ(quick.count, normal.count);
    EXPECT_LT(quick.exchanges, normal.exchanges);
  }
};

std::string ReadSample() {
  QFile f(QStringLiteral(VORN_SOURCE_DIR "/sim/scenarios/sample.vsim"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

TEST_F(QuickSearch, TheSampleInstallationOverTheWholeAddressSpace) {
  const std::string sample = ReadSample();
  ASSERT_FALSE(sample.empty());
  ASSERT_NO_FATAL_FAILURE(StartScenario(sample, kAnswered, 4800));
  // Without the texts: over four thousand exchanges, nearly all silent.
  const Result normal = Search(false, -1, 63, 1, 63, false, true);
  const Result quick = Search(true, -1, 63, 1, 63, false, true);
  // Seven modules and the double address at 12.3; the 9600 baud module
  // does not understand 4800.
  ASSERT_EQ(normal.count, 7) << Show(normal.found);
  ASSERT_EQ(normal.found.size(), 8u);
  ExpectSame(quick, normal);
  // Groups 0, 5, 12 and 61 are walked; the other sixty are asked once (the
  // texts of the modules found are read by both).
  EXPECT_LT(quick.exchanges, normal.exchanges / 8) << quick.exchanges << " against " << normal.exchanges;
}

TEST_F(QuickSearch, TrickyInstallations) {
  const struct {
    const char* name;
    const char* scenario;
    int g1, g2, s1, s2;
  } cases[] = {
      {"masters with modules that hear only their own group",
       R"([module m5]
station = 5
type = Q58
master = yes
[module m63]
station = 63
type = Q58
master = yes
[module a]
group = 5
station = 1
behind_master = yes
[module b]
group = 5
station = 63
type = PX2
behind_master = yes
[module c]
group = 63
station = 2
behind_master = yes
[module d]
group = 3
station = 3
)",
       -1, 63, 1, 63},
      {"double addresses, alone and beside a module",
       R"([module a1]
group = 2
station = 7
type = PX1
[module a2]
group = 2
station = 7
type = LX2
[module b1]
group = 4
station = 1
type = PX1
[module b2]
group = 4
station = 9
type = TS4
[module b3]
group = 4
station = 9
type = TS5
[module n]
station = 62
type = IO8
)",
       0, 6, 1, 63},
      {"a range without group 0 shows the masters of its groups",
       R"([module m5]
station = 5
type = Q58
master = yes
[module a]
group = 5
station = 4
behind_master = yes
[module e]
group = 6
station = 4
)",
       4, 6, 1, 63},
      {"fewer stations than all", R"([module a]
group = 3
station = 12
[module b]
group = 3
station = 30
[module c]
station = 11
)",
       0, 4, 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    ASSERT_NO_FATAL_FAILURE(StartScenario(c.scenario, kAnswered, 19200));
    const Result normal = Search(false, c.g1, c.g2, c.s1, c.s2, true, true);
    const Result quick = Search(true, c.g1, c.g2, c.s1, c.s2, true, true);
    ASSERT_GT(normal.found.size(), 0u);
    ExpectSame(quick, normal);
  }
}

TEST_F(QuickSearch, SlowModulesAreStillFound) {
  // The time-out of the walk is learned from fast answers; a slow module
  // alone in its group shows in its group's answer, and one beside a fast
  // module of another type makes the group's answer garble, so the group is
  // walked again at the configured time-out. Group 4 is empty.
  ASSERT_NO_FATAL_FAILURE(StartScenario(R"([module fast]
group = 1
station = 2
type = PX1
[module slow]
group = 2
station = 40
type = PX2
delay_ms = 25
[module fast3]
group = 3
station = 5
type = PX1
[module slow3]
group = 3
station = 50
type = TS4
delay_ms = 25
)",
                                        80, 19200, 0));
  const Result normal = Search(false, 1, 4);
  const Result quick = Search(true, 1, 4);
  ASSERT_EQ(normal.count, 4) << Show(normal.found);
  ExpectSame(quick, normal, false);
}

TEST_F(QuickSearch, ThroughTheGateway) {
  ASSERT_NO_FATAL_FAILURE(
      StartNetBus({Module(11, 4, "PX1"), Module(11, 4, "LX2"), Module(12, 60, "TS4")}, 100));
  const Result normal = Search(false, 10, 12);
  const Result quick = Search(true, 10, 12);
  ASSERT_EQ(normal.found.size(), 2u) << Show(normal.found);  // the double address and 12.60
  ExpectSame(quick, normal);
}

TEST_F(QuickSearch, TheConfiguredTimeOutIsBackAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartScenario(
      "[module a]\ngroup = 1\nstation = 1\n[module b]\ngroup = 1\nstation = 2\n", 40, 19200, 0));
  Search(true, 1, 2);
  // A silent exchange takes the configured 40 ms again, not the learned one.
  const TSel nobody(9, 9);
  quint16 v = 0;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(ctrl->RamRead(&nobody, 0, v), tSILENT);
  EXPECT_GE(t.elapsed(), 35);
}

TEST(QuickSearchText, SaysWhatItAssumes) {
  const QString text = QuickSearchAssumptions();
  EXPECT_TRUE(text.contains(QStringLiteral("all stations")));
  EXPECT_TRUE(text.contains(QStringLiteral("time-out")));
}

}  // namespace
