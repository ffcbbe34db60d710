// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the gateway as a technician's network gives it: host names, IPv6,
// names that do not resolve, and an address that takes the connection
// request and never answers it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DriverApi.h"
#include "LinePeer.h"
#include "driver/Frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

DriverApi& D() {
  return DriverApi::Get();
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Bytes Frame(int station, const std::string& cmd) {
  Bytes b;
  b.push_back(0xC0);
  b.push_back(static_cast<uint8_t>(station));
  for (char c : cmd) b.push_back(static_cast<uint8_t>(c));
  b.push_back(0xBC);
  b.push_back(vndrv::CalcCS(b.data() + 1, b.size() - 1));
  return b;
}

Bytes Reply(const std::string& data) {
  Bytes b(data.begin(), data.end());
  b.push_back(0xBC);
  b.push_back(vndrv::CalcCS(b.data(), b.size()));
  return b;
}

// One exchange: the result code and the reply.
std::pair<int, Bytes> Ask(int32_t h, const Bytes& msg) {
  char buf[80];
  int32_t len = sizeof buf, failed = -1;
  D().VornGenMsg(h, reinterpret_cast<const char*>(msg.data()), buf, static_cast<int32_t>(msg.size()), &len,
                 -1, &failed);
  return {D().VornResult(h), Bytes(buf, buf + std::max(0, len))};
}

// A listener on a loopback address that takes connections into its queue.
struct Listener {
  int fd = -1, port = -1;
  Listener(int family, int backlog) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0)
      return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // Whether a connection waits to be taken (within a second).
  bool Pending() {
    pollfd pf{fd, POLLIN, 0};
    return ::poll(&pf, 1, 1000) == 1;
  }
};

// A gateway whose host takes the connection request and never answers it
// (a cable cut behind a switch, a firewall that drops): a listener whose
// queue is full, so that the kernel drops every further request.
struct Blackhole {
  Listener l{AF_INET, 0};
  std::vector<int> fillers;
  Blackhole() {
    for (int i = 0; i < 2; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(l.port));
      (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Blackhole() {
    for (int c : fillers) ::close(c);
  }
};

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(D().ok()) << D().error; }
};

