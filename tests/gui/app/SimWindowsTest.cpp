// SPDX-License-Identifier: GPL-3.0-or-later
// The windows on the simulated installation: the bus state in the status
// bar as the bus watch sees it, and the search for working settings.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "MainForms.h"
#include "VornSettingsForm.h"
#include "support/SimBus.h"
#include "support/gui/AppFixture.h"

namespace {

// Runs the windows against a simulator that plays the sample scenario, so the real watch and the
// real search do the talking. SetUp must start the simulator first, because the program is set up
// in the simulator's directory and its settings are then pointed at the simulated line and saved.
// The tests change the simulator's fault or the program's rate and poll the windows for the
// outcome, since answers arrive at their own pace. TearDown goes the other way round.
std::string SampleScenario() {
  QFile f(QStringLiteral(VORN_SOURCE_DIR "/sim/scenarios/sample.vsim"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class SimWindowsTest : public AppFixture {
 protected:
  void SetUp() override {
    harness = std::make_unique<SimHarness>(SampleScenario());
    // A fatal failure here keeps the test body from running against a simulator that did not
    // start.
    ASSERT_TRUE(harness->ok()) << harness->error();
    SetUpProgram(QString::fromStdString(harness->dir()));
    settings->SerialData()->searchForComPortsFromReg();
    // The installation's own rate; the program's time-outs.
    ReachSimulator(*settings, *harness, Via::Pty, -1, LineTiming{4800, 0, -1, 0});
    settings->Save();
    ASSERT_EQ(settings->SerialData()->COMPort(), QString::fromStdString(harness->comName()));
  }
  void TearDown() override {
    // The program's side goes first, while the simulator it talks to still exists.
    AppFixture::TearDown();
    harness.reset();
  }
  std::unique_ptr<SimHarness> harness;
};

TEST_F(SimWindowsTest, StatusBarFollowsTheBus) {
  auto* main = TBaseForm::Create<TMainForm>();
  windows << main;
  main->show();
  setupData->SetUseWatch(true);
  // Much shorter than the usual 2000, so a changed bus state is noticed soon.
  setupData->SetWatchTimer(200);
  vornapp::StartWatch();
  TStatusPanels* p = main->StatusPanels();
  // The good state has to be reached first; only then is the fault below a change that starts the
  // blinking.
  QTRY_COMPARE_WITH_TIMEOUT(p->Text(TBaseForm::PanelBusState), QStringLiteral("Modules found"), 15000);
  EXPECT_FALSE(p->Alarm());

  harness->sim().setBusFault(vornsim::BusFault::NoBus);
  QTRY_COMPARE_WITH_TIMEOUT(p->Text(TBaseForm::PanelBusState), QStringLiteral("No bus/Shorted"), 15000);
  bool sawPlain = false, sawRed = false;
  QElapsedTimer t;
  t.start();
  // While blinking, the alarm flag switches on and off, so sampling it every 10 ms should meet
  // both values. The limit of 5 seconds ends the loop if the flash timer does not stop.
  while (main->FlashTimerActive() && t.elapsed() < 5000) {
    (p->Alarm() ? sawRed : sawPlain) = true;
    QTest::qWait(10);
  }
  EXPECT_TRUE(sawPlain && sawRed) << "a new alarm blinks";
  EXPECT_TRUE(p->Alarm()) << "and then stays red";

  harness->sim().setBusFault(vornsim::BusFault::None);
  QTRY_COMPARE_WITH_TIMEOUT(p->Text(TBaseForm::PanelBusState), QStringLiteral("Modules found"), 15000);
  QTRY_VERIFY_WITH_TIMEOUT(!p->Alarm(), 5000);
}

TEST_F(SimWindowsTest, FindListsTheWorkingSettingAndTakesIt) {
  // Start from a rate the installation does not use.
  settings->SerialData()->SetBaudrate(19200);
  auto* f = TBaseForm::Create<TVornSettingsForm>();
  windows << f;
  f->ShowForm();
  QTest::mouseClick(f->BitBtnVerify(), Qt::LeftButton);
  EXPECT_FALSE(f->BitBtnVerify()->isEnabled());
  // The button coming back marks the end of the search. Trying the settings takes time, hence the
  // limit of two minutes.
  QTRY_VERIFY_WITH_TIMEOUT(f->BitBtnVerify()->isEnabled(), 120000);
  TSettingsItem* group = f->SettingsGrid1()->GetItem(QStringLiteral("FOUND_VORN_CONNECTIONS_NAME"));
  ASSERT_NE(group, nullptr);
  ASSERT_GT(group->childCount(), 0) << "the simulator answers at 4800 baud on its port";
  EXPECT_EQ(group->Caption(), QStringLiteral("Found VORN connections"));
  int at = -1;
  // The search may list more than one setting, so the wanted one is picked by mode, port and rate
  // rather than by place. If none fits, at stays -1 and the check below fails.
  for (size_t i = 0; i < f->FoundList().size(); ++i) {
    const TSettings* s = f->FoundList()[i].get();
    if (s->ComMode() == Serial && s->SerialData()->COMPort() == QString::fromStdString(harness->comName()) &&
        s->SerialData()->Baudrate() == 4800)
      at = int(i);
  }
  ASSERT_GE(at, 0);
  // Item names count from 1: a match at index 0 is SETTING_NAME_1.
  TSettingsItem* item = f->SettingsGrid1()->GetItem(QStringLiteral("SETTING_NAME_%1").arg(at + 1));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->DisplayText(), QStringLiteral("%1, 4800").arg(QString::fromStdString(harness->comName())));
  f->SettingsGrid1()->setCurrentItem(item);
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800);
  EXPECT_TRUE(BusFile().contains("BAUDRATE=4800"));

  // A second search starts from an empty list.
  auto* other = TBaseForm::Create<TCountingForm>();
  windows << other;
  f->ShowForm();
  QTest::mouseClick(f->BitBtnVerify(), Qt::LeftButton);
  // Checked straight after the click: the old results go when the search starts, not when new ones
  // arrive.
  EXPECT_TRUE(f->FoundList().empty());
  // This window was created after the first search and its OK, so it has counted the second search
  // alone.
  EXPECT_EQ(other->stops, 1) << "a search stops every window's bus work";
  QTRY_VERIFY_WITH_TIMEOUT(f->BitBtnVerify()->isEnabled(), 120000);
  EXPECT_FALSE(f->FoundList().empty());
  // Closed without OK or Cancel: the stopped windows still go on.
  f->close();
  QTRY_COMPARE_WITH_TIMEOUT(other->restarts, 1, 3000);
}

}  // namespace
