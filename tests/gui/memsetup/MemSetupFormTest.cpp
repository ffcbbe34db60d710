// SPDX-License-Identifier: GPL-3.0-or-later
// The memory setup window on a simulated installation: edits written on
// confirm, a 32-bit edit, a module's own station and baud-rate writes that
// move every window.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "BaseEdit.h"
#include "MainForms.h"
#include "bus/VornCtrls.h"
#include "support/gui/AppFixture.h"
#include "support/gui/SimAppFixture.h"
#include "tools/memsetup/MemSetupEdit.h"
#include "tools/memsetup/MemSetupForm.h"
#include "tools/memsetup/MemSetupGrid.h"
#include "tools/memsetup/MemsetupSearchForm.h"
#include "tools/memsetup/SelectModuleForm.h"

namespace {

// Runs the memory setup window against a simulated bus with two modules, pump at 5.1 and solo at
// 0.3. A test opens the window through Open and waits with ShowsValue until the polling thread has
// filled a cell. It then edits through keys or WriteParam and compares three things: the
// simulator's memory, the window's own display and the messages sent to other windows. Values
// travel both ways, so tests also change the simulator's memory behind the window's back to prove
// that polling is running, held back or stopped.
const char* kScenario = R"(
[bus]
baud = 4800

[module pump]
group = 5
station = 1
type = PX1
item = Pump 1
plc = PUMPCTRL
help.0010 = Pressure set point
help2.0010 = In 0.1 bar
ram.0010 = 0064 005F 0001

[module solo]
group = 0
station = 3
type = AB1
item = Solo
)";

// Records the address changes every window is told about.
class TNodeSpy : public TToolsReceiver {
 public:
  void ToolsMessage(int code, qintptr lParam) override {
    codes << code;
    // Copies the structure, because the pointer is only known to be good during the call; the
    // senders in these tests pass the address of a local.
    if (code == tmNodeChanged && lParam) changes << *reinterpret_cast<const TNodeChangeInfo*>(lParam);
  }
  QList<int> codes;
  // Creating the spy is enough to receive the messages, so a test declares it before the action
  // whose announcements it counts.
  QList<TNodeChangeInfo> changes;
};

class MemSetupFormTest : public SimAppFixture {
 protected:
  void SetUp() override {
    // The gateway port is opened where a test needs it, in the range the
    // bus settings accept.
    ASSERT_NO_FATAL_FAILURE(SetUpOnSimulator(kScenario));
    // The rate must match the scenario's 4800 baud, or the simulated modules would not be reached.
    settings->SerialData()->SetBaudrate(4800);
    settings->Save();
    // RAM is the starting point for each test. Those about EEPROM change this before they open the
    // window.
    setupData->SetMemoryType(mtRAM);
    pump = harness->sim().moduleByName("pump");
    solo = harness->sim().moduleByName("solo");
  }
  void TearDown() override {
    AppFixture::TearDown();
    harness.reset();
  }

  TMemSetupForm* Open(const TSel& sel) {
    auto* f = TBaseForm::Create<TMemSetupForm>();
    windows << f;
    // The module is handed over before the window is shown. The message carries only the address
    // of sel, which lives at least until Open returns.
    f->ToolsMessage(tmShowMemSetup, reinterpret_cast<qintptr>(&sel));
    f->ShowForm();
    return f;
  }
  // Waits until the grid shows text for parameter p.
  static bool ShowsValue(TMemSetupForm* f, int p, const QString& text, int ms = 10000) {
    // qWait runs the event loop between looks, so the thread's reports can reach the grid; a plain
    // sleep would never see a change. The comparison is exact and includes the dollar sign or
    // words such as "Silent". On a time-out the result is false and the caller decides whether
    // that is fatal.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (f->Grid()->Model()->CellText(p) == text) return true;
      QTest::qWait(20);
    }
    return false;
  }

  int pump = -1, solo = -1;
};

TEST_F(MemSetupFormTest, TypingInTheGridWritesOnConfirmAndPollingResumesFromIt) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  EXPECT_TRUE(f->windowTitle().contains(QStringLiteral("Type: PX1"))) << f->windowTitle().toStdString();
  TMemSetupGrid* g = f->Grid();
  g->SetSelParamNr(0x10);
  g->setFocus();
  // The first digit opens the edit and is already its first character, so the text is $0001 and
  // not the old $0064. The next two digits shift in from the right and give $0123.
  QTest::keyClick(g, Qt::Key_1);
  ASSERT_TRUE(f->Editing()) << "a typed digit starts an edit";
  EXPECT_EQ(g->MyEdit()->text(), QStringLiteral("$0001"));
  QTest::keyClicks(g->MyEdit(), QStringLiteral("23"));
  EXPECT_EQ(g->MyEdit()->text(), QStringLiteral("$0123"));
  EXPECT_EQ(f->Edit(1)->Data() >> 16, 0x0123u) << "the panel follows the typing";

  // While the edit is open the thread's values leave the cell and the next one alone.
  harness->sim().setRam(pump, 0x11, 0x4444);
  harness->sim().setRam(pump, 0x12, 0x5555);
  // The new value at 0x12 proves that polling still delivers. So 0x10 and 0x11 are unchanged below
  // because the edit holds them, not because nothing was read.
  ASSERT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$5555")));
  EXPECT_EQ(g->Model()->CellText(0x10), QStringLiteral("$0123"));
  EXPECT_EQ(g->Model()->CellText(0x11), QStringLiteral("$005F"));
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0064) << "nothing written before confirm";

  QTest::keyClick(g->MyEdit(), Qt::Key_Return);
  EXPECT_FALSE(f->Editing());
  // Read without waiting: the write has reached the module by the time the key press returns.
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0123);
  EXPECT_EQ(f->ThreadCtrl()->Status(), tRunning) << "polling resumed";
  ASSERT_TRUE(ShowsValue(f, 0x11, QStringLiteral("$4444")));
  // A second change made in the simulator shows that the edited cell is polled again and no longer
  // held.
  harness->sim().setRam(pump, 0x10, 0x0777);
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0777")));
  QTRY_COMPARE_WITH_TIMEOUT(f->HelpText(1), QStringLiteral("Pressure set point"), 5000);
}