TEST_F(Gateway, AddressFormsOpenTheGateway) {
  LinePeer gw(LinePeer::Kind::Tcp);
  gw.setScript([](const Bytes&) { return LinePeer::Answer{Reply("1234")}; });
  for (const char* addr : {"localhost", " localhost ", "LOCALHOST", "127.0.0.1", "127.000.000.001"}) {
    SCOPED_TRACE(addr);
    int32_t h = D().InitVornNet(addr, gw.port(), 1000, "COM1", 4800);
    ASSERT_GT(h, 0);
    gw.waitClient();
    EXPECT_EQ(Ask(h, Frame(1, "0010")), std::make_pair(0, Reply("1234")));
    D().ExitVornBus(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the peer drops its client
  }

  // A name and the address it stands for are one gateway, one connection
  // (a device server in raw mode takes one client at a time).
  int32_t byAddr = D().InitVornNet("127.0.0.1", gw.port(), 1000, "", 0);
  ASSERT_GT(byAddr, 0);
  gw.waitClient();
  int32_t byName = D().InitVornNet("localhost", gw.port(), 1000, "", 0);
  ASSERT_GT(byName, 0);
  EXPECT_EQ(Ask(byName, Frame(1, "0010")), std::make_pair(0, Reply("1234")));
  D().ExitVornBus(byName);
  D().ExitVornBus(byAddr);
}

TEST_F(Gateway, IPv6Literals) {
  Listener v6(AF_INET6, 4);
  if (v6.port < 0) GTEST_SKIP() << "no IPv6 loopback here";
  for (const char* addr : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(addr);
    int32_t h = D().InitVornNet(addr, v6.port, 1000, "", 0);
    EXPECT_GT(h, 0);
    const bool pending = v6.Pending();
    EXPECT_TRUE(pending);
    if (pending) ::close(::accept(v6.fd, nullptr, nullptr));
    if (h > 0) D().ExitVornBus(h);
  }
}

TEST_F(Gateway, AddressesThatNameNoGateway) {
  // Texts that are no address nor name are refused without a look-up.
  for (const char* addr : {"gw one", "-gw", "gw;rm", "127.0.0", "1.2.3.4.5", "::1::2", "[::1", "", " ",
                           "0x7f.1", "0x7F000001", "127.1.x.0x1", "gw.", "gw.10"}) {
    auto t0 = Clock::now();
    EXPECT_EQ(D().InitVornNet(addr, 1024, 1500, "", 0), VN_ERR_INVALID_DEVICE) << addr;
    EXPECT_LT(MsSince(t0), 500) << addr;
  }
  EXPECT_EQ(D().InitVornNet(nullptr, 1024, 1500, "", 0), VN_ERR_INVALID_DEVICE);
  // A name that never resolves: no such name, or (when the name server
  // does not answer in time) not reachable; within the time-out either way.
  auto t0 = Clock::now();
  const int32_t r = D().InitVornNet("no-such-gateway.invalid", 1024, 1500, "", 0);
  EXPECT_TRUE(r == VN_ERR_INVALID_DEVICE || r == VN_ERR_HARDWARE) << r;
  EXPECT_LT(MsSince(t0), 2500);
}

TEST_F(Gateway, ConnectThatIsNeverAnsweredEndsWithinTheTimeOut) {
  Blackhole bh;
  auto t0 = Clock::now();
  EXPECT_EQ(D().InitVornNet("127.0.0.1", bh.l.port, 400, "", 0), VN_ERR_HARDWARE);
  const double ms = MsSince(t0);
  EXPECT_GE(ms, 380);
  EXPECT_LT(ms, 2000);
}

// Ctrl-C (a signal caught by a handler, as vornctl's) ends the wait for a
// connection as it ends a blocking connect(2), long before the time-out.
TEST_F(Gateway, SignalEndsAConnectThatIsNeverAnswered) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  Blackhole bh;
  std::atomic<bool> done{false};
  int32_t h = 99;
  double ms = 0;
  std::thread t([&] {
    auto t0 = Clock::now();
    h = D().InitVornNet("127.0.0.1", bh.l.port, 20000, "", 0);
    ms = MsSince(t0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto t1 = Clock::now(); !done && MsSince(t1) < 25000;) {
    pthread_kill(t.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  t.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(h, VN_ERR_HARDWARE);
  EXPECT_LT(ms, 3000);
}

}  // namespace

namespace {

size_t Entries(const char* dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

// Opens and closes in quick succession, by name and by address, that work
// and that fail, as a reconnecting job makes them: every descriptor and every
// thread of a look-up is given back.
TEST_F(Gateway, QuickOpensAndClosesLeaveNothingBehind) {
  LinePeer gw(LinePeer::Kind::Tcp);
  Listener refusing(AF_INET, 1);
  const int refused = refusing.port;
  ::close(refusing.fd);
  refusing.fd = -1;
  const size_t fds = Entries("/proc/self/fd"), threads = Entries("/proc/self/task");
  for (int i = 0; i < 40; ++i) {
    for (const char* addr : {"localhost", "127.0.0.1", "::1"}) {
      int32_t h = D().InitVornNet(addr, gw.port(), 1000, "", 0);
      if (h > 0) D().ExitVornBus(h);
    }
    EXPECT_EQ(D().InitVornNet("localhost", refused, 1000, "", 0), VN_ERR_HARDWARE);
    if (i % 10 == 0) {
      // One the name server is asked about: a look-up that outlasts the
      // time-out is left to end by itself, and then gives back what it took.
      const int32_t r = D().InitVornNet("no-such-gateway.invalid", refused, 300, "", 0);
      EXPECT_TRUE(r == VN_ERR_INVALID_DEVICE || r == VN_ERR_HARDWARE) << r;
    }
  }
  // The resolver's own time-outs (seconds) bound a look-up left behind.
  const auto t0 = Clock::now();
  while ((Entries("/proc/self/fd") != fds || Entries("/proc/self/task") != threads) && MsSince(t0) < 60000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Entries("/proc/self/fd"), fds);
  EXPECT_EQ(Entries("/proc/self/task"), threads);
}

// The gateway resets the connection (RST) in the middle of a reply: the
// exchange ends at once as a lost line, and so does every later one.
TEST_F(Gateway, ResetInTheMiddleOfAReply) {
  Listener gw(AF_INET, 4);
  int32_t h = D().InitVornNet("127.0.0.1", gw.port, 2000, "", 0);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(gw.Pending());
  const int c = ::accept(gw.fd, nullptr, nullptr);
  ASSERT_GE(c, 0);
  D().SetVornTimeout(h, 2000);
  D().SetNrOfRepeats(h, 3);
  std::pair<int, Bytes> got;
  double ms = 0;
  std::thread t([&] {
    auto t0 = Clock::now();
    got = Ask(h, Frame(1, "0010"));
    ms = MsSince(t0);
  });
  uint8_t buf[64];
  pollfd pf{c, POLLIN, 0};
  ASSERT_EQ(::poll(&pf, 1, 2000), 1);
  ASSERT_GT(::read(c, buf, sizeof buf), 0);
  (void)::write(c, "12", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  linger lg{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(c);
  t.join();
  EXPECT_EQ(got.first, VN_BUSFAIL);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(Ask(h, Frame(1, "0010")).first, VN_BUSFAIL);
  D().ExitVornBus(h);
}

}  // namespace
