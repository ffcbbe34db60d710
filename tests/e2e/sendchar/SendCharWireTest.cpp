// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-made messages through the model, the real driver and the simulator,
// over the pseudo-terminal and the gateway: the bytes the simulator saw,
// the replies in the received list and their response times.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include "OtherMaster.h"
#include "e2e/bus/BusE2E.h"
#include "tools/sendchar/model/SendCharModel.h"

namespace {

// Checks that a line typed as text turns into the right bytes and that its reply comes back timed
// and listed. A test sets a line and a checksum mode, SendButton returns what was sent and
// received, and the simulator's trace is compared with that. The trace grows on the simulator's
// side, so the tests wait for its length, counted from the start of each test, before they read
// the last entry. A message without BC leaves no entry until CloseAndTake ends it. The last test
// does without the simulator and answers from a socket thread.
const char* kScenario = R"([module px]
station = 5
type = PX1
)";

QByteArray Bytes(std::initializer_list<int> b) {
  QByteArray out;
  for (int v : b) out.append(char(v));
  return out;
}

Frame ToFrame(const QByteArray& b) {
  return Frame(b.begin(), b.end());
}

class SendCharWire : public BusE2E {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(kScenario));
    model = std::make_unique<TSendCharModel>(ctrl.get());
    // A fixed seed, so that a failure with random checksums can be repeated.
    model->SeedRandom(7);
  }
  void TearDown() override {
    // The model was built on the plain pointer from ctrl.get(), so it goes before the base class
    // takes the bus down.
    model.reset();
    BusE2E::TearDown();
  }

  // The last frame the simulator saw.
  Frame LastFrame() {
    const auto t = sim().trace();
    return t.empty() ? Frame() : t.back().in;
  }

  // A message without a sign-off never ends a frame for the modules. The
  // bytes BC 00 after it do: the frame then holds the message as it went
  // over the line, followed by BC 00.
  Frame CloseAndTake() {
    // Counted before the closing bytes go out, so the wait ends on the frame they close and not on
    // an older one.
    const size_t before = sim().traceSize();
    char buf[8];
    int n = 0;
    // The length 2 is needed: built from the bare literal, the array would stop at the zero byte
    // and hold BC alone.
    ctrl->GeneralMsg(QByteArray("\xBC\x00", 2), buf, n, false);
    EXPECT_TRUE(sim().waitForTrace(before + 1, 5000));
    Frame f = LastFrame();
    EXPECT_GE(f.size(), 2u);
    if (f.size() >= 2 && f[f.size() - 2] == 0xBC && f.back() == 0x00) f.resize(f.size() - 2);
    return f;
  }

  std::unique_ptr<TSendCharModel> model;
};

TEST_P(SendCharWire, CorrectChecksumOfTheSampleLine) {
  model->SetLine(0, "C0 00 30 30 BC");
  const TSendResult r = model->SendButton(0);
  ASSERT_EQ(r.outcome, TSendResult::soSent) << r.error.toStdString();
  EXPECT_EQ(r.checkSumShown, "63");
  EXPECT_EQ(model->CheckSumText(), "63");
  ASSERT_TRUE(sim().waitForTrace(1, 5000));
  // The computed checksums expected in these tests are the low seven bits of the inverted sum of
  // the bytes after C0. Here 00+30+30+BC is 11C; 1C inverted is E3, and seven bits of it leave 63.
  EXPECT_EQ(vornsim::HexBytes(LastFrame()), "C0 00 30 30 BC 63");
}

