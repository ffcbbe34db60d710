// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's C interface against a scripted far end, over a pseudo-terminal
// and over TCP: exchange outcomes, raw characters, opening, handles, a line
// that goes away, and a second program on the same port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "DriverApi.h"
#include "LinePeer.h"
#include "driver/Frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The wait wherever the far end echoes or answers: one that a busy machine
// cannot outlast. Only an exchange that ends silent costs it.
constexpr int kAnswered = 250;
// The wait where not even an echo comes back: that silence is what those
// cases prove, so it only has to be short.
constexpr int kNoEcho = 30;

DriverApi& D() {
  return DriverApi::Get();
}

Bytes Frame(int groupByte, int station, const std::string& cmd) {
  Bytes b{0xC0};
  if (groupByte > 0) b.push_back(static_cast<uint8_t>(groupByte));
  b.push_back(static_cast<uint8_t>(station));
  b.insert(b.end(), cmd.begin(), cmd.end());
  b.push_back(0xBC);
  b.push_back(vndrv::CalcCS(b.data() + 1, b.size() - 1));
  return b;
}

Bytes Reply(const std::string& data, uint8_t signOff = 0xBC) {
  Bytes b(data.begin(), data.end());
  b.push_back(signOff);
  b.push_back(vndrv::CalcCS(b.data(), b.size()));
  return b;
}

// The command of a frame as the peer saw it (no group, station, BC, cs).
std::string Command(const Bytes& f) {
  if (f.size() < 4) return {};
  return std::string(f.begin() + 2, f.end() - 2);
}

struct Exchanged {
  int32_t ret = 99, failed = 99, result = 99;
  Bytes reply;
  double ms = 0;
};

Exchanged Gen(int32_t h, const Bytes& msg, int32_t room = 80, bool wait = true) {
  Exchanged e;
  std::vector<char> buf(static_cast<size_t>(room) + 8, '\x5A');
  int32_t len = room;
  e.failed = -1;
  auto t0 = Clock::now();
  e.ret = D().VornGenMsg(h, reinterpret_cast<const char*>(msg.data()), buf.data(),
                         static_cast<int32_t>(msg.size()), &len, wait ? -1 : 0, &e.failed);
  e.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  e.result = D().VornResult(h);
  if (len >= 0 && len <= room) e.reply.assign(buf.begin(), buf.begin() + len);
  // Nothing past the room the caller gave.
  for (size_t i = static_cast<size_t>(room); i < buf.size(); ++i)
    EXPECT_EQ(buf[i], '\x5A') << "written past room";
  return e;
}

// Until cond holds, two seconds at most.
bool Eventually(const std::function<bool()>& cond) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The wire time of a byte on the peer's line (19200 baud; none through the
// gateway): a burst the peer writes at once is stamped as a line brings it,
// the last byte when it is read and each before it one wire time earlier.
int64_t WireUs(const LinePeer& p) {
  return p.kind() == LinePeer::Kind::Pty ? 10000000 / 19200 : 0;
}

int32_t Open(LinePeer& p, int timeoutMs = 300) {
  if (p.kind() == LinePeer::Kind::Pty) return D().InitVornBus(p.slave().c_str(), 19200);
  int32_t h = D().InitVornNet("127.0.0.1", p.port(), timeoutMs, "COM1", 4800);
  if (h > 0) p.waitClient();
  return h;
}

class DriverLine : public ::testing::TestWithParam<LinePeer::Kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(D().ok()) << D().error;
    peer = std::make_unique<LinePeer>(GetParam());
  }
  void TearDown() override {
    if (h > 0) D().ExitVornBus(h);
  }
  bool serial() const { return GetParam() == LinePeer::Kind::Pty; }
  std::unique_ptr<LinePeer> peer;
  int32_t h = -1;
};

