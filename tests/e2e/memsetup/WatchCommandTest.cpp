// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl watch as a process against the simulator: the first sweep shows
// every value, later sweeps only what changed, failed reads show "Silent",
// and a signal ends it with its account and exit code 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "support/SimHarness.h"
#include "support/VornctlProcess.h"

namespace {

struct TWatchCase {
  const char* name;
  Via via;
  int signal;
};

void PrintTo(const TWatchCase& c, std::ostream* os) {
  *os << c.name;
}

class WatchCommand : public ::testing::TestWithParam<TWatchCase> {
 protected:
  void SetUp() override {
    SimHarnessOptions o;
    o.tcp = false;
    harness = std::make_unique<SimHarness>("", o);
    ASSERT_TRUE(harness->ok()) << harness->error();
    vornsim::ModuleConfig m;
    m.group = 3;
    m.station = 7;
    id = sim().addModule(m);
    for (int p = 3; p < 64; ++p) {
      sim().setRam(id, p, uint16_t(0x1000 + p));
      sim().setEeprom(id, p, uint16_t(0x2000 + p));
    }
    if (GetParam().via == Via::Tcp) {
      port = ListenGatewayPort(sim());
      ASSERT_GT(port, 0) << "no free gateway port";
    }
  }

  vornsim::Simulator& sim() { return harness->sim(); }

  // Starts vornctl on the simulator (serial or its gateway) with args.
  void Start(const QStringList& args) {
    QStringList all;
    if (GetParam().via == Via::Tcp)
      all << "--net" << QStringLiteral("127.0.0.1:%1").arg(port) << "--timeout"
          << "300";
    else
      all << "--port" << QString::fromStdString(harness->comName()) << "--baud"
          << "19200"
          << "--timeout"
          << "300"
          << "--repeats"
          << "0";
    all << "watch"
        << "3.7" << args;
    ASSERT_TRUE(child.Start(all));
  }

  // Reads lines until n have come (or the time is up); answers all so far.
  QStringList LinesUntil(int n, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (lines.size() < n && t.elapsed() < timeoutMs && proc.state() == QProcess::Running) {
      proc.waitForReadyRead(50);
      Take();
    }
    Take();
    return lines;
  }

  // Sends the signal and waits for the end; the exit code (-1 when it did
  // not end by itself).
  int Interrupt(int sig) {
    ::kill(pid_t(proc.processId()), sig);
    if (!proc.waitForFinished(10000)) return -1;
    Take();
    err = QString::fromLocal8Bit(proc.readAllStandardError());
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
  }

  void Take() {
    buffer += QString::fromLocal8Bit(proc.readAllStandardOutput());
    qsizetype nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines << buffer.left(nl);
      buffer.remove(0, nl + 1);
    }
  }

  std::unique_ptr<SimHarness> harness;
  vornctl::Process child;  // killed before the simulator goes
  QProcess& proc = child.proc;
  QStringList lines;
  QString buffer, err;
  int id = -1, port = -1;
};

// "hh:mm:ss.zzz  $PPPP  $VVVV  decimal"
QRegularExpression ValueLine(int param, int value) {
  return QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\$%1  \\$%2  %3$")
                                .arg(param, 4, 16, QChar('0'))
                                .arg(value, 4, 16, QChar('0'))
                                .arg(value),
                            QRegularExpression::CaseInsensitiveOption);
}

}  // namespace

