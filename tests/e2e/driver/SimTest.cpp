// SPDX-License-Identifier: GPL-3.0-or-later
// The driver against the simulator: both ends of the wire contract agree on
// frames, echo, line rates, faults and a device that goes and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DriverApi.h"
#include "driver/Frame.h"
#include "support/SimHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

DriverApi& D() {
  return DriverApi::Get();
}

const char* kScenario = R"([bus]
turnaround_us = 300

[module pump]
group = 5
station = 12
type = PX1
item = Pump
ram.0010 = 1234
read_only = 0020

[module fast]
station = 20
baud = 9600

[module slow]
station = 40
delay_ms = 400
)";

struct Result {
  int code = -99;
  Bytes reply;
};

Result Exchange(int32_t h, const Bytes& msg) {
  char buf[80];
  int32_t len = sizeof buf, failed = -1;
  D().VornGenMsg(h, reinterpret_cast<const char*>(msg.data()), buf, static_cast<int32_t>(msg.size()), &len,
                 -1, &failed);
  Result r;
  r.code = D().VornResult(h);
  r.reply.assign(buf, buf + std::max(0, std::min<int32_t>(len, sizeof buf)));
  return r;
}

Bytes Frame(int group, int station, const std::string& cmd) {
  auto f = vornsim::MakeFrame(group, station, cmd);
  return Bytes(f.begin(), f.end());
}

Bytes Reply(const std::string& data, uint8_t signOff = 0xBC) {
  auto r = vornsim::MakeReply(data, signOff);
  return Bytes(r.begin(), r.end());
}

class SimFixture {
 protected:
  virtual Via via() const = 0;
  virtual ~SimFixture() = default;
  void Start() {
    ASSERT_TRUE(D().ok()) << D().error;
    sim = std::make_unique<SimHarness>(kScenario);
    ASSERT_TRUE(sim->ok()) << sim->error();
  }
  void Finish() {
    if (h > 0) D().ExitVornBus(h);
  }
  bool serial() const { return via() == Via::Pty; }
  int32_t Open(int baud = 19200) {
    int32_t hh = serial() ? D().InitVornBus(sim->comName().c_str(), baud)
                          : D().InitVornNet("127.0.0.1", sim->sim().tcpPort(), 300, "COM1", 4800);
    if (hh > 0) {
      D().SetVornTimeout(hh, 200);
      D().SetNrOfRepeats(hh, 2);
    }
    return hh;
  }
  std::unique_ptr<SimHarness> sim;
  int32_t h = -1;
};

class DriverSim : public SimFixture, public ::testing::TestWithParam<Via> {
 protected:
  Via via() const override { return GetParam(); }
  void SetUp() override { Start(); }
  void TearDown() override { Finish(); }
};

// What only the serial line can tell: its echo and its rate.
class DriverSimSerial : public SimFixture, public ::testing::Test {
 protected:
  Via via() const override { return Via::Pty; }
  void SetUp() override { Start(); }
  void TearDown() override { Finish(); }
};

TEST_P(DriverSim, ModulesAnswerWhatTheyAreAsked) {
  h = Open();
  ASSERT_GT(h, 0);
  struct Case {
    const char* name;
    Bytes msg;
    int code;
    Bytes reply;
  } cases[] = {
      {"RAM word", Frame(5, 12, "0010"), VN_OK, Reply("1234")},
      {"type enquiry", Frame(5, 12, "\x05"), VN_OK, Reply("PX1")},
      {"refused write", Frame(5, 12, "80200001"), VN_ERROR, Reply("", 0xBF)},
      {"nobody there", Frame(5, 13, "0010"), VN_SILENT, {}},
  };
  for (const auto& c : cases) {
    sim->sim().clearTrace();
    Result r = Exchange(h, c.msg);
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.code != VN_SILENT) {
      EXPECT_EQ(r.reply, c.reply) << c.name;
    }
    // What the simulator saw is exactly what was sent, once per try.
    auto tr = sim->sim().trace();
    ASSERT_FALSE(tr.empty()) << c.name;
    EXPECT_EQ(tr.size(), c.code == VN_SILENT ? 2u : 1u) << c.name;
    EXPECT_EQ(Bytes(tr[0].in.begin(), tr[0].in.end()), c.msg) << c.name;
  }
}

TEST_P(DriverSim, SeveralModulesAtOneAddress) {
  int twin = sim->sim().cloneModule(sim->sim().moduleByName("pump"));
  ASSERT_GT(twin, 0);
  h = Open();
  ASSERT_GT(h, 0);
  Result r = Exchange(h, Frame(5, 12, "\x05"));
  if (serial()) {
    EXPECT_EQ(r.code, VN_DBL_ADDR);
  } else {
    // Through the gateway: silent, with the characters received.
    EXPECT_EQ(r.code, VN_SILENT);
    EXPECT_FALSE(r.reply.empty());
  }
}

