// SPDX-License-Identifier: GPL-3.0-or-later
// The window base: status bar, working indicator, shared keys, broadcasts,
// combo box filling and key filters.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "SetupForm.h"
#include "support/gui/AppFixture.h"

namespace {

// Drives TBaseForm windows the way the program and a user would, then reads back what happened. A
// test makes its windows through NewForm, sends them tool messages, keys or wheel events, and
// checks the status panels, the settings objects or the counters the window keeps (stops,
// restarts, applies). Settings, setup data and the watch are shared between the windows of a test,
// so a test first sets the values it relies on. Flashing, the working indicator and the delayed
// restart run on timers, so those checks wait with the event loop running.
class BaseFormTest : public AppFixture {
 protected:
  void SetUp() override { SetUpProgram(); }
  TCountingForm* NewForm() {
    auto* f = TBaseForm::Create<TCountingForm>();
    windows << f;
    return f;
  }
};

// A bus state arriving: the text and hint at once, the red background
// blinking while the flash timer runs and steady once it stopped.
TEST_F(BaseFormTest, AlarmStateBlinksThenStaysRed) {
  TCountingForm* f = NewForm();
  f->show();
  f->ToolsMessage(tmBusState, bsNoBus);
  TStatusPanels* p = f->StatusPanels();
  EXPECT_EQ(p->Text(TBaseForm::PanelBusState), QStringLiteral("No bus/Shorted"));
  EXPECT_TRUE(p->Hint(TBaseForm::PanelBusState).startsWith(QStringLiteral("No VORN bus is found")));
  EXPECT_FALSE(p->Alarm()) << "an even flash count shows the normal background";
  bool sawRed = false, sawPlainAfterRed = false;
  QElapsedTimer t;
  t.start();
  // The time limit turns a flash timer that never ends into a failed check below instead of a
  // hanging test.
  while (f->FlashTimerActive() && t.elapsed() < 5000) {
    QTest::qWait(20);
    // The timer may stop during the wait. Without this second look the steady red that follows
    // would set sawRed even if no red had shown while blinking.
    if (!f->FlashTimerActive()) break;
    if (p->Alarm()) sawRed = true;
    // The panel starts out plain, so a plain reading proves blinking only once red has been seen.
    if (sawRed && !p->Alarm()) sawPlainAfterRed = true;
  }
  EXPECT_FALSE(f->FlashTimerActive());
  EXPECT_TRUE(sawRed);
  EXPECT_TRUE(sawPlainAfterRed) << "the alarm blinks";
  EXPECT_TRUE(p->Alarm()) << "after blinking the alarm stays red";

  // The new text is there at once, but the colour is judged only after the flash timer has
  // stopped.
  f->ToolsMessage(tmBusState, bsModulesFound);
  EXPECT_EQ(p->Text(TBaseForm::PanelBusState), QStringLiteral("Modules found"));
  QTRY_VERIFY_WITH_TIMEOUT(!f->FlashTimerActive(), 5000);
  EXPECT_FALSE(p->Alarm());
}

TEST_F(BaseFormTest, BusStateTextsAndAlarmColours) {
  // State 17 has no text of its own and must read like 5. One window runs through all the states
  // in turn, so the table also shows red going away again: 4 leaves the panel red and 5 must clear
  // it.
  const struct {
    int state;
    const char* text;
    bool red;
  } cases[] = {{0, "Modules found", false}, {1, "No modules", true},  {2, "No bus/Shorted", true},
               {3, "Undef. Error", true},   {4, "Bus shorted", true}, {5, "Watch off", false},
               {17, "Watch off", false}};
  TCountingForm* f = NewForm();
  for (const auto& c : cases) {
    f->ToolsMessage(tmBusState, c.state);
    // While the timer runs the alarm switches on and off, so a red state could read as plain. Only
    // the colour after the last flash is compared.
    QTRY_VERIFY_WITH_TIMEOUT(!f->FlashTimerActive(), 5000);
    EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelBusState), QString::fromLatin1(c.text)) << c.state;
    EXPECT_EQ(f->StatusPanels()->Alarm(), c.red) << c.state;
  }
  // The watch ending shows "Watch off" like the state 5 it carries.
  f->ToolsMessage(tmWatchEnded, bsWatchOff);
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelBusState), QStringLiteral("Watch off"));
  // 0x201C is the typographic opening quotation mark; a plain ASCII quote in the hint would not
  // match.
  EXPECT_TRUE(TBaseForm::BusStateHint(5).contains(QChar(0x201C)));
}

