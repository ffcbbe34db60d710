// SPDX-License-Identifier: GPL-3.0-or-later
// The bus controller over the real driver library and the simulator: every
// case runs over the pseudo-terminal and over the TCP gateway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "CtrlFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the controller's reads, writes, texts and enquiries against simulated modules and compares
// statuses, module memory and wire commands. CtrlBus runs each case over both lines, with
// different expectations where the serial line and the gateway report a failure differently.
// CtrlSerial covers what needs a real port: baud rates and a port held by another process. Much of
// it turns on one distinction: after ExitVornBus the bus stays closed until Setup, while after a
// lost or occupied device the controller reopens it during a later exchange.
double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CtrlFixture is no gtest class, so the hooks are tied in here. A fatal assertion inside Start()
// leaves only Start(); the macro makes SetUp() fail as well, and gtest then skips the test body,
// which would use a null ctrl. TearDown() still runs.
class CtrlBus : public CtrlFixture, public ::testing::TestWithParam<Via> {
 protected:
  Via via() const override { return GetParam(); }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
  void TearDown() override { Finish(); }
};

TEST_P(CtrlBus, RamAndEepromWords) {
  TSel sel(5, 12);
  struct Case {
    TMemoryType mem;
    int param;
    quint16 value;
  } cases[] = {
      {mtRAM, 0x0100, 0xBEEF},    {mtRAM, 0x3FFF, 0x0001},    {mtRAM, 0x0000 + 0x40, 0xFFFF},
      {mtEEPROM, 0x0200, 0x1234}, {mtEEPROM, 0x3FFF, 0xA55A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    bool ram = c.mem == mtRAM;
    EXPECT_EQ(ram ? ctrl->RamWrite(&sel, c.param, c.value) : ctrl->EEPromWrite(&sel, c.param, c.value), tOK);
    // Looks into the module's own memory first, so that a write and a read that err in the same
    // way cannot hide each other.
    EXPECT_EQ(ram ? sim().ram(pump, c.param) : sim().eeprom(pump, c.param), c.value);
    quint16 back = 0;
    EXPECT_EQ(ram ? ctrl->RamRead(&sel, c.param, back) : ctrl->EEPromRead(&sel, c.param, back), tOK);
    EXPECT_EQ(back, c.value);
  }
  // $3FFF goes on the wire in all four forms.
  sim().clearTrace();
  quint16 v = 0;
  ctrl->RamRead(&sel, 0x3FFF, v);
  ctrl->EEPromRead(&sel, 0x3FFF, v);
  ctrl->RamWrite(&sel, 0x3FFF, 7);
  ctrl->EEPromWrite(&sel, 0x3FFF, 7);
  std::vector<std::string> cmds;
  for (const auto& t : sim().trace()) cmds.push_back(CommandOf(t.in, 2));
  // The top two bits of the command word pick the operation and the lower 14 hold the parameter: a
  // RAM read adds nothing, an EEPROM read 0x4000, a RAM write 0x8000 and an EEPROM write 0xC000.
  // Thus 0x3FFF becomes 3FFF, 7FFF, BFFF and FFFF, and a write appends its value as four more
  // digits.
  EXPECT_EQ(cmds, (std::vector<std::string>{"3FFF", "7FFF", "BFFF0007", "FFFF0007"}));

  // $4000 is refused before the bus.
  sim().clearTrace();
  // 0x4000 no longer fits in 14 bits: as a RAM read it would look on the wire like an EEPROM read
  // of parameter 0. Refused reads and refused writes give different statuses, and the empty trace
  // shows that tSILENT here does not come from a module.
  EXPECT_EQ(ctrl->RamRead(&sel, 0x4000, v), tERROR);
  EXPECT_EQ(ctrl->EEPromRead(&sel, 0x4000, v), tERROR);
  EXPECT_EQ(ctrl->RamWrite(&sel, 0x4000, 1), tSILENT);
  EXPECT_EQ(ctrl->EEPromWrite(&sel, 0x4000, 1), tSILENT);
  EXPECT_EQ(sim().traceSize(), 0u);
}

TEST_P(CtrlBus, BlocksOfSixteen) {
  TSel sel(5, 12);
  for (int i = 0; i < 17; ++i) sim().setRam(pump, 0x300 + i, static_cast<quint16>(0x1000 + i));
  struct Case {
    int count;
    std::string command;
    int got;
  } cases[] = {{16, "0300LF", 16}, {2, "0300L1", 2}, {1, "0300", 1}};
  // The digit after L is the count less one, so 16 words give LF and 2 give L1; a single word goes
  // out as a plain read. The count is passed by reference and afterwards holds the number of words
  // received.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    sim().clearTrace();
    quint16 vals[32] = {};
    int count = c.count;
    EXPECT_EQ(ctrl->RamRead(&sel, 0x300, count, vals), tOK);
    EXPECT_EQ(count, c.got);
    for (int i = 0; i < c.got; ++i) EXPECT_EQ(vals[i], 0x1000 + i) << i;
    ASSERT_EQ(sim().traceSize(), 1u);
    EXPECT_EQ(CommandOf(sim().trace()[0].in, 2), c.command);
  }
  // EEPROM blocks are refused without touching the bus.
  sim().clearTrace();
  quint16 vals[16];
  int count = 2;
  EXPECT_EQ(ctrl->EEPromRead(&sel, 0x300, count, vals), tERROR);
  EXPECT_EQ(sim().traceSize(), 0u);
}

