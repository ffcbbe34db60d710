// SPDX-License-Identifier: GPL-3.0-or-later
// Faults on demand, the line (echo, rate, timing, reopening) and the trace.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "driver/PortMap.h"

namespace {

using vornsim::BusFault;
using vornsim::Simulator;

// Two modules in one group at neighbouring stations. The word 1234 at 0010 is what the command
// "0010" to station 4 has to bring back.
const char* kTwoModules = R"(
[module pump]
group = 3
station = 4
type = PX1
ram.0010 = 1234
[module valve]
group = 3
station = 5
type = VL2
)";

// The last byte must equal the checksum of all bytes before it. The length test comes first
// because on an empty reply size() - 1 would wrap around and back() would be undefined.
bool ChecksumGood(const std::vector<uint8_t>& reply) {
  return reply.size() >= 2 && vornsim::CalcCS(reply.data(), reply.size() - 1) == reply.back();
}

// What the sender gets back of its own bytes: the same, nothing, or one zero for each byte sent.
enum class Echo { Same, None, Zeros };
// Garbled means that bytes arrive but their checksum does not fit, which is different from
// silence.
enum class Reply { Good, None, Garbled };

// One fault and its expected effect. arrange runs on the loaded simulator before the line is
// opened.
struct FaultCase {
  const char* name;
  std::function<void(Simulator&)> arrange;
  Echo echo;
  Reply reply;
};
// GoogleTest finds this by its name and prints the case with it; otherwise a failure would show
// the struct as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<FaultCase> FaultCases() {
  // The cases copy this helper with [=], as they are called long after this function has returned;
  // a reference to it would dangle.
  auto id = [](Simulator& s, const char* n) { return s.moduleByName(n); };
  return {
      {"Healthy", [](Simulator&) {}, Echo::Same, Reply::Good},
      {"SilentModule", [=](Simulator& s) { s.setSilent(id(s, "pump"), true); }, Echo::Same, Reply::None},
      {"RemovedModule", [=](Simulator& s) { s.removeModule(id(s, "pump")); }, Echo::Same, Reply::None},
      {"ModuleAtOtherBaud", [=](Simulator& s) { s.setBaud(id(s, "pump"), 9600); }, Echo::Same, Reply::None},
      {"NoBus", [](Simulator& s) { s.setBusFault(BusFault::NoBus); }, Echo::None, Reply::None},
      {"Shorted", [](Simulator& s) { s.setBusFault(BusFault::Shorted); }, Echo::Zeros, Reply::None},
      {"Noise", [](Simulator& s) { s.setNoise(1.0, 7); }, Echo::Same, Reply::Garbled},
      {"DoubleAddress", [=](Simulator& s) { s.cloneModule(id(s, "pump")); }, Echo::Same, Reply::Garbled},
  };
}

class Faults : public ::testing::TestWithParam<std::tuple<Via, FaultCase>> {};

// Sends an enquiry and a RAM read to station 4 under each fault. The second command shows that the
// effect lasts beyond one exchange.
TEST_P(Faults, EchoAndReply) {
  const auto& [via, fc] = GetParam();
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  fc.arrange(h.sim());
  auto line = OpenLine(h, via);
  ASSERT_TRUE(line);
  for (const std::string cmd : {"\x05", "0010"}) {
    const auto frame = vornsim::MakeFrame(3, 4, cmd);
    // Where no reply is due the whole wait is spent, hence the short one; a due reply gets up to a
    // second.
    const RawResult r = line->exchange(frame, fc.reply == Reply::None ? 150 : 1000);
    // The echo is compared on the pseudo-terminal alone; over TCP just the reply counts. With a
    // shorted bus the six-byte enquiry must come back as six zeros.
    if (via == Via::Pty) {
      const std::vector<uint8_t> want = fc.echo == Echo::Same   ? frame
                                        : fc.echo == Echo::None ? std::vector<uint8_t>{}
                                                                : std::vector<uint8_t>(frame.size(), 0);
      EXPECT_EQ(vornsim::HexBytes(r.echo), vornsim::HexBytes(want));
    }
    switch (fc.reply) {
      case Reply::Good:
        EXPECT_TRUE(ChecksumGood(r.reply)) << vornsim::HexBytes(r.reply);
        break;
      case Reply::None:
        EXPECT_TRUE(r.reply.empty()) << vornsim::HexBytes(r.reply);
        break;
      case Reply::Garbled:
        // Needed beside the checksum test, since ChecksumGood is false for an empty reply too and
        // silence would pass as garbled.
        EXPECT_FALSE(r.reply.empty());
        EXPECT_FALSE(ChecksumGood(r.reply)) << vornsim::HexBytes(r.reply);
        break;
    }
  }
}