TEST_F(BaseFormTest, WorkingIndicatorTimedAndHeld) {
  TCountingForm* f = NewForm();
  f->show();
  // A value of 1 shows the indicator for a limited time, after which it goes off without a further
  // call; IsWorking must follow it.
  f->SetWorking(1);
  EXPECT_TRUE(f->IsWorking());
  EXPECT_TRUE(f->StatusPanels()->WorkingVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!f->StatusPanels()->WorkingVisible(), 3000);
  EXPECT_FALSE(f->IsWorking());

  f->SetWorking(255);
  // Checked right after SetWorking, the indicator would be visible in any case; the pause gives a
  // timed switch-off the chance to show itself.
  QTest::qWait(700);
  EXPECT_TRUE(f->StatusPanels()->WorkingVisible()) << "255 stays on until switched off";
  f->SetWorking(0);
  EXPECT_FALSE(f->StatusPanels()->WorkingVisible());
}

TEST_F(BaseFormTest, SettingsPanelShowsShortFormWithLongHint) {
  // The short form ends in the baud rate, so a known rate gives the last check a fixed ending to
  // look for.
  settings->SerialData()->SetBaudrate(9600);
  TCountingForm* f = NewForm();
  f->RefreshView();
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelSettings), settings->ToString(true));
  EXPECT_EQ(f->StatusPanels()->Hint(TBaseForm::PanelSettings), settings->ToString(false));
  EXPECT_TRUE(f->StatusPanels()->Text(TBaseForm::PanelSettings).endsWith(QStringLiteral("9600")));
}

TEST_F(BaseFormTest, SettingsSearchProgressOverPanel3) {
  TCountingForm* f = NewForm();
  f->show();
  // The number of ports differs between machines, so the expected maximum is worked out from the
  // list: with 2 ports it is 7 * 2 + 10 = 24.
  const int ports = settings->SerialData()->ComPortList().size();
  f->ToolsMessage(tmFindStarted, 0);
  QProgressBar* bar = f->ProgressBar1();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), 7 * ports + 10);
  EXPECT_EQ(bar->value(), 0);
  const QString trying = QStringLiteral("COM9, 2400");
  // The message carries the address of the QString as an integer, so the string has to live until
  // the call returns. Each such message moves the bar by one, even with the same text: two calls
  // give 2.
  f->ToolsMessage(tmFindTrying, reinterpret_cast<qintptr>(&trying));
  f->ToolsMessage(tmFindTrying, reinterpret_cast<qintptr>(&trying));
  EXPECT_EQ(bar->value(), 2);
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelSettings), trying);
  // The end of the search must undo all of it: bar hidden and back at 0, and the settings text in
  // place of the last attempt.
  f->ToolsMessage(tmFindEnded, 0);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelSettings), settings->ToString(true));
}