TEST_P(DriverLine, ExchangeOutcomes) {
  using E = LinePeer::Echo;
  const Bytes msg = Frame(0x45, 12, "0010");
  const Bytes good = Reply("1234");
  Bytes badCs = good;
  badCs.back() ^= 0x01;
  const Bytes longReply = Reply("0001000200030004");

  struct Case {
    const char* name;
    bool serialOnly;
    E echo;
    std::function<LinePeer::Answer(int call)> script;  // call counts from 1
    int timeoutMs, repeats, room;
    bool wait;
    int result;     // on the serial line
    int netResult;  // through the gateway (-1: as on the serial line)
    Bytes reply;
    size_t frames;  // tries that reached the line
  } cases[] = {
      {"good reply", false, E::All, [&](int) { return LinePeer::Answer{good}; }, kAnswered, 3, 80, true, 0,
       -1, good, 1},
      {"silent, tried again",
       false,
       E::All,
       [](int) { return LinePeer::Answer{}; },
       kAnswered,
       3,
       80,
       true,
       1,
       -1,
       {},
       3},
      {"repeats 0 is one try",
       false,
       E::All,
       [](int) { return LinePeer::Answer{}; },
       kAnswered,
       0,
       80,
       true,
       1,
       -1,
       {},
       1},
      {"no echo: no bus",
       true,
       E::None,
       [&](int) { return LinePeer::Answer{}; },
       kNoEcho,
       3,
       80,
       true,
       2,
       -1,
       {},
       1},
      {"echo of zeros: shorted",
       true,
       E::Zeros,
       [&](int) { return LinePeer::Answer{good}; },
       kAnswered,
       3,
       80,
       true,
       5,
       -1,
       {},
       1},
      {"echo stops part-way: shorted",
       true,
       E::First3,
       [&](int) { return LinePeer::Answer{good}; },
       kAnswered,
       3,
       80,
       true,
       5,
       -1,
       {},
       1},
      {"refused", false, E::All, [](int) { return LinePeer::Answer{Reply("", 0xBF)}; }, kAnswered, 3, 80,
       true, 6, -1, Reply("", 0xBF), 1},
      {"bad checksum, tried again", false, E::All, [&](int) { return LinePeer::Answer{badCs}; }, kAnswered, 2,
       80, true, 7, 1, badCs, 2},
      {"reply without end", false, E::All,
       [](int) {
         return LinePeer::Answer{Bytes{'1', '2'}};
       },
       kAnswered, 1, 80, true, 7, 1, Bytes{'1', '2'}, 1},
      {"garbled then good", false, E::All,
       [&](int call) { return LinePeer::Answer{call == 1 ? badCs : good}; }, kAnswered, 3, 80, true, 0, -1,
       good, 2},
      {"bytes within the time-out of each other", false, E::All,
       [&](int) {
         return LinePeer::Answer{good, 20};
       },
       kAnswered, 1, 80, true, 0, -1, good, 1},
      {"first byte too late",
       false,
       E::All,
       [&](int) {
         return LinePeer::Answer{good, 3 * kAnswered};
       },
       kAnswered,
       1,
       80,
       true,
       1,
       -1,
       {},
       1},
      {"reply longer than the room", false, E::All, [&](int) { return LinePeer::Answer{longReply}; },
       kAnswered, 3, 4, true, 6, -1, Bytes(longReply.begin(), longReply.begin() + 4), 1},
      {"no room at all",
       false,
       E::All,
       [&](int) { return LinePeer::Answer{good}; },
       kAnswered,
       3,
       0,
       true,
       6,
       -1,
       {},
       1},
      {"no reply wanted",
       false,
       E::All,
       [&](int) { return LinePeer::Answer{}; },
       kAnswered,
       3,
       80,
       false,
       0,
       -1,
       {},
       1},
      {"no reply wanted, no echo",
       true,
       E::None,
       [&](int) { return LinePeer::Answer{}; },
       kNoEcho,
       3,
       80,
       false,
       2,
       -1,
       {},
       1},
  };
  for (const auto& c : cases) {
    if (c.serialOnly && !serial()) continue;
    SCOPED_TRACE(c.name);
    LinePeer p(GetParam());
    p.setEcho(c.echo);
    auto calls = std::make_shared<int>(0);
    auto script = c.script;
    p.setScript([calls, script](const Bytes&) { return script(++*calls); });
    int32_t hh = Open(p);
    ASSERT_GT(hh, 0);
    D().SetVornTimeout(hh, c.timeoutMs);
    D().SetNrOfRepeats(hh, c.repeats);
    Exchanged e = Gen(hh, msg, c.room, c.wait);
    int want = (!serial() && c.netResult >= 0) ? c.netResult : c.result;
    EXPECT_EQ(e.result, want);
    EXPECT_EQ(e.ret, want == 0 ? 0 : -1);
    EXPECT_EQ(e.failed, e.ret);
    EXPECT_EQ(e.reply, c.reply);
    // Let a stray late answer land before counting what went out.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(p.frameCount(), c.frames);
    for (const Bytes& f : p.frames()) EXPECT_EQ(f, msg);
    D().ExitVornBus(hh);
  }
}

TEST_P(DriverLine, SilentExchangeTakesTimeoutTimesRepeats) {
  h = Open(*peer);
  ASSERT_GT(h, 0);
  // Each try is echoed: the wait must outlast a late echo.
  D().SetVornTimeout(h, kAnswered);
  D().SetNrOfRepeats(h, 4);
  Exchanged e = Gen(h, Frame(0, 5, "0000"));
  EXPECT_EQ(e.result, 1);
  EXPECT_GE(e.ms, 4 * kAnswered - 5);
  EXPECT_LT(e.ms, 4 * kAnswered + 1500);
}

TEST_P(DriverLine, LeftoverBytesDoNotLeakIntoTheNextExchange) {
  h = Open(*peer);
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, 200);
  // Noise before the exchange and a second answer after the first.
  peer->inject({'9', '9', 0xBC});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  peer->setScript([](const Bytes& f) {
    Bytes two = Reply(Command(f));
    Bytes extra = Reply("XX");
    two.insert(two.end(), extra.begin(), extra.end());
    return LinePeer::Answer{two};
  });
  Exchanged a = Gen(h, Frame(0, 1, "0001"));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.reply, Reply("0001"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the second answer is in
  Exchanged b = Gen(h, Frame(0, 1, "0002"));
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.reply, Reply("0002"));
}

// An echo that comes late (a busy line, a loaded adapter) fails its own
// exchange, but what was still on its way (the rest of the echo and the
// module's reply) must not be taken for the next exchange's echo.
TEST_P(DriverLine, LateEchoFailsOnlyItsOwnExchange) {
  if (!serial()) GTEST_SKIP() << "the gateway has no echo";
  h = Open(*peer);
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, kAnswered);
  D().SetNrOfRepeats(h, 1);
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  // Past the wait by far, and as far inside the settling after it (twice
  // the wait), so that a busy machine moves it to neither side.
  peer->setLateMs(2 * kAnswered);
  peer->setEcho(LinePeer::Echo::Late3);
  EXPECT_EQ(Gen(h, Frame(0, 1, "0001")).result, 5);
  peer->setEcho(LinePeer::Echo::All);
  for (const char* cmd : {"0002", "0003"}) {
    Exchanged e = Gen(h, Frame(0, 1, cmd));
    EXPECT_EQ(e.result, 0) << cmd;
    EXPECT_EQ(e.reply, Reply(cmd)) << cmd;
  }
}

