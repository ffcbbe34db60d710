// SPDX-License-Identifier: GPL-3.0-or-later
// The bus controller through the gateway as a site's network gives it: a
// host name, a gateway that is not there or whose name does not resolve, a
// connection that breaks in the middle of a job, and the gateway restarted
// on its port. What LineProblem() says in each case.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CtrlFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class CtrlGateway : public CtrlFixture, public ::testing::Test {
 protected:
  Via via() const override { return Via::Tcp; }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
  void TearDown() override { Finish(); }

  // A controller of its own on the gateway at address:gatewayPort.
  std::unique_ptr<TVornCtrl> Other(TSettings& s, const QString& address, int gatewayPort) {
    settings->CopyTo(s);
    s.NetData()->SetIPAddress(address);
    s.NetData()->SetPortNumber(gatewayPort);
    return std::make_unique<TVornCtrl>(&s, &bus->driver());
  }
  // Reads until the bus answers again (five seconds at most).
  TVornStatus ReadBack(quint16& v) {
    TSel pumpSel(5, 12);
    TVornStatus st = tNOT_DEFINED;
    for (auto t0 = Clock::now(); MsSince(t0) < 5000 && st != tOK;) {
      st = ctrl->RamRead(&pumpSel, 0x10, v);
      if (st != tOK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return st;
  }
};

TEST_F(CtrlGateway, OpeningSaysWhyInTheGatewaysWords) {
  TSettings s;
  const struct {
    const char* name;
    QString address;
    int port;
    bool opens;
    const char* problem;  // how LineProblem() begins
  } cases[] = {
      {"host name", "localhost", port, true, ""},
      {"nothing listens", "127.0.0.1", port + 1, false,
       "Gateway not reachable: nothing accepts a connection at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = Other(s, c.address, c.port);
    EXPECT_EQ(other->Setup(), c.opens);
    QString want = QString::fromLatin1(c.problem);
    if (want.contains("%1")) want = want.arg(c.port);
    if (want.isEmpty())
      EXPECT_TRUE(other->LineProblem().isEmpty()) << other->LineProblem().toStdString();
    else
      EXPECT_TRUE(other->LineProblem().startsWith(want)) << other->LineProblem().toStdString();
    if (c.opens) {
      TSel pumpSel(5, 12);
      quint16 v = 0;
      EXPECT_EQ(other->RamRead(&pumpSel, 0x10, v), tOK);
      EXPECT_EQ(v, 0x1234);
    }
  }
}

TEST_F(CtrlGateway, NameThatDoesNotResolve) {
  TSettings s;
  auto other = Other(s, "no-such-gateway.invalid", port);
  EXPECT_FALSE(other->Setup());
  const QString p = other->LineProblem();
  // No such name; or, when the name server does not answer in time, the
  // gateway cannot be reached.
  EXPECT_TRUE(p.startsWith(QStringLiteral("no-such-gateway.invalid:%1 is not a gateway address: give its IP "
                                          "address (IPv4 or IPv6) or a host name that resolves.")
                               .arg(port)) ||
              p.startsWith("Gateway not reachable"))
      << p.toStdString();
  EXPECT_FALSE(p.contains("serial")) << p.toStdString();
}

TEST_F(CtrlGateway, ConnectionBrokenMidJobIsAGatewayLostAndMended) {
  TSel pumpSel(5, 12);
  quint16 v = 0;
  ASSERT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tOK);
  // The gateway closes the connection as the next frame reaches it.
  sim().setGatewayDropAfter(0);
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tBUSFAIL);
  EXPECT_TRUE(ctrl->LineProblem().startsWith(
      QStringLiteral("Gateway lost: the connection to 127.0.0.1:%1 broke").arg(port)))
      << ctrl->LineProblem().toStdString();
  // Not "no echo": the gateway never echoes.
  EXPECT_FALSE(ctrl->LineProblem().contains("echo"));
  v = 0;
  EXPECT_EQ(ReadBack(v), tOK) << ctrl->LineProblem().toStdString();
  EXPECT_EQ(v, 0x1234);
  EXPECT_TRUE(ctrl->LineProblem().isEmpty()) << ctrl->LineProblem().toStdString();
}

TEST_F(CtrlGateway, GatewayRestartedOnItsPortWhileAJobRuns) {
  TSel pumpSel(5, 12);
  quint16 v = 0;
  ASSERT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tOK);
  sim().stop();
  const TVornStatus gone = ctrl->RamRead(&pumpSel, 0x10, v);
  EXPECT_TRUE(TVornCtrl::IsLineFailure(gone)) << gone;
  // Reopened at once and refused: the gateway is not there.
  EXPECT_TRUE(ctrl->LineProblem().startsWith("Gateway not reachable")) << ctrl->LineProblem().toStdString();
  EXPECT_TRUE(TVornCtrl::PortProblem().startsWith("Gateway not reachable"));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  v = 0;
  EXPECT_EQ(ReadBack(v), tOK) << ctrl->LineProblem().toStdString();
  EXPECT_EQ(v, 0x1234);
  EXPECT_TRUE(ctrl->LineProblem().isEmpty());
  EXPECT_TRUE(TVornCtrl::PortProblem().isEmpty());
}

}  // namespace
