// SPDX-License-Identifier: GPL-3.0-or-later
// "vornctl send" as a process against the simulator, over the serial line
// and the gateway: what goes on the wire, what it prints, its exit codes,
// and the repeat until Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "OtherMaster.h"
#include "bus/VornMsgs.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"
#include "support/VornctlProcess.h"

namespace {

using vornctl::Result;

// The module answers at station 5. Its read_only entry is what makes the simulator refuse the one
// write in ARefusalIsAFailure while the neighbouring one is taken.
const char* kScenario = R"([module px]
station = 5
type = PX1
read_only = 0030
)";

// SetUp starts the simulator and saves a settings file that describes the line; Run then starts
// vornctl without line options, so the choice between serial and gateway rests on that file.
// Afterwards the tests compare what the process printed with what the simulator traced.
class VornctlSend : public ::testing::TestWithParam<Via> {
 protected:
  void SetUp() override {
    SimHarnessOptions o;
    // The gateway is opened further down, and only for the Tcp case, on a port that
    // ListenGatewayPort returns.
    o.tcp = false;
    harness = std::make_unique<SimHarness>(kScenario, o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    TSettings s(QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"));
    s.LoadDefault();
    s.SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    s.SerialData()->SetBaudrate(19200);
    s.SerialData()->SetTimeOut(50);
    s.SerialData()->SetRepeats(0);
    s.NetData()->SetIPAddressList(QStringList(10, QString()));
    s.SetComMode(Serial);
    // The serial values above stay in the file; for the gateway the mode is switched and the
    // address, port and time-out are added.
    if (GetParam() == Via::Tcp) {
      const int port = ListenGatewayPort(harness->sim());
      ASSERT_GT(port, 0);
      s.SetComMode(Net);
      s.NetData()->SetIPAddress("127.0.0.1");
      s.NetData()->SetPortNumber(port);
      s.NetData()->SetTimeOut(100);
    }
    // Has to be on disk before Run, because vornctl is a process of its own and cannot see this
    // object.
    ASSERT_TRUE(s.Save());
  }

  // Runs vornctl; interruptAfter: send SIGINT once stdout holds that many
  // reply lines.
  static Result Run(const QStringList& args, int interruptAfter = 0) {
    if (interruptAfter <= 0) return vornctl::Run(args, 60000);
    // The callback looks at the output so far and says when to interrupt. A reply line follows its
    // "> " line, so the newline before "<" is there even for the first one; "no answer" lines
    // count as well.
    return vornctl::Run(args, 60000, [interruptAfter](const QString& out) {
      return out.count(QStringLiteral("\n<")) >= interruptAfter;
    });
  }

  // An empty trace gives an empty string, so a test where nothing was sent fails in its comparison
  // instead of reading past the end.
  std::string LastFrame() {
    const auto t = harness->sim().trace();
    return t.empty() ? std::string() : vornsim::HexBytes(t.back().in);
  }

  std::unique_ptr<SimHarness> harness;
};

TEST_P(VornctlSend, OneMessageWithItsReplyAndResponseTime) {
  // The four bytes arrive as separate arguments and still form one message; the default mode adds
  // the checksum 39.
  const Result r = Run({"send", "C0", "05", "05", "BC"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
  EXPECT_EQ(lines[0], "> C0 05 05 BC 39");
  // The checksum is worked out over the reply including its BC, then put in upper case to match
  // the printed hex.
  const QString cs = QStringLiteral("%1")
                         .arg(quint8(TBaseMsg::CalcCS(QByteArray("PX1\xBC"))), 2, 16, QLatin1Char('0'))
                         .toUpper();
  // BC has no printable character and shows as a dash. The checksum's character is left open with
  // a dot, and the time must have two decimals.
  const QRegularExpression want("^< 50 58 31 BC " + cs + "  PX1-.  \\d+\\.\\d\\d ms$");
  EXPECT_TRUE(want.match(lines[1]).hasMatch()) << lines[1].toStdString();
  EXPECT_EQ(LastFrame(), "C0 05 05 BC 39");
}

TEST_P(VornctlSend, ChecksumModesOnTheWire) {
  // Skipping the checksum does not shorten the frame: a zero byte takes its place.
  Result r = Run({"send", "--checksum", "skip", "C0 00 30 30 BC"});
  EXPECT_EQ(LastFrame(), "C0 00 30 30 BC 00");
  EXPECT_EQ(r.code, 1) << "no reply";
  EXPECT_EQ(r.out.toStdString(), "> C0 00 30 30 BC 00\n< -  no answer\n");

  // 39 is the right checksum typed by hand, so the module answers and the exit code is 0.
  r = Run({"send", "--checksum", "39", "C0 05 05 BC"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(LastFrame(), "C0 05 05 BC 39");

  r = Run({"send", "--checksum", "random", "--json", "C0 00 30 30 BC"});
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  const int cs = o["checksum"].toString().toInt(nullptr, 16);
  // Random values leave out 00 and FF. A missing or unreadable field would convert to 0 and fail
  // here too.
  EXPECT_TRUE(cs >= 1 && cs <= 254) << r.out.toStdString();
  EXPECT_EQ(o["sent"].toString(), "C0 00 30 30 BC " + o["checksum"].toString());
  // Without a reply the time is null, not 0, which could pass for a very fast answer.
  EXPECT_TRUE(o["responseMs"].isNull());
  EXPECT_EQ(o["reply"].toString(), "");

  // Bad input gives exit code 2, apart from the 1 of a message that failed: first a checksum that
  // is neither a mode nor hex, then a line whose bad part the error quotes.
  r = Run({"send", "--checksum", "XYZ", "C0"});
  EXPECT_EQ(r.code, 2);
  r = Run({"send", "C0 GZ"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.contains("'GZ'")) << r.err.toStdString();
}

// A module that refuses the message ($BF) has failed it: exit 1, as for no
// answer; a write it takes is exit 0.
TEST_P(VornctlSend, ARefusalIsAFailure) {
  Result r = Run({"send", "C0 05'80310001'BC"});
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  // Differs from the accepted write in one digit, 8030 for 8031. A reply does arrive, BF, so the
  // exit code judges its content and not merely its presence.
  r = Run({"send", "C0 05'80300001'BC"});
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("\n< BF")) << r.out.toStdString();
  // With several sends the output is one JSON object per line, so the first line is parsed alone.
  r = Run({"send", "--count", "2", "--json", "C0 05'80300001'BC"});
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_FALSE(QJsonDocument::fromJson(r.out.split('\n').value(0).toUtf8()).object()["ok"].toBool());
}

TEST_P(VornctlSend, JsonReply) {
  const Result r = Run({"send", "--json", "C0 05 05 BC"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(o["sent"].toString(), "C0 05 05 BC 39");
  EXPECT_TRUE(o["reply"].toString().startsWith("50 58 31 BC "));
  EXPECT_TRUE(o["ok"].toBool());
  EXPECT_TRUE(o["chars"].toString().startsWith("PX1-"));
  // The default of -1 makes a null or missing time fail the check.
  EXPECT_GE(o["responseMs"].toDouble(-1), 0.0);
}

TEST_P(VornctlSend, RepeatWithCorrectedIntervalAndCount) {
  // The quote is left open, so it covers only A, sent as 41, while B is read as hex 0B; 33 is the
  // checksum. The correction and the summary go to stderr, which keeps stdout to the messages.
  const Result r = Run({"send", "--repeat", "5", "--count", "3", "C0'AB"});
  EXPECT_EQ(r.code, 1) << "nobody answers a frame without sign-off";
  EXPECT_TRUE(r.err.contains("repeat interval corrected to 10 ms")) << r.err.toStdString();
  EXPECT_EQ(r.out.count("> C0 41 0B 33\n"), 3) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("3 sent, 0 answered")) << r.err.toStdString();
}

TEST_P(VornctlSend, RepeatUntilInterrupted) {
  // No count is given, so the signal sent after three reply lines is what ends the run, and such
  // an end is still exit code 0.
  const Result r = Run({"send", "--repeat", "10", "C0 05 05 BC"}, 3);
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // At least three, as more replies may come in before the signal takes effect. The back-reference
  // in the next check asks for equal numbers without fixing them.
  EXPECT_GE(r.out.count("\n< 50 58 31"), 3);
  EXPECT_TRUE(QRegularExpression("(\\d+) sent, \\1 answered").match(r.err).hasMatch()) << r.err.toStdString();
}

// The longest message goes out whole; one byte more is refused before the
// bus is opened, not printed as sent.
TEST_P(VornctlSend, TheLongestMessageAndOneByteMore) {
  // C0 and 4094 times 05 make 4095 bytes, and the checksum byte brings them to 4096. One more 05
  // gives the 4097 named in the error.
  const QString longest = "C0" + QString(" 05").repeated(4094);
  Result r = Run({"send", "--checksum", "skip", longest});
  EXPECT_EQ(r.code, 1) << "nobody answers it";
  EXPECT_TRUE(r.out.startsWith("> C0 05 05")) << r.out.left(80).toStdString();
  // The skipped checksum is sent as 00, so it cannot be mistaken for another 05 in this count.
  EXPECT_EQ(r.out.count(" 05"), 4094);
  const size_t frames = harness->sim().traceSize();
  r = Run({"send", longest + " 05"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.out.isEmpty()) << r.out.left(80).toStdString();
  EXPECT_TRUE(r.err.contains("4097 bytes")) << r.err.toStdString();
  // The trace has not grown, so no part of the refused message reached the bus.
  EXPECT_EQ(harness->sim().traceSize(), frames);
}

INSTANTIATE_TEST_SUITE_P(Via, VornctlSend, ::testing::Values(Via::Pty, Via::Tcp),
                         [](const ::testing::TestParamInfo<Via>& i) {
                           return std::string(ViaName(i.param));
                         });

// Another master that never leaves the line free: the message fails, and
// neither the text nor the JSON calls that "OK".
class VornctlSendBusy : public VornctlSend {};

TEST_P(VornctlSendBusy, ALineHeldByAnotherMasterIsNoOk) {
  // In real time each byte occupies the line for its wire time, which lets the other master's
  // writes keep it busy.
  ASSERT_EQ(harness->sim().command("realtime on").rfind("OK", 0), 0u);
  OtherMaster other(harness->devicePath());
  ASSERT_TRUE(other.ok());
  // Waits for the first frame starts to be written, so that the first send already meets a busy
  // line.
  ASSERT_TRUE(other.Talking());
  // The driver may still find a gap now and then: every message that failed
  // must say so, and most fail.
  int failed = 0;
  // Text and JSON take turns, so two failures in a row cover both forms. The loop ends there, or
  // after six sends if the driver keeps finding gaps.
  for (int i = 0; i < 6 && failed < 2; ++i) {
    const bool json = i % 2 == 1;
    const Result r =
        Run(json ? QStringList{"send", "--json", "C0 05 05 BC"} : QStringList{"send", "C0 05 05 BC"});
    if (json) {
      const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
      // Checked for answered sends as well: the JSON flag and the exit code must tell the same
      // story.
      EXPECT_EQ(o["ok"].toBool(), r.code == 0) << r.out.toStdString();
      if (o["ok"].toBool()) continue;
      EXPECT_NE(o["status"].toString(), "OK") << r.out.toStdString();
    } else {
      // The second line is the answer, after the "> " line. If it is missing, value() gives an
      // empty string and the check below fails.
      const QString answer = r.out.split('\n').value(1);
      if (r.code == 0) continue;
      EXPECT_TRUE(answer.startsWith("< -  ")) << r.out.toStdString();
      EXPECT_FALSE(answer.contains("OK")) << answer.toStdString();
    }
    ++failed;
  }
  // One failure is enough, since a loaded machine may let several sends through.
  EXPECT_GE(failed, 1) << "the other master never held the line";
}

// Pseudo-terminal only: the other master works by opening the serial device.
INSTANTIATE_TEST_SUITE_P(Serial, VornctlSendBusy, ::testing::Values(Via::Pty),
                         [](const ::testing::TestParamInfo<Via>& i) {
                           return std::string(ViaName(i.param));
                         });

}  // namespace