TEST_P(CtrlBus, TextsAndEnquiries) {
  TSel sel(5, 12);
  EXPECT_EQ(ctrl->EEPromReadText(&sel, TVornCtrl::ItemTextParam, 31), QString("Pump"));
  // Here -1 stands in place of a length; the text is checked in the module first and then through
  // the controller.
  EXPECT_EQ(ctrl->WriteText(&sel, TVornCtrl::FreeTextParam, -1, "Cooling loop 2"), tOK);
  EXPECT_EQ(QString::fromStdString(sim().freeText(pump)), QString("Cooling loop 2"));
  EXPECT_EQ(ctrl->EEPromReadText(&sel, TVornCtrl::FreeTextParam, -1), QString("Cooling loop 2"));
  QString type;
  EXPECT_EQ(ctrl->EnquiryTypeText(&sel, type), tOK);
  EXPECT_EQ(type, QString("PX1"));
  QString t1, t2;
  EXPECT_EQ(ctrl->EnquiryHelpText(&sel, 0x10, t1, t2), tOK);
  EXPECT_EQ(t1, QString("Speed"));
  EXPECT_EQ(t2, QString("rpm"));
}

TEST_P(CtrlBus, FailuresGiveTheirStatus) {
  TSel pumpSel(5, 12), nobody(5, 13);
  quint16 v = 0;
  QString type;
  // No module has station 13 in group 5, so nothing answers; the read-only parameter below is
  // refused by a module that does answer.
  EXPECT_EQ(ctrl->RamRead(&nobody, 0, v), tSILENT);
  EXPECT_EQ(ctrl->RamWrite(&pumpSel, 0x20, 1), tERROR);  // read-only parameter
  EXPECT_EQ(sim().ram(pump, 0x20), 0);

  // Two modules at one address: a double address on both lines (the gateway
  // by the controller's own rule).
  int twin = sim().cloneModule(pump);
  ASSERT_GT(twin, 0);
  EXPECT_EQ(ctrl->EnquiryTypeText(&pumpSel, type), tDBL_ADDR);
  sim().removeModule(twin);
  // With the twin gone the same call succeeds, so the double address leaves no lasting error in
  // the controller.
  EXPECT_EQ(ctrl->EnquiryTypeText(&pumpSel, type), tOK);

  // Line faults: the serial line judges them by its echo; through the
  // gateway nothing comes back at all.
  struct Case {
    vornsim::BusFault fault;
    TVornStatus serial, net;
  } cases[] = {{vornsim::BusFault::Shorted, tSHORTED, tSILENT},
               {vornsim::BusFault::NoBus, tBUSFAIL, tSILENT}};
  for (const auto& c : cases) {
    sim().setBusFault(c.fault);
    EXPECT_EQ(ctrl->RamRead(&pumpSel, 0, v), via() == Via::Pty ? c.serial : c.net)
        << static_cast<int>(c.fault);
  }
  sim().setBusFault(vornsim::BusFault::None);
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0, v), tOK);

  // A closed bus.
  ctrl->ExitVornBus();
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0, v), tBADBUSHANDLE);
  char buf[81];
  int in = 80;
  // GeneralMsg returns true even on a closed bus. The failure shows in the length, which goes in
  // as 80 and comes back as 0, and in LatestError().
  EXPECT_TRUE(ctrl->GeneralMsg(QByteArray("\xC0\x01", 2), buf, in, true));
  EXPECT_EQ(in, 0);
  EXPECT_EQ(ctrl->LatestError(), tBADBUSHANDLE);
  EXPECT_TRUE(ctrl->Setup());
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0, v), tOK);
}

