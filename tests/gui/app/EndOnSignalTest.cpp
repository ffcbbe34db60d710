// SPDX-License-Identifier: GPL-3.0-or-later
// The program ended by SIGTERM, SIGINT or SIGHUP (a logout, kill, a closed
// terminal) ends as its CLOSE button does: settings saved, single-instance
// lock and serial line freed for the next program.
#include <signal.h>
#include <sys/mount.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "StartUp.h"
#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"

namespace {

// Runs the built program as a child process against a simulated module, ends it with a signal and
// examines what it leaves behind: exit status, settings files, lock file, serial line and standard
// error. Both tests first write bus settings that name the simulator's port, then start the
// program with its own runtime folder and wait for the lock file there as the sign that it is up.
// The second test also makes the settings folder read-only, so its files must be written before
// the mount, and the mount must be gone before a check may end the test.
class EndOnSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndOnSignalTest, EndsLikeClose) {
  SimHarness harness("[module]\ngroup = 1\nstation = 1\ntype = VRN\n");
  ASSERT_TRUE(harness.ok()) << harness.error();
  const QString config = QString::fromStdString(harness.dir());
  {
    TSettings s(config + "/VORNBus.ini");
    s.LoadDefault();
    s.SerialData()->searchForComPortsFromReg();
    s.SerialData()->SetCOMPort(QString::fromStdString(harness.comName()));
    ASSERT_TRUE(s.Save());
  }
  QTemporaryDir runtime;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Qt's offscreen platform needs no display, so the program can open its windows on a machine
  // without one.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The lock file is looked for in this folder, so a copy of the program the user has running does
  // not get in the way.
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("VORN_DOCUMENTS_DIR", runtime.filePath("docs"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(VORN_BINARY_DIR "/bin/vorntools"), {});
  ASSERT_TRUE(p.waitForStarted(10000));
  const QString lock = runtime.filePath("VORNTOOLS");
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(lock) && t.elapsed() < 20000) QTest::qWait(20);
  ASSERT_TRUE(QFile::exists(lock)) << "the program did not come up";
  QTest::qWait(300);  // the main window and the watch running

  ::kill(pid_t(p.processId()), GetParam());
  ASSERT_TRUE(p.waitForFinished(20000)) << "still running after the signal";
  // A process killed by the signal's default action would be reported as CrashExit; NormalExit
  // shows that the program caught the signal and left by itself.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(QFile::exists(config + "/VORNTools.ini")) << "the application settings were not saved";
  EXPECT_FALSE(QFile::exists(lock)) << "the single-instance lock was left behind";
  EXPECT_FALSE(QFileInfo::exists(runtime.filePath("docs")))
      << "the documents folder waits for its first file";

  // The test now takes the line itself with the same settings file; Setup succeeds only if the
  // ended program has let go of the port.
  TSettings s(config + "/VORNBus.ini");
  s.Load();
  TVornCtrl ctrl(&s);
  EXPECT_TRUE(ctrl.Setup()) << "the serial line is still held";
  ctrl.ExitVornBus();
}

// A signal ends the program even when its settings cannot be saved (a
// read-only settings folder): it says so on standard error and never waits
// in a message box for a user who is not there.
TEST(EndOnSignal, SettingsThatCannotBeSavedAreSaidOnStandardError) {
  SimHarness harness("[module]\ngroup = 1\nstation = 1\ntype = VRN\n");
  ASSERT_TRUE(harness.ok()) << harness.error();
  QTemporaryDir runtime;
  const QString config = runtime.filePath("cfg");
  ASSERT_TRUE(QDir().mkpath(config));
  {
    TSettings s(config + "/VORNBus.ini");
    s.LoadDefault();
    s.SerialData()->searchForComPortsFromReg();
    s.SerialData()->SetCOMPort(QString::fromStdString(harness.comName()));
    ASSERT_TRUE(s.Save());
    QFile tools(config + "/VORNTools.ini");
    ASSERT_TRUE(tools.open(QIODevice::WriteOnly));
    tools.write("[GENERAL]\nSTART_WIN=0\n");
  }
  const QByteArray dir = QFile::encodeName(config);
  // Binding the folder onto itself gives it a mount of its own, which can be made read-only while
  // the runtime folder around it stays writable for the lock. Mounting needs privileges, so the
  // test is skipped where they are lacking.
  if (::mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount the settings folder here";
  // Linux does not apply the read-only flag when a bind mount is first made, hence this second
  // call. If it fails, the first mount has to be taken off before the test is skipped.
  if (::mount(nullptr, dir.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ::umount2(dir.constData(), MNT_DETACH);
    GTEST_SKIP() << "cannot make the settings folder read-only here";
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("VORN_CONFIG_DIR", config);
  env.insert("VORN_DOCUMENTS_DIR", runtime.filePath("docs"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(VORN_BINARY_DIR "/bin/vorntools"), {});
  // Kept in a variable rather than asserted: a failed ASSERT returns at once and would leave the
  // mount behind. The same holds for up and ended, which are checked only after the unmount.
  const bool started = p.waitForStarted(10000);
  const QString lock = runtime.filePath("VORNTOOLS");
  QElapsedTimer t;
  t.start();
  while (started && !QFile::exists(lock) && t.elapsed() < 20000) QTest::qWait(20);
  const bool up = QFile::exists(lock);
  if (up) {
    QTest::qWait(300);
    ::kill(pid_t(p.processId()), SIGTERM);
  }
  const bool ended = p.waitForFinished(20000);
  // A program still waiting in a message box would otherwise outlive the part of the test that
  // needs the mount.
  if (!ended) p.kill();
  ::umount2(dir.constData(), MNT_DETACH);
  ASSERT_TRUE(up) << "the program did not come up";
  ASSERT_TRUE(ended) << "still running after the signal: a message box waits";
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains("The bus settings could not be saved")) << err.toStdString();
  EXPECT_TRUE(err.contains("The program settings could not be saved")) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndOnSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
      // Puts the signal's name into the test name, as in EndsLikeClose/SIGINT, where the default
      // would be a running number.
      return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
    });

}  // namespace
