// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl settings: what it shows is what the file holds and what a job
// uses; what it stores goes through the settings object and the one file
// writer, and a refused value or a full disk leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <optional>

#include "support/SimBus.h"
#include "support/SimHarness.h"
#include "support/VornctlProcess.h"

namespace {

using vornctl::Result;

// Runs the vornctl program on a temporary settings folder and judges it by exit code, output and
// the exact bytes of VORNBus.ini. The first fixture writes a hand-edited file and points the
// environment at it, so each run of the program finds that folder; the tests then compare the file
// before and after, and TearDown puts the environment back. The second fixture saves settings that
// lead to a simulator on a pseudo-terminal and lets the search run against it, once to its end and
// once interrupted.
class SettingsCmdTest : public ::testing::Test {
 protected:
  // The folder has to exist before Put can create files in it, and the variables have to be set
  // before a test starts vornctl, because a child process gets its environment at the start.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    cfg = tmp.filePath("cfg");
    ASSERT_TRUE(QDir().mkpath(cfg));
    // COM3 is plugged in; COM7, the port of the file, is not.
    const QString dev = tmp.filePath("ttyCOM3");
    Put(dev, "");
    Put(cfg + "/serialcomm.ini", "COM3=" + dev.toLocal8Bit() + "\n");
    Env("VORN_CONFIG_DIR", cfg);
    Env("VORN_SERIALCOMM", cfg + "/serialcomm.ini");
    Put(Ini(), kFile);
  }
  // Entries are replayed in the order they were saved, so a name should go through Env only once
  // per test: with two entries the later one, holding the test's own value, would win.
  void TearDown() override {
    for (const auto& [name, value] : saved)
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
  }
  // Keeps the old value before overwriting it. An unset variable is kept as nullopt, not as an
  // empty string, so that TearDown can remove it again. Only the pointer to the name is stored, so
  // pass a string literal.
  void Env(const char* name, const QString& value) {
    saved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    qputenv(name, value.toLocal8Bit());
  }
  QString Ini() const { return cfg + "/VORNBus.ini"; }
  // An ASSERT that fails here returns from Put alone; the calling test is marked as failed but
  // runs on.
  static void Put(const QString& file, const QByteArray& data) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
  }
  // A file that cannot be opened gives a text of its own, so that it is not mistaken for an empty
  // one.
  static QByteArray Bytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // Output that is not a JSON object gives an empty object, whose lookups yield default values;
  // the tests therefore assert the exit code first.
  static QJsonObject Json(const Result& r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }

  // Edited by hand: CRLF, a comment and a key of nobody's.
  static constexpr const char* kFile =
      "; the van's adapter\r\n[GENERAL]\r\nCOMMODE=Serial\r\n[SERIAL]\r\nCOMPORT=COM7\r\nBAUDRATE=4800\r\n"
      "TIMEOUT=110\r\nREPEATS=3\r\nOWNER=J\r\n[NET]\r\nIPADDRESS=127.0.0.1\r\nNETPORT=1024\r\n";

  QTemporaryDir tmp;
  QString cfg;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

TEST_F(SettingsCmdTest, ShowsTheFileAndAnUnpluggedPort) {
  const Result text = vornctl::Run({"settings"}, 30000);
  ASSERT_EQ(text.code, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("COM7 (not on this computer)")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("Baud rate: 4800")) << text.out.toStdString();

  const Result json = vornctl::Run({"settings", "--json"}, 30000);
  ASSERT_EQ(json.code, 0) << json.err.toStdString();
  const QJsonObject o = Json(json);
  EXPECT_EQ(o["file"].toString(), QDir::toNativeSeparators(Ini()));
  EXPECT_EQ(o["mode"].toString(), "Serial");
  const QJsonObject serial = o["serial"].toObject();
  EXPECT_EQ(serial["port"].toString(), "COM7");
  EXPECT_FALSE(serial["present"].toBool());
  EXPECT_EQ(serial["baud"].toInt(), 4800);
  EXPECT_EQ(o["net"].toObject()["address"].toString(), "127.0.0.1");
  EXPECT_EQ(Bytes(Ini()), QByteArray(kFile)) << "showing writes nothing";
}

TEST_F(SettingsCmdTest, SaveStoresWhatTheProgramThenReads) {
  const Result r = vornctl::Run({"settings", "--baud", "19200", "--repeats", "0", "--save", "--json"}, 30000);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(Json(r)["saved"].toBool());
  const QByteArray file = Bytes(Ini());
  EXPECT_TRUE(file.startsWith("; the van's adapter\r\n")) << file.constData();
  // One comparison covers three rules: changed keys stay in their places, CRLF line ends survive,
  // and the unknown key OWNER is kept. TIMEOUT was not on the command line and stays at 110.
  EXPECT_TRUE(file.contains("BAUDRATE=19200\r\nTIMEOUT=110\r\nREPEATS=0\r\nOWNER=J\r\n")) << file.constData();
  EXPECT_TRUE(file.contains("COMPORT=COM7\r\n")) << "the unplugged port stays";

  TSettings s(Ini());
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(s.SerialData()->Baudrate(), 19200);
  EXPECT_EQ(s.SerialData()->Repeats(), 0);

  // The port is given in lower case and stored as COM3, the spelling of serialcomm.ini.
  ASSERT_EQ(vornctl::Run({"settings", "--port", "com3", "--save"}, 30000).code, 0);
  EXPECT_TRUE(Bytes(Ini()).contains("COMPORT=COM3\r\n"));
  // With --net the mode changes from Serial to Net, and --timeout goes to NETTIMEOUT, a key the
  // file did not have before.
  ASSERT_EQ(vornctl::Run({"settings", "--net", "127.0.0.9:4001", "--timeout", "500", "--save"}, 30000).code,
            0);
  const QByteArray net = Bytes(Ini());
  EXPECT_TRUE(net.contains("COMMODE=Net\r\n")) << net.constData();
  EXPECT_TRUE(net.contains("IPADDRESS=127.0.0.9\r\nNETPORT=4001\r\n")) << net.constData();
  EXPECT_TRUE(net.contains("NETTIMEOUT=500\r\n")) << net.constData();
}