// An adapter or a busy computer that holds the whole echo back past a short
// reply time-out has still echoed: the exchange is read, not "no bus".
TEST_P(DriverLine, EchoHeldBackPastAShortTimeOutIsStillAnEcho) {
  if (!serial()) GTEST_SKIP() << "the gateway has no echo";
  h = Open(*peer);
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, 5);
  D().SetNrOfRepeats(h, 1);
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  peer->setHoldMs(40);
  const Exchanged e = Gen(h, Frame(0, 1, "0001"));
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.reply, Reply("0001"));
  EXPECT_EQ(peer->frameCount(), 1u);
}

// After an exchange the line is read on: what comes after the end of a reply
// (a second answer) and what comes later stay in the queue, in order and
// stamped when they came, without another exchange to fetch them.
TEST_P(DriverLine, LineIsReadOnAfterAnExchange) {
  struct Case {
    const char* name;
    bool secondAnswer;
  } cases[] = {{"one answer", false}, {"a second answer follows", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer p(GetParam());
    const bool second = c.secondAnswer;
    p.setScript([second](const Bytes& f) {
      Bytes b = Reply(Command(f));
      if (second) {
        Bytes extra = Reply("XX");
        b.insert(b.end(), extra.begin(), extra.end());
      }
      return LinePeer::Answer{b};
    });
    int32_t hh = Open(p);
    ASSERT_GT(hh, 0);
    D().SetVornTimeout(hh, 200);
    Exchanged e = Gen(hh, Frame(0, 1, "0001"));
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.reply, Reply("0001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    timespec ts0;
    clock_gettime(CLOCK_MONOTONIC, &ts0);
    const int64_t before = int64_t(ts0.tv_sec) * 1000000 + ts0.tv_nsec / 1000;
    p.inject({'L', 'A', 'T', 'E'});
    Bytes want = second ? Reply("XX") : Bytes{};
    const size_t lateAt = want.size();
    for (char ch : std::string("LATE")) want.push_back(static_cast<uint8_t>(ch));
    Bytes got;
    std::vector<int64_t> stamps;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (got.size() < want.size() && Clock::now() < deadline) {
      int32_t ch, ls, ms;
      int64_t ts;
      if (D().GetCharEx(hh, &ch, &ls, &ms, 0, &ts)) {
        got.push_back(static_cast<uint8_t>(ch));
        stamps.push_back(ts);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    EXPECT_EQ(got, want);
    if (stamps.size() == want.size()) {
      // Stamped on arrival, not when someone came to look.
      EXPECT_GE(stamps[lateAt] + 3 * WireUs(p), before);
      EXPECT_LT(stamps[lateAt], before + 500000);
    }
    D().ExitVornBus(hh);
  }
}

TEST_P(DriverLine, RawCharactersCarryStampsAndMarks) {
  h = Open(*peer);
  ASSERT_GT(h, 0);
  int64_t before = 0;
  {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    before = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
  // Bytes the marking of the serial line must give back unchanged.
  const Bytes sent{0x01, 0xFF, 0x00, 0xFF, 0xC0};
  peer->inject(sent);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  Bytes got;
  int64_t prev = 0;
  while (got.size() < sent.size() && Clock::now() < deadline) {
    int32_t ch = -1, ls = -1, ms = -1;
    int64_t ts = 0;
    if (D().GetCharEx(h, &ch, &ls, &ms, 0, &ts)) {
      got.push_back(static_cast<uint8_t>(ch));
      EXPECT_EQ(ls, 0);
      EXPECT_GE(ts + static_cast<int64_t>(sent.size() - 1) * WireUs(*peer), before);
      EXPECT_GE(ts, prev);
      prev = ts;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_EQ(got, sent);
  int32_t ch = 7, ls = 7, ms = 7;
  int64_t ts = 7;
  EXPECT_EQ(D().GetCharEx(h, &ch, &ls, &ms, 0, &ts), 0);
  EXPECT_EQ(D().CharReceived(h), 0);

  // SendChar goes on the line; on the serial line its echo comes back (the
  // echo test of the settings search relies on it).
  D().SendChar(h, 1);
  // The far end has it, and on the serial line its echo is back.
  EXPECT_TRUE(Eventually([&] { return peer->rawIn() == Bytes{1} && (!serial() || D().CharReceived(h)); }));
  if (serial()) {
    EXPECT_EQ(D().CharReceived(h), 1);
    int32_t err = -1;
    EXPECT_EQ(D().GetChar(h, &err), 1);
    EXPECT_EQ(err, 0);
  } else {
    EXPECT_EQ(D().CharReceived(h), 0);
  }
  EXPECT_EQ(peer->rawIn(), Bytes{1});

  peer->inject({'A', 'B', 'C'});
  EXPECT_TRUE(Eventually([&] { return D().CharReceived(h) == 1; }));
  D().FlushChars(h);
  EXPECT_EQ(D().CharReceived(h), 0);
  int32_t err = -1;
  EXPECT_EQ(D().GetChar(h, &err), -1);
}

TEST_P(DriverLine, QueueIsBoundedAndMarksTheLoss) {
  h = Open(*peer);
  ASSERT_GT(h, 0);
  const size_t room = 65536;
  peer->inject(Bytes(room + 5000, 'A'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  peer->inject({'B'});  // arrives at a full queue
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t taken = 0;
  int32_t ch, ls, ms, lastCh = -1;
  int64_t ts;
  while (D().GetCharEx(h, &ch, &ls, &ms, 0, &ts)) {
    ++taken;
    lastCh = ch;
  }
  // What did not fit was dropped, and the next byte says so.
  EXPECT_EQ(taken, room);
  EXPECT_EQ(lastCh, 'A');
  peer->inject({'C'});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(D().GetCharEx(h, &ch, &ls, &ms, 0, &ts), 1);
  EXPECT_EQ(ch, 'C');
  EXPECT_EQ(ls, vndrv::kLsOverrun);
}

// A spy whose queue is full while another handle of the line exchanges
// (the exchanging thread reads the line then): what it could not take is
// lost, and the first byte it gets after the gap says so; the exchange
// itself is not disturbed.
TEST_P(DriverLine, LossDuringAnotherHandlesExchangeIsMarked) {
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  h = Open(*peer);
  ASSERT_GT(h, 0);
  int32_t spy = Open(*peer);
  ASSERT_GT(spy, 0);
  // A third handle, drained as it comes, shows when the line has been read.
  int32_t meter = Open(*peer);
  ASSERT_GT(meter, 0);
  const size_t room = 65536;
  peer->inject(Bytes(room, 'A'));
  size_t seen = 0;
  ASSERT_TRUE(Eventually([&] {
    int32_t c, l, m;
    int64_t t;
    while (D().GetCharEx(meter, &c, &l, &m, 0, &t)) ++seen;
    return seen >= room;
  }));
  // The spy's queue is full: the exchange's echo and reply are lost to it.
  ASSERT_EQ(Gen(h, Frame(0, 3, "0001")).result, 0);
  size_t taken = 0, marked = 0;
  int32_t ch, ls, ms;
  int64_t ts;
  while (D().GetCharEx(spy, &ch, &ls, &ms, 0, &ts)) {
    ++taken;
    if (ls & vndrv::kLsOverrun) ++marked;
  }
  EXPECT_EQ(taken, room);
  EXPECT_EQ(marked, 0u) << "the loss shows on the next byte that arrives";
  peer->inject({'C'});
  ASSERT_TRUE(Eventually([&] { return D().CharReceived(spy) == 1; }));
  ASSERT_EQ(D().GetCharEx(spy, &ch, &ls, &ms, 0, &ts), 1);
  EXPECT_EQ(ch, 'C');
  EXPECT_EQ(ls, vndrv::kLsOverrun);
  // One mark per gap: the next byte is clean.
  peer->inject({'D'});
  ASSERT_TRUE(Eventually([&] { return D().CharReceived(spy) == 1; }));
  ASSERT_EQ(D().GetCharEx(spy, &ch, &ls, &ms, 0, &ts), 1);
  EXPECT_EQ(ch, 'D');
  EXPECT_EQ(ls, 0);
  D().ExitVornBus(meter);
  D().ExitVornBus(spy);
}

TEST_P(DriverLine, HandlesOfOneLineShareItAndEachQueueSeesAll) {
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  h = Open(*peer);
  ASSERT_GT(h, 0);
  int32_t spy = Open(*peer);
  ASSERT_GT(spy, 0);
  EXPECT_NE(spy, h);
  D().FlushChars(spy);
  Exchanged e = Gen(h, Frame(0, 3, "0007"));
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(D().CharReceived(h), 0);  // the exchange took its own bytes
  // The other handle got the whole traffic: echo (serial only) and reply.
  Bytes seen;
  int32_t ch, ls, ms;
  int64_t ts;
  while (D().GetCharEx(spy, &ch, &ls, &ms, 0, &ts)) seen.push_back(static_cast<uint8_t>(ch));
  Bytes want = serial() ? Frame(0, 3, "0007") : Bytes{};
  Bytes r = Reply("0007");
  want.insert(want.end(), r.begin(), r.end());
  EXPECT_EQ(seen, want);
  D().ExitVornBus(spy);
  // Closing one handle leaves the line to the other.
  EXPECT_EQ(Gen(h, Frame(0, 3, "0008")).reply, Reply("0008"));
}

// Echo and reply that reach the driver in one read (an adapter hands bytes
// over in packets, a late reader finds them together) still carry the times
// a line brings them at: one wire time apart, so that the time from the end
// of the message to the reply is never zero.
TEST_P(DriverLine, BytesReadTogetherAreStampedAWireTimeApart) {
  if (!serial()) GTEST_SKIP() << "the gateway has no wire time";
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  peer->setHoldMs(30);
  h = Open(*peer);
  ASSERT_GT(h, 0);
  int32_t spy = Open(*peer);
  ASSERT_GT(spy, 0);
  D().FlushChars(spy);
  const Bytes msg = Frame(0, 3, "0007");
  ASSERT_EQ(Gen(h, msg).result, 0);
  std::vector<int64_t> at;
  int32_t ch, ls, ms;
  int64_t ts;
  while (D().GetCharEx(spy, &ch, &ls, &ms, 0, &ts)) at.push_back(ts);
  ASSERT_EQ(at.size(), msg.size() + Reply("0007").size());
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], WireUs(*peer)) << "byte " << i;
  D().ExitVornBus(spy);
}

// The driver's own descriptor of the line (the other end of the peer's), to
// see from outside whether something waits in it unread, or whether the
// driver has let go of it. -1 when it has none.
int DriverFd(const LinePeer& p) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    if (p.kind() == LinePeer::Kind::Pty) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == p.slave()) return fd;
      continue;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET &&
        ntohs(sa.sin_port) == p.port())
      return fd;
  }
  return -1;
}

Bytes TakeAll(int32_t h) {
  Bytes got;
  int32_t ch, ls, ms;
  int64_t ts;
  while (D().GetCharEx(h, &ch, &ls, &ms, 0, &ts)) got.push_back(static_cast<uint8_t>(ch));
  return got;
}

// Exchanges back to back (the line is not watched for bytes between them),
// with a byte from elsewhere between each two: every exchange gets its own
// reply, never that byte; another handle hears all of it in order; what comes
// after the last exchange reaches both handles without another exchange.
TEST_P(DriverLine, BytesBetweenBackToBackExchanges) {
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  h = Open(*peer);
  ASSERT_GT(h, 0);
  int32_t spy = Open(*peer);
  ASSERT_GT(spy, 0);
  D().SetVornTimeout(h, 500);
  D().SetNrOfRepeats(h, 1);
  const int fd = DriverFd(*peer);
  ASSERT_GE(fd, 0);
  Bytes want, seen;
  int bad = 0;
  for (int i = 0; i < 60; ++i) {
    char cmd[8];
    snprintf(cmd, sizeof cmd, "%04X", i);
    const Bytes msg = Frame(0, 1, cmd);
    Exchanged e = Gen(h, msg);
    if (e.result != 0 || e.reply != Reply(cmd)) ++bad;
    if (serial()) want.insert(want.end(), msg.begin(), msg.end());
    const Bytes r = Reply(cmd);
    want.insert(want.end(), r.begin(), r.end());
    // The stray byte is in the device (or read already) before the next
    // exchange begins: it came before that exchange.
    const Bytes now = TakeAll(spy);
    seen.insert(seen.end(), now.begin(), now.end());
    const size_t had = seen.size();
    peer->inject({'#'});
    want.push_back('#');
    auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 1) > 0) break;
      Bytes more = TakeAll(spy);
      seen.insert(seen.end(), more.begin(), more.end());
      if (seen.size() > had || Clock::now() > deadline) break;
    }
  }
  EXPECT_EQ(bad, 0);
  // The last one came after the last exchange: read on without one.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (seen.size() < want.size() && Clock::now() < deadline) {
    Bytes more = TakeAll(spy);
    seen.insert(seen.end(), more.begin(), more.end());
    if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen, want);
  EXPECT_EQ(TakeAll(h), Bytes{'#'});
  D().ExitVornBus(spy);
}