TEST_F(MemSetupFormTest, EscapeCancelsAndTheModuleKeepsItsValue) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  TMemSetupGrid* g = f->Grid();
  g->SetSelParamNr(0x10);
  g->setFocus();
  QTest::keyClick(g, Qt::Key_F2);
  ASSERT_TRUE(f->Editing());
  // F2 opens the edit at zero, not at the module's 0x0064. That makes the check after Escape
  // meaningful, since the old value has to come back.
  EXPECT_EQ(g->MyEdit()->text(), QStringLiteral("$0000"));
  QTest::keyClick(g->MyEdit(), Qt::Key_Escape);
  EXPECT_FALSE(f->Editing());
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064"))) << "the thread reads it again";
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0064);
}

TEST_F(MemSetupFormTest, DwordEditWritesTwoParameters) {
  TMemSetupForm* f = Open(TSel(5, 1));
  // Parameter 20 is not set in the scenario and reads as 0, so both words found after the edit
  // come from the edit.
  ASSERT_TRUE(ShowsValue(f, 20, QStringLiteral("$0000")));
  f->Grid()->SetSelParamNr(20);
  TMemSetupEdit* e = f->Edit(1);
  e->SetBase(DWORD);
  QApplication::setActiveWindow(f);
  e->maskEdit()->setFocus();
  QTRY_VERIFY(f->Editing());
  QTest::keyClick(e->maskEdit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(e->maskEdit(), QStringLiteral("65537"));
  EXPECT_EQ(e->maskEdit()->text(), QStringLiteral("0 000 065 537"));
  // 65537 is 0x00010001, one in each half. The upper half goes to parameter 20 and the lower half
  // to 21.
  EXPECT_EQ(e->Data(), 0x00010001u);
  QTest::keyClick(e->maskEdit(), Qt::Key_Return);
  EXPECT_EQ(harness->sim().ram(pump, 20), 1);
  EXPECT_EQ(harness->sim().ram(pump, 21), 1);
  EXPECT_FALSE(f->Editing());
}

TEST_F(MemSetupFormTest, StationWriteMovesThisAndEveryOtherWindow) {
  TNodeSpy spy;
  TMemSetupForm* f = Open(TSel(0, 3));
  ASSERT_TRUE(ShowsValue(f, 1, QStringLiteral("$0300")));
  // The high byte of parameter 1 is the station, so 0x0300 means station 3 and 0x0500 moves the
  // module to station 5. The window has to follow, or it would go on polling an address where
  // nobody answers.
  f->WriteParam(1, 0x0500);
  EXPECT_EQ(f->Module().StnAddr(), 5);
  EXPECT_EQ(f->Module().Group(), 0);
  // Exactly one announcement with old and new address; a second one would make other windows
  // handle the move twice.
  ASSERT_EQ(spy.changes.size(), 1);
  EXPECT_EQ(spy.changes[0].OldStnAddr, 3);
  EXPECT_EQ(spy.changes[0].NewStnAddr, 5);
  EXPECT_EQ(spy.changes[0].NewGroup, 0);
  EXPECT_EQ(harness->sim().info(solo)->station, 5);
  EXPECT_TRUE(f->windowTitle().contains(QStringLiteral("Station: 05"))) << f->windowTitle().toStdString();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_TRUE(ShowsValue(f, 1, QStringLiteral("$0500"))) << "polling follows the module";
}

TEST_F(MemSetupFormTest, StationWriteOntoAnOccupiedAddressReportsDoubleAddressing) {
  TMemSetupForm* f = Open(TSel(0, 3));
  ASSERT_TRUE(ShowsValue(f, 1, QStringLiteral("$0300")));
  // Another module already at station 7 (its word 0 differs, so the two
  // answers garble).
  const int twin = harness->sim().cloneModule(solo);
  // The clone starts with solo's own address, so it is moved to station 7 first. In word 0 only
  // the high byte changes: the low byte, the group, stays 0, and both modules end up at 0.7 after
  // the write.
  harness->sim().setRam(twin, 1, 0x0700);
  harness->sim().setRam(twin, 0, 0x0600);
  f->WriteParam(1, 0x0700);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].caption, QStringLiteral("Error"));
  EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("Possible double addressing on: ")));
  // The warning does not undo the move. The module has taken the new station, so the window stays
  // with it.
  EXPECT_EQ(f->Module().StnAddr(), 7);
}

