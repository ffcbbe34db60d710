// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl on a gateway whose host takes the connection request and never
// answers it (a cut cable behind a switch, a firewall that drops): Ctrl-C,
// SIGTERM and SIGHUP end the wait at once and say so, and a time-out ends it
// within the net time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "support/VornctlProcess.h"

namespace {

// A listener on a port the settings take (1024..9999) whose queue is full:
// the kernel drops every further connection request.
struct Blackhole {
  int fd = -1, port = -1;
  std::vector<int> fillers;
  Blackhole() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200 && port < 0; ++i) {
      a.sin_port = htons(uint16_t(1024 + (getpid() * 17 + i * 67) % 8976));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 0) == 0)
        port = ntohs(a.sin_port);
    }
    for (int i = 0; i < 2 && port > 0; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
    QThread::msleep(50);
  }
  ~Blackhole() {
    for (int c : fillers) close(c);
    if (fd >= 0) close(fd);
  }
};

class VornctlGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("VORN_CONFIG_DIR", dir.path().toLocal8Bit());
    ASSERT_GT(bh.port, 0);
  }
  QStringList Args(int timeoutMs) const {
    return {"--net",     QStringLiteral("127.0.0.1:%1").arg(bh.port),
            "--timeout", QString::number(timeoutMs),
            "read",      "3.4",
            "1"};
  }
  QTemporaryDir dir;
  Blackhole bh;
};

TEST_F(VornctlGateway, SignalEndsTheWaitForAGatewayThatNeverAnswers) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    vornctl::Process p;
    ASSERT_TRUE(p.Start(Args(30000)));
    // Well into its connect: the handlers are in place long before.
    QThread::msleep(700);
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.proc.processId()), sig);
    EXPECT_EQ(p.Finish(10000), 1);
    EXPECT_LT(t.elapsed(), 5000) << "the signal did not end the connect";
    EXPECT_TRUE(p.err.contains("interrupted while opening the bus (127.0.0.1)")) << p.err.toStdString();
    EXPECT_FALSE(p.err.contains("not reachable")) << p.err.toStdString();
  }
}

TEST_F(VornctlGateway, TimeOutEndsTheWaitAndSaysTheGatewayIsNotReachable) {
  QElapsedTimer t;
  t.start();
  const vornctl::Result r = vornctl::Run(Args(500), 20000);
  EXPECT_EQ(r.code, 1);
  EXPECT_GE(t.elapsed(), 450);
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_TRUE(r.err.contains(
      QStringLiteral("Gateway not reachable: nothing accepts a connection at 127.0.0.1:%1").arg(bh.port)))
      << r.err.toStdString();
}

}  // namespace
