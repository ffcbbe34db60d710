// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl as a process against the simulator: the bus settings of the
// settings folder, its overrides, the output of each command and the exit
// codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"

using namespace busjob;

namespace {

using vornctl::Result;

// Runs vornctl as a child process against a simulated bus that lives in the test itself, so a test
// can prepare module memory, run a command and then look at both the printed text and what reached
// the modules. StartSim comes first in each test: it starts the bus and hands its settings over to
// the program. The simulator's trace shows which exchanges took place, and is cleared where only
// those of one command count. Exit code 0 stands for success, 1 for a command that failed or was
// not completed, and 2 for wrong usage.
class VornctlTest : public BusJobTest {
 protected:
  // The settings the program would use: the simulator's port, a short
  // time-out, and loopback addresses only.
  void StartSim(const std::vector<vornsim::ModuleConfig>& modules) {
    StartBus(modules, 20);
    // Passes a fatal failure inside HandOver on as one of StartSim, which then returns; the test
    // body itself still goes on.
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }

  // Hides vornctl::Run inside the fixture; tests that need a longer limit or an interrupt call the
  // namespace function by its full name.
  Result Run(const QStringList& args) { return vornctl::Run(args); }
};

// The order is relied on: the tests take ids[2] as module 3.4 and ids[3] as 3.9. The master sits
// at 0.5 and the pump at 5.2, in the group that this master leads to.
std::vector<vornsim::ModuleConfig> Installation() {
  auto master = Module(0, 5, "Q58", true);
  master.item = "Hall";
  auto pump = Module(5, 2);
  pump.item = "Pump";
  pump.plcName = "PRG7";
  return {master, pump, Module(3, 4, "PX1"), Module(3, 9)};
}

TEST_F(VornctlTest, ScanPrintsTheTreeByGroupAndMaster) {
  StartSim(Installation());
  // A second module at 3.9 makes two answer at one address.
  ASSERT_GT(sim().cloneModule(ids[3]), 0);
  // Groups 0, 61, 62, 63, 1, 2, 3; the master at 0.5 takes the walk into group 5.
  const Result r = Run({"scan", "--groups", "0-3", "--stations", "1-12", "--item-text"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // The three modules are 0.5, 5.2 and 3.4; the double address at 3.9 is counted apart. Group 05
  // is printed although --groups ends at 3, because the walk follows the master.
  EXPECT_EQ(r.out.toStdString(),
            "No group\n"
            "  05  Q58   (master of group 05)  Item: Hall\n"
            "    Group 05\n"
            "      02  VRN   Item: Pump\n"
            "Group 03\n"
            "  04  PX1\n"
            "  Double addr at: 03.09\n"
            "3 modules found, 1 double address.\n");
}

TEST_F(VornctlTest, ScanAsJsonWithOverriddenPort) {
  StartSim(Installation());
  // The file names another port; the options name the simulator's.
  settings->SerialData()->SetTimeOut(900);
  ASSERT_TRUE(settings->Save());
  // The time-out of 20 on the command line has to win over the 900 just saved. These options stand
  // before the command, those of the scan after it.
  const Result r = Run({"--port", QString::fromStdString(harness->comName()), "--timeout", "20", "--repeats",
                        "0", "scan", "--groups", "3", "--texts", "--json"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject top = QJsonDocument::fromJson(r.out.toUtf8()).object();
  // Only 3.4 and 3.9 lie in group 3, and they are listed by station.
  EXPECT_EQ(top["found"].toInt(), 2);
  EXPECT_TRUE(top["complete"].toBool());
  const QJsonArray mods = top["modules"].toArray();
  ASSERT_EQ(mods.size(), 2);
  EXPECT_EQ(mods[0].toObject()["station"].toInt(), 4);
  EXPECT_EQ(mods[0].toObject()["type"].toString(), "PX1");
  EXPECT_EQ(mods[1].toObject()["kind"].toString(), "module");
  // This module was set up without texts, so its name comes back empty.
  EXPECT_EQ(mods[1].toObject()["plcName"].toString(), "");
}

TEST_F(VornctlTest, ReadAndWriteParameters) {
  StartSim(Installation());
  const int px = ids[2];
  sim().setRam(px, 0x10, 0x1234);
  sim().setRam(px, 0x11, 0x00FF);
  sim().setEeprom(px, 0x200, 0xBEEF);
  // Prepares the refused write at the end of this test; the reads before it are not affected.
  sim().setReadOnly(px, 0x31, true);

  // A range includes both ends, and each line gives the parameter, the value in hex and the value
  // in decimal: $1234 is 4660.
  Result r = Run({"read", "3.4", "$10-$11"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(), "$0010  $1234  4660\n$0011  $00FF  255\n");
  r = Run({"read", "--eeprom", "3.4", "0x200"});
  EXPECT_EQ(r.out.toStdString(), "$0200  $BEEF  48879\n");

  // No module has the address 3.5. The parameter is still listed, with a dash for its value, and
  // the exit code is 1.
  r = Run({"read", "3.5", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.toStdString(), "$0001  -      no answer\n") << r.err.toStdString();

  // The values go to consecutive parameters, 7 to $20 and 0x10 to $21; numbers may be decimal or
  // hex.
  r = Run({"write", "3.4", "$20", "7", "0x10"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(), "$0020  $0007  written\n$0021  $0010  written\n");
  EXPECT_EQ(sim().ram(px, 0x20), 7);
  EXPECT_EQ(sim().ram(px, 0x21), 0x10);

  r = Run({"write", "--eeprom", "3.4", "$200", "1"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(sim().eeprom(px, 0x200), 1);

  // $30 takes the 1, the read-only $31 refuses the 2, and the 3 is never sent, so $32 keeps its 0.
  r = Run({"write", "3.4", "$30", "1", "2", "3"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(sim().ram(px, 0x30), 1);
  EXPECT_EQ(sim().ram(px, 0x32), 0) << "nothing after the refused write";
  EXPECT_TRUE(r.err.contains("refused")) << r.err.toStdString();
}

// A RAM range goes out in blocks of 16 (4.4 times faster than one exchange a
// parameter); a module that refuses blocks is read one by one, with the same
// output.
TEST_F(VornctlTest, ReadOfARamRangeUsesBlocksOfSixteen) {
  StartSim(Installation());
  const int px = ids[2];
  QString want;
  // $100 to $122 are 35 parameters, which make two full blocks and a rest of 3.
  for (int p = 0x100; p <= 0x122; ++p) {
    sim().setRam(px, p, quint16(p * 3));
    // Each value is three times its parameter number, so a shifted or repeated block would show.
    // The first line reads "$0100  $0300  768".
    want += QStringLiteral("$%1  $%2  %3\n")
                .arg(p, 4, 16, QChar('0'))
                .arg(p * 3, 4, 16, QChar('0'))
                .arg(p * 3)
                .toUpper()
                .replace("$0X", "$");
  }
  // Both sides are compared in upper case, so the case of the hex digits does not matter here.
  want = want.toUpper();
  for (bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "blocks" : "no blocks");
    sim().setBlockReads(px, blocks);
    // The count below must hold the exchanges of this pass alone.
    sim().clearTrace();
    const Result r = Run({"read", "3.4", "$100-$122"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toUpper().toStdString(), want.toStdString());
    size_t reads = 0;
    for (const auto& e : sim().trace())
      if (!e.answered.empty() || !e.note.empty()) ++reads;
    // 16 + 16 + 3; without blocks the refused block is tried once per block.
    EXPECT_EQ(reads, blocks ? 3u : 3u + 35u);
  }
}

// A bus that is lost mid-range ends the read with one message (not a line
// per parameter); with --reconnect the read waits and goes on.
TEST_F(VornctlTest, LostBusEndsTheReadOrIsWaitedFor) {
  StartSim(Installation());
  sim().setBusFault(vornsim::BusFault::NoBus);
  // The range has 201 parameters, yet nothing goes to the output and one line to the error stream.
  // The loss is reported at $0000, the first parameter asked for.
  Result r = Run({"read", "3.4", "0-200"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("the bus was lost at $0000")) << r.err.toStdString();

  // Started directly and not through Run, because the test has to repair the bus while the process
  // is still running.
  QProcess p;
  p.start(QStringLiteral(VORN_BINARY_DIR "/bin/vornctl"), {"read", "--reconnect", "3.4", "0-40"});
  ASSERT_TRUE(p.waitForStarted(10000));
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 1500) p.waitForFinished(50);  // the simulator serves meanwhile
  EXPECT_EQ(p.state(), QProcess::Running) << "it did not wait for the bus";
  sim().setBusFault(vornsim::BusFault::None);
  t.restart();
  // Waits in short steps so that the simulator can answer in between, and gives up after 30
  // seconds.
  while (!p.waitForFinished(50) && t.elapsed() < 30000) {
  }
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // 0-40 includes both ends, hence 41 lines.
  EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()).count('\n'), 41);
}

// download --verify reads every written parameter back and says which one
// the module did not keep; the exit code follows.
TEST_F(VornctlTest, DownloadWithReadBack) {
  StartSim(Installation());
  QTemporaryDir tmp;
  const QString file = tmp.filePath("prog.cfg");
  {
    // The block closes the file, so that its contents are on disk before vornctl opens it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One start parameter and three values: $40 gets 0011, $41 gets 0022 and $42 gets 0033.
    f.write("R0040 0011 0022 0033\r\n");
  }
  Result r = Run({"download", "--verify", file, "3.4"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("03.04  downloaded; all 3 parameters read back as written"))
      << r.out.toStdString();

  // The old value goes in before the module is told to forget writes to $41. The download's 0022
  // is then not kept, and the read-back finds 9999: one of three differs.
  sim().setRam(ids[2], 0x41, 0x9999);
  sim().setForgets(ids[2], 0x41, true);
  r = Run({"download", "--verify", file, "3.4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.contains(
      "03.04  Read-back failed: 1 of 3 parameters not as written (1 differ, 0 not read); first: "
      "RAM $0041: written $0022, read $9999"))
      << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Download ended: 0 loaded, 1 failed, 0 not loaded. 03.04: Read-back failed: "))
      << r.out.toStdString();
}

// vornctl reads the settings and never writes them: a missing --settings
// file is an error, and a folder without VORNBus.ini stays without one.
TEST_F(VornctlTest, SettingsAreReadButNeverWritten) {
  StartSim(Installation());
  QTemporaryDir dir;
  const QString missing = dir.filePath("nowhere/VORNBus.ini");
  // A settings file named on the command line has to exist. The refusal counts as wrong usage, and
  // neither the file nor its folder is created.
  Result r = Run({"--settings", missing, "read", "3.4", "1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.contains("does not exist")) << r.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));

  const QString file = QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini");
  ASSERT_TRUE(QFile::remove(file));
  // With the file gone, the options supply port and time-out and the command still works.
  r = Run({"--port", QString::fromStdString(harness->comName()), "--timeout", "20", "read", "3.4", "1"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(file)) << "the defaults were written";
}

TEST_F(VornctlTest, UploadThenDownloadIntoTwoModules) {
  StartSim(Installation());
  // Each value names its parameter, $100 holding $5100 and $111 holding $5111, so a misplaced one
  // can be seen in the file.
  for (int p = 0x100; p <= 0x111; ++p) sim().setRam(ids[2], p, quint16(0x5000 + p));
  QTemporaryDir dir;
  const QString file = dir.filePath("px1.cfg");
  Result r = Run({"upload", file, "3.4", "$100-$111"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith("03.04  RAM $0100 to $0111: uploaded (18 of 18 parameters"))
      << r.out.toStdString();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // The file starts with the first parameter's number, followed by 16 values a line. Of the 18
  // values two are left for the last line, which ends in a space and has no line end.
  EXPECT_TRUE(text.startsWith("R0100\r\n5100 5101 ")) << text.constData();
  EXPECT_TRUE(text.endsWith("\r\n5110 5111 ")) << text.constData();

  sim().clearTrace();
  // A file uploaded from one module can be loaded into others; neither target is the module it
  // came from.
  r = Run({"download", file, "3.9", "5.2"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(),
            "03.09  downloaded\n05.02  downloaded\nDownload ended: 2 loaded, 0 failed, 0 not loaded\n");
  const auto ops = Ops();
  // The last parameter of the file, $111, must have been written in both modules, at 3.9 and at
  // 5.2.
  for (int st : {9, 2}) {
    const int g = st == 9 ? 3 : 5;
    EXPECT_NE(std::find(ops.begin(), ops.end(), WrRam(g, st, 0x111, 0x5111)), ops.end()) << st;
  }

  // After the first module fails, the list ends: the second is reported as not loaded, not as
  // failed.
  r = Run({"download", dir.filePath("none.cfg"), "3.9", "5.2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.toStdString(),
            "03.09  failed: the file does not exist\n05.02  not loaded\n"
            "Download ended: 0 loaded, 1 failed, 1 not loaded. 03.09: failed: the file does not exist\n");
  EXPECT_FALSE(r.err.contains("halted")) << "the module was never touched: " << r.err.toStdString();

  // A failure says its own cause, not "stopped" or "did not answer".
  const QString far = dir.filePath("far.cfg");
  {
    QFile w(far);
    ASSERT_TRUE(w.open(QIODevice::WriteOnly));
    // The second value would land on $4000, one past the last parameter.
    w.write("R3FFF 0001 0002");
  }
  r = Run({"download", far, "3.9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.out.startsWith("03.09  failed: parameter $4000 in the file is past $3FFF; nothing was written\n"))
      << r.out.toStdString();
  EXPECT_FALSE(r.err.contains("halted")) << "refused before the module was touched: " << r.err.toStdString();
  // A write refused half-way leaves the program halted, and says so.
  sim().setReadOnly(ids[3], 0x31, true);
  const QString ro = dir.filePath("ro.cfg");
  {
    QFile w(ro);
    ASSERT_TRUE(w.open(QIODevice::WriteOnly));
    // $30 takes its value and $31 refuses, so the download breaks off after the program was
    // halted.
    w.write("R0030 0001 0002");
  }
  r = Run({"download", ro, "3.9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.out.startsWith("03.09  failed: the module refused the write of RAM $0031; the module's "
                       "program is halted (RAM $0012 = 0)"))
      << r.out.toStdString();
  EXPECT_TRUE(
      r.err.contains("03.09: the module's program is halted (RAM $0012 = 0): download the file again"))
      << r.err.toStdString();
  // A folder exists but cannot be read as a file, which gets a message different from that of a
  // missing file.
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.cfg"));
  r = Run({"download", dir.filePath("folder.cfg"), "3.9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.startsWith("03.09  failed: the file cannot be read")) << r.out.toStdString();
}

// Ctrl-C while a module's end sequence is on the wire: that module is
// finished and restarted, the modules after it are not loaded, and the exit
// code says the list was not done.
TEST_F(VornctlTest, InterruptDuringTheEndSequenceEndsTheDownloadList) {
  StartSim(Installation());
  const int first = ids[2], second = ids[3];  // 3.4 and 3.9
  // RAM 18 is the $0012 that a download sets to 0 to halt a program. A known value other than 0 in
  // both modules shows at the end whether the second was halted.
  for (int id : {first, second}) sim().setRam(id, 18, 0x0027);
  // The first module answers late throughout, so that its end sequence
  // (EEPROM 17, then RAM 18) is on the wire long enough to be seen in the
  // trace and interrupted; the wait for a reply outlasts it.
  sim().setDelayMs(first, 1000);
  QTemporaryDir dir;
  const QString file = dir.filePath("prog.cfg");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("R0010 0001 0002");
  }
  sim().clearTrace();
  // The write that opens the end sequence of module 3.4; seeing it is the signal for the
  // interrupt.
  const Op endBegins = WrEep(3, 4, 17, 2);
  bool inEnd = false;
  const Result r =
      vornctl::Run({"--timeout", "5000", "download", file, "3.4", "3.9"}, 120000, [&](const QString&) {
        const auto ops = Ops();
        // Compares only the latest operation, so the interrupt is asked for while this write is
        // the last thing on the bus.
        inEnd = !ops.empty() && ops.back() == endBegins;
        return inEnd;
      });
  // Had the moment been missed, the run would have ended without an interrupt and the checks below
  // would prove nothing.
  ASSERT_TRUE(inEnd) << "no end sequence seen: " << r.out.toStdString();
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(),
            "03.04  downloaded\n03.09  not loaded\nDownload ended: 1 loaded, 0 failed, 1 not loaded\n")
      << r.err.toStdString();
  const auto ops = Ops();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), WrRam(3, 4, 0, 0xFFFF)) << "the first module restarts last";
  // The second module must not have been addressed at all, not even for a read.
  for (const Op& o : ops) EXPECT_FALSE(o.group == 3 && o.station == 9) << o;
  EXPECT_EQ(sim().ram(second, 18), 0x0027) << "the second module was halted";
}

TEST_F(VornctlTest, ReadThroughTheGatewayGivenOnTheCommandLine) {
  StartSim(Installation());
  sim().setRam(ids[2], 0x10, 0x4321);
  const int port = ListenGatewayPort(sim());
  ASSERT_GT(port, 0) << "no free gateway port";
  const Result r =
      Run({"--net", QStringLiteral("127.0.0.1:%1").arg(port), "--timeout", "500", "read", "3.4", "$10"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(), "$0010  $4321  17185\n");
  bool viaGateway = false;
  // The right value alone does not show which way it came, since the saved settings lead to the
  // same simulator; the trace tells whether TCP was used.
  for (const auto& e : sim().trace()) viaGateway = viaGateway || e.port == vornsim::PortKind::Tcp;
  EXPECT_TRUE(viaGateway);
}

TEST_F(VornctlTest, HelpOfEachCommandNamesItsUsage) {
  // A bus is running although help needs none, so that any contact with it would appear in the
  // trace checked at the end.
  StartSim({Module(3, 4)});
  const struct {
    QStringList args;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: vornctl [options] <command> [<args>]\n"},
      {{"help"}, "Usage: vornctl [options] <command> [<args>]\n"},
      {{"scan", "--help"}, "Usage: vornctl scan [options]\n"},
      {{"help", "read"}, "Usage: vornctl read [options] MODULE FIRST[-LAST]\n"},
      {{"write", "--help-all"}, "Usage: vornctl write [options] MODULE FIRST VALUE [VALUE...]\n"},
      {{"--port", "COM1", "download", "-h"}, "Usage: vornctl download [options] FILE MODULE [MODULE...]\n"},
      {{"upload", "--help", "3.4"}, "Usage: vornctl upload [options] FILE MODULE FIRST-LAST\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 0) << c.usage;
    // Only the start is compared; the option list after it may change freely.
    EXPECT_TRUE(r.out.startsWith(QLatin1String(c.usage))) << r.out.left(80).toStdString();
  }
  EXPECT_TRUE(sim().trace().empty());
}

TEST_F(VornctlTest, GatewayThatIsNotThereSaysWhy) {
  StartSim({Module(3, 4)});
  // A port of ours that is bound but not listening: nothing answers there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int port = -1;
  for (int i = 0; i < 200 && port < 0; ++i) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Candidates lie between 1024 and 9999 and begin at a point that depends on the process, so
    // that parallel runs rarely meet. Process 1000 tries 5048 first, then 5109.
    a.sin_port = htons(uint16_t(1024 + (getpid() * 13 + i * 61) % 8976));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = ntohs(a.sin_port);
  }
  ASSERT_GT(port, 0);
  const Result r = Run({"--net", QStringLiteral("127.0.0.1:%1").arg(port), "read", "3.4", "1"});
  // The socket stays bound until the command has ended; closed earlier, its port could be taken by
  // another program that does listen.
  close(fd);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.toStdString(),
            QStringLiteral("vornctl: cannot open the bus (127.0.0.1): Gateway not reachable: "
                           "nothing accepts a connection at 127.0.0.1:%1 (address, port, "
                           "network, or the gateway is off). The bus is opened again as "
                           "soon as it answers.\n")
                .arg(port)
                .toStdString());
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct UsageCase {
  const char* name;
  QStringList args;
};
// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class VornctlUsageTest : public VornctlTest, public ::testing::WithParamInterface<UsageCase> {};

// The simulator runs and would answer, so the empty trace shows that the arguments were refused
// before any exchange.
TEST_P(VornctlUsageTest, WrongUsageExitsWithTwoBeforeTouchingTheBus) {
  StartSim({Module(3, 4)});
  const Result r = Run(GetParam().args);
  EXPECT_EQ(r.code, 2) << r.out.toStdString();
  EXPECT_TRUE(r.err.startsWith("vornctl: ")) << r.err.toStdString();
  EXPECT_TRUE(sim().trace().empty());
}

// Each case breaks one rule. The range 5-61 runs backwards because groups 61 to 63 are walked
// directly after group 0; $4000 is one past the last parameter; 70000 does not fit in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Args, VornctlUsageTest,
    ::testing::Values(UsageCase{"no_command", {}}, UsageCase{"unknown_command", {"frob"}},
                      UsageCase{"groups_against_the_walk_order", {"scan", "--groups", "5-61"}},
                      UsageCase{"read_without_parameter", {"read", "3.4"}},
                      UsageCase{"parameter_out_of_range", {"read", "3.4", "$4000"}},
                      UsageCase{"value_too_big", {"write", "3.4", "$10", "70000"}},
                      UsageCase{"bad_module", {"write", "3.64", "$10", "1"}},
                      UsageCase{"unknown_baud_rate", {"--baud", "1234", "read", "3.4", "1"}},
                      UsageCase{"gateway_port_out_of_range", {"--net", "127.0.0.1:80", "read", "3.4", "1"}},
                      UsageCase{"unknown_port", {"--port", "COM99", "read", "3.4", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