TEST_P(CtrlBus, SilentExchangeTakesTimeOutTimesRepeats) {
  TSel nobody(0, 33);
  quint16 v = 0;
  sim().clearTrace();
  auto t0 = Clock::now();
  EXPECT_EQ(ctrl->RamRead(&nobody, 0, v), tSILENT);
  double ms = MsSince(t0);
  // Serial: the settings' time-out and repeats; the gateway: its net time-out,
  // one try (the controller sets neither there).
  int tries = via() == Via::Pty ? kRepeats : 1;
  // Serial: 250 ms times 3 tries is 750 ms and three frames; gateway: 250 ms and one frame. The
  // lower bound allows 5 ms for timer granularity, the upper one 1500 ms for a busy machine.
  int expect = via() == Via::Pty ? kSerialTimeout * kRepeats : kNetTimeout;
  EXPECT_GE(ms, expect - 5);
  EXPECT_LT(ms, expect + 1500);
  EXPECT_EQ(sim().traceSize(), static_cast<size_t>(tries));
  EXPECT_EQ(settings->MaxWait(), expect);
}

TEST_P(CtrlBus, DeviceVanishesMidExchangeAndComesBack) {
  TSel slow(0, 40);
  quint16 v = 0;
  TVornStatus during = tNOT_DEFINED;
  std::thread t([&] { during = ctrl->RamRead(&slow, 0, v); });
  // The slow module replies after 2000 ms and a serial try lasts 250 ms, so 80 ms is meant to land
  // inside the first wait. The stop must then end the read as a line failure, not let it run out
  // as tSILENT.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  auto t0 = Clock::now();
  sim().stop();
  t.join();
  // The thread writes this variable without a lock; it may be read only after the join.
  EXPECT_EQ(during, tBUSFAIL);
  EXPECT_LT(MsSince(t0), 1000);
  TSel pumpSel(5, 12);
  // An error that names the line, never a silent module.
  const TVornStatus gone = ctrl->RamRead(&pumpSel, 0, v);
  EXPECT_TRUE(TVornCtrl::IsLineFailure(gone)) << gone;
  if (GetParam() == Via::Pty) {
    EXPECT_TRUE(ctrl->LineProblem().startsWith("Device gone")) << ctrl->LineProblem().toStdString();
    EXPECT_TRUE(TVornCtrl::PortProblem().startsWith("Device gone"));
  } else {
    EXPECT_FALSE(ctrl->LineProblem().isEmpty());
  }

  // The device is made again under the same name: the controller opens it
  // by itself at a later exchange, without being told.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  TVornStatus back = tNOT_DEFINED;
  // Early reads may still fail while the device is being reopened, so the loop polls for up to
  // five seconds and ends at the first tOK.
  for (auto t1 = Clock::now(); MsSince(t1) < 5000 && back != tOK;) {
    back = ctrl->RamRead(&pumpSel, 0x10, v);
    if (back != tOK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(back, tOK) << ctrl->LineProblem().toStdString();
  EXPECT_EQ(v, 0x1234);
  EXPECT_TRUE(ctrl->LineProblem().isEmpty()) << ctrl->LineProblem().toStdString();
  EXPECT_TRUE(TVornCtrl::PortProblem().isEmpty());

  // A controller told to close stays closed.
  ctrl->ExitVornBus();
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tBADBUSHANDLE);
  // Leaves time for an unwanted reopening to happen before the second read checks again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tBADBUSHANDLE);
  EXPECT_LE(ctrl->BusH(), 0);
  ASSERT_TRUE(ctrl->Setup());
  EXPECT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tOK);
}

INSTANTIATE_TEST_SUITE_P(Lines, CtrlBus, ::testing::Values(Via::Pty, Via::Tcp),
                         [](const auto& i) { return i.param == Via::Pty ? "Pty" : "Tcp"; });