// Ctrl+Right/Ctrl+Left step the baud rate; only a change stops every
// window at once and restarts it 200 ms later.
TEST_F(BaseFormTest, BaudRateKeysStopAndRestartEveryWindow) {
  // The rates 19200 and 300 are the ends of the range: a step beyond them changes nothing and must
  // send nothing. The other two rows step by one rate, 9600 up to 19200 and 4800 down to 2400.
  const struct {
    int from;
    Qt::Key key;
    int to;
    bool broadcast;
  } cases[] = {{19200, Qt::Key_Right, 19200, false},
               {9600, Qt::Key_Right, 19200, true},
               {300, Qt::Key_Left, 300, false},
               {4800, Qt::Key_Left, 2400, true}};
  TCountingForm* a = NewForm();
  TCountingForm* b = NewForm();
  for (const auto& c : cases) {
    settings->SetComMode(Serial);
    settings->SerialData()->SetBaudrate(c.from);
    // The same two windows serve every row, so their counters start again at zero; the spy is new
    // for each row for the same reason.
    a->stops = a->restarts = b->stops = b->restarts = 0;
    TCodeSpy spy;
    // Only the first window gets the key, yet both must stop and restart, which shows that the
    // change is broadcast.
    QTest::keyClick(a, c.key, Qt::ControlModifier);
    EXPECT_EQ(settings->SerialData()->Baudrate(), c.to) << c.from;
    if (!c.broadcast) {
      // Twice the restart delay, so that a restart sent by mistake would have arrived before the
      // counters are read.
      QTest::qWait(400);
      EXPECT_TRUE(spy.codes.isEmpty()) << c.from;
      EXPECT_EQ(a->stops + b->stops + a->restarts + b->restarts, 0) << c.from;
      continue;
    }
    EXPECT_EQ(a->stops, 1);
    EXPECT_EQ(b->stops, 1);
    EXPECT_EQ(a->restarts + b->restarts, 0) << "the restart waits 200 ms";
    QTRY_COMPARE_WITH_TIMEOUT(b->restarts, 1, 3000);
    EXPECT_EQ(a->restarts, 1);
    EXPECT_EQ(spy.codes, (QList<int>{tmStopBus, tmRestartBus}));
    EXPECT_EQ(a->StatusPanels()->Text(TBaseForm::PanelSettings), settings->ToString(true));
  }
}

