// SPDX-License-Identifier: GPL-3.0-or-later
// The search for working communication settings over the real driver, the
// simulator's pseudo-terminal and its gateway port on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>

#include "ThreadBus.h"
#include "threads/FindThreads.h"

namespace {

std::vector<QString> Texts(const TRecordingReceiver& rec, int code) {
  std::vector<QString> out;
  for (const TRecord& r : rec.Codes({code})) out.push_back(r.text);
  return out;
}

std::set<int> LineRatesSeen(TSimBus& bus, vornsim::PortKind kind) {
  std::set<int> rates;
  for (const auto& e : bus.h.sim().trace())
    if (e.port == kind) rates.insert(e.baud);
  return rates;
}

size_t FramesOn(TSimBus& bus, vornsim::PortKind kind) {
  size_t n = 0;
  for (const auto& e : bus.h.sim().trace()) n += e.port == kind ? 1 : 0;
  return n;
}

void RunToEnd(TFindThreadCtrls& find, TRecordingReceiver& rec) {
  ASSERT_TRUE(WaitUntil([&] { return find.Status() == tWaiting; }, 60000));
  ASSERT_TRUE(rec.Has(tmFindEnded));
}

}  // namespace

struct TFindCase {
  const char* name;
  const char* scenario;
  std::vector<int> serialRates;  // the rates reported for our port, in order
  size_t netReports;             // reports through the gateway
};

void PrintTo(const TFindCase& c, std::ostream* os) {
  *os << c.name;
}

class FindOnPortAndGateway : public ::testing::TestWithParam<TFindCase> {};