TEST_F(SettingsCmdTest, ARefusedValueWritesNothing) {
  const QList<QStringList> cases = {
      {"--baud", "5000"},
      {"--baud", "96"},
      {"--repeats", "10000"},
      {"--repeats", "-1"},
      {"--timeout", "0"},
      {"--timeout", "1e3"},
      {"--port", "COM99"},
      {"--port", "/dev/ttyS0"},
      {"--net", "127.0.0.1:80"},
      {"--net", "127.0.0.1"},
      {},
  };
  for (const QStringList& c : cases) {
    SCOPED_TRACE(c.join(' ').toStdString());
    // The empty last case leaves a bare "settings --save", which is refused too because it names
    // nothing to store.
    const Result r = vornctl::Run(QStringList{"settings", "--save"} + c, 30000);
    EXPECT_EQ(r.code, 2) << r.out.toStdString();
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_EQ(Bytes(Ini()), QByteArray(kFile));
  }
}

// A real full disk: the old file stays and the command fails, saying why.
TEST_F(SettingsCmdTest, AFullDiskKeepsTheOldFile) {
  const QString mnt = tmp.filePath("small");
  ASSERT_TRUE(QDir().mkpath(mnt));
  // Mounting needs privileges that a normal user lacks, so the test is skipped there.
  if (mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  const QString ini = mnt + "/VORNBus.ini";
  // The settings file must be stored before the filler takes the space that is left.
  Put(ini, kFile);
  {
    QFile filler(mnt + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // QFile buffers what it is given, so a full disk may show only at the flush. With pages of
    // 4096 bytes the 64k hold 16 blocks, and the settings file already occupies one of them.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  const Result r = vornctl::Run({"settings", "--settings", ini, "--baud", "9600", "--save"}, 30000);
  // Read before the unmount, since the contents of a tmpfs go with it. The checks wait until after
  // it, and the temporary folder can then be removed.
  const QByteArray after = Bytes(ini);
  umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("could not be written")) << r.err.toStdString();
  EXPECT_EQ(after, QByteArray(kFile));
}

// find on the simulated installation over the pseudo-terminal: the same
// search as the window's, listing the port and rate that answer; Ctrl-C
// ends it within one exchange and says so.
class FindCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile f(QStringLiteral(VORN_SOURCE_DIR "/sim/scenarios/sample.vsim"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    SimHarnessOptions opts;
    // Leaves the pseudo-terminal as the one way to the simulator.
    opts.tcp = false;
    harness = std::make_unique<SimHarness>(f.readAll().toStdString(), opts);
    ASSERT_TRUE(harness->ok()) << harness->error();
    TSettings s(QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini"));
    s.LoadDefault();
    s.SerialData()->searchForComPortsFromReg();
    ReachSimulator(s, *harness, Via::Pty, -1, LineTiming{19200, 0, -1, 0});
    // No gateway anywhere: the net part ends at once.
    s.NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
    s.NetData()->SetIPAddressList(QStringList(10, QString()));
    ASSERT_TRUE(s.Save());
  }
  std::unique_ptr<SimHarness> harness;
};

TEST_F(FindCmdTest, ListsTheWorkingSettingAndStopsOnCtrlC) {
  const Result r = vornctl::Run({"find", "--json"}, 120000);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_TRUE(o["complete"].toBool());
  bool at4800 = false;
  for (const QJsonValue& v : o["found"].toArray()) {
    const QJsonObject s = v.toObject();
    // The search may list several settings, so one match of mode, port and rate anywhere in the
    // list is enough.
    at4800 = at4800 || (s["mode"] == "Serial" && s["port"] == QString::fromStdString(harness->comName()) &&
                        s["baud"].toInt() == 4800);
  }
  EXPECT_TRUE(at4800) << r.out.toStdString();

  QElapsedTimer since;
  since.start();
  // The callback asks for the interrupt once 300 ms have passed, while the search is still under
  // way. A stopped search ends with 1, not with the 2 of a refused value.
  const Result stopped =
      vornctl::Run({"find"}, 120000, [&since](const QString&) { return since.elapsed() > 300; });
  EXPECT_EQ(stopped.code, 1) << stopped.out.toStdString();
  EXPECT_TRUE(stopped.err.contains("the search was stopped")) << stopped.err.toStdString();
}

}  // namespace