TEST_F(DriverSimSerial, BusFaultsOnTheSerialLine) {
  h = Open();
  ASSERT_GT(h, 0);
  struct Case {
    vornsim::BusFault fault;
    int code;
  } cases[] = {{vornsim::BusFault::NoBus, VN_BUSFAIL},
               {vornsim::BusFault::Shorted, VN_SHORTED},
               {vornsim::BusFault::None, VN_OK}};
  for (const auto& c : cases) {
    sim->sim().setBusFault(c.fault);
    EXPECT_EQ(Exchange(h, Frame(5, 12, "0010")).code, c.code) << static_cast<int>(c.fault);
  }
}

TEST_F(DriverSimSerial, ModuleAtAnotherRate) {
  struct Case {
    int baud;
    int code;
  } cases[] = {{19200, VN_SILENT}, {4800, VN_SILENT}, {9600, VN_OK}};
  for (const auto& c : cases) {
    int32_t hh = Open(c.baud);
    ASSERT_GT(hh, 0);
    EXPECT_EQ(Exchange(hh, Frame(0, 20, "\x05")).code, c.code) << c.baud;
    D().ExitVornBus(hh);
  }
}

TEST_F(DriverSimSerial, HandlesAtTwoRatesShareTheLine) {
  // The line takes each handle's rate for its own exchanges.
  int32_t at9600 = Open(9600);
  int32_t at19200 = Open(19200);
  ASSERT_GT(at9600, 0);
  ASSERT_GT(at19200, 0);
  D().SetNrOfRepeats(at19200, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(at9600, Frame(0, 20, "\x05")).code, VN_OK) << i;
    EXPECT_EQ(Exchange(at19200, Frame(0, 20, "\x05")).code, VN_SILENT) << i;
    EXPECT_EQ(Exchange(at19200, Frame(5, 12, "0010")).code, VN_OK) << i;
  }
  D().ExitVornBus(at9600);
  D().ExitVornBus(at19200);
}

TEST_F(DriverSimSerial, StampsTellWhenEachByteCame) {
  // A spy handle reads the bytes of an exchange long after they came; their
  // stamps still follow the line's pace (1200 baud: 8.3 ms a byte).
  sim->sim().setRealTime(true);
  h = Open(1200);
  int32_t spy = Open(1200);
  ASSERT_GT(h, 0);
  ASSERT_GT(spy, 0);
  D().FlushChars(spy);
  const auto nowUs = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
  };
  const int64_t before = nowUs();
  Result r = Exchange(h, Frame(5, 12, "0010"));
  const int64_t after = nowUs();
  ASSERT_EQ(r.code, VN_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<int64_t> stamps;
  int32_t ch, ls, ms;
  int64_t ts;
  while (D().GetCharEx(spy, &ch, &ls, &ms, 0, &ts)) stamps.push_back(ts);
  ASSERT_EQ(stamps.size(), 9u + 6u);  // echo and reply
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i], stamps[i - 1]);
  // The spread of the stamps proves nothing on a busy machine (bytes read
  // late come in a burst), but the line's pace puts the last at least 14
  // byte times after the start, and all came before the exchange ended.
  EXPECT_GE(stamps.front(), before);
  EXPECT_GE(stamps.back() - before, 14 * 8333);
  EXPECT_LE(stamps.back(), after);
  D().ExitVornBus(spy);
}

TEST_F(DriverSimSerial, RealTimeLineAtLowRate) {
  sim->sim().setRealTime(true);
  h = Open(1200);
  ASSERT_GT(h, 0);
  // The time-out is shorter than the whole echo: it bounds the gaps, not the
  // message.
  D().SetVornTimeout(h, 50);
  Bytes msg = vornsim::MakeFrame(5, 12, "0010", "PX1", "Pump");
  auto t0 = Clock::now();
  Result r = Exchange(h, msg);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_EQ(r.code, VN_OK);
  EXPECT_EQ(r.reply, Reply("1234"));
  double wire = (msg.size() + r.reply.size()) * 10.0 * 1000 / 1200;
  EXPECT_GT(ms, wire * 0.9);
}

TEST_P(DriverSim, DeviceGoesAndComesBack) {
  h = Open();
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, 1000);
  Result during;
  std::thread t([&] { during = Exchange(h, Frame(0, 40, "0000")); });  // the slow module
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = Clock::now();
  sim->sim().stop();
  t.join();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_EQ(during.code, VN_BUSFAIL);
  EXPECT_LT(ms, 900);
  EXPECT_EQ(Exchange(h, Frame(5, 12, "0010")).code, VN_BUSFAIL);

  // Back: the same COM name on a new pseudo-terminal, the gateway on a new
  // port.
  std::string err;
  if (serial())
    ASSERT_TRUE(sim->sim().openPty(sim->devicePath(), sim->comName(), "", &err)) << err;
  else
    ASSERT_GT(sim->sim().listenTcp(0, &err), 0) << err;
  ASSERT_TRUE(sim->sim().start());
  D().ExitVornBus(h);
  h = Open();
  ASSERT_GT(h, 0);
  EXPECT_EQ(Exchange(h, Frame(5, 12, "0010")).reply, Reply("1234"));
}

INSTANTIATE_TEST_SUITE_P(Ports, DriverSim, ::testing::Values(Via::Pty, Via::Tcp),
                         [](const auto& i) { return i.param == Via::Pty ? "Pty" : "Tcp"; });

}  // namespace
