// SPDX-License-Identifier: GPL-3.0-or-later
// What vornctl, vornsim and vorntools share with other command-line tools:
// --version, a closed pipe as a quiet end, compare's exit codes as diff's,
// one module notation in and out, a "schema" in every JSON document, and
// progress only on a terminal that understands it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"

using namespace busjob;

namespace {

using vornctl::Result;

// Runs the built programs as child processes and judges them by exit code and by what lands on
// standard output and standard error. The first two tests need no bus and go through Shell, with
// paths from Bin. The tests on the fixture call StartSim first, which starts the simulated bus and
// hands its settings to vornctl; after that they use Run, or Shell where a pipe or terminal is
// needed. Between runs a test may change the simulator's modules or memory, so the order of the
// steps within a test matters.
QString Bin(const char* name) {
  return QStringLiteral(VORN_BINARY_DIR "/bin/") + QLatin1String(name);
}

// A program run through the shell (pipes, a pseudo-terminal by script(1));
// its exit code and output.
Result Shell(const QString& command, const QStringList& env = {}) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const QString& kv : env) {
    const qsizetype eq = kv.indexOf('=');
    // An entry with nothing after the equals sign unsets the variable instead of setting it to an
    // empty text: "DISPLAY=" removes DISPLAY, while "TERM=xterm" is split at position 4 into TERM
    // and xterm. The split rests on that sign, so an entry must have one.
    if (kv.mid(eq + 1).isEmpty())
      e.remove(kv.left(eq));
    else
      e.insert(kv.left(eq), kv.mid(eq + 1));
  }
  p.setProcessEnvironment(e);
  p.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command});
  Result r;
  // A shell that does not start within 10 s or end within 120 s gives back the untouched Result.
  // One still running is killed when p is destroyed.
  if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) return r;
  // exitCode() means nothing after a crash, so a death by signal becomes -1, a value outside the 0
  // to 255 of a normal exit.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

TEST(Versions, EveryProgramSaysItsVersionAndLicenceWithoutADisplay) {
  // A build without the windows (the ThreadSanitizer build) has no vorntools.
  const bool windows = QFileInfo::exists(Bin("vorntools"));
  for (const char* prog : {"vornctl", "vornsim", "vorntools"}) {
    SCOPED_TRACE(prog);
    // The QLatin1String wrappers compare the text; == on two plain char pointers would compare
    // addresses.
    if (!windows && QLatin1String(prog) == QLatin1String("vorntools")) continue;
    // No display at all: vorntools must not try to open one.
    const Result r = Shell(Bin(prog) + " --version", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String(prog) + ' ' + QStringLiteral(VORN_VERSION_TEXT)))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("GPL-3.0-or-later")) << r.out.toStdString();
  }
  const Result ctl = Shell(Bin("vornctl") + " --version");
  EXPECT_TRUE(ctl.out.contains(QRegularExpression("\ndriver 3\\.\\d+\\.\\d+\\.\\d+ ")))
      << ctl.out.toStdString();
  if (!windows) return;
  const Result help =
      Shell(Bin("vorntools") + " --help", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
  EXPECT_EQ(help.code, 0) << help.err.toStdString();
  EXPECT_TRUE(help.out.startsWith("Usage: vorntools")) << help.out.toStdString();
  EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
}

TEST(VornsimOptions, ValueAfterAnEqualsSignOrAsTheNextArgument) {
  const QString sample = QStringLiteral(VORN_SOURCE_DIR "/sim/scenarios/sample.vsim");
  const Result spaced = Shell(Bin("vornsim") + " --check --scenario " + sample);
  const Result joined = Shell(Bin("vornsim") + " --check --scenario=" + sample);
  EXPECT_EQ(spaced.code, 0) << spaced.err.toStdString();
  EXPECT_EQ(joined.code, 0) << joined.err.toStdString();
  EXPECT_EQ(joined.out, spaced.out);
  // Two empty outputs would be equal as well, so this shows that the check printed the scenario.
  EXPECT_TRUE(joined.out.contains("[module")) << joined.out.toStdString();
  // Each row pairs wrong arguments with words the error must contain. "--no-stdin=" counts as
  // giving a value although nothing follows the sign.
  const struct {
    const char* args;
    const char* said;
  } bad[] = {{"--trace-size=0 --check", "above 0"},
             {"--check=yes", "--check takes no value"},
             {"--no-stdin= --check", "--no-stdin takes no value"}};
  for (const auto& c : bad) {
    const Result r = Shell(Bin("vornsim") + ' ' + c.args + ' ' + sample);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_TRUE(r.err.contains(c.said)) << c.args << ": " << r.err.toStdString();
  }
}