// Right after a run of back-to-back exchanges: a device that goes away is let
// go of at once, without another call; a handle closed while its exchange
// waits ends that exchange at once.
TEST_P(DriverLine, AfterBackToBackExchanges) {
  struct Case {
    const char* name;
    bool vanish;  // else: close the handle during a long exchange
  } cases[] = {{"device vanishes", true}, {"handle closed during a long wait", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer p(GetParam());
    auto silent = std::make_shared<std::atomic<bool>>(false);
    p.setScript([silent](const Bytes& f) {
      return *silent ? LinePeer::Answer{} : LinePeer::Answer{Reply(Command(f))};
    });
    int32_t hh = Open(p, 2000);
    ASSERT_GT(hh, 0);
    D().SetVornTimeout(hh, 3000);
    D().SetNrOfRepeats(hh, 3);
    const int fd = DriverFd(p);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(Gen(hh, Frame(0, 1, "0001")).result, 0);
    if (c.vanish) {
      const auto t0 = Clock::now();
      p.Vanish();
      // Gone once its number no longer names the line (nothing else here
      // opens descriptors meanwhile).
      while (DriverFd(p) == fd && Clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      EXPECT_NE(DriverFd(p), fd) << "the device is still held";
      EXPECT_LT(ms, 500);
      Exchanged e = Gen(hh, Frame(0, 1, "0001"));
      EXPECT_EQ(e.result, VN_BUSFAIL);
      EXPECT_LT(e.ms, 500);
      D().ExitVornBus(hh);
      continue;
    }
    *silent = true;
    Exchanged e;
    std::thread t([&] { e = Gen(hh, Frame(0, 1, "0002")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // in the middle of its wait
    const auto t0 = Clock::now();
    D().ExitVornBus(hh);
    t.join();
    EXPECT_EQ(e.ret, -1);
    EXPECT_EQ(e.result, VN_BADBUSHANDLE);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_LT(ms, 500);
  }
}

TEST_P(DriverLine, ConcurrentExchangesNeverInterleave) {
  peer->setScript([](const Bytes& f) { return LinePeer::Answer{Reply(Command(f))}; });
  h = Open(*peer);
  int32_t h2 = Open(*peer);
  ASSERT_GT(h, 0);
  ASSERT_GT(h2, 0);
  std::atomic<int> bad{0};
  auto work = [&](int32_t hh, int base) {
    char cmd[8];
    for (int i = 0; i < 40; ++i) {
      snprintf(cmd, sizeof cmd, "%04X", base + i);
      Exchanged e = Gen(hh, Frame(0, 1, cmd));
      if (e.result != 0 || e.reply != Reply(cmd)) ++bad;
    }
  };
  // Two threads on one handle, one on another handle of the same line.
  std::thread a(work, h, 0x1000), b(work, h, 0x2000), c(work, h2, 0x3000);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(bad.load(), 0);
  D().ExitVornBus(h2);
}

TEST_P(DriverLine, VanishingDeviceFailsWithoutHanging) {
  peer->setScript([](const Bytes&) { return LinePeer::Answer{Reply("1234"), 40}; });
  h = Open(*peer, 2000);
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, 1000);
  D().SetNrOfRepeats(h, 5);
  Exchanged e;
  std::thread t([&] { e = Gen(h, Frame(0, 1, "0000")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(90));  // in the middle of the reply
  peer->Vanish();
  t.join();
  EXPECT_EQ(e.result, 2);
  EXPECT_LT(e.ms, 1000);  // ended by the hang-up, not by its time-out or repeats
  Exchanged again = Gen(h, Frame(0, 1, "0000"));
  EXPECT_EQ(again.result, 2);
  EXPECT_LT(again.ms, 500);
  D().SendChar(h, 1);  // nothing to send to; must not hang or crash
  D().ExitVornBus(h);
  h = -1;

  // Once a device is back, opening works again.
  LinePeer back(GetParam());
  back.setScript([](const Bytes&) { return LinePeer::Answer{Reply("OK")}; });
  h = Open(back);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Gen(h, Frame(0, 1, "0000")).reply, Reply("OK"));
  D().ExitVornBus(h);
  h = -1;
}

// Signals that interrupt the exchanging thread's waits (a profiler, a
// handler without SA_RESTART) neither end an exchange nor shorten it.
TEST_P(DriverLine, SignalsDoNotDisturbAnExchange) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: every wait sees EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  struct Case {
    const char* name;
    LinePeer::Answer answer;
    int result;
    Bytes reply;
  } cases[] = {
      {"reply byte by byte", LinePeer::Answer{Reply("1234"), 15}, 0, Reply("1234")},
      {"silent", LinePeer::Answer{}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer p(GetParam());
    const LinePeer::Answer a = c.answer;
    p.setScript([a](const Bytes&) { return a; });
    int32_t hh = Open(p);
    ASSERT_GT(hh, 0);
    D().SetVornTimeout(hh, kAnswered);
    D().SetNrOfRepeats(hh, 1);
    std::atomic<bool> done{false};
    Exchanged e;
    std::thread t([&] {
      e = Gen(hh, Frame(0, 1, "0000"));
      done = true;
    });
    const pthread_t target = t.native_handle();
    while (!done) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    t.join();
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.reply, c.reply);
    if (c.result == 1) {
      EXPECT_GE(e.ms, kAnswered - 10);  // the whole time-out, not cut short
    }
    D().ExitVornBus(hh);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_P(DriverLine, ClosingAHandleEndsItsExchange) {
  h = Open(*peer);
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, 3000);
  D().SetNrOfRepeats(h, 3);
  Exchanged e;
  std::thread t([&] { e = Gen(h, Frame(0, 1, "0000")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  D().ExitVornBus(h);
  t.join();
  EXPECT_EQ(e.ret, -1);
  EXPECT_LT(e.ms, 2000);
  EXPECT_EQ(D().VornResult(h), 3);
  h = -1;
}

// A device that takes no more (its output is full, nothing drains it): an
// exchange waiting to write is ended by ExitVornBus as one waiting for its
// answer is.
TEST(DriverStuckLine, ClosingEndsAnExchangeThatCannotWrite) {
  ASSERT_TRUE(D().ok()) << D().error;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // 300 baud: the write of a long message may take minutes.
  int32_t h = D().InitVornBus(ptsname(master), 300);
  ASSERT_GT(h, 0);
  D().SetVornTimeout(h, 5);
  D().SetNrOfRepeats(h, 1);
  Bytes msg(4096, 'A');
  msg[0] = 0xC0;
  std::atomic<bool> done{false};
  std::vector<int> results;
  std::thread t([&] {
    // Nobody reads the other end: the first messages fill the line, a later
    // one cannot be written.
    for (int i = 0; i < 50; ++i) {
      Exchanged e = Gen(h, msg, 80, false);
      results.push_back(e.result);
      if (e.result == VN_BADBUSHANDLE) break;
    }
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  D().ExitVornBus(h);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load()) << "the exchange kept waiting to write";
  ::close(master);  // lets a stuck write go in any case
  t.join();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), VN_BADBUSHANDLE);
  EXPECT_LT(results.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(Lines, DriverLine, ::testing::Values(LinePeer::Kind::Pty, LinePeer::Kind::Tcp),
                         [](const auto& i) { return i.param == LinePeer::Kind::Pty ? "Pty" : "Tcp"; });

// ---------------------------------------------------------------- opening

class DriverOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(D().ok()) << D().error;
    char tmpl[] = "/tmp/vorn_drvXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    map = dir + "/serialcomm.ini";
    setenv("VORN_CONFIG_DIR", dir.c_str(), 1);
    setenv("VORN_SERIALCOMM", map.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
  std::string dir, map;
};

TEST_F(DriverOpen, RefusalsGiveTheirCodes) {
  LinePeer pty(LinePeer::Kind::Pty);
  {
    std::ofstream m(map);
    m << "[serialcomm]\nCOM9=" << pty.slave() << "\nCOM12=" << dir << "/gone\n";
  }
  std::string plain = dir + "/plain";
  std::ofstream(plain) << "x";
  std::string locked = dir + "/locked";
  std::ofstream(locked) << "x";
  chmod(locked.c_str(), 0);
  struct Case {
    std::string port;
    int baud;
    int code;
  } cases[] = {
      {"COM9", 38400, VN_ERR_BAUDRATE},
      {"COM9", 0, VN_ERR_BAUDRATE},
      {"COM9", 110, VN_ERR_BAUDRATE},
      {"COM3", 4800, VN_ERR_INVALID_DEVICE},   // not in the map
      {"COM12", 4800, VN_ERR_INVALID_DEVICE},  // in the map, device gone
      {"", 4800, VN_ERR_INVALID_DEVICE},
      {dir + "/none", 4800, VN_ERR_INVALID_DEVICE},
      {plain, 4800, VN_ERR_INVALID_DEVICE},  // not a terminal
      {locked, 4800, geteuid() == 0 ? VN_ERR_INVALID_DEVICE : VN_ERR_PERMISSION},
  };
  for (const auto& c : cases)
    EXPECT_EQ(D().InitVornBus(c.port.c_str(), c.baud), c.code) << c.port << " " << c.baud;
  EXPECT_EQ(D().InitVornBus(nullptr, 4800), VN_ERR_INVALID_DEVICE);

  // Every listed rate opens, by COM name in any case.
  for (int baud : {300, 600, 1200, 2400, 4800, 9600, 19200}) {
    int32_t h = D().InitVornBus(baud % 600 == 0 ? "com9" : "COM9", baud);
    EXPECT_GT(h, 0) << baud;
    D().ExitVornBus(h);
  }
}

TEST_F(DriverOpen, GatewayRefusals) {
  // A port nobody listens on: bind one and close it again.
  LinePeer gone(LinePeer::Kind::Tcp);
  int port = gone.port();
  gone.Vanish();
  struct Case {
    const char* addr;
    int port;
    int code;
  } cases[] = {
      {"127.0.0.1", port, VN_ERR_HARDWARE},     {"127.000.000.001", port, VN_ERR_HARDWARE},
      {"127.0.0", 1024, VN_ERR_INVALID_DEVICE}, {"not an address", 1024, VN_ERR_INVALID_DEVICE},
      {"127.0.0.1", 0, VN_ERR_INVALID_DEVICE},  {"127.0.0.1", 70000, VN_ERR_INVALID_DEVICE},
  };
  for (const auto& c : cases) EXPECT_EQ(D().InitVornNet(c.addr, c.port, 300, "COM1", 4800), c.code) << c.addr;
  EXPECT_EQ(D().InitVornNet(nullptr, 1024, 300, "COM1", 4800), VN_ERR_INVALID_DEVICE);

  LinePeer gw(LinePeer::Kind::Tcp);
  int32_t h = D().InitVornNet("127.000.000.001", gw.port(), 300, nullptr, 0);
  EXPECT_GT(h, 0);
  D().ExitVornBus(h);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Every open that fails, and every handle that is closed, gives back what it
// took: descriptors, and the receive thread's own.
TEST_F(DriverOpen, NoDescriptorOutlivesItsUse) {
  const size_t before = OpenDescriptors();
  {
    LinePeer pty(LinePeer::Kind::Pty), other(LinePeer::Kind::Pty), excl(LinePeer::Kind::Pty),
        gw(LinePeer::Kind::Tcp);
    LinePeer gone(LinePeer::Kind::Tcp);
    const int refused = gone.port();
    gone.Vanish();
    std::string plain = dir + "/plain";
    std::ofstream(plain) << "x";
    // Someone else's lock on the device: our open of it must be undone.
    int mine = ::open(other.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    ASSERT_EQ(::flock(mine, LOCK_EX | LOCK_NB), 0);
    // ... or its exclusive mode alone, which does not stop every user.
    int held = ::open(excl.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
    const size_t withPeers = OpenDescriptors();

    struct Case {
      const char* name;
      std::function<int32_t()> open;
      int32_t code;  // 1: any handle
    } cases[] = {
        {"not a terminal", [&] { return D().InitVornBus(plain.c_str(), 4800); }, VN_ERR_INVALID_DEVICE},
        {"locked by another", [&] { return D().InitVornBus(other.slave().c_str(), 4800); },
         VN_ERR_ALREADY_OPEN},
        {"held exclusively by another", [&] { return D().InitVornBus(excl.slave().c_str(), 4800); },
         VN_ERR_ALREADY_OPEN},
        {"gateway refuses", [&] { return D().InitVornNet("127.0.0.1", refused, 300, "", 0); },
         VN_ERR_HARDWARE},
        {"serial line", [&] { return D().InitVornBus(pty.slave().c_str(), 19200); }, 1},
        {"gateway", [&] { return D().InitVornNet("127.0.0.1", gw.port(), 300, "", 0); }, 1},
    };
    for (int round = 0; round < 3; ++round) {
      for (const auto& c : cases) {
        int32_t h = c.open();
        if (c.code == 1) {
          EXPECT_GT(h, 0) << c.name;
          D().ExitVornBus(h);
        } else {
          EXPECT_EQ(h, c.code) << c.name;
        }
      }
    }
    // A full table refuses a new line and lets go of its device again.
    std::vector<int32_t> all;
    for (int i = 0; i < 64; ++i) all.push_back(D().InitVornBus(pty.slave().c_str(), 19200));
    EXPECT_GT(*std::min_element(all.begin(), all.end()), 0);
    ::close(mine);
    EXPECT_EQ(D().InitVornBus(other.slave().c_str(), 4800), VN_ERR_QUEUES);
    EXPECT_EQ(D().InitVornBus(pty.slave().c_str(), 4800), VN_ERR_QUEUES);
    for (int32_t h : all) D().ExitVornBus(h);
    gw.waitClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the gateway drops its client
    ::close(held);
    EXPECT_EQ(OpenDescriptors(), withPeers - 2);  // less the two holds of our own
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DriverOpen, HandlesAreSmallAndReused) {
  LinePeer p(LinePeer::Kind::Pty);
  int32_t a = D().InitVornBus(p.slave().c_str(), 4800);
  int32_t b = D().InitVornBus(p.slave().c_str(), 9600);
  int32_t c = D().InitVornBus(p.slave().c_str(), 4800);
  ASSERT_GT(a, 0);
  EXPECT_LE(a, 8);
  EXPECT_TRUE(a != b && b != c && a != c);
  D().ExitVornBus(b);
  EXPECT_EQ(D().InitVornBus(p.slave().c_str(), 4800), b);
  D().ExitVornBus(a);
  D().ExitVornBus(b);
  D().ExitVornBus(c);
  D().ExitVornBus(c);  // twice: harmless
}

TEST_F(DriverOpen, ClosedAndUnknownHandlesAnswerBadHandle) {
  for (int32_t bad : {0, -1, 63, 64, 1000}) {
    Exchanged e = Gen(bad, Frame(0, 1, "0000"));
    EXPECT_EQ(e.ret, -1) << bad;
    EXPECT_EQ(e.result, VN_BADBUSHANDLE) << bad;
    EXPECT_TRUE(e.reply.empty());
    EXPECT_EQ(D().CharReceived(bad), 0);
    int32_t err = 0;
    EXPECT_EQ(D().GetChar(bad, &err), -1);
    EXPECT_EQ(err, VN_BADBUSHANDLE);
    int32_t ch, ls, ms;
    int64_t ts;
    EXPECT_EQ(D().GetCharEx(bad, &ch, &ls, &ms, 0, &ts), 0);
    EXPECT_EQ(D().VornExists(bad, 0), 0);
    D().SendChar(bad, 1);
    D().FlushChars(bad);
    D().SetVornTimeout(bad, 10);
    D().SetNrOfRepeats(bad, 1);
    D().InitVornBusErrorMsg(bad, "x");
  }
}

// Only the entry points and the version record leave the library: nothing
// of its inner workings (inline functions, templates, the standard library's
// instantiations) may be bound by a program.
TEST_F(DriverOpen, ExportsOnlyTheEntryPoints) {
  std::string cmd = std::string("nm -D --defined-only '") + VORN_DRIVER_PATH + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::set<std::string> got;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    char addr[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", addr, type, name) == 3) got.insert(name);
  }
  int rc = pclose(f);
  if (got.empty() && rc != 0) GTEST_SKIP() << "nm is not installed";
  const std::set<std::string> want{
      "InitVornBus",    "InitVornNet",      "ExitVornBus",         "SetVornTimeout",
      "SetNrOfRepeats", "VornGenMsg",       "VornResult",          "SendChar",
      "CharReceived",   "GetChar",          "GetCharEx",           "FlushChars",
      "VornExists",     "GetVornVersionEx", "InitVornBusErrorMsg", "VnWin32Version"};
  EXPECT_EQ(got, want);
}

TEST_F(DriverOpen, VersionRecord) {
  const VnVersionRecord* v = D().version;
  ASSERT_NE(v, nullptr);
  auto key = [](uint32_t ms, uint32_t ls) {
    return (uint64_t(ms >> 16) << 48) | (uint64_t(ms & 0xFFFF) << 32) | (uint64_t(ls >> 16) << 16) |
           (ls & 0xFFFF);
  };
  EXPECT_GE(key(v->dwFileVersionMS, v->dwFileVersionLS), key(0x00030000, 0x00700000));
  EXPECT_EQ(D().GetVornVersionEx() >> 24, v->dwFileVersionMS >> 16);
  EXPECT_EQ(D().GetVornVersionEx() & 0xFFFF, v->dwFileVersionLS >> 16);
}

// Another program on a port this one holds: the probe is this test program
// started again in probe mode (main.cpp).
TEST_F(DriverOpen, SecondProgramGetsAlreadyOpen) {
  LinePeer p(LinePeer::Kind::Pty);
  auto probe = [&]() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 999;
    self[n] = 0;
    std::string cmd = "VORN_PROBE_DEVICE='" + p.slave() + "' '" + self + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return 998;
    int code = 997;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) sscanf(line, "PROBE=%d", &code);
    pclose(f);
    return code;
  };
  int32_t h = D().InitVornBus(p.slave().c_str(), 4800);
  ASSERT_GT(h, 0);
  EXPECT_EQ(probe(), VN_ERR_ALREADY_OPEN);
  D().ExitVornBus(h);
  // Released: the other program may have it now.
  EXPECT_GT(probe(), 0);
  // The probe ended without closing the line, as a killed program does: the
  // line is free for the next one, and for us.
  EXPECT_GT(probe(), 0);
  h = D().InitVornBus(p.slave().c_str(), 4800);
  EXPECT_GT(h, 0) << "a dead holder locks the line out";
  if (h > 0) D().ExitVornBus(h);
}

}  // namespace