TEST_F(MemSetupFormTest, NodeChangeFromAnotherWindowMovesTheWindow) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  TNodeChangeInfo info;
  info.OldGroup = 9;  // not compared
  info.OldStnAddr = 9;
  info.NewGroup = 0;
  info.NewStnAddr = 3;
  TBaseForm::SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
  // Checked before the event loop runs again, so the cells must have been emptied by the message
  // itself and not by a later poll.
  EXPECT_TRUE(f->Grid()->Model()->CellText(0x10).isEmpty()) << "5.1's values are not 0.3's";
  EXPECT_EQ(f->Module().Group(), 0);
  EXPECT_EQ(f->Module().StnAddr(), 3);
  EXPECT_TRUE(f->windowTitle().contains(QStringLiteral("Type: AB1"))) << f->windowTitle().toStdString();
}

TEST_F(MemSetupFormTest, BaudWriteInEepromRestartsTheModuleAndMovesEveryWindow) {
  // The memory type is set before Open, so the window reads EEPROM from its first sweep.
  setupData->SetMemoryType(mtEEPROM);
  auto* other = TBaseForm::Create<TCountingForm>();
  windows << other;
  TMemSetupForm* f = Open(TSel(0, 3));
  ASSERT_EQ(harness->sim().eeprom(solo, 0), 0x0700) << "4800 baud";
  ASSERT_TRUE(ShowsValue(f, 0, QStringLiteral("$0700")));
  // The high byte of word 0 is the baud code: 0x07 stands for 4800 and 0x09 for 19200. The low
  // byte, the group, stays 0, so this is a change of rate without a move.
  f->WriteParam(0, 0x0900);
  EXPECT_EQ(settings->SerialData()->Baudrate(), 19200);
  // The stop is counted as soon as WriteParam returns, while the restart comes later and needs the
  // event loop, hence the wait on the next line.
  EXPECT_EQ(other->stops, 1);
  QTRY_COMPARE_WITH_TIMEOUT(other->restarts, 1, 5000);
  EXPECT_EQ(harness->sim().info(solo)->baud, 19200) << "the module restarted at the new rate";
  EXPECT_EQ(harness->sim().eeprom(solo, 0), 0x0900);
  // The bus answers at the new rate, and the window polls on.
  quint16 w = 0;
  EXPECT_EQ(f->VornCtrl()->RamRead(&f->Module(), 0, w), tOK);
  EXPECT_EQ(w, 0x0900);
  harness->sim().setEeprom(solo, 0x30, 0x1234);
  EXPECT_TRUE(ShowsValue(f, 0x30, QStringLiteral("$1234")));
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting);
}

TEST_F(MemSetupFormTest, RestartValueCausesNoAddressOrBaudHandling) {
  TNodeSpy spy;
  TMemSetupForm* f = Open(TSel(0, 3));
  ASSERT_TRUE(ShowsValue(f, 0, QStringLiteral("$0700")));
  // Taken as ordinary data this word would mean another group and another baud code. Neither may
  // be acted on: no address change is announced and the rate stays at 4800.
  f->WriteParam(0, 0xFFFF);
  EXPECT_TRUE(spy.changes.isEmpty());
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800);
}

TEST_F(MemSetupFormTest, StopToggleLeavesPollingStoppedAfterAWrite) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  f->ToggleStop();
  // tWaiting is the state of stopped polling. The write below still reaches the module, so writing
  // does not depend on the sweep.
  EXPECT_EQ(f->ThreadCtrl()->Status(), tWaiting);
  EXPECT_TRUE(f->StopAction()->text().startsWith(QStringLiteral("Start")));
  f->WriteParam(0x10, 0x0042);
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0042);
  EXPECT_EQ(f->ThreadCtrl()->Status(), tWaiting) << "a write does not start stopped polling";
  f->ToggleStop();
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting);
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0042")));
}

TEST_F(MemSetupFormTest, F5ShowsTheTextAtTheSelectedParameter) {
  setupData->SetMemoryType(mtEEPROM);
  TMemSetupForm* f = Open(TSel(5, 1));
  // 272 is 0x0110, the number the message shows. The text found there is the pump's item name from
  // the scenario.
  f->Grid()->SetSelParamNr(272);
  f->Grid()->setFocus();
  QTest::keyClick(f->Grid(), Qt::Key_F5);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, QStringLiteral("Text from param $0110: Pump 1"));
  f->Grid()->SetSelParamNr(0x2000);
  QTest::keyClick(f->Grid(), Qt::Key_F5);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[1].text, QStringLiteral("Text from param $2000: No text found"));
}

TEST_F(MemSetupFormTest, ExportWritesTheHeaderAndTheVisibleRows) {
  // Chosen before the window opens, because the export is checked for the hexadecimal form of the
  // numbers, such as $0064.
  setupData->SetBase(HEX);
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  const QString file = dir + QStringLiteral("/dump");
  ASSERT_TRUE(f->ExportTo(file));
  // ExportTo was given a name without an extension and adds ".txt" itself.
  QFile in(file + QStringLiteral(".txt"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(in.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("Module:\t"))) << text.left(200).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nType:\tPX1\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nItem:\tPump 1\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nMemory:\tRAM\r\n")));
  // The end of the range is left open because it depends on how many rows the window shows.
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nSaved parameter:\t$0000 to $")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nParam\t$0000\t$0001\t")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nData\t")));
  // The two neighbouring values between tabs show that the data row keeps the order of the
  // parameters.
  EXPECT_TRUE(text.contains(QStringLiteral("\t$0064\t$005F\t")));
}

