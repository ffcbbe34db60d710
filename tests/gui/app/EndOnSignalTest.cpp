// The program ended by SIGTERM, SIGINT or SIGHUP (a logout, kill, a closed
// terminal) ends as its CLOSE button does: settings saved, single-instance
// lock and serial line freed for the next program.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "StartUp.h"
#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"

namespace {

// Starts the built program as a child process on a simulated serial line, waits for its lock file,
// sends it one signal, then checks the exit, the saved files and the freed line. The harness has
// to live to the end, since first the child and then the test itself use its port. Each signal is
// a run of its own with a fresh runtime directory.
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
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("VORN_DOCUMENTS_DIR", runtime.filePath("docs"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(VORN_BINARY_DIR "/bin/vorntools"), {});
  ASSERT_TRUE(p.waitForStarted(10000));
  // The lock file doubles as the sign that start-up has got this far. The runtime directory
  // belongs to this run alone, so a copy running on the desktop cannot be mistaken for the child.
  const QString lock = runtime.filePath("VORNTOOLS");
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(lock) && t.elapsed() < 20000) QTest::qWait(20);
  ASSERT_TRUE(QFile::exists(lock)) << "the program did not come up";
  QTest::qWait(300);  // the main window and the watch running

  ::kill(pid_t(p.processId()), GetParam());
  ASSERT_TRUE(p.waitForFinished(20000)) << "still running after the signal";
  // A process killed by an unhandled signal is reported as CrashExit, so NormalExit shows that the
  // program caught it and left by itself.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(QFile::exists(config + "/VORNTools.ini")) << "the application settings were not saved";
  EXPECT_FALSE(QFile::exists(lock)) << "the single-instance lock was left behind";

  TSettings s(config + "/VORNBus.ini");
  s.Load();
  TVornCtrl ctrl(&s);
  EXPECT_TRUE(ctrl.Setup()) << "the serial line is still held";
  ctrl.ExitVornBus();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndOnSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
      // The text becomes part of the test's name, where googletest takes only letters, digits and
      // underscores.
      return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
    });

}  // namespace