TEST_P(SendCharWire, SkipAndTypedChecksums) {
  model->SetLine(0, "C0 00 30 30 BC");
  model->SetCheckSumMode(csSkip);
  // 63 is the correct checksum for this line, so using the text by mistake would show on the wire.
  // Skip ignores it and sends 00.
  model->SetCheckSumText("63");
  TSendResult r = model->SendButton(0);
  ASSERT_EQ(r.outcome, TSendResult::soSent);
  EXPECT_EQ(r.checkSumShown, "");
  ASSERT_TRUE(sim().waitForTrace(1, 5000));
  EXPECT_EQ(vornsim::HexBytes(LastFrame()), "C0 00 30 30 BC 00");

  // Typed and empty: a zero byte; typed 39: the module at 5 answers its type.
  model->SetCheckSumMode(csTyped);
  model->SetCheckSumText("");
  model->SetLine(1, "C0 05 05 BC");
  r = model->SendButton(1);
  ASSERT_TRUE(sim().waitForTrace(2, 5000));
  EXPECT_EQ(vornsim::HexBytes(LastFrame()), "C0 05 05 BC 00");
  EXPECT_TRUE(r.reply.isEmpty());
  model->SetCheckSumText("39");
  r = model->SendButton(1);
  ASSERT_TRUE(sim().waitForTrace(3, 5000));
  EXPECT_EQ(vornsim::HexBytes(LastFrame()), "C0 05 05 BC 39");
  EXPECT_EQ(r.checkSumShown, "39");
  EXPECT_FALSE(r.failed);
  // The reply is handed over whole, with its BC and its own checksum byte still at the end.
  EXPECT_EQ(r.reply, QByteArray("PX1\xBC") + char(TBaseMsg::CalcCS(QByteArray("PX1\xBC"))));
}

TEST_P(SendCharWire, MessagesWithoutSignOffByteForByte) {
  // A closed quote takes all its characters. Without the closing quote only the A is literal and
  // the B is read as a hex digit, giving 0B; the checksum is then 41+0B = 4C, inverted B3, seven
  // bits 33. A single digit at the end also makes a byte: C01 is C0 01.
  struct Case {
    const char* line;
    QByteArray bytes;
  } cases[] = {
      {"c0'ab'", Bytes({0xC0, 0x41, 0x42, 0x7C})},  // the button upper-cases it
      {"C0'AB", Bytes({0xC0, 0x41, 0x0B, 0x33})},
      {"C01", Bytes({0xC0, 0x01, 0x7E})},
  };
  for (const Case& c : cases) {
    model->SetLine(2, c.line);
    const TSendResult r = model->SendButton(2);
    ASSERT_EQ(r.outcome, TSendResult::soSent) << c.line;
    EXPECT_EQ(r.wire, c.bytes) << c.line;
    EXPECT_TRUE(r.reply.isEmpty());
    EXPECT_EQ(vornsim::HexBytes(CloseAndTake()), vornsim::HexBytes(ToFrame(c.bytes))) << c.line;
  }
  EXPECT_EQ(model->Line(2), "C01");
  EXPECT_TRUE(model->Received().isEmpty()) << "no reply, nothing listed";
}