TEST_F(MemSetupFormTest, SearchUpMovesToTheNextModule) {
  // Nobody is at 0.1, so the walk upwards has to pass the empty station 2 before it meets solo at
  // 0.3.
  TMemSetupForm* f = Open(TSel(0, 1));
  // SearchUp returns only when the search is over, so the results can be checked without waiting.
  f->SearchUp();
  EXPECT_EQ(f->Module().Group(), 0);
  EXPECT_EQ(f->Module().StnAddr(), 3);
  EXPECT_TRUE(f->windowTitle().contains(QStringLiteral("Type: AB1"))) << f->windowTitle().toStdString();
  EXPECT_FALSE(f->SearchDialog()->isVisible());
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting) << "polling resumes after the search";
  EXPECT_TRUE(ShowsValue(f, 1, QStringLiteral("$0300")));
}

TEST_F(MemSetupFormTest, AnyKeyStopsTheSearch) {
  TMemSetupForm* f = Open(TSel(0, 3));
  QString progress;
  // The next module (5.1) lies far up the walk; a key stops the search first.
  QTimer::singleShot(400, [&]() {
    progress = f->SearchDialog()->LabelSearch()->text();
    QTest::keyClick(f->SearchDialog(), Qt::Key_A);
  });
  f->SearchUp();
  EXPECT_TRUE(progress.startsWith(QStringLiteral("Searching"))) << progress.toStdString();
  EXPECT_EQ(f->Module().StnAddr(), 3) << "cancelled: the module stays";
  EXPECT_EQ(f->SearchDialog()->SearchCtrl()->Status(), tWaiting);
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting);
}

TEST_F(MemSetupFormTest, EscapeStopsTheSearchAlsoAfterADoubleAddress) {
  // Two modules at 0.4 whose answers garble.
  const int a = harness->sim().cloneModule(solo);
  const int b = harness->sim().cloneModule(solo, "XY9");
  // Both clones get station 4. They share the type of address but differ in word 0, where b has
  // another high byte.
  harness->sim().setRam(a, 1, 0x0400);
  harness->sim().setRam(b, 1, 0x0400);
  harness->sim().setRam(b, 0, 0x0600);
  TMemSetupForm* f = Open(TSel(0, 3));
  QStringList seen;
  bool pressed = false;
  QTimer watch;
  // Looks at the progress text every 10 ms and collects the distinct ones, using their number to
  // tell how far the walk has come. The pressed flag makes sure that Escape is sent once, although
  // the timer keeps firing until it is stopped.
  QObject::connect(&watch, &QTimer::timeout, [&]() {
    const QString t = f->SearchDialog()->LabelSearch()->text();
    if (!t.isEmpty() && !seen.contains(t)) seen << t;
    // Past 0.4: the walk has asked the double address and goes on.
    if (!pressed && seen.size() >= 3) {
      pressed = true;
      QTest::keyClick(f->SearchDialog(), Qt::Key_Escape);
    }
  });
  watch.start(10);
  f->SearchUp();
  watch.stop();
  EXPECT_TRUE(pressed) << seen.join(QLatin1Char('|')).toStdString();
  // Had the key been lost, the walk would have ended at pump and the station would be 1.
  EXPECT_EQ(f->Module().StnAddr(), 3) << "cancelled: the walk did not go on to 5.1";
  EXPECT_FALSE(f->SearchDialog()->isVisible());
  EXPECT_EQ(f->SearchDialog()->SearchCtrl()->Status(), tWaiting);
}

TEST_F(MemSetupFormTest, SelectModuleTakesTheDialogsModuleAndCancelKeepsIt) {
  TMemSetupForm* f = Open(TSel(0, 3));
  // Finds the dialog among the application's windows, since SelectModule does not hand it out.
  // Hidden instances are skipped, so one left from an earlier call cannot be taken for the open
  // one.
  auto dialog = []() -> TSelectModuleForm* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TSelectModuleForm*>(w); d && d->isVisible()) return d;
    return nullptr;
  };
  // SelectModule waits for the dialog, so the timer plays the user from inside that wait. An
  // ASSERT in the lambda leaves only the lambda, not the test.
  QTimer::singleShot(100, [&]() {
    TSelectModuleForm* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->CBGroup()->currentText(), QStringLiteral("00"));
    EXPECT_EQ(d->CBStnAddr()->currentText(), QStringLiteral("01"));
    d->CBGroup()->setCurrentIndex(5);
    // Groups count from 0 and stations from 1, so group index 5 is group 5 while station index 0
    // is station 1. Together they select pump at 5.1.
    d->CBStnAddr()->setCurrentIndex(0);
    d->EditType()->setText(QStringLiteral("PX1"));
    d->BitBtnOk()->click();
  });
  f->SelectModule();
  EXPECT_EQ(f->Module().Group(), 5);
  EXPECT_EQ(f->Module().StnAddr(), 1);
  EXPECT_EQ(f->Module()._Type(), QStringLiteral("PX1"));
  EXPECT_TRUE(f->windowTitle().contains(QStringLiteral("Item: Pump 1"))) << f->windowTitle().toStdString();
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting);

  QTimer::singleShot(100, [&]() {
    TSelectModuleForm* d = dialog();
    ASSERT_NE(d, nullptr);
    // Index 6 would be station 7. The choice is made and then cancelled, so station 1 afterwards
    // shows that the dialog's fields were not taken over.
    d->CBStnAddr()->setCurrentIndex(6);
    d->BitBtnCancel()->click();
  });
  f->SelectModule();
  EXPECT_EQ(f->Module().StnAddr(), 1) << "cancel leaves the module";
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting) << "polling starts again in either case";
}