// ---------------------------------------------------------------- serial only

class CtrlSerial : public CtrlFixture, public ::testing::Test {
 protected:
  Via via() const override { return Via::Pty; }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
  void TearDown() override { Finish(); }
};

TEST_F(CtrlSerial, ModuleAtAnotherBaudRate) {
  TSel other(0, 20);
  QString type;
  struct Case {
    int baud;
    TVornStatus status;
  } cases[] = {{19200, tSILENT}, {9600, tOK}, {4800, tSILENT}};
  for (const auto& c : cases) {
    // The bus is closed before the rate changes and opened after it, so that Setup() opens the
    // port at the new rate. Only 9600 matches the scenario's module; at the other two rates it
    // stays silent.
    ctrl->ExitVornBus();
    settings->SerialData()->SetBaudrate(c.baud);
    ASSERT_TRUE(ctrl->Setup());
    EXPECT_EQ(ctrl->EnquiryTypeText(&other, type), c.status) << c.baud;
    if (c.status == tOK) {
      EXPECT_EQ(type, QString("B96"));
    }
  }
}

TEST_F(CtrlSerial, SecondProgramGetsAlreadyOpen) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink() writes no terminating zero, hence the byte held back in the size above.
  self[n] = 0;
  auto probe = [&] {
    // Starts this same test binary as a second process, with the variable set to make it probe the
    // port. The quotes keep a path with spaces whole for the shell, and other output is skipped by
    // the PROBE prefix.
    std::string cmd = std::string("VORN_CTRL_PROBE=1 '") + self + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return std::string("no probe");
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr)
      if (strncmp(line, "PROBE ", 6) == 0) out = line + 6;
    pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  ASSERT_GT(ctrl->BusH(), 0);
  EXPECT_EQ(probe(), "-2 Invalid BusH.The device is already open. Other program that uses the port?");
  ctrl->ExitVornBus();
  EXPECT_EQ(probe().substr(0, 1), "1");
}

// Another program holds the port (its exclusive mode, or its lock): an error
// that says so, and the bus opens by itself once the port is free.
TEST_F(CtrlSerial, PortHeldByAnotherProgramIsReportedAndTakenWhenFree) {
  const std::string dev = harness->devicePath();
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "TIOCEXCL" : "flock");
    // The first round ends with the bus open again, so it is closed here to let the next holder
    // take the port.
    ctrl->ExitVornBus();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit() on every path, so it never runs the parent's test code,
    // destructors or exit handlers.
    if (child == 0) {
      const int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) _exit(1);
      if (exclusive ? ioctl(fd, TIOCEXCL) != 0 : flock(fd, LOCK_EX) != 0) _exit(2);
      // Ended, it lets go of the port as a program does (a pseudo-terminal
      // would keep the exclusive mode past its holder's end).
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      // Blocked before the parent is told, so a SIGTERM that arrives ahead of sigwait() stays
      // pending instead of ending the child before it gives up the exclusive mode.
      sigprocmask(SIG_BLOCK, &term, nullptr);
      if (write(ready[1], "x", 1) != 1) _exit(3);
      int sig = 0;
      sigwait(&term, &sig);
      ioctl(fd, TIOCNXCL);
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // and read() returns 0; otherwise the read would wait forever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder did not start";
    close(ready[0]);
    EXPECT_FALSE(ctrl->Setup());
    EXPECT_TRUE(ctrl->LineProblem().startsWith("Port in use by another program"))
        << ctrl->LineProblem().toStdString();
    TSel pumpSel(5, 12);
    quint16 v = 0;
    EXPECT_EQ(ctrl->RamRead(&pumpSel, 0x10, v), tBADBUSHANDLE);
    kill(child, SIGTERM);
    // Waits until the holder has really ended, since its lock goes when its descriptor closes;
    // polling starts after that.
    waitpid(child, nullptr, 0);
    TVornStatus st = tNOT_DEFINED;
    for (auto t0 = Clock::now(); MsSince(t0) < 5000 && st != tOK;) {
      st = ctrl->RamRead(&pumpSel, 0x10, v);
      if (st != tOK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(st, tOK) << ctrl->LineProblem().toStdString();
    EXPECT_TRUE(ctrl->LineProblem().isEmpty());
  }
}

}  // namespace
