// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl against what a careless machine or a hostile user hands it: an
// interrupted job that would replace a good file, output that cannot be
// written, settings files it must refuse, special files named as its files,
// and text from the bus meant for a terminal or a spreadsheet.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

QByteArray Bytes(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Put(const QString& file, const QByteArray& data) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(data), data.size());
}

// vornctl with its standard output going to a file (a device, a full disk).
Result RunTo(const QStringList& args, const QString& outFile) {
  QProcess p;
  p.setStandardOutputFile(outFile, QIODevice::Append);
  p.start(vornctl::Exe(), args);
  Result r;
  if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

class OutsideFilesTest : public BusJobTest {
 protected:
  void StartSim(const std::vector<vornsim::ModuleConfig>& modules) {
    StartBus(modules, 20);
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }
  QString BusIni() const { return QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"); }
  // Interrupts once the search has gone past its first modules.
  std::function<bool(const QString&)> AfterProbes(size_t n) {
    return [this, n](const QString&) { return sim().trace().size() > n; };
  }
};

std::vector<vornsim::ModuleConfig> Modules() {
  return {Module(0, 3), Module(0, 10), Module(3, 4, "PX1"), Module(3, 9)};
}

// A saved search is a whole search: an interrupted scan or compare leaves the
// file as it was, so that the next compare finds nothing new and nothing lost.
TEST_F(OutsideFilesTest, AnInterruptedSearchNeverReplacesTheSavedSearch) {
  StartSim(Modules());
  QTemporaryDir dir;
  const QString good = dir.filePath("good.cmp");
  Result r = vornctl::Run({"scan", "--groups", "0-3", "--stations", "1-12", "--save", good});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QByteArray saved = Bytes(good);
  ASSERT_FALSE(saved.isEmpty());

  const QStringList jobs[] = {{"scan", "--groups", "0-3", "--stations", "1-12", "--save", good},
                              {"compare", "--groups", "0-3", "--stations", "1-12", "--save", good, good}};
  for (const QStringList& job : jobs) {
    SCOPED_TRACE(job.first().toStdString());
    sim().clearTrace();
    r = vornctl::Run(job, 120000, AfterProbes(30));
    // compare's trouble is 2, as diff's.
    EXPECT_EQ(r.code, job.first() == "compare" ? 2 : 1);
    EXPECT_TRUE(r.err.contains("not saved: the search was interrupted")) << r.err.toStdString();
    EXPECT_EQ(Bytes(good), saved);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"good.cmp"});
  }
  r = vornctl::Run({"compare", "--groups", "0-3", "--stations", "1-12", good});
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
}