TEST_F(MemSetupFormTest, MainWindowOpensItOnAModuleAndClosingRemembersIt) {
  auto* main = TBaseForm::Create<TMainForm>();
  windows << main;
  const TSel sel(5, 1);
  main->ShowMemSetup(&sel);
  TMemSetupForm* f = nullptr;
  // The main window opens the form itself and returns no pointer, so it is looked up among the
  // top-level windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<TMemSetupForm*>(w)) f = m;
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->Module().Group(), 5);
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  // The same module again does not stop polling.
  TMemSetupThread* running = qobject_cast<TMemSetupThread*>(f->ThreadCtrl()->CurrentThread());
  main->ShowMemSetup(&sel);
  // The same thread object shows that the second call left the running sweep alone.
  EXPECT_EQ(f->ThreadCtrl()->CurrentThread(), running);
  f->close();
  EXPECT_EQ(f->ThreadCtrl()->Status(), tWaiting);
  // Closing puts the module at the front of the recent list, where it is compared in its text
  // form.
  EXPECT_EQ(TSel(setupData->RecModList().first()).ToString(), sel.ToString());
}

TEST_F(MemSetupFormTest, ByteAddressesInTheParameterBoxAreEven) {
  setupData->SetBase(UNSIGNED_DEC);
  setupData->SetByteParam(true);
  TMemSetupForm* f = Open(TSel(5, 1));
  TBaseEdit* box = f->ActiveParamNr();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box, QStringLiteral("35"));
  // With byte addresses a parameter's number is doubled, so an odd input is rounded down: 35
  // becomes 34, which is parameter 17. The grid's label for 17 shows the same 34.
  EXPECT_EQ(box->text(), QStringLiteral("00 034"));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(f->Grid()->SelParamNr(), 17);
  EXPECT_EQ(f->Options().SelParamNr, 17);
  EXPECT_EQ(f->Grid()->rParamNrText(17), QStringLiteral("00 034"));
}

// Short numbers as a technician types them into the panel (Ctrl+A, digits,
// Enter): the value typed is the value written.
TEST_F(MemSetupFormTest, AShortNumberInThePanelWritesWhatWasTyped) {
  // Each case names the parameter edited and the words expected there and in the one after it. The
  // 16-bit bases must leave the neighbour alone (25 at 0x10, still 0x005F at 0x11), while 65537 in
  // the 32-bit base fills both with 1.
  const struct {
    TBase base;
    int param;
    const char* keys;
    quint16 first, second;
  } cases[] = {
      {UNSIGNED_DEC, 0x10, "25", 25, 0x005F},
      {HEX, 0x11, "12", 0x0012, 0x0001},
      {DWORD, 0x10, "65537", 1, 1},
  };
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$0001")));
  QApplication::setActiveWindow(f);
  TMemSetupEdit* e = f->Edit(1);
  for (const auto& c : cases) {
    // The three words are put back for each case, because the cases overlap: the second edits
    // 0x11, which the first expects to find unchanged.
    harness->sim().setRam(pump, 0x10, 0x0064);
    harness->sim().setRam(pump, 0x11, 0x005F);
    harness->sim().setRam(pump, 0x12, 0x0001);
    f->Grid()->SetSelParamNr(c.param);
    // The focus returns to the grid first, so that giving it to the panel's field counts as a new
    // entry and starts an edit.
    f->Grid()->setFocus();
    e->SetBase(c.base);
    e->maskEdit()->setFocus();
    QTRY_VERIFY(f->Editing());
    QTest::keyClick(e->maskEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e->maskEdit(), QString::fromLatin1(c.keys));
    QTest::keyClick(e->maskEdit(), Qt::Key_Return);
    EXPECT_EQ(harness->sim().ram(pump, c.param), c.first) << c.keys;
    EXPECT_EQ(harness->sim().ram(pump, c.param + 1), c.second) << c.keys;
  }
}

TEST_F(MemSetupFormTest, AShortNumberInTheParameterBoxSelectsIt) {
  setupData->SetBase(HEX);
  TMemSetupForm* f = Open(TSel(5, 1));
  TBaseEdit* box = f->ActiveParamNr();
  QApplication::setActiveWindow(f);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box, QStringLiteral("110"));
  // The missing leading digit is filled with zero on the left, so 110 is read as 0x0110 and not as
  // 0x1100.
  EXPECT_EQ(box->text(), QStringLiteral("$0110"));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(f->Grid()->SelParamNr(), 0x110);
}