TEST_P(WatchCommand, ShowsEveryValueThenOnlyChangesUntilASignal) {
  ASSERT_NO_FATAL_FAILURE(Start({"--from", "$10", "--to", "$17"}));
  QStringList got = LinesUntil(8);
  ASSERT_EQ(got.size(), 8) << got.join('\n').toStdString() << proc.readAllStandardError().toStdString();
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(ValueLine(0x10 + i, 0x1010 + i).match(got[i]).hasMatch()) << got[i].toStdString();

  // Unchanged values are not shown again; a changed one is, once.
  const size_t frames = sim().traceSize();
  sim().setRam(id, 0x12, 0xBEEF);
  got = LinesUntil(9);
  ASSERT_EQ(got.size(), 9);
  EXPECT_TRUE(ValueLine(0x12, 0xBEEF).match(got[8]).hasMatch()) << got[8].toStdString();
  ASSERT_TRUE(sim().waitForTrace(frames + 10, 20000));
  EXPECT_EQ(LinesUntil(10, 100).size(), 9) << lines.join('\n').toStdString();

  EXPECT_EQ(Interrupt(GetParam().signal), 1);
  EXPECT_TRUE(err.contains("watched 03.07 $0010-$0017 (RAM)")) << err.toStdString();
  EXPECT_TRUE(err.contains("9 changes shown")) << err.toStdString();
}

TEST_P(WatchCommand, EepromAsJsonLinesWithSilentReadsAndRecovery) {
  ASSERT_NO_FATAL_FAILURE(Start({"--eeprom", "--json", "--from", "3", "--to", "5"}));
  QStringList got = LinesUntil(3);
  ASSERT_EQ(got.size(), 3) << proc.readAllStandardError().toStdString();
  for (int i = 0; i < 3; ++i) {
    const QJsonObject o = QJsonDocument::fromJson(got[i].toUtf8()).object();
    EXPECT_EQ(o["param"].toInt(), 3 + i) << got[i].toStdString();
    EXPECT_EQ(o["value"].toInt(), 0x2003 + i);
    EXPECT_FALSE(o["time"].toString().isEmpty());
  }
  // Silent: each parameter says so once; back: each shows its value again.
  sim().setSilent(id, true);
  got = LinesUntil(6);
  ASSERT_EQ(got.size(), 6);
  QList<int> silent;
  for (int i = 3; i < 6; ++i) {
    const QJsonObject o = QJsonDocument::fromJson(got[i].toUtf8()).object();
    EXPECT_TRUE(o["silent"].toBool()) << got[i].toStdString();
    silent << o["param"].toInt();
  }
  std::sort(silent.begin(), silent.end());
  EXPECT_EQ(silent, (QList<int>{3, 4, 5}));
  sim().setSilent(id, false);
  got = LinesUntil(9);
  ASSERT_EQ(got.size(), 9);
  for (int i = 6; i < 9; ++i) {
    const QJsonObject o = QJsonDocument::fromJson(got[i].toUtf8()).object();
    EXPECT_EQ(o["value"].toInt(), 0x2000 + o["param"].toInt()) << got[i].toStdString();
  }
  EXPECT_EQ(Interrupt(GetParam().signal), 1);
  EXPECT_TRUE(err.contains("(EEPROM)")) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchCommand,
                         ::testing::Values(TWatchCase{"PtyInterrupt", Via::Pty, SIGINT},
                                           TWatchCase{"PtyTerminate", Via::Pty, SIGTERM},
                                           TWatchCase{"PtyHangUp", Via::Pty, SIGHUP},
                                           TWatchCase{"TcpInterrupt", Via::Tcp, SIGINT}),
                         [](const ::testing::TestParamInfo<TWatchCase>& i) {
                           return std::string(i.param.name);
                         });

// Wrong arguments are refused before the bus is touched.
TEST(WatchUsage, RefusesBadArguments) {
  const QString exe = vornctl::Exe();
  ASSERT_TRUE(QFile::exists(exe)) << "build the vornctl target first";
  const QList<QStringList> cases{
      {"watch"},
      {"watch", "3.7", "--from", "10", "--to", "5"},
      {"watch", "3.7", "--from", "$4000"},
      {"watch", "3.7", "--prio", "fast"},
      {"watch", "3.7", "3.8"},
  };
  // Nothing may be written to the user's own settings folder.
  QTemporaryDir config;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VORN_CONFIG_DIR", config.path());
  for (const QStringList& args : cases) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(exe, args);
    ASSERT_TRUE(p.waitForFinished(10000)) << args.join(' ').toStdString();
    EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    EXPECT_FALSE(p.readAllStandardError().isEmpty()) << args.join(' ').toStdString();
  }
}