TEST_P(SendCharWire, AutoRepeatSendsTheLineAsTypedAtTheCorrectedInterval) {
  model->SetLine(3, "c0'ab'");
  model->SetAutoLine(3);
  EXPECT_EQ(model->SetIntervalText("5"), "10");
  int sends = 0;
  QObject::connect(model.get(), &TSendCharModel::Sent, [&](const TSendResult& r) {
    // Lower case stays: 61+62 is C3, which inverts to 3C, where the button's 41 42 gave 7C.
    EXPECT_EQ(r.wire, Bytes({0xC0, 0x61, 0x62, 0x3C}));
    ++sends;
  });
  model->SetAutoRepeat(true);
  EXPECT_EQ(model->TimerInterval(), 10);
  // The ticks need an event loop, which the test runs itself. The 20 seconds make a dead timer
  // fail the count below instead of hanging the test.
  QElapsedTimer t;
  t.start();
  while (sends < 3 && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // Stopped before the test returns: the slot counts in a local variable, while the model lives on
  // until TearDown.
  model->SetAutoRepeat(false);
  EXPECT_GE(sends, 3);
  EXPECT_EQ(model->Line(3), "c0'ab'") << "the tick does not upper-case";
  // At least three unfinished copies went out, yet the closed frame holds just one, so a new C0
  // starts the frame afresh.
  EXPECT_EQ(vornsim::HexBytes(CloseAndTake()), "C0 61 62 3C");
}

// The repeat never comes early (a coarse timer fired 325 ms into a 333 ms
// period), and its first period runs from the first send.
TEST_P(SendCharWire, RepeatKeepsItsPeriodFromTheFirstSend) {
  model->SetInterval(333);
  model->SetLine(0, "C0 05 05 BC");
  model->SetAutoLine(0);
  const size_t before = sim().traceSize();
  int sends = 0;
  QObject::connect(model.get(), &TSendCharModel::Sent, [&](const TSendResult&) { ++sends; });
  model->SendText("C0 05 05 BC", 0);
  model->SetAutoRepeat(true);
  QElapsedTimer t;
  t.start();
  while (sends < 5 && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  model->SetAutoRepeat(false);
  ASSERT_GE(sends, 5);
  const auto trace = sim().trace();
  ASSERT_GE(trace.size(), before + 5);
  // The simulator stamps a frame when its thread reads it, which a loaded
  // machine can put off by some milliseconds; a repeat that does not wait
  // for its period comes a whole exchange or more too early.
  constexpr double kStampJitterMs = 25.0;
  for (size_t i = before + 1; i < before + 5; ++i) {
    const double gapMs = double(trace[i].timeUs - trace[i - 1].timeUs) / 1000.0;
    EXPECT_GE(gapMs, 333.0 - kStampJitterMs) << "send " << i - before;
  }
  // Over four periods the jitter does not add up.
  EXPECT_GE(double(trace[before + 4].timeUs - trace[before].timeUs) / 1000.0, 4 * 333.0 - kStampJitterMs);
}

TEST_P(SendCharWire, RandomChecksumOnTheWireIsNever0Or255) {
  model->SetLine(0, "C0 00 30 30 BC");
  model->SetCheckSumMode(csRandom);
  for (int i = 0; i < 30; ++i) {
    const TSendResult r = model->SendButton(0);
    ASSERT_EQ(r.outcome, TSendResult::soSent);
    // One entry per send: pass i waits for entry i + 1, which keeps LastFrame from returning the
    // frame of the pass before.
    ASSERT_TRUE(sim().waitForTrace(size_t(i + 1), 5000));
    const Frame f = LastFrame();
    ASSERT_EQ(f.size(), 6u);
    EXPECT_NE(f.back(), 0x00);
    EXPECT_NE(f.back(), 0xFF);
    EXPECT_EQ(f.back(), r.checkSum);
    EXPECT_EQ(r.checkSumShown.toInt(nullptr, 16), f.back());
  }
}

TEST_P(SendCharWire, ReplyListedAsHexAndCharactersWithItsResponseTime) {
  ASSERT_TRUE(sim().setTypeText(id("px"), std::string("A\r\x7F")));
  model->SetLine(0, "C0 05 05 BC");
  const TSendResult r = model->SendButton(0);
  ASSERT_FALSE(r.failed) << r.result;
  const quint8 cs = quint8(TBaseMsg::CalcCS(QByteArray("A\r\x7F\xBC")));
  const QString hex = QStringLiteral("41 0D 7F BC %1 ").arg(cs, 2, 16, QLatin1Char('0')).toUpper();
  // Characters outside 32 to 122 are listed as a dash: 0D, 7F and BC give the three after the A,
  // and the checksum follows the same rule.
  const QString chars = QStringLiteral("A---") + (cs < 32 || cs > 122 ? QChar('-') : QChar(cs));
  // One reply makes two entries, hex first and then characters. The hex entry keeps its trailing
  // space.
  EXPECT_EQ(model->Received().join('|').toStdString(), (hex + '|' + chars).toStdString());
  EXPECT_GE(r.responseMs, 0.0) << "measured from the driver's stamps";
  EXPECT_EQ(model->TimedReplies(), 1);
  EXPECT_EQ(model->ReceivedText(), hex + '\n' + chars + '\n');
  model->ClearReceived();
  EXPECT_TRUE(model->Received().isEmpty());
}

TEST_P(SendCharWire, ResponseTimeOnARealTimeLine) {
  sim().setRealTime(true);
  // Well inside the 50 ms time-out, and long against the time a busy
  // machine may take to read a byte (bytes read together share a stamp).
  sim().setTurnaroundUs(30000);
  model->SetLine(0, "C0 05 05 BC");
  double most = 0;
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer t;
    t.start();
    const TSendResult r = model->SendButton(0);
    const double wall = t.nsecsElapsed() / 1e6;
    ASSERT_FALSE(r.failed) << r.result;
    ASSERT_GE(r.responseMs, 0.0);
    EXPECT_LE(r.responseMs, wall) << "within the exchange";
    // A single reading can come out short when bytes share a stamp, so only the longest of the
    // three is held against the module's delay.
    most = std::max(most, r.responseMs);
  }
  // The module waits 30 ms before it answers; the stamps see it.
  EXPECT_GE(most, 20.0);
}

TEST_P(SendCharWire, NoBusNothingSentNothingShown) {
  model->Stop();
  sim().stop();  // the line is gone
  model->SetLine(0, "C0 05 05 BC");
  const TSendResult r = model->SendButton(0);
  // How the failure is reported is left open; it just must not be blamed on the line, which is
  // well formed.
  EXPECT_NE(r.outcome, TSendResult::soBadLine);
  EXPECT_TRUE(r.reply.isEmpty());
  EXPECT_TRUE(model->Received().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Via, SendCharWire, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

// The adapter unplugged and plugged in again under the same name: the
// sends in between fail, and afterwards the replies come with their response
// times again (the listening handle follows the line).
class SendCharReplug : public SendCharWire {
 protected:
  Via via() const override { return Via::Pty; }
};

TEST_F(SendCharReplug, RepliesAndTheirTimesComeBackWithTheLine) {
  model->SetLine(0, "C0 05 05 BC");
  TSendResult r = model->SendButton(0);
  ASSERT_FALSE(r.failed);
  EXPECT_GE(r.responseMs, 0.0);
  sim().stop();
  r = model->SendButton(0);
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(r.reply.isEmpty());
  std::string err;
  ASSERT_TRUE(sim().openPty(harness->devicePath(), harness->comName(), "", &err)) << err;
  ASSERT_TRUE(sim().start());
  // The controller opens the line again a moment after it failed.
  for (int i = 0; i < 100 && (r = model->SendButton(0)).failed; ++i) QThread::msleep(20);
  ASSERT_FALSE(r.failed) << r.result;
  EXPECT_GE(r.responseMs, 0.0) << "no response time after the line came back";
  EXPECT_EQ(model->TimedReplies(), 2);
}

// Another master that never leaves the serial line free: the message cannot
// go out (the driver says "bus busy", or finds no echo of its own bytes in
// the other master's), and the send names that failure instead of passing
// for a silent module or an "OK"; once the line is free the same model is
// answered again.
class SendCharBusyLine : public SendCharWire {
 protected:
  Via via() const override { return Via::Pty; }
};

TEST_F(SendCharBusyLine, AnotherMasterHoldingTheLineFailsTheSendWithItsReason) {
  model->SetLine(0, "C0 05 05 BC");
  {
    // Each byte takes its wire time, and the other master keeps the line's
    // queue full: the line is never quiet.
    ASSERT_EQ(sim().command("realtime on").rfind("OK", 0), 0u);
    OtherMaster other(harness->devicePath());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.Talking());
    // A loaded machine can hold the other master's writer back long enough
    // for the line to fall quiet once: such a send is answered, and must say
    // so; the next ones meet the busy line again.
    TSendResult r;
    qsizetype listed = 0;
    for (int i = 0; i < 5; ++i) {
      listed = model->Received().size();
      r = model->SendButton(0);
      EXPECT_EQ(r.outcome, TSendResult::soSent);
      if (!r.failed) {
        EXPECT_EQ(r.result, 0);
        EXPECT_FALSE(r.reply.isEmpty());
        continue;
      }
      break;
    }
    ASSERT_TRUE(r.failed) << "five sends went through a line that was never free";
    EXPECT_TRUE(r.result == 8 || r.result == tBUSFAIL) << r.result;
    EXPECT_TRUE(r.reply.isEmpty());
    const QString why = sendchar::ExchangeProblem(r.failed, r.result, false);
    EXPECT_TRUE(why == "Bus busy: another master on the line never left it free" || why == "No bus")
        << why.toStdString();
    EXPECT_EQ(model->Received().size(), listed) << "a failed send lists no reply";
  }
  model->ClearReceived();
  ASSERT_EQ(sim().command("realtime off").rfind("OK", 0), 0u);
  // The other master's backlog may still be on the line for a moment.
  TSendResult r;
  for (int i = 0; i < 50 && (r = model->SendButton(0)).failed; ++i) QThread::msleep(20);
  EXPECT_FALSE(r.failed) << r.result;
  EXPECT_EQ(model->Received().size(), 2) << model->Received().join('|').toStdString();
}

// A gateway of our own that answers any message with exactly 41 0D 7F: a
// reply without sign-off or checksum still reaches the list.
TEST(SendCharRawReply, ShownAs410D7FAndADashDash) {
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ls, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = -1;
  // The process number spreads the starting port over 3000 to 7999, so parallel runs rarely meet.
  // A taken port moves on within 1024 to 9998: 3000 is followed by 1024 + 3037 = 4061.
  for (int p = 3000 + getpid() % 5000, tries = 0; tries < 200; ++tries, p = 1024 + (p + 37) % 8975) {
    a.sin_port = htons(uint16_t(p));
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      port = p;
      break;
    }
  }
  ASSERT_GT(port, 0);
  ASSERT_EQ(::listen(ls, 4), 0);
  std::atomic<bool> stop{false};
  std::thread gw([&] {
    pollfd pf{ls, POLLIN, 0};
    // Both polls give up after 50 ms so that the thread notices stop even when nobody connects or
    // sends.
    while (!stop && ::poll(&pf, 1, 50) >= 0) {
      if (!(pf.revents & POLLIN)) continue;
      const int c = ::accept(ls, nullptr, nullptr);
      if (c < 0) continue;
      pollfd cf{c, POLLIN, 0};
      while (!stop) {
        if (::poll(&cf, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        const char reply[] = {0x41, 0x0D, 0x7F};
        if (::write(c, reply, sizeof reply) != sizeof reply) break;
      }
      ::close(c);
    }
  });
  {
    QTemporaryDir dir;
    TSettings s(dir.filePath("VORNBus.ini"));
    s.LoadDefault();
    s.SetComMode(Net);
    s.NetData()->SetIPAddress("127.0.0.1");
    s.NetData()->SetPortNumber(port);
    s.NetData()->SetTimeOut(100);
    ASSERT_EQ(s.NetData()->PortNumber(), port);
    TVornCtrl ctrl(&s, &TestDriver());
    TSendCharModel m(&ctrl);
    m.SetLine(0, "C0 05 05 BC");
    const TSendResult r = m.SendButton(0);
    // The outcome covers only the sending; a reply that cannot be accepted shows in failed, and is
    // listed all the same.
    EXPECT_EQ(r.outcome, TSendResult::soSent);
    EXPECT_TRUE(r.failed) << "no sign-off, no checksum";
    EXPECT_EQ(m.Received().join('|').toStdString(), "41 0D 7F |A--");
    EXPECT_GE(r.responseMs, 0.0);
    m.Stop();
  }
  // The model and the controller are gone by now. The thread is joined before the listening socket
  // is closed, because it still polls that socket.
  stop = true;
  gw.join();
  ::close(ls);
}

}  // namespace