// The reading of a decimal text wraps: 70000 would be written as $1170.
TEST_F(MemSetupFormTest, ANumberTooLargeForItsBaseIsRefusedAndNothingWritten) {
  const struct {
    TBase base;
    // Each number has room in its field but not in its type: 70000 is above 65535, 40000 above
    // 32767 and 9999999999 above 4294967295.
    const char* keys;
  } cases[] = {{UNSIGNED_DEC, "70000"}, {SIGNED_DEC, "40000"}, {DWORD, "9999999999"}};
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x11, QStringLiteral("$005F")));
  QApplication::setActiveWindow(f);
  TMemSetupEdit* e = f->Edit(1);
  for (const auto& c : cases) {
    f->Grid()->SetSelParamNr(0x10);
    f->Grid()->setFocus();
    e->SetBase(c.base);
    e->maskEdit()->setFocus();
    QTRY_VERIFY(f->Editing());
    QTest::keyClick(e->maskEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e->maskEdit(), QString::fromLatin1(c.keys));
    QTest::keyClick(e->maskEdit(), Qt::Key_Return);
    EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0064) << c.keys;
    // The second word is checked as well, because the 32-bit case would have written both.
    EXPECT_EQ(harness->sim().ram(pump, 0x11), 0x005F) << c.keys;
    EXPECT_TRUE(f->Notice().startsWith(QStringLiteral("Not written"))) << f->Notice().toStdString();
    EXPECT_FALSE(f->Editing());
    EXPECT_EQ(f->Grid()->Model()->CellText(0x10), QStringLiteral("$0064")) << "the module's value is back";
  }
  // In the grid: a fifth hexadecimal digit.
  f->Grid()->setFocus();
  // The first key opens the edit and the other four make it 12345, one digit more than a 16-bit
  // word holds. The edit must be refused, not cut to its last four digits.
  QTest::keyClicks(f->Grid(), QStringLiteral("1"));
  ASSERT_TRUE(f->Editing());
  QTest::keyClicks(f->Grid()->MyEdit(), QStringLiteral("2345"));
  QTest::keyClick(f->Grid()->MyEdit(), Qt::Key_Return);
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0064);
  EXPECT_TRUE(f->Notice().startsWith(QStringLiteral("Not written"))) << f->Notice().toStdString();
}

// Polling stopped: no sweep will show the truth, so the write's read-back must.
TEST_F(MemSetupFormTest, ARefusedWriteWithPollingStoppedShowsWhatTheModuleHolds) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  // From here the simulated module refuses writes to this parameter, so its value remains 0x0064
  // whatever is typed.
  harness->sim().setReadOnly(pump, 0x10, true);
  QApplication::setActiveWindow(f);
  // F12 stops the polling, so a correct cell below can come only from the write itself reading the
  // parameter back.
  QTest::keyClick(f->Grid(), Qt::Key_F12);
  ASSERT_EQ(f->ThreadCtrl()->Status(), tWaiting);
  f->Grid()->SetSelParamNr(0x10);
  f->Grid()->setFocus();
  QTest::keyClicks(f->Grid(), QStringLiteral("5678"));
  QTest::keyClick(f->Grid()->MyEdit(), Qt::Key_Return);
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0064);
  EXPECT_EQ(f->Grid()->Model()->CellText(0x10), QStringLiteral("$0064"));
  EXPECT_EQ(f->Edit(1)->Data() >> 16, 0x0064u) << "the panels too";
  EXPECT_TRUE(f->Notice().contains(QStringLiteral("refused"))) << f->Notice().toStdString();
  EXPECT_EQ(f->ThreadCtrl()->Status(), tWaiting);

  // A module that takes the write and keeps another value is named as well.
  harness->sim().setReadOnly(pump, 0x10, false);
  // Here the write is accepted but the value is not kept. WriteParam must compare what it reads
  // back to notice this, and it returns false as for a refusal.
  harness->sim().setForgets(pump, 0x10, true);
  EXPECT_FALSE(f->WriteParam(0x10, 0x0042));
  EXPECT_TRUE(f->Notice().contains(QStringLiteral("the module holds $0064"))) << f->Notice().toStdString();
  harness->sim().setForgets(pump, 0x10, false);
  EXPECT_TRUE(f->WriteParam(0x10, 0x0042));
  // A successful write clears the notice of the failed one.
  EXPECT_TRUE(f->Notice().isEmpty()) << f->Notice().toStdString();
  EXPECT_EQ(f->Grid()->Model()->CellText(0x10), QStringLiteral("$0042"));
}

// Word 0 and 2 taken as 0 after a failed read would look like a baud change.
TEST_F(MemSetupFormTest, AFailedReadInTheWriteAnalysisStopsTheWrite) {
  setupData->SetMemoryType(mtEEPROM);
  TNodeSpy spy;
  TMemSetupForm* f = Open(TSel(0, 3));
  ASSERT_TRUE(ShowsValue(f, 0, QStringLiteral("$0700")));
  harness->sim().setSilent(solo, true);  // the module stops answering
  // 0x0903 would mean 19200 baud and group 3, so a write analysed on false data could change the
  // rate or announce a move. The notice names parameter 2 because that word is read before
  // anything is written.
  EXPECT_FALSE(f->WriteParam(0, 0x0903));
  EXPECT_EQ(harness->sim().eeprom(solo, 0), 0x0700) << "nothing written";
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800) << "no baud change to 19200";
  EXPECT_TRUE(spy.changes.isEmpty());
  EXPECT_TRUE(f->Notice().startsWith(QStringLiteral("Not written: parameter 2")))
      << f->Notice().toStdString();
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting) << "polling goes on";
}

