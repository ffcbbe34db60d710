// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl on a line that is not there, lost during a command, or named in
// the settings file but missing: an error with its reason and exit 1, or,
// with --reconnect, a wait for the device and the job going on.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "driver/PortMap.h"
#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"

using namespace busjob;

namespace {

class VornctlLine : public BusJobTest {
 protected:
  void StartSim(const std::vector<vornsim::ModuleConfig>& modules) {
    StartBus(modules, 20);
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
  }
  void Replug() {
    std::string err;
    ASSERT_TRUE(sim().openPty(harness->devicePath(), harness->comName(), "", &err)) << err;
    ASSERT_TRUE(sim().start());
  }
  // Starts vornctl and waits until cond holds (the simulator serves meanwhile).
  void Start(QProcess& p, const QStringList& args) {
    p.start(vornctl::Exe(), args);
    ASSERT_TRUE(p.waitForStarted(10000));
  }
  bool WaitFor(const std::function<bool()>& cond, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
      if (t.elapsed() > ms) return false;
      QThread::msleep(20);
    }
    return true;
  }
  int Finish(QProcess& p, QString& err) {
    EXPECT_TRUE(p.waitForFinished(60000));
    err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  std::vector<vornsim::ModuleConfig> Four() {
    std::vector<vornsim::ModuleConfig> m;
    for (int s : {2, 4, 6, 8}) m.push_back(Module(0, s));
    return m;
  }
};

// The settings file names a port that is not on this computer: no quiet
// fall-back to another port.
TEST_F(VornctlLine, APortOfTheSettingsFileThatIsNotThereIsAnError) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Four()));
  settings->SerialData()->ForceCOMPort("COM9");
  ASSERT_TRUE(settings->Save());
  for (const QStringList& args :
       {QStringList{"scan", "--groups", "0", "--stations", "1-8"}, QStringList{"read", "0.2", "0"}}) {
    const vornctl::Result r = vornctl::Run(args);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("the port COM9 of the settings file")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  }
  // With --reconnect it is waited for, and used once it is there.
  QProcess p;
  ASSERT_NO_FATAL_FAILURE(Start(p, {"scan", "--reconnect", "--groups", "0", "--stations", "1-8"}));
  EXPECT_FALSE(p.waitForFinished(1500)) << "it did not wait for COM9";
  ASSERT_TRUE(vornport::RegisterPort("COM9", harness->devicePath()));
  QString err;
  EXPECT_EQ(Finish(p, err), 0) << err.toStdString();
  EXPECT_TRUE(err.contains("waiting for the bus")) << err.toStdString();
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  EXPECT_TRUE(out.contains("4 modules found")) << out.toStdString();
}

// The adapter is pulled out during a scan (the pseudo-terminal closed, its
// name gone) and plugged in again under the same name.
TEST_F(VornctlLine, ALineLostDuringAScanEndsItOrIsWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Four()));
  const QStringList scan{"scan", "--groups", "0", "--stations", "1-63"};
  {
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(Start(p, scan));
    ASSERT_TRUE(WaitFor([&] { return sim().traceSize() >= 6; }));
    sim().stop();
    QString err;
    EXPECT_EQ(Finish(p, err), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("(search stopped at")) << err.toStdString();
    EXPECT_TRUE(err.contains("Device gone")) << err.toStdString();
    EXPECT_FALSE(QString::fromLocal8Bit(p.readAllStandardOutput()).contains("found"));
  }
  ASSERT_NO_FATAL_FAILURE(Replug());
  sim().clearTrace();
  {
    QProcess p;
    QStringList args = scan;
    args << "--reconnect";
    ASSERT_NO_FATAL_FAILURE(Start(p, args));
    ASSERT_TRUE(WaitFor([&] { return sim().traceSize() >= 6; }));
    sim().stop();
    EXPECT_FALSE(p.waitForFinished(1500)) << "it did not wait for the device";
    ASSERT_NO_FATAL_FAILURE(Replug());
    QString err;
    EXPECT_EQ(Finish(p, err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("Device gone")) << err.toStdString();
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("4 modules found")) << out.toStdString();
  }
}

// A read over a line that goes away ends with the line's own reason (the
// whole range: it must still be running when the line goes).
TEST_F(VornctlLine, AReadOverALostLineSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Four()));
  QProcess p;
  ASSERT_NO_FATAL_FAILURE(Start(p, {"read", "0.2", "0-16383"}));
  ASSERT_TRUE(WaitFor([&] { return sim().traceSize() >= 6; }));
  sim().stop();
  QString err;
  EXPECT_EQ(Finish(p, err), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("the bus was lost at")) << err.toStdString();
  EXPECT_TRUE(err.contains("Device gone")) << err.toStdString();
}

// Sequential addressing on a line that goes away stops and says why,
// instead of offering on until Ctrl-C.
TEST_F(VornctlLine, SequentialAddressingStopsOnALostLine) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  QProcess p;
  ASSERT_NO_FATAL_FAILURE(Start(p, {"seqaddr", "--group", "0", "--station", "1", "--limit"}));
  ASSERT_TRUE(WaitFor([&] { return sim().traceSize() >= 3; }));
  sim().stop();
  QString err;
  EXPECT_EQ(Finish(p, err), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("(addressing stopped at")) << err.toStdString();
  EXPECT_TRUE(err.contains("Device gone")) << err.toStdString();
}

// A user who is not in the group of the device: the reason and the command
// that mends it, exit 1. Run as nobody (needs root to switch, and setpriv).
TEST(VornctlPermission, AUserOutsideTheDevicesGroupIsToldHowToMendIt) {
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  const group* dialout = getgrnam("dialout");
  if (geteuid() != 0 || setpriv.isEmpty() || !dialout)
    GTEST_SKIP() << "needs root, setpriv and a dialout group";
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const QString dev = QString::fromLocal8Bit(ptsname(master));
  ASSERT_EQ(chown(ptsname(master), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(ptsname(master), 0660), 0);
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  ASSERT_EQ(chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
  auto write = [&](const QString& name, const QByteArray& text) {
    QFile f(tmp.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                     QFileDevice::ReadGroup);
  };
  write("serialcomm.ini", "COM7=" + dev.toLocal8Bit() + "\n");
  write("VORNBus.ini", "[GENERAL]\nCOMMODE=Serial\n[SERIAL]\nCOMPORT=COM7\nBAUDRATE=4800\nTIMEOUT=50\n");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VORN_CONFIG_DIR", tmp.path());
  env.insert("VORN_SERIALCOMM", tmp.filePath("serialcomm.ini"));
  env.insert("HOME", tmp.path());
  p.setProcessEnvironment(env);
  p.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", vornctl::Exe(), "read", "0.1", "0"});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("Permission denied on the device " + dev)) << err.toStdString();
  EXPECT_TRUE(err.contains("sudo usermod -aG dialout $USER")) << err.toStdString();
  close(master);
}

}  // namespace
