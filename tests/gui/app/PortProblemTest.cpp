// SPDX-License-Identifier: GPL-3.0-or-later
// A port that cannot be used, as every window shows it: the bus state panel
// names the reason (a message box says it once when the user must mend it
// outside the program), and it goes when the port opens again; a port of
// the settings that is not there shows which one is used instead.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include "StartUp.h"
#include "bus/VornCtrls.h"
#include "driver/PortMap.h"
#include "support/gui/AppFixture.h"

namespace {

class PortProblemTest : public AppFixture {
 protected:
  void SetUp() override {
    SetUpProgram();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    link = QDir(dir).filePath("ttyLINE");
    ASSERT_EQ(symlink(ptsname(master), link.toLocal8Bit().constData()), 0);
    ASSERT_TRUE(vornport::RegisterPort("COM5", link.toStdString()));
    settings->SerialData()->searchForComPortsFromReg();
    settings->SerialData()->SetCOMPort("COM5");
    ASSERT_EQ(settings->SerialData()->COMPort(), QStringLiteral("COM5"));
  }
  void TearDown() override {
    TVornCtrl::SetProblemHandler(nullptr);
    if (master >= 0) close(master);
    AppFixture::TearDown();
  }
  int master = -1;
  QString link;
};

TEST_F(PortProblemTest, APortInUseIsShownOnceAsABoxThenInTheStatusBarUntilItIsFree) {
  vornapp::InstallBusMessageHandlers();
  // Another program holds the port.
  const int holder = open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  auto* f = TBaseForm::Create<TCountingForm>();
  windows << f;
  TVornCtrl ctrl(settings.get());
  EXPECT_FALSE(ctrl.Setup());
  QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
  EXPECT_TRUE(messages[0].text.contains("Port in use by another program")) << messages[0].text.toStdString();
  f->RefreshView();
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelBusState), QStringLiteral("Port in use"));
  EXPECT_TRUE(f->StatusPanels()->Hint(TBaseForm::PanelBusState).contains(link));
  EXPECT_TRUE(f->StatusPanels()->Alarm());
  // Another window that opens the bus: no second box.
  TVornCtrl other(settings.get());
  EXPECT_FALSE(other.Setup());
  QTest::qWait(100);
  EXPECT_EQ(messages.size(), 1);

  // The other program ends: the next exchange opens the port by itself.
  close(holder);
  TSel sel(0, 1);
  quint16 v = 0;
  QElapsedTimer t;
  t.start();
  while (ctrl.BusH() <= 0 && t.elapsed() < 5000) {
    ctrl.RamRead(&sel, 0, v);
    QTest::qWait(50);
  }
  EXPECT_GT(ctrl.BusH(), 0) << ctrl.LineProblem().toStdString();
  QTest::qWait(50);
  f->RefreshView();
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelBusState), QStringLiteral("Watch off"));
  EXPECT_EQ(messages.size(), 1);
}

TEST_F(PortProblemTest, APortOfTheSettingsThatIsNotThereShowsTheOneUsedInstead) {
  settings->SerialData()->SetCOMPort("COM9");
  EXPECT_EQ(settings->SerialData()->FellBackFrom(), QStringLiteral("COM9"));
  const QString used = settings->SerialData()->COMPort();
  auto* f = TBaseForm::Create<TCountingForm>();
  windows << f;
  f->RefreshView();
  EXPECT_TRUE(f->StatusPanels()
                  ->Text(TBaseForm::PanelSettings)
                  .startsWith(QStringLiteral("COM9") + QChar(0x2192) + used))
      << f->StatusPanels()->Text(TBaseForm::PanelSettings).toStdString();
  EXPECT_TRUE(f->StatusPanels()->Hint(TBaseForm::PanelSettings).contains("is not on this computer"));
  settings->SerialData()->SetCOMPort("COM5");
  f->RefreshView();
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelSettings), settings->ToString(true));
}

}  // namespace