// Two kinds of line times eight faults give sixteen tests.
INSTANTIATE_TEST_SUITE_P(
    Sim, Faults, ::testing::Combine(::testing::Values(Via::Pty, Via::Tcp), ::testing::ValuesIn(FaultCases())),
    [](const auto& info) {
      // GoogleTest wants unique names of letters, digits and underscores, so the case names must
      // keep to those and must not repeat.
      return std::string(ViaName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

TEST(SimFaults, SlowModuleAnswersLate) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  h.sim().setDelayMs(h.sim().moduleByName("pump"), 300);
  for (Via via : {Via::Pty, Via::Tcp}) {
    auto line = OpenLine(h, via);
    ASSERT_TRUE(line);
    const auto t0 = std::chrono::steady_clock::now();
    const RawResult r = line->exchange(vornsim::MakeFrame(3, 4, "\x05"), 2000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.reply, Ok("PX1")) << ViaName(via);
    // Just a lower bound, set below the 300 ms asked for; the upper limit is the two-second wait
    // of the exchange.
    EXPECT_GE(ms, 200) << ViaName(via);
  }
}

// The module follows the rate of the line it hears: at another rate it stays
// quiet; after a new rate code in EEPROM and a restart it speaks the new one.
TEST(SimLine, BaudRateCodeTakesEffectOnRestart) {
  SimHarness h("[module m]\nstation = 9\ntype = PX1\nbaud = 4800\n");
  ASSERT_TRUE(h.ok()) << h.error();
  const int id = h.sim().moduleByName("m");
  // The high byte of EEPROM word 0 holds the rate code, and 4800 baud gives 7.
  EXPECT_EQ(h.sim().eeprom(id, 0) >> 8, 7);
  auto line = OpenLine(h, Via::Pty, 4800);
  ASSERT_TRUE(line);
  // The steps build on each other. "C0000900" writes 0900 to EEPROM word 0, whose high byte 9 is
  // the code for 19200; "8000FFFF" restarts the module, so 4800 falls silent and 19200 is
  // answered; "4000" reads the word back.
  struct {
    int baud;
    std::string command;
    std::vector<uint8_t> expect;
  } steps[] = {
      {9600, "\x05", Silent()},   {4800, "\x05", Ok("PX1")},
      {4800, "C0000900", Ok("")}, {4800, "\x05", Ok("PX1")},  // the new code waits for a restart
      {4800, "8000FFFF", Ok("")}, {4800, "\x05", Silent()},
      {19200, "\x05", Ok("PX1")}, {19200, "4000", Ok("0900")},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(line->setBaud(s.baud));
    const RawResult r = line->exchange(vornsim::MakeFrame(0, 9, s.command), s.expect.empty() ? 150 : 1000);
    EXPECT_EQ(vornsim::HexBytes(r.reply), vornsim::HexBytes(s.expect)) << s.baud << " " << s.command;
  }
  const auto t = h.sim().trace();
  // back() on an empty trace would be undefined, so the test has to stop here.
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().baud, 19200);  // read from the pseudo-terminal's settings
}

TEST(SimLine, StrayBytesAreEchoedButNotAnswered) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  auto line = OpenLine(h, Via::Pty);
  ASSERT_TRUE(line);
  const auto good = vornsim::MakeFrame(3, 4, "\x05");
  auto bad = good;
  // One flipped bit in the last byte spoils the checksum and leaves everything before it intact.
  bad.back() ^= 0x01;
  auto cut = vornsim::MakeFrame(3, 4, "0010");
  // Of the nine-byte frame the start byte, the address and two of the four digits remain.
  cut.resize(5);  // a start byte ends it: the next frame counts
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expect;
    const char* note;
  } cases[] = {
      {"text without a start byte", Bytes("hello\xBC\x11"), Silent(), nullptr},
      {"bad checksum", bad, Silent(), "bad checksum"},
      {"frame cut by the next start",
       [&] {
         // Five bytes of the cut frame and six of the good one go out as a single run, and one
         // reply is expected.
         auto b = cut;
         b.insert(b.end(), good.begin(), good.end());
         return b;
       }(),
       Ok("PX1"), nullptr},
      {"address with a byte above 63", {0xC0, 0x45, 0x50, 0x05, 0xBC, 0}, Silent(), "bad address"},
  };
  // With a correct checksum only the address can be the reason for refusal: station byte 0x50 is
  // 80, above 63. The index is tied to the row's place in the table, so it must change if rows are
  // added before it.
  cases[3].bytes.back() = vornsim::CalcCS(cases[3].bytes.data() + 1, 4);
  for (const auto& c : cases) {
    // Each case must find only its own entries, as the trace is counted below.
    h.sim().clearTrace();
    const RawResult r = line->exchange(c.bytes, c.expect.empty() ? 150 : 1000);
    EXPECT_EQ(r.echo, c.bytes) << c.what;
    EXPECT_EQ(vornsim::HexBytes(r.reply), vornsim::HexBytes(c.expect)) << c.what;
    // A refused frame leaves one entry with its note and no output. Bytes that never form a frame
    // leave no entry at all. The answered case is not checked against the trace.
    if (c.note) {
      const auto t = h.sim().trace();
      ASSERT_EQ(t.size(), 1u) << c.what;
      EXPECT_EQ(t[0].note, c.note);
      EXPECT_TRUE(t[0].out.empty());
    } else if (c.expect.empty()) {
      EXPECT_EQ(h.sim().traceSize(), 0u) << c.what;
    }
  }
}