TEST_F(BaseFormTest, IpAddressKeysInNetMode) {
  settings->SetComMode(Net);
  settings->NetData()->SetIPAddress(QStringLiteral("127.0.0.255"));
  TCountingForm* f = NewForm();
  QTest::keyClick(f, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(settings->NetData()->IPAddress(), QStringLiteral("127.0.1.0"));
  EXPECT_EQ(f->stops, 1);
  QTest::keyClick(f, Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(f, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(settings->NetData()->IPAddress(), QStringLiteral("127.0.0.254"));
  // Several changes within 200 ms give one restart.
  QTRY_COMPARE_WITH_TIMEOUT(f->restarts, 1, 3000);
  // Waits past another restart delay, so that a second restart would be counted. The stops are not
  // merged: three keys give three.
  QTest::qWait(400);
  EXPECT_EQ(f->restarts, 1);
  EXPECT_EQ(f->stops, 3);
}

// The shared keys reach the window before the control that has the focus.
TEST_F(BaseFormTest, SharedKeysComeBeforeTheFocusedControl) {
  settings->SerialData()->SetBaudrate(2400);
  TCountingForm* f = NewForm();
  auto* edit = new QLineEdit(f);
  f->setCentralWidget(edit);
  f->show();
  QApplication::setActiveWindow(f);
  edit->setFocus();
  edit->setText(QStringLiteral("abc def"));
  // QLineEdit itself uses Ctrl+Right to jump a word ahead. From position 0 the cursor would leave
  // its place if the edit saw the key.
  edit->setCursorPosition(0);
  QTest::keyClick(edit, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800);
  EXPECT_EQ(edit->cursorPosition(), 0) << "the edit must not see the key the window took";
}

TEST_F(BaseFormTest, CtrlWTogglesTheWatchUnlessASettingsWindowIsVisible) {
  TCountingForm* f = NewForm();
  // A known starting point, since Ctrl+W only flips the flag: the first key must switch the watch
  // on and the second off.
  setupData->SetUseWatch(false);
  QTest::keyClick(f, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(setupData->UseWatch());
  EXPECT_EQ(setupData->WatchTimer(), 2000);
  QTest::keyClick(f, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(setupData->UseWatch());
  EXPECT_EQ(watch->Status(), tWaiting);

  auto* setup = TBaseForm::Create<TSetupForm>();
  windows << setup;
  setup->show();
  QTest::keyClick(f, Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(setupData->UseWatch()) << "Ctrl+W does nothing while the setup window is visible";
  // Being visible is what counts, not existing: the setup window is still there, only hidden, and
  // the key works again.
  setup->hide();
  QTest::keyClick(f, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(setupData->UseWatch());
  // The last key left the watch in use, so it is stopped before the test ends.
  watch->Stop();
}

TEST_F(BaseFormTest, SetupChangedReappliesHints) {
  TCountingForm* f = NewForm();
  // The value is changed directly in the setup data; the window applies it when the broadcast
  // arrives, and exactly once.
  setupData->SetShowHints(false);
  TBaseForm::SendToAllForms(WM_TOOLS, tmSetupChanged, 0);
  EXPECT_EQ(f->applies, 1);
  EXPECT_FALSE(f->HintsShown());
}

TEST_F(BaseFormTest, F1OpensTheWindowsHelpContext) {
  TCountingForm* f = NewForm();
  QTest::keyClick(f, Qt::Key_F1);
  EXPECT_EQ(helpOpened, QList<int>{1000});
  EXPECT_FALSE(vornui::HelpPage(1000).isEmpty()) << "every help context has its page";
}

TEST_F(BaseFormTest, OptionsMenuHasSavePrintClose) {
  TCountingForm* f = NewForm();
  const QList<QAction*> acts = f->MenuItemOptions()->actions();
  // Three entries and a closing separator. The loop below covers the entries and the separator is
  // checked apart.
  ASSERT_EQ(acts.size(), 4);
  const struct {
    const char* text;
    QKeySequence key;
  } want[] = {{"Save", QKeySequence(Qt::CTRL | Qt::Key_S)},
              {"Print", QKeySequence(Qt::CTRL | Qt::Key_P)},
              {"Close", QKeySequence(Qt::CTRL | Qt::Key_C)}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(acts[i]->text(), QString::fromLatin1(want[i].text));
    EXPECT_EQ(acts[i]->shortcut(), want[i].key);
  }
  EXPECT_TRUE(acts[3]->isSeparator());
  // The window must be showing first, or being invisible after Close would prove nothing.
  f->show();
  acts[2]->trigger();
  EXPECT_FALSE(f->isVisible());
}

// The wheel arrives as Up (away from the user) and Down keys.
class TKeyRecorder : public QWidget {
 public:
  // The base is not called, as QWidget would ignore the event and let it travel on to the parent.
  void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
  QList<int> keys;
};

TEST_F(BaseFormTest, WheelBecomesUpAndDownKeys) {
  TCountingForm* f = NewForm();
  auto* rec = new TKeyRecorder;
  f->setCentralWidget(rec);
  f->show();
  // One wheel notch is 120. The 240 stands for two notches in one event and still gives a single
  // Up, so the sign decides and not the size.
  for (int delta : {120, -120, 240}) {
    QWheelEvent we(QPointF(5, 5), rec->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rec, &we);
  }
  EXPECT_EQ(rec->keys, (QList<int>{Qt::Key_Up, Qt::Key_Down, Qt::Key_Up}));
}

TEST_F(BaseFormTest, FillComboBoxValues) {
  const struct {
    const char* text;
    QStringList items;
    QList<int> values;
  } cases[] = {
      {"|All groups|,|00|,61,62", {"All groups", "00", "61", "62"}, {64, 0, 61, 62}},
      {"|00|, 01,02", {"00", "01", "02"}, {0, 1, 2}},
      {"RAM,EEPROM", {"RAM", "EEPROM"}, {0, 1}},
      {"|Ignore group|,|All stations|,Yes,No", {"Ignore group", "All stations", "Yes", "No"}, {-1, 0, 1, 0}},
      {"|Unsigned dec|,Hex,xyz", {"Unsigned dec", "Hex", "xyz"}, {3, 0, 0}},
      {"a b", {"a", "b"}, {0, 0}},
  };
  // One box is filled again for every row, so entries left over from the row before would fail the
  // comparison.
  QComboBox box;
  for (const auto& c : cases) {
    TBaseForm::FillComboBox(&box, QString::fromLatin1(c.text));
    QStringList items;
    QList<int> values;
    for (int i = 0; i < box.count(); ++i) {
      items << box.itemText(i);
      values << box.itemData(i).toInt();
    }
    EXPECT_EQ(items, c.items) << c.text;
    EXPECT_EQ(values, c.values) << c.text;
    EXPECT_EQ(box.currentIndex(), 0) << c.text;
  }
}

// The base ends a window's bus work when the program closes or hides it,
// so that no window can keep the bus busy unseen.
TEST_F(BaseFormTest, ClosingOrHidingStopsTheBusWork) {
  TCountingForm* f = NewForm();
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
  const int before = f->stops;
  f->hide();
  EXPECT_EQ(f->stops, before + 1);
  f->show();
  // Closing also hides the window, yet it may add only one stop: before + 2 counts the earlier
  // hide and this close.
  f->close();
  EXPECT_EQ(f->stops, before + 2);
  // The key filter is the shared table's.
  EXPECT_EQ(TBaseForm::FilterKey('b', 0), 'B');
  // A result of 0 means the key is refused.
  EXPECT_EQ(TBaseForm::FilterKey('-', 3), 0);
}

// The main window registers itself; the keys a window leaves reach it.
class TKeyCountingForm : public TBaseForm {
 public:
  // Counts the key and passes it on, so the base's shortcuts and its return value stay as they
  // are.
  bool FormShortCut(QKeyEvent* key) override {
    ++keys;
    return TBaseForm::FormShortCut(key);
  }
  int keys = 0;
};

TEST_F(BaseFormTest, ShortCutsFallThroughToTheRegisteredMainWindow) {
  auto* mainWin = TBaseForm::Create<TKeyCountingForm>();
  windows << mainWin;
  TCountingForm* tool = NewForm();
  // X without a modifier is taken by neither window, so it runs the whole way and the dispatch
  // returns false each time.
  QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier);
  EXPECT_FALSE(DispatchShortCut(tool, &x));
  EXPECT_EQ(mainWin->keys, 0) << "no main window registered";
  TBaseForm::SetMainWindow(mainWin);
  EXPECT_FALSE(DispatchShortCut(tool, &x));
  EXPECT_EQ(mainWin->keys, 1);
  EXPECT_FALSE(DispatchShortCut(mainWin, &x));
  EXPECT_EQ(mainWin->keys, 2) << "the main window's own key is offered once";
  // The registration belongs to the class and not to a window, so it would outlast this test and
  // still point to its window.
  TBaseForm::SetMainWindow(nullptr);
}

TEST_F(BaseFormTest, HexVerifyOnAnEditField) {
  QLineEdit edit;
  TBaseForm::HexVerify(&edit);
  // The g and the minus are dropped and the hex letters turned into capitals: "1gb-f" leaves
  // "1BF".
  QTest::keyClicks(&edit, QStringLiteral("1gb-f"));
  EXPECT_EQ(edit.text(), QStringLiteral("1BF"));
  QLineEdit ascii;
  TBaseForm::AsciiVerify(&ascii);
  QTest::keyClicks(&ascii, QStringLiteral("ab"));
  // 0xE9 lies above the 7-bit range and must be dropped; the c typed after it shows that the field
  // still takes input.
  QKeyEvent accented(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9)));
  QApplication::sendEvent(&ascii, &accented);
  QTest::keyClicks(&ascii, QStringLiteral("c"));
  EXPECT_EQ(ascii.text(), QStringLiteral("abc"));
}

TEST_F(BaseFormTest, EnableChildrenFollowsTheContainer) {
  QWidget box;
  auto* inner = new QWidget(&box);
  auto* deep = new QLineEdit(inner);
  // Qt keeps a widget that was disabled by itself disabled when its parent is enabled, so only
  // EnableChildren can turn this one on.
  inner->setEnabled(false);  // an inner container's own state is overruled
  box.setEnabled(true);
  TBaseForm::EnableChildren(&box);
  EXPECT_TRUE(inner->isEnabled());
  EXPECT_TRUE(deep->isEnabled());
  box.setEnabled(false);
  TBaseForm::EnableChildren(&box);
  box.setEnabled(true);  // the children keep what EnableChildren gave them
  EXPECT_FALSE(inner->isEnabled());
}

}  // namespace