TEST_F(MemSetupFormTest, AnotherModuleShowsNothingUntilItAnswers) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$0001")));
  f->Grid()->SetSelParamNr(0x12);
  QTRY_COMPARE(f->Edit(1)->Data() >> 16, 0x0001u);
  // Select 0.9, where nobody answers.
  QTimer::singleShot(100, [&]() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TSelectModuleForm*>(w); d && d->isVisible()) {
        d->CBGroup()->setCurrentIndex(0);
        d->CBStnAddr()->setCurrentIndex(8);
        d->BitBtnOk()->click();
      }
  });
  f->SelectModule();
  ASSERT_EQ(f->Module().StnAddr(), 9);
  EXPECT_TRUE(f->Grid()->Model()->CellText(0x12).isEmpty())
      << f->Grid()->Model()->CellText(0x12).toStdString();
  EXPECT_TRUE(f->Grid()->Model()->CellText(0x10).isEmpty());
  // HasValue tells "nothing read" from a value that happens to be 0, which Data alone could not
  // do.
  EXPECT_FALSE(f->Edit(1)->HasValue()) << "the panels show no value of the old module";
  EXPECT_TRUE(f->Edit(1)->maskEdit()->text().isEmpty());
  EXPECT_TRUE(ShowsValue(f, 0x12, QStringLiteral("Silent")));
  EXPECT_FALSE(f->Edit(1)->HasValue());
  EXPECT_EQ(f->Edit(1)->maskEdit()->placeholderText(), QStringLiteral("Silent"));

  // Back to 5.1: Enter in the empty panel writes nothing (not 5.1's old value,
  // not 0).
  harness->sim().setRam(pump, 0x12, 0x0777);
  QTimer::singleShot(100, [&]() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TSelectModuleForm*>(w); d && d->isVisible()) {
        d->CBGroup()->setCurrentIndex(5);
        d->CBStnAddr()->setCurrentIndex(0);
        d->BitBtnOk()->click();
      }
  });
  f->SelectModule();
  ASSERT_EQ(f->Module().Group(), 5);
  QApplication::setActiveWindow(f);
  f->Edit(1)->maskEdit()->setFocus();
  // This is the precondition of the key press. No wait may be put before it, or polling would fill
  // the panel and Enter would confirm a real value.
  ASSERT_TRUE(f->Edit(1)->maskEdit()->text().isEmpty()) << "nothing read yet";
  QTest::keyClick(f->Edit(1)->maskEdit(), Qt::Key_Return);
  EXPECT_EQ(harness->sim().ram(pump, 0x12), 0x0777);
  EXPECT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$0777")));
}

TEST_F(MemSetupFormTest, AfterARateChangeNothingIsShownUntilReadAgain) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$0001")));
  f->Grid()->SetSelParamNr(0x12);
  QTRY_COMPARE(f->Edit(1)->Data() >> 16, 0x0001u);
  // What every window is told after a baud change (the thread's reports are
  // sent to this thread and wait meanwhile).
  TBaseForm::SendToAllForms(WM_TOOLS, tmStopBus, 0);
  TBaseForm::SendToAllForms(WM_TOOLS, tmRestartBus, 0);
  // No events are handled between the two messages and this check, so the empty cell is the
  // window's own doing.
  EXPECT_TRUE(f->Grid()->Model()->CellText(0x12).isEmpty());
  EXPECT_FALSE(f->Edit(1)->HasValue());
  EXPECT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$0001")));
  QTRY_VERIFY(f->Edit(1)->HasValue());
  EXPECT_EQ(f->Edit(1)->Data() >> 16, 0x0001u);
}

TEST_F(MemSetupFormTest, CtrlCCopiesTheSelectedCellAndTheMenuEntryCloses) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  f->Grid()->SetSelParamNr(0x10);
  QApplication::setActiveWindow(f);
  f->Grid()->setFocus();
  // Emptied first, so that the text found afterwards must come from the key press.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(f->Grid(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(f->isVisible()) << "copied, not closed";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("$0064"));
  QAction* close = nullptr;
  // The form gives no accessor for this entry, so it is found by its text among the form's
  // actions.
  for (QAction* a : f->findChildren<QAction*>())
    if (a->text() == QStringLiteral("Close")) close = a;
  ASSERT_NE(close, nullptr);
  close->trigger();
  EXPECT_FALSE(f->isVisible()) << "the menu entry closes whatever is selected";
}

// The line's device goes away and is made again under the same name: the
// window says so (not "Silent" in every cell) and polls on by itself.
TEST_F(MemSetupFormTest, ALostLineIsShownAndPollingResumesWhenItIsBack) {
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  // The path is copied while the line exists, because the new device has to appear under the same
  // name.
  const std::string link = harness->devicePath();
  harness->sim().stop();  // the adapter unplugged
  QTRY_VERIFY_WITH_TIMEOUT(f->Notice().startsWith(QStringLiteral("Line failure")), 10000);
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("No bus")))
      << f->Grid()->Model()->CellText(0x10).toStdString();
  // A lost line and a module that does not answer are different faults, and the cells must not
  // confuse them.
  EXPECT_NE(f->Grid()->Model()->CellText(0x11), QStringLiteral("Silent"));
  EXPECT_FALSE(f->Edit(1)->HasValue());
  EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting) << "polling waits for the line";
  std::string error;
  // Changed while the line is down, so $0123 can be shown only after a fresh read over the new
  // device.
  harness->sim().setRam(pump, 0x10, 0x0123);
  ASSERT_TRUE(harness->sim().openPty(link, "", "", &error)) << error;  // plugged in again
  ASSERT_TRUE(harness->sim().start());
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0123"), 15000)) << "no F12 needed";
  EXPECT_TRUE(f->Notice().isEmpty()) << f->Notice().toStdString();
  EXPECT_TRUE(f->Edit(1)->HasValue());
}