// A client that closes the slave and opens it again finds the bus as before,
// under the COM name of the port map.
TEST(SimLine, PtyReopensUnderItsComName) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(vornport::ResolveComName(h.comName()), h.devicePath());
  for (int round = 0; round < 3; ++round) {
    // Belongs to the round and is destroyed at its end, so the next round opens the device afresh.
    auto line = RawLine::Pty(vornport::ResolveComName(h.comName()));
    ASSERT_TRUE(line) << round;
    EXPECT_EQ(line->exchange(vornsim::MakeFrame(3, 5, "\x05"), 1000).reply, Ok("VL2")) << round;
  }
}

TEST(SimLine, RealTimeTakesTheWireTime) {
  SimHarness h(kTwoModules, [] {
    SimHarnessOptions o;
    o.realTime = true;
    return o;
  }());
  ASSERT_TRUE(h.ok()) << h.error();
  // Sets the rate for the TCP side; the pseudo-terminal gets its 1200 when the line is opened
  // below.
  h.sim().setGatewayBaud(1200);
  // Six bytes out, six back at 1200 baud: 12 x 8.3 ms at the least.
  for (Via via : {Via::Pty, Via::Tcp}) {
    auto line = OpenLine(h, via, 1200);
    ASSERT_TRUE(line);
    const auto t0 = std::chrono::steady_clock::now();
    const RawResult r = line->exchange(vornsim::MakeFrame(3, 4, "\x05"), 2000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.reply, Ok("PX1")) << ViaName(via);
    // At ten bits a byte, twelve bytes take 100 ms at 1200 baud; the bound of 80 leaves some room.
    EXPECT_GE(ms, 80) << ViaName(via);
  }
}