// An upload that did not end keeps what it read beside the old file and says
// so; the old file stays as it was. A target that cannot be written names why.
TEST_F(OutsideFilesTest, AnInterruptedUploadKeepsItsPartBesideTheOldFile) {
  auto slow = Module(3, 4, "PX1");
  slow.delayMs = 15;
  StartSim({slow});
  for (int p = 0x100; p < 0x200; ++p) sim().setRam(ids[0], p, quint16(p));
  QTemporaryDir dir;
  const QString file = dir.filePath("px1.cfg");
  Put(file, "R0000\r\n1234 ");
  sim().clearTrace();
  Result r = vornctl::Run({"--timeout", "500", "upload", file, "3.4", "$100-$1FF"}, 120000, AfterProbes(8));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Bytes(file), "R0000\r\n1234 ");
  const QString partial = dir.filePath("px1.partial.cfg");
  const QByteArray part = Bytes(partial);
  EXPECT_TRUE(part.startsWith("R0100\r\n0100 0101 ")) << part.constData();
  EXPECT_TRUE(r.err.contains("kept in \"" + partial + "\"")) << r.err.toStdString();

  // The reason, from the system, of a target that cannot be written.
  const QString fifo = dir.filePath("fifo.cfg");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // As root the link leads to a node of the test's own: a writer that
  // followed it must not replace the system's /dev/full.
  const QString node = dir.filePath("full-node");
  const bool own = ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  const QString toFull = dir.filePath("full.cfg");
  ASSERT_TRUE(QFile::link(own ? node : QStringLiteral("/dev/full"), toFull));
  for (const QString& target : {fifo, toFull}) {
    r = vornctl::Run({"upload", target, "3.4", "$100-$101"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(target) && r.err.contains("not a regular file")) << r.err.toStdString();
    // The same reason in the JSON document, for a script.
    r = vornctl::Run({"upload", target, "3.4", "$100-$101", "--json"});
    EXPECT_EQ(r.code, 1);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_FALSE(o["uploaded"].toBool());
    EXPECT_TRUE(o["cause"].toString().contains("not a regular file")) << r.out.toStdString();
  }
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(QFileInfo(toFull).isSymLink());
  ASSERT_EQ(::stat(QFile::encodeName(toFull).constData(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device behind the link was replaced";
}

// Output that does not arrive is a failure with its reason, for every kind
// of output; /dev/full answers every write with ENOSPC.
TEST_F(OutsideFilesTest, OutputThatCannotBeWrittenFailsTheCommand) {
  StartSim(Modules());
  QTemporaryDir dir;
  const QString cmp = dir.filePath("all.cmp");
  ASSERT_EQ(vornctl::Run({"scan", "--groups", "0-3", "--stations", "1-12", "--save", cmp}).code, 0);
  const QStringList jobs[] = {{"scan", "--groups", "3", "--csv"},
                              {"scan", "--groups", "3", "--json"},
                              {"scan", "--groups", "3"},
                              {"read", "3.4", "1-4"},
                              {"compare", "--groups", "0-3", "--stations", "1-12", cmp}};
  for (const QStringList& job : jobs) {
    SCOPED_TRACE(job.join(' ').toStdString());
    const Result r = RunTo(job, "/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("cannot write the output: No space left on device")) << r.err.toStdString();
  }

  // A real full disk, where the test may mount one.
  const QString mnt = dir.filePath("small");
  ASSERT_TRUE(QDir().mkpath(mnt));
  if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  {
    QFile filler(mnt + "/filler");
    EXPECT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  const Result r = RunTo({"scan", "--groups", "0-3", "--stations", "1-12", "--csv"}, mnt + "/out.csv");
  ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
}

// A settings file that is there but cannot be used stops the command with its
// name and reason: the defaults would send on another line (COM1).
TEST_F(OutsideFilesTest, ASettingsFileThatIsRefusedStopsTheCommand) {
  StartSim({Module(3, 4)});
  QTemporaryDir dir;
  const QByteArray good = Bytes(BusIni());
  QByteArray big = good;
  while (big.size() <= 5 * 1024 * 1024) big += "; padding to make the file too big for a settings file\n";
  const QString fifo = dir.filePath("fifo.ini");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString bigFile = dir.filePath("big.ini");
  Put(bigFile, big);
  const struct {
    const char* name;
    QStringList args;
    QString file;
    const char* says;
  } cases[] = {
      {"--settings FIFO", {"--settings", fifo, "read", "3.4", "1"}, fifo, "a FIFO (named pipe)"},
      {"--settings big", {"--settings", bigFile, "read", "3.4", "1"}, bigFile, "larger than"},
      {"/dev/zero", {"--settings", "/dev/zero", "read", "3.4", "1"}, "/dev/zero", "a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clearTrace();
    QElapsedTimer t;
    t.start();
    const Result r = vornctl::Run(c.args, 20000);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(c.file) && r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_TRUE(sim().trace().empty());
  }
  // The program's own VORNBus.ini, too big: refused, and left as it is.
  Put(BusIni(), big);
  const Result r = vornctl::Run({"read", "3.4", "1"}, 20000);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("VORNBus.ini")) << r.err.toStdString();
  EXPECT_EQ(Bytes(BusIni()), big);
}

// A saved search to compare with that is a FIFO, a device or a folder is
// refused at once with what it is; none hangs or aborts.
TEST_F(OutsideFilesTest, CompareWithASpecialFileSaysWhatItIs) {
  StartSim({Module(3, 4)});
  QTemporaryDir dir;
  const QString fifo = dir.filePath("site.cmp");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString file;
    const char* says;
  } cases[] = {{fifo, "a FIFO (named pipe)"}, {"/dev/zero", "a character device"}, {dir.path(), "a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Result r = vornctl::Run({"compare", c.file}, 20000);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
  }
}

// Free texts and items come from the bus: on the terminal and in text output
// their control characters are shown, not obeyed; in CSV a cell that a
// spreadsheet would run as a formula stays text; JSON keeps them as they are.
TEST_F(OutsideFilesTest, TextsFromTheBusNeitherDriveTheTerminalNorASpreadsheet) {
  auto m = Module(3, 4);
  m.item = "=HYPERLINK(\"http://x\")";
  m.text = "\x1b[2J\x1b]0;owned\x07";
  StartSim({m});
  Result r = vornctl::Run({"scan", "--groups", "3", "--stations", "1-8", "--texts"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_FALSE(r.out.contains(QChar(0x1b))) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Text: \\x1b[2J\\x1b]0;owned\\x07")) << r.out.toStdString();

  r = vornctl::Run({"scan", "--groups", "3", "--stations", "1-8", "--texts", "--csv"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("\"'=HYPERLINK(\"\"http://x\"\")\"")) << r.out.toStdString();

  r = vornctl::Run({"scan", "--groups", "3", "--stations", "1-8", "--texts", "--json"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject mod =
      QJsonDocument::fromJson(r.out.toUtf8()).object()["modules"].toArray().at(0).toObject();
  EXPECT_EQ(mod["item"].toString(), QString::fromStdString(m.item));
  EXPECT_EQ(mod["text"].toString(), QString::fromStdString(m.text));
}

}  // namespace