TEST_P(FindOnPortAndGateway, EveryRateAndAddressIsTriedAndEachWorkingOneReported) {
  const TFindCase& c = GetParam();
  TSimBus bus(c.scenario, true, true);
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  ASSERT_GT(bus.gatewayPort, 0);
  // Two addresses to try; the current one is among them.
  QStringList list = bus.settings->NetData()->IPAddressList();
  list[3] = "127.0.0.1";
  bus.settings->NetData()->SetIPAddressList(list);
  const QString com = QString::fromStdString(bus.h.comName());
  ASSERT_EQ(bus.settings->SerialData()->ComPortList(), QStringList{com});

  TRecordingReceiver rec;
  TFindThreadCtrls find;
  ASSERT_TRUE(find.Start(bus.settings.get(), &rec));
  EXPECT_FALSE(find.Start(bus.settings.get(), &rec));
  RunToEnd(find, rec);

  std::vector<int> serialRates;
  size_t netReports = 0;
  for (const auto& hit : rec.found) {
    if (hit->ComMode() == Serial) {
      EXPECT_EQ(hit->SerialData()->COMPort(), com);
      serialRates.push_back(hit->SerialData()->Baudrate());
    } else {
      EXPECT_EQ(hit->NetData()->IPAddress(), "127.0.0.1");
      EXPECT_EQ(hit->NetData()->PortNumber(), bus.gatewayPort);
      ++netReports;
    }
  }
  EXPECT_EQ(serialRates, c.serialRates);
  EXPECT_EQ(netReports, c.netReports);

  // 100 first, then the tries, then 103 and 101 last.
  ASSERT_GE(rec.records.size(), 3u);
  EXPECT_EQ(rec.records.front().code, tmFindStarted);
  EXPECT_EQ(rec.records[rec.records.size() - 2].code, tmFindCompleted);
  EXPECT_EQ(rec.records.back().code, tmFindEnded);
  EXPECT_EQ(rec.Codes({tmFindStarted}).size(), 1u);

  // Each text shows the settings before the try's own rate is set: the
  // first one the rate left from before.
  std::vector<QString> onPort;
  std::vector<QString> net;
  for (const QString& t : Texts(rec, tmFindTrying)) (t.startsWith(com + ",") ? onPort : net).push_back(t);
  const std::vector<QString> expected = {com + ", 4800", com + ", 300",  com + ", 600", com + ", 1200",
                                         com + ", 2400", com + ", 4800", com + ", 9600"};
  EXPECT_EQ(onPort, expected);
  // The current address is in the list: no try of its own, no text of its own.
  EXPECT_EQ(net, (std::vector<QString>{"127.0.0.1", "127.0.0.1"}));

  const std::set<int> rates = LineRatesSeen(bus, vornsim::PortKind::Pty);
  for (int r : TFindThread::BaudRates) EXPECT_TRUE(rates.count(r)) << r;
  EXPECT_GT(FramesOn(bus, vornsim::PortKind::Tcp), 0u);

  // The object searched on keeps the last try.
  EXPECT_EQ(bus.settings->ComMode(), Net);
  EXPECT_EQ(bus.settings->NetData()->IPAddress(), "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(
    Buses, FindOnPortAndGateway,
    ::testing::Values(
        // The gateway's line runs at 4800: a bus at 9600 answers only on the port.
        TFindCase{"BusAt9600", "[bus]\nbaud = 9600\n[module]\nstation = 5\n", {9600}, 0},
        TFindCase{"BusAtEveryRate", "[module]\nstation = 5\n", {300, 600, 1200, 2400, 4800, 9600, 19200}, 2},
        TFindCase{"EchoButNoModule", "[bus]\n", {}, 0}),
    [](const ::testing::TestParamInfo<TFindCase>& i) { return std::string(i.param.name); });

struct TNetOnlyCase {
  const char* name;
  const char* current;         // the address before the search
  std::vector<int> listed;     // entries of the list (of ten) holding 127.0.0.1
  std::vector<QString> texts;  // what the tries announce
  std::vector<QString> found;  // the addresses reported, in order
};

void PrintTo(const TNetOnlyCase& c, std::ostream* os) {
  *os << c.name;
}

class FindWithoutPorts : public ::testing::TestWithParam<TNetOnlyCase> {};

TEST_P(FindWithoutPorts, OnlyTheAddressesAreTried) {
  const TNetOnlyCase& c = GetParam();
  // No device of the computer and no pseudo-terminal registered.
  TSimBus bus("[module]\nstation = 5\n", false, true);
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  ASSERT_GT(bus.gatewayPort, 0);
  ASSERT_EQ(bus.settings->SerialData()->ComPortList(), QStringList{"---"});
  bus.settings->NetData()->SetIPAddress(c.current);
  QStringList list(10, QString());
  for (int i : c.listed) list[i] = "127.0.0.1";
  bus.settings->NetData()->SetIPAddressList(list);

  TRecordingReceiver rec;
  TFindThreadCtrls find;
  ASSERT_TRUE(find.Start(bus.settings.get(), &rec));
  RunToEnd(find, rec);

  // The echo test fails on "---", so no rate is announced; the current
  // address tried on its own is not announced either.
  EXPECT_EQ(Texts(rec, tmFindTrying), c.texts);
  std::vector<QString> found;
  for (const auto& hit : rec.found) {
    EXPECT_EQ(hit->ComMode(), Net);
    EXPECT_EQ(hit->NetData()->PortNumber(), bus.gatewayPort);
    // The copies are the receiver's own: the search went on changing its object.
    EXPECT_NE(hit.get(), bus.settings.get());
    found.push_back(hit->NetData()->IPAddress());
  }
  EXPECT_EQ(found, c.found);
  EXPECT_TRUE(rec.Has(tmFindCompleted));
  EXPECT_EQ(rec.records.back().code, tmFindEnded);
}

INSTANTIATE_TEST_SUITE_P(Addresses, FindWithoutPorts,
                         ::testing::Values(TNetOnlyCase{"CurrentAddressInTheList",
                                                        "127.0.0.1",
                                                        {0, 4},
                                                        {"127.0.0.1", "127.0.0.1"},
                                                        {"127.0.0.1", "127.0.0.1"}},
                                           // The same loopback address written another way is another text.
                                           TNetOnlyCase{"CurrentAddressNotInTheList",
                                                        "127.000.000.001",
                                                        {6},
                                                        {"127.000.000.001"},
                                                        {"127.000.000.001", "127.0.0.1"}}),
                         [](const ::testing::TestParamInfo<TNetOnlyCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(FindSettings, StoppingInTheSerialPartEndsWithoutTheCompletionReport) {
  TSimBus bus("[bus]\nbaud = 9600\n[module]\nstation = 5\n", true, true);
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  TRecordingReceiver rec;
  // A receiver that leaves the copies: the thread frees them itself.
  rec.takeSettings = false;
  bool trying = false;
  rec.hook = [&](const TRecord& r) { trying = trying || r.code == tmFindTrying; };
  TFindThreadCtrls find;
  ASSERT_TRUE(find.Start(bus.settings.get(), &rec));
  ASSERT_TRUE(WaitUntil([&] { return trying; }, 20000));
  EXPECT_TRUE(find.Stop());
  EXPECT_EQ(find.Status(), tWaiting);
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(tmFindEnded); }));
  EXPECT_FALSE(rec.Has(tmFindCompleted));
  EXPECT_EQ(rec.records.back().code, tmFindEnded);
  // The net part never ran.
  EXPECT_EQ(FramesOn(bus, vornsim::PortKind::Tcp), 0u);
  // Nothing arrives afterwards.
  const size_t n = rec.records.size();
  RunEvents(200);
  EXPECT_EQ(rec.records.size(), n);
}

TEST(FindSettings, StartIsRefusedWithoutSettings) {
  TRecordingReceiver rec;
  TFindThreadCtrls find;
  EXPECT_FALSE(find.Start(nullptr, &rec));
  EXPECT_FALSE(find.Stop());
  EXPECT_TRUE(rec.records.empty());
}

// A port that another program holds is not a port without VORN: the search
// keeps why it could not try it.
TEST(FindPorts, APortInUseByAnotherProgramIsNamedWithItsReason) {
  TSimBus bus("[module]\nstation = 5\n");
  ASSERT_TRUE(bus.ok()) << bus.h.error();
  const int holder = open(bus.h.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  TRecordingReceiver rec;
  TFindThreadCtrls find;
  ASSERT_TRUE(find.Start(bus.settings.get(), &rec));
  RunToEnd(find, rec);
  close(holder);
  EXPECT_TRUE(rec.found.empty());
  const QStringList problems = TFindThread::PortProblems();
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_TRUE(
      problems[0].startsWith(QString::fromStdString(bus.h.comName()) + ": Port in use by another program"))
      << problems[0].toStdString();
  // A search that could open every port has nothing to say.
  TFindThreadCtrls again;
  ASSERT_TRUE(again.Start(bus.settings.get(), &rec));
  RunToEnd(again, rec);
  EXPECT_TRUE(TFindThread::PortProblems().isEmpty());
}