TEST(SimGateway, DropsConnectionsOnDemand) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  auto& sim = h.sim();
  const auto enq = vornsim::MakeFrame(3, 4, "\x05");
  struct {
    const char* what;
    std::function<void()> arrange;
    // How many exchanges after arrange still get their reply before the connection closes.
    int answeredBeforeClose;
  } cases[] = {
      {"drop now", [&] { sim.dropGatewayConnections(); }, 0},
      {"drop after two frames", [&] { sim.setGatewayDropAfter(2); }, 2},
      {"down", [&] { sim.setGatewayDown(true); }, 0},
  };
  for (const auto& c : cases) {
    auto line = RawLine::Tcp(h.tcpPort());
    ASSERT_TRUE(line) << c.what;
    // Shows the connection working before the fault. It comes before arrange, so it does not use
    // up one of the two frames in the second case.
    ASSERT_EQ(line->exchange(enq).reply, Ok("PX1")) << c.what;
    c.arrange();
    for (int i = 0; i < c.answeredBeforeClose; ++i) EXPECT_EQ(line->exchange(enq).reply, Ok("PX1")) << c.what;
    // The first exchange past the allowed ones must see the connection closed, without any reply
    // bytes.
    const RawResult r = line->exchange(enq, 1000);
    EXPECT_TRUE(r.closed) << c.what;
    EXPECT_TRUE(r.reply.empty()) << c.what;
    // Brings the gateway back after the "down" case; the new connection after the loop needs it.
    sim.setGatewayDown(false);
  }
  // New connections work again, and the pty never noticed.
  auto line = RawLine::Tcp(h.tcpPort());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->exchange(enq).reply, Ok("PX1"));
  auto pty = OpenLine(h, Via::Pty);
  ASSERT_TRUE(pty);
  EXPECT_EQ(pty->exchange(enq).reply, Ok("PX1"));
}