TEST_F(MemSetupFormTest, APortHeldByAnotherProgramIsShownUntilItIsFreed) {
  const int held = ::open(harness->devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file description, so a second open of the port conflicts
  // with it even within one process. That lets the test play the other program. It is taken before
  // the window opens, so polling meets a busy port from the start.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  TMemSetupForm* f = Open(TSel(5, 1));
  QTRY_VERIFY_WITH_TIMEOUT(f->Notice().startsWith(QStringLiteral("Line failure")), 10000);
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("No bus")))
      << f->Grid()->Model()->CellText(0x10).toStdString();
  ::close(held);  // the other program ends
  EXPECT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064"), 15000));
  EXPECT_TRUE(f->Notice().isEmpty()) << f->Notice().toStdString();
}

TEST_F(MemSetupFormTest, NoPanelCaptionIsCutAndTheGridShowsSixteenColumns) {
  TMemSetupForm* f = Open(TSel(5, 1));
  QTRY_VERIFY(f->isVisible());
  for (int i : {1, 2, 3}) {
    TMemSetupEdit* e = f->Edit(i);
    for (TBase b : {HEX, BIN, ALPHA, UNSIGNED_DEC, SIGNED_DEC, DWORD}) {
      // Captions change with the base, so each of the three panels is measured in all six. The
      // label must be as wide as its text and must not start left of the panel.
      e->SetBase(b);
      QLabel* l = e->Label();
      EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << l->text().toStdString();
      EXPECT_GE(l->x(), 0);
    }
  }
  TMemSetupGrid* g = f->Grid();
  EXPECT_GE(g->viewport()->width(), 16 * g->columnWidth(0)) << "no column behind the scroll bar";
}

TEST_F(MemSetupFormTest, ResizingSnapsToWholeRowPairsAndNarrowsThePolledRange) {
  TMemSetupForm* f = Open(TSel(5, 1));
  TMemSetupGrid* g = f->Grid();
  const int pitch = g->RowPitch();
  // Parameters are shown in pairs of rows, one for the numbers and one for the data. The height
  // must therefore be a whole number of rows and the number of rows even, or a pair would be cut
  // in half.
  auto pairs = [&]() { return g->viewport()->height() % pitch == 0 && g->VisibleRowCount() % 2 == 0; };
  QTRY_VERIFY(pairs());
  const int rows = g->VisibleRowCount();
  f->resize(f->width(), f->height() + pitch);  // one row more: an odd count
  QTRY_VERIFY(pairs());
  EXPECT_NE(g->VisibleRowCount(), rows + 1);
  EXPECT_EQ(f->Options().startParam, 0);
  // A pair of rows covers 16 parameters counted from 0, so 20 visible rows would give 159 as the
  // last one polled.
  EXPECT_EQ(f->Options().stopParam, (g->VisibleRowCount() / 2) * 16 - 1);
  g->SetTopRow(10);
  // Row 10 starts the sixth pair, so polling begins at 5 times 16, which is 80.
  EXPECT_EQ(f->Options().startParam, 80);
}

TEST_F(MemSetupFormTest, GroupByteWriteMovesTheWindowToTheNewGroup) {
  TNodeSpy spy;
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0, QStringLiteral("$0705")));
  // The low byte of word 0 is the group: 0x05 becomes 0x0C. Station and baud code stay as they
  // are, so only the group may differ in the announcement.
  f->WriteParam(0, 0x070C);  // same baud code, group 12
  ASSERT_EQ(spy.changes.size(), 1);
  EXPECT_EQ(spy.changes[0].OldGroup, 5);
  EXPECT_EQ(spy.changes[0].NewGroup, 12);
  EXPECT_EQ(spy.changes[0].NewStnAddr, 1);
  EXPECT_EQ(f->Module().Group(), 12);
  EXPECT_EQ(harness->sim().info(pump)->group, 12);
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800) << "no baud change in RAM";
  EXPECT_TRUE(f->windowTitle().startsWith(QStringLiteral("Group: 12 Station: 01")))
      << f->windowTitle().toStdString();
  EXPECT_TRUE(ShowsValue(f, 0, QStringLiteral("$070C")));
}

TEST_F(MemSetupFormTest, OverTheGatewayAGridEditIsWrittenAndPolledOn) {
  const int port = ListenGatewayPort(harness->sim());
  ASSERT_GT(port, 0);
  // The connection is switched to the gateway before the window is opened, so its polling uses the
  // network from the first read.
  settings->SetComMode(Net);
  settings->NetData()->SetIPAddress(QStringLiteral("127.0.0.1"));
  settings->NetData()->SetPortNumber(port);
  TMemSetupForm* f = Open(TSel(5, 1));
  ASSERT_TRUE(ShowsValue(f, 0x10, QStringLiteral("$0064")));
  TMemSetupGrid* g = f->Grid();
  g->SetSelParamNr(0x12);
  g->setFocus();
  QTest::keyClick(g, Qt::Key_F2);
  QTest::keyClicks(g->MyEdit(), QStringLiteral("beef"));
  QTest::keyClick(g->MyEdit(), Qt::Key_Return);
  EXPECT_EQ(harness->sim().ram(pump, 0x12), 0xBEEF);
  // Changing the value in the simulator afterwards shows that reading goes on over the gateway
  // after the write.
  harness->sim().setRam(pump, 0x12, 0x0101);
  EXPECT_TRUE(ShowsValue(f, 0x12, QStringLiteral("$0101")));
}

}  // namespace