// The polling settings of the program's "VORNTools.ini" count; vornctl
// writes no settings file.
class WatchSettings : public WatchCommand {};

TEST_P(WatchSettings, FollowsTheProgramsPollingSettingsAndWritesNoFile) {
  const QDir config(QString::fromStdString(harness->dir()));
  for (bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "VORNTools.ini: High, no block reads" : "no VORNTools.ini");
    QFile::remove(config.filePath("VORNTools.ini"));
    if (withFile) {
      QFile f(config.filePath("VORNTools.ini"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("[MEMSETUP]\r\nUPDATE_PRIO_PARAM=High\r\nUSE_MULT_PARAM_COM=0\r\n");
    }
    const QStringList before = config.entryList(QDir::Files, QDir::Name);
    sim().clearTrace();
    lines.clear();
    ASSERT_NO_FATAL_FAILURE(Start({"--from", "0", "--to", "7", "--select", "$20"}));
    // The values, and the help texts of the selected parameter somewhere among them.
    ASSERT_GE(LinesUntil(8).size(), 8);
    ASSERT_TRUE(sim().waitForTrace(40, 20000));
    EXPECT_EQ(Interrupt(SIGINT), 1);
    EXPECT_EQ(config.entryList(QDir::Files, QDir::Name), before);

    // Block reads (the "L" form) after the probe, or single reads with the
    // selected parameter after every second one.
    int blocks = 0, singles = 0, selected = 0;
    const auto trace = sim().trace();
    for (size_t i = 1; i < trace.size(); ++i) {
      const std::string in(trace[i].in.begin(), trace[i].in.end());
      if (in.find('\x05') != std::string::npos) continue;  // help texts
      if (in.find("L") != std::string::npos)
        ++blocks;
      else if (in.find("0020\xBC") != std::string::npos)
        ++selected;
      else
        ++singles;
    }
    if (withFile) {
      EXPECT_EQ(blocks, 0);
      EXPECT_NEAR(selected, singles / 2, 2) << singles;
    } else {
      // Medium: the selected parameter after every eighth block read.
      EXPECT_GT(blocks, 10);
      EXPECT_NEAR(selected, blocks / 8, 2) << blocks;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Serial, WatchSettings, ::testing::Values(TWatchCase{"Pty", Via::Pty, SIGINT}),
                         [](const ::testing::TestParamInfo<TWatchCase>& i) {
                           return std::string(i.param.name);
                         });

// The line's device goes away and comes back under the same name: the watch
// says so once, waits, and goes on with the values.
TEST_P(WatchCommand, ALostLineIsReportedAndTheWatchGoesOnWhenItIsBack) {
  if (GetParam().via != Via::Pty) GTEST_SKIP() << "a serial line";
  ASSERT_NO_FATAL_FAILURE(Start({"--from", "$10", "--to", "$11"}));
  ASSERT_EQ(LinesUntil(2).size(), 2);
  const std::string link = harness->devicePath();
  sim().stop();
  QString stderrSoFar;
  QElapsedTimer t;
  t.start();
  while (!stderrSoFar.contains("the line failed") && t.elapsed() < 15000) {
    proc.waitForReadyRead(50);
    stderrSoFar += QString::fromLocal8Bit(proc.readAllStandardError());
  }
  ASSERT_TRUE(stderrSoFar.contains("the line failed")) << stderrSoFar.toStdString();
  sim().setRam(id, 0x10, 0x4242);
  std::string error;
  ASSERT_TRUE(sim().openPty(link, "", "", &error)) << error;
  ASSERT_TRUE(sim().start());
  const QStringList got = LinesUntil(3, 20000);
  ASSERT_EQ(got.size(), 3) << got.join('\n').toStdString();
  EXPECT_TRUE(ValueLine(0x10, 0x4242).match(got[2]).hasMatch()) << got[2].toStdString();
  EXPECT_EQ(Interrupt(GetParam().signal), 1);
  EXPECT_TRUE((stderrSoFar + err).contains("the line is back")) << (stderrSoFar + err).toStdString();
}