// Reads all that arrives for ms milliseconds.
std::vector<uint8_t> Listen(RawLine& line, int ms) {
  std::vector<uint8_t> got;
  // The end is fixed once. Waiting anew after each piece would never finish on a line with steady
  // traffic.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[512];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd pf{line.fd(), POLLIN, 0};
    // A timeout or an interrupted wait goes back to the top, where the time left decides.
    if (poll(&pf, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(line.fd(), buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Another master's traffic reaches the computer as frames and replies; the
// saturated line carries no more than its wire speed allows.
TEST(SimTraffic, OtherMasterFillsTheLine) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  auto& sim = h.sim();
  const int pump = sim.moduleByName("pump"), valve = sim.moduleByName("valve");
  // Words 3 to 15 of valve get 0103 to 010F, and words 100 to 102 get 0100 to 0102. The values
  // differ, so a reply taken from the wrong one of these words would show.
  for (int w = 0; w < 16; ++w)
    sim.setRam(valve, w < 3 ? 100 + w : w, static_cast<uint16_t>(0x0100 + w)), (void)w;
  auto line = OpenLine(h, Via::Pty, 19200);
  ASSERT_TRUE(line);
  // Minus one asks for as much traffic as the line can carry; 0 turns it off again.
  sim.setTraffic(-1);
  const auto got = Listen(*line, 500);
  sim.setTraffic(0);
  // 19200 baud: 960 bytes in half a second at the most.
  EXPECT_GE(got.size(), 200u);
  // One and a half times the 960 bytes of the half second, as the capture may run a little longer
  // than its nominal time.
  EXPECT_LE(got.size(), 1440u);
  // Frames and replies, each with its checksum, the reply the module's word.
  size_t i = 0;
  while (i < got.size() && got[i] != 0xC0) ++i;
  int exchanges = 0;
  // One exchange is 15 bytes: a 9-byte frame and a 6-byte reply; the capture
  // may end inside the last one.
  while (i + 15 <= got.size()) {
    // The index moves on by exactly 15 bytes each time, so a lost or additional byte anywhere
    // would show here as a missing start byte.
    ASSERT_EQ(got[i], 0xC0) << i;
    const std::vector<uint8_t> frame(got.begin() + i, got.begin() + i + 9);  // C0 group station 4 hex BC cs
    // The checksum covers the seven bytes between the start byte and itself: group, station, four
    // digits and BC.
    EXPECT_EQ(frame[8], vornsim::CalcCS(frame.data() + 1, 7));
    const int station = frame[2];
    const std::string word(frame.begin() + 3, frame.begin() + 7);
    const int id = station == 4 ? pump : valve;
    char want[8];
    // Read from the simulator after the capture, which works because nothing changes the RAM in
    // between.
    std::snprintf(want, sizeof want, "%04X", sim.ram(id, std::stoi(word, nullptr, 16)));
    const std::vector<uint8_t> reply(got.begin() + i + 9, got.begin() + i + 15);
    EXPECT_EQ(reply, Ok(want)) << exchanges;
    i += 15;
    ++exchanges;
  }
  EXPECT_GE(exchanges, 10);
  // Off: the line falls quiet, and the computer's own exchanges go on.
  Listen(*line, 300);  // the exchange under way when it stopped
  EXPECT_TRUE(Listen(*line, 150).empty());
  EXPECT_EQ(line->exchange(vornsim::MakeFrame(3, 4, "0010"), 1000).reply, Ok("1234"));
  EXPECT_GT(sim.trafficBytes(), 0u);
  // The one entry is the computer's own read just above.
  EXPECT_EQ(sim.traceSize(), 1u);  // the other master's frames are not traced
}

TEST(SimTraffic, RateAndOwnExchangesInBetween) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  auto line = OpenLine(h, Via::Pty, 19200);
  ASSERT_TRUE(line);
  EXPECT_EQ(h.sim().command("traffic 20"), "OK");
  const auto got = Listen(*line, 500);
  const auto frames = std::count(got.begin(), got.end(), 0xC0);
  EXPECT_GE(frames, 3);
  // At 19200 baud a full line would fit up to 960 / 15 = 64 exchanges into this time, so 30 at the
  // most shows that the rate holds the traffic back.
  EXPECT_LE(frames, 30);
  // While it runs, a frame of the computer is still echoed and answered.
  const auto enq = vornsim::MakeFrame(3, 5, "\x05");
  // Written directly and not by exchange, because the other master's bytes are mixed into whatever
  // arrives.
  ASSERT_EQ(write(line->fd(), enq.data(), enq.size()), static_cast<ssize_t>(enq.size()));
  const auto after = Listen(*line, 300);
  const auto reply = Ok("VL2");
  // Echo and reply are each searched as one unbroken run, so traffic cutting into either of them
  // would fail the test.
  EXPECT_NE(std::search(after.begin(), after.end(), enq.begin(), enq.end()), after.end());
  EXPECT_NE(std::search(after.begin(), after.end(), reply.begin(), reply.end()), after.end());
  h.sim().setTraffic(0);
}

// Sends one frame by each of three ways, one after the other, so the order of the trace entries is
// known. The middle one goes to 3.9, where no module is, and must be recorded with an empty reply
// and nobody answering.
TEST(SimTrace, RecordsEveryFrameWithItsReply) {
  SimHarness h(kTwoModules);
  ASSERT_TRUE(h.ok()) << h.error();
  auto& sim = h.sim();
  const int pump = sim.moduleByName("pump");
  auto pty = OpenLine(h, Via::Pty);
  auto tcp = OpenLine(h, Via::Tcp);
  ASSERT_TRUE(pty && tcp);
  const auto read = vornsim::MakeFrame(3, 4, "0010");
  const auto none = vornsim::MakeFrame(3, 9, "0010");
  pty->exchange(read, 1000);
  tcp->exchange(none, 150);
  const auto direct = sim.exchange(read);
  // Waits up to two seconds for the third entry before the trace is copied.
  ASSERT_TRUE(sim.waitForTrace(3, 2000));
  const auto t = sim.trace();
  ASSERT_EQ(t.size(), 3u);
  struct {
    vornsim::PortKind port;
    std::vector<uint8_t> in, out;
    std::vector<int> answered;
  } want[] = {
      {vornsim::PortKind::Pty, read, Ok("1234"), {pump}},
      {vornsim::PortKind::Tcp, none, {}, {}},
      {vornsim::PortKind::Direct, read, Ok("1234"), {pump}},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t[i].port, want[i].port) << i;
    EXPECT_EQ(t[i].in, want[i].in) << i;
    EXPECT_EQ(t[i].out, want[i].out) << i;
    EXPECT_EQ(t[i].answered, want[i].answered) << i;
    if (i) {
      // Equal times are allowed, but time must not run backwards.
      EXPECT_GE(t[i].timeUs, t[i - 1].timeUs);
    }
  }
  EXPECT_EQ(direct, Ok("1234"));
  // Group 3 appears as 43 and station 4 as 04; 30 30 31 30 are the characters "0010". The checksum
  // after BC is left out of the comparison.
  EXPECT_NE(Simulator::FormatTrace(t[0]).find("C0 43 04 30 30 31 30 BC"), std::string::npos);
  sim.clearTrace();
  EXPECT_EQ(sim.traceSize(), 0u);
  // With the trace cleared, the wait must run out after 50 ms and say so; the earlier entries no
  // longer count.
  EXPECT_FALSE(sim.waitForTrace(1, 50));
}

}  // namespace
