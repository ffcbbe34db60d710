// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's state rules over the scripted driver: each check is a script
// of exchange results, and each report is matched to the check it ended.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <memory>
#include <vector>

#include "bus/Vorn30Dyn.h"
#include "bus/VornMsgs.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"
#include "unit/threads/EventWait.h"

namespace {

struct TFake {
  void (*reset)();
  void (*push_reply)(const char*, int32_t, int32_t, int32_t, int32_t);
  void (*set_default_reply)(const char*, int32_t, int32_t, int32_t);
  int32_t (*sent_count)();
};

// The driver the controllers bound ($VORN_DRIVER is the scripted one).
const TFake& Fake() {
  static const TFake f = [] {
    void* h = VornDriver().handle;
    TFake t{};
    if (!h) return t;
    t.reset = reinterpret_cast<decltype(t.reset)>(dlsym(h, "vnfake_reset"));
    t.push_reply = reinterpret_cast<decltype(t.push_reply)>(dlsym(h, "vnfake_push_reply"));
    t.set_default_reply =
        reinterpret_cast<decltype(t.set_default_reply)>(dlsym(h, "vnfake_set_default_reply"));
    t.sent_count = reinterpret_cast<decltype(t.sent_count)>(dlsym(h, "vnfake_sent_count"));
    return t;
  }();
  return f;
}

void Push(TVornStatus st) {
  if (st == tOK) {
    const QByteArray body = QByteArray("0000") + char(0xBC);
    const QByteArray r = body + TBaseMsg::CalcCS(body);
    Fake().push_reply(r.constData(), int32_t(r.size()), 0, 0, -1);
  } else {
    Fake().push_reply("", 0, -1, int32_t(st), -1);
  }
}

using TCheck = std::vector<TVornStatus>;  // the results of one check's exchanges

// Shorthands: the bus test's two reads, then the stations 61 to 63.
const TCheck Ok = {tOK, tOK};
const TCheck Silent = {tSILENT, tSILENT, tSILENT, tSILENT, tSILENT};
const TCheck Shorted = {tSHORTED, tSHORTED};
const TCheck BusFail = {tBUSFAIL, tBUSFAIL};

struct TReportAt {
  int check;
  int state;
  bool operator==(const TReportAt& o) const { return check == o.check && state == o.state; }
};

void PrintTo(const TReportAt& r, std::ostream* os) {
  *os << "{check " << r.check << ", state " << r.state << "}";
}

struct TStateCase {
  const char* name;
  std::vector<TCheck> checks;
  std::vector<TReportAt> reports;
};

void PrintTo(const TStateCase& c, std::ostream* os) {
  *os << c.name;
}

class TStateReceiver : public TToolsReceiver {
 public:
  std::vector<int> ends;           // frames sent when the check ended
  std::vector<TReportAt> reports;  // check -1: not at the end of a check
  bool ended = false;
  void ToolsMessage(int code, qintptr lParam) override {
    if (code == tmWatchEnded) ended = true;
    if (code != tmBusState) return;
    // The watch waits here, so the count is that of the check just made.
    const int sent = Fake().sent_count();
    if (!ends.empty() && sent > ends.back()) return;  // past the script
    int check = -1;
    for (size_t i = 0; i < ends.size(); ++i)
      if (ends[i] == sent) check = int(i);
    reports.push_back({check, int(lParam)});
  }
};

}  // namespace

class WatchStates : public ::testing::TestWithParam<TStateCase> {};

TEST_P(WatchStates, ReportsFollowTheResultsOfTheChecks) {
  const TStateCase& c = GetParam();
  ASSERT_TRUE(VornDriver().bound()) << VornDriver().path.toStdString();
  ASSERT_TRUE(Fake().reset && Fake().push_reply && Fake().sent_count);
  Fake().reset();
  TStateReceiver rec;
  int frames = 0;
  for (const TCheck& check : c.checks) {
    for (TVornStatus st : check) Push(st);
    frames += int(check.size());
    rec.ends.push_back(frames);
  }
  // Past the script the bus answers a code that is no status at all: the
  // test looks only at the scripted checks.
  Fake().set_default_reply("", 0, -1, 6);

  TSettings settings(QString::fromLocal8Bit(qgetenv("VORN_CONFIG_DIR")) + "/VORNBus.ini");
  settings.LoadDefault();
  settings.NetData()->SetIPAddress("127.0.0.1");
  settings.NetData()->SetIPAddressList(QStringList(kIPAddressListSize, QString()));
  TWatchThreadCtrl watch;
  ASSERT_TRUE(watch.Start(&settings, 1));
  ASSERT_TRUE(WaitUntil([&] { return Fake().sent_count() >= frames; }, 10000));
  EXPECT_TRUE(watch.Stop());
  ASSERT_TRUE(WaitUntil([&] { return rec.ended; }));

  EXPECT_EQ(rec.reports, c.reports);
}

// Scripts of results the simulator cannot play (or plays only slowly); a
// silent or shorted bus from the start and modules that go away are the
// watch's e2e tests (e2e/threads/WatchTest.cpp).
INSTANTIATE_TEST_SUITE_P(
    Scripts, WatchStates,
    ::testing::Values(
        TStateCase{
            "StationAnswersAfterASilentBusTest", {{tSILENT, tSILENT, tSILENT, tOK}}, {{0, bsModulesFound}}},
        TStateCase{"LastStationAnswers", {{tSILENT, tSILENT, tSILENT, tSILENT, tOK}}, {{0, bsModulesFound}}},
        TStateCase{"SeveralModulesAtOnce", {{tSILENT, tDBL_ADDR}}, {{0, bsModulesFound}}},
        TStateCase{"StationWithDoubleAddress", {{tSILENT, tSILENT, tDBL_ADDR}}, {{0, bsModulesFound}}},
        TStateCase{"GoesShortedAtTheThirdCheck",
                   {Ok, Shorted, Shorted, Shorted},
                   {{0, bsModulesFound}, {3, bsShorted}}},
        TStateCase{"SilentAndShortedCountTogether",
                   {Ok, Silent, Shorted, Silent},
                   {{0, bsModulesFound}, {3, bsNoModules}}},
        TStateCase{"AnotherResultStartsTheCountAgain",
                   {Ok, Silent, Silent, BusFail, Silent, Silent, Silent},
                   {{0, bsModulesFound}, {3, bsNoBus}, {6, bsNoModules}}},
        TStateCase{"AnswerInBetweenStartsTheCountAgain",
                   {Ok, Silent, Silent, Ok, Silent, Silent},
                   {{0, bsModulesFound}}},
        TStateCase{"UndefinedErrors",
                   {{tERROR, tERROR}, Ok, {tBADBUSHANDLE, tBADBUSHANDLE}, Ok, {tNOTSUPPORTED, tNOTSUPPORTED}},
                   {{0, bsUndefError},
                    {1, bsModulesFound},
                    {2, bsUndefError},
                    {3, bsModulesFound},
                    {4, bsUndefError}}},
        TStateCase{
            "SameStateIsNotReportedAgain", {BusFail, BusFail, Ok, Ok}, {{0, bsNoBus}, {2, bsModulesFound}}}),
    [](const ::testing::TestParamInfo<TStateCase>& i) { return std::string(i.param.name); });