class ConventionsTest : public BusJobTest {
 protected:
  // StartBus has to come first, because HandOver is given the settings, controller and harness of
  // the running bus.
  void StartSim(const std::vector<vornsim::ModuleConfig>& modules) {
    StartBus(modules, 20);
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }
  Result Run(const QStringList& args) { return vornctl::Run(args); }
  QJsonObject Json(const Result& r) {
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(r.out.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.out.toStdString();
    // toInt() gives 0 for a missing key, so a document without "schema" fails here just as one
    // with another number does.
    EXPECT_EQ(d.object()["schema"].toInt(), 1) << r.out.toStdString();
    return d.object();
  }
};

TEST_F(ConventionsTest, AClosedPipeIsAQuietEnd) {
  StartSim({Module(5, 2)});
  // head takes two lines and goes; the read of every parameter (more than
  // a pipe holds, so vornctl writes into the closed pipe) must stop quietly
  // with 0, as other tools do.
  const Result r =
      Shell(QStringLiteral("set -o pipefail; '%1' read 5.2 0-0x3FFF | head -n 2").arg(vornctl::Exe()));
  // With pipefail a failure of vornctl counts although head ends with 0. Killed by SIGPIPE,
  // vornctl would show up here as 128 + 13 = 141.
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.count('\n'), 2) << r.out.toStdString();
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST_F(ConventionsTest, CompareExitsAsDiffDoes) {
  StartSim({Module(0, 5), Module(3, 4)});
  QTemporaryDir dir;
  const QString cmp = dir.filePath("before.cmp");
  // The same range serves the scan and the compares. It covers 0.5 and 3.4, and also 3.6, which is
  // added later as the difference.
  const QStringList range{"--groups", "0-3", "--stations", "1-6"};
  ASSERT_EQ(Run(QStringList{"scan", "--save", cmp} + range).code, 0);
  EXPECT_EQ(Run(QStringList{"compare", cmp} + range).code, 0) << "the same modules";
  sim().addModule(Module(3, 6));
  const Result differs = Run(QStringList{"compare", cmp, "--json"} + range);
  EXPECT_EQ(differs.code, 1) << differs.err.toStdString();
  EXPECT_EQ(Json(differs)["command"].toString(), "compare");
  // Checked while the bus still works, so the 2 comes from the missing file and not from the bus
  // fault set next.
  EXPECT_EQ(Run(QStringList{"compare", dir.filePath("none.cmp")} + range).code, 2) << "no such file";
  sim().setBusFault(vornsim::BusFault::NoBus);
  EXPECT_EQ(Run(QStringList{"compare", cmp} + range).code, 2) << "the bus is down";
}

TEST_F(ConventionsTest, ModulesInEveryNotationTheProgramPrints) {
  auto m = Module(5, 7);
  m.ram = {{0x20, 0x1234}};
  StartSim({m});
  const Result plain = Run({"read", "5.7", "0x20"});
  ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
  for (const char* name : {"05.07", "5:07", "05:7", "5.07"}) {
    const Result r = Run({"read", name, "0x20"});
    EXPECT_EQ(r.code, 0) << name << ": " << r.err.toStdString();
    // Equal output means that the notation typed in does not show in the result.
    EXPECT_EQ(r.out, plain.out) << name;
  }
  // In turn: a wrong separator, no station, a group of 64, and one part too many.
  for (const char* name : {"5;7", "5.", "64.1", "5.7.1"})
    EXPECT_EQ(Run({"read", name, "0x20"}).code, 2) << name;
}

TEST_F(ConventionsTest, ReadWriteUploadDownloadAsJson) {
  auto m = Module(5, 7);
  m.ram = {{0x20, 0x1234}, {0x21, 7}};
  StartSim({m});
  // Compared as a whole object below, so "5:07", "5.7" and "05.07" must all come out as the same
  // two numbers, with no further key.
  const QJsonObject module{{"group", 5}, {"station", 7}};

  const QJsonObject read = Json(Run({"read", "5:07", "0x20-0x21", "--json"}));
  EXPECT_EQ(read["command"].toString(), "read");
  EXPECT_EQ(read["module"].toObject(), module);
  const QJsonArray values = read["parameters"].toArray();
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(values[0].toObject()["parameter"].toInt(), 0x20);
  EXPECT_EQ(values[0].toObject()["value"].toInt(), 0x1234);
  EXPECT_TRUE(read["complete"].toBool());

  // Consecutive values go to consecutive parameters: 9 to 0x22 and 10 to 0x23, which is read back
  // from the simulator below.
  const Result w = Run({"write", "5.7", "0x22", "9", "10", "--json"});
  EXPECT_EQ(w.code, 0) << w.err.toStdString();
  const QJsonObject write = Json(w);
  EXPECT_EQ(write["module"].toObject(), module);
  EXPECT_EQ(write["written"].toArray().size(), 2);
  EXPECT_FALSE(write.contains("error"));
  EXPECT_EQ(sim().ram(ids[0], 0x23), 10);

  QTemporaryDir dir;
  const QString cfg = dir.filePath("up.cfg");
  // Takes in the two parameters set at the start and the two just written, hence the count of 4.
  const Result u = Run({"upload", cfg, "05.07", "0x20-0x23", "--json"});
  EXPECT_EQ(u.code, 0) << u.err.toStdString();
  const QJsonObject up = Json(u);
  EXPECT_EQ(up["module"].toObject(), module);
  EXPECT_TRUE(up["uploaded"].toBool());
  EXPECT_EQ(up["parameters"].toInt(), 4);

  // Clears the value in the module, so that 0x1234 can be there at the end only if the download
  // wrote it.
  sim().setRam(ids[0], 0x20, 0);
  const Result d = Run({"download", cfg, "5.7", "--json"});
  EXPECT_EQ(d.code, 0) << d.err.toStdString();
  const QJsonObject down = Json(d);
  ASSERT_EQ(down["modules"].toArray().size(), 1);
  EXPECT_EQ(down["modules"][0].toObject()["module"].toObject(), module);
  EXPECT_TRUE(down["modules"][0].toObject()["loaded"].toBool());
  EXPECT_EQ(sim().ram(ids[0], 0x20), 0x1234);
}

TEST_F(ConventionsTest, ProgressOnlyOnATerminalThatUnderstandsIt) {
  StartSim({Module(0, 5)});
  const QString scan = QStringLiteral("'%1' scan --groups 0 --stations 1-40").arg(vornctl::Exe());
  // Not a terminal: nothing but the result, on either stream.
  const Result piped = Shell(scan, {"TERM=xterm"});
  EXPECT_EQ(piped.code, 0) << piped.err.toStdString();
  EXPECT_FALSE(piped.out.contains('\033') || piped.err.contains('\033') || piped.err.contains('\r'));
  // Standard error a terminal (script(1)), standard output a file: the bar
  // goes to the terminal, the file holds the result only.
  QTemporaryDir dir;
  const QString out = dir.filePath("out.txt");
  // The redirection is inside the quotes, so it applies to vornctl alone and its standard error
  // stays on the pseudo-terminal. script copies that terminal to its own standard output, which is
  // why the bar is looked for in tty.out. With -e script passes on the exit code of the command.
  const QString onTty = QStringLiteral("script -qec \"%1 > '%2'\" /dev/null").arg(scan, out);
  const Result tty = Shell(onTty, {"TERM=xterm"});
  EXPECT_EQ(tty.code, 0) << tty.err.toStdString();
  // ESC [ K erases to the end of the line, the mark of a bar being redrawn.
  EXPECT_TRUE(tty.out.contains(QStringLiteral("\033[K"))) << tty.out.toStdString();
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Read before the next run, which writes to the same file again.
  const QByteArray result = f.readAll();
  EXPECT_FALSE(result.contains('\033') || result.contains('\r')) << result.toStdString();
  EXPECT_TRUE(result.contains("1 module found.")) << result.toStdString();
  // TERM=dumb: no control codes on the terminal either.
  const Result dumb = Shell(onTty, {"TERM=dumb"});
  EXPECT_EQ(dumb.code, 0);
  EXPECT_FALSE(dumb.out.contains('\033')) << dumb.out.toStdString();
}

}  // namespace
