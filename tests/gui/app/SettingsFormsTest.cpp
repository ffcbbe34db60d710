// SPDX-License-Identifier: GPL-3.0-or-later
// The bus settings window and the setup window.
#include <sys/mount.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <functional>

#include "HelpLabel.h"
#include "MainForms.h"
#include "SetupForm.h"
#include "VornSettingsForm.h"
#include "driver/PortMap.h"
#include "support/gui/AppFixture.h"

namespace {

// Drives the two settings windows through their grids and buttons and checks what reaches the
// settings in memory, the files on disk and the other windows. A test usually opens a window with
// Open, edits items by name with Type, reads them back with Value and presses a button. It then
// compares the file with a copy read earlier, and the broadcast codes caught by a TCodeSpy that
// must exist before the button is pressed. FakeSearch feeds the bus settings window with search
// results through the same messages a search sends, so no bus is needed. The fixture derived from
// this one repeats the saving cases on a small file system that can be filled.
class SettingsFormsTest : public AppFixture {
 protected:
  void SetUp() override { SetUpProgram(); }
  template <class T>
  T* Open() {
    // Each call makes a new form. A test that wants to see the same window reopened calls ShowForm
    // on the form it already has.
    T* f = TBaseForm::Create<T>();
    windows << f;
    f->ShowForm();
    return f;
  }
  // Types text into an item's editor and ends the edit.
  static void Type(TSettingsGrid* grid, const char* name, const QString& text) {
    TSettingsItem* item = grid->GetItem(QString::fromLatin1(name));
    // A fatal assertion in this helper returns from Type only. The calling test goes on with the
    // failure recorded, so later failures there may just follow from this one.
    ASSERT_NE(item, nullptr) << name;
    grid->EditValue(item);
    QWidget* ed = grid->ValueEditor(item);
    ASSERT_NE(ed, nullptr) << name;
    // The cast gives null for an editor that is not a plain line edit. A combo box is handled
    // next, and anything else is caught by the check on line further down.
    QLineEdit* line = qobject_cast<QLineEdit*>(ed);
    if (auto* combo = qobject_cast<QComboBox*>(ed)) {
      // A list that is not editable has no line edit to type into, so the entry is picked by its
      // text. The text must match an entry exactly: findText gives -1 for an unknown one, and
      // index -1 leaves nothing chosen.
      if (!combo->isEditable()) {
        combo->setCurrentIndex(combo->findText(text));
        grid->EndEdit();
        return;
      }
      line = combo->lineEdit();
    }
    ASSERT_NE(line, nullptr) << name;
    // Select all and type over it, as a technician does.
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    // keyClicks with an empty text sends no key, so the old text would stay, merely selected.
    // Backspace deletes the selection and really empties the editor.
    if (text.isEmpty())
      QTest::keyClick(line, Qt::Key_Backspace);
    else
      QTest::keyClicks(line, text);
    // Ending the edit here lets the caller read the accepted value with Value at once, without
    // moving the focus first.
    grid->EndEdit();
  }
  static QString Value(TSettingsGrid* grid, const char* name) {
    TSettingsItem* item = grid->GetItem(QString::fromLatin1(name));
    // An unknown name gives a text that no item is expected to show, so the comparison in the test
    // fails readably instead of following a null pointer.
    return item ? item->DisplayText() : QStringLiteral("<missing>");
  }
  // Feeds the window what a settings search reports: a start and n settings.
  static void FakeSearch(TVornSettingsForm* f, int n) {
    // The start message also empties the list of an earlier search, so a second FakeSearch on the
    // same window begins from nothing.
    TBaseForm::SendToAllForms(WM_TOOLS, tmFindStarted, 0);
    for (int i = 1; i <= n; ++i) {
      std::unique_ptr<TSettings> s = vornapp::ComSettings()->Clone();
      s->SetComMode(Serial);
      // Makes each result recognisable: odd numbers get 9600 and even ones 2400, and the repeats
      // equal the number. Setting 12 therefore has 2400 baud and 12 repeats, setting 1 has 9600
      // and 1.
      s->SerialData()->SetBaudrate(i % 2 ? 9600 : 2400);
      s->SerialData()->SetRepeats(i);
      // The data handed over is the unique_ptr itself, by address and size. The receiver must take
      // or copy the settings before this pass ends, because s is destroyed then.
      TToolsReceiver::SendCopyData(f->ReceiverHandle(), cdComSetting, &s, int(sizeof(s)));
    }
    TBaseForm::SendToAllForms(WM_TOOLS, tmFindEnded, 0);
  }
};

TEST_F(SettingsFormsTest, BusSettingsWindowOpensWithItsItems) {
  // Set before the window opens, so that the 9600 read back below shows that the window fills its
  // grid from the live settings.
  settings->SerialData()->SetBaudrate(9600);
  auto* f = Open<TVornSettingsForm>();
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->windowTitle(), QStringLiteral("VORN Bus"));
  EXPECT_EQ(f->HelpContext(), 1003);
  TSettingsGrid* g = f->SettingsGrid1();
  const struct {
    const char* name;
    const char* caption;
  } items[] = {
      {"GENERAL_SETTINGS_NAME", "General settings"},    {"COMMUNICATION_MODE_NAME", "Communication Mode"},
      {"SERIAL_HEADING_NAME", "Serial settings"},       {"COM_PORT_TEXT_NAME", "Serial COM-port"},
      {"SERIAL_BAUDRATE_NAME", "Serial Mode Baudrate"}, {"SERIAL_TIMEOUT_NAME", "Serial Mode Timeout(ms)"},
      {"SERIAL_REPEATS_NAME", "Serial Mode Repeats"},   {"NET_HEADING_NAME", "Net settings"},
      {"NET_IP_NAME", "Net Mode IP Address"},           {"NET_PORT_NAME", "Net Mode TCP/IP Port"},
      {"NET_TIMEOUT_NAME", "Net Mode Timeout(ms)"}};
  for (const auto& i : items) {
    TSettingsItem* it = g->GetItem(QString::fromLatin1(i.name));
    ASSERT_NE(it, nullptr) << i.name;
    EXPECT_EQ(it->Caption(), QString::fromLatin1(i.caption));
    // Help texts start with the caption in brackets and end that line with CR LF. The help label's
    // plain text has a bare LF instead, so checks on the label must use that.
    EXPECT_TRUE(it->Help()->text.startsWith(QStringLiteral("[") + it->Caption() + QStringLiteral("]\r\n")))
        << i.name;
  }
  // Only the general, serial and net headings are there at first. The group of found connections
  // comes with a search and makes it four.
  EXPECT_EQ(g->topLevelItemCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(g->topLevelItem(i)->isExpanded()) << "groups start collapsed";
  EXPECT_EQ(g->indentation(), 5);
  EXPECT_EQ(Value(g, "SERIAL_BAUDRATE_NAME"), QStringLiteral("9600"));
  EXPECT_EQ(Value(g, "COMMUNICATION_MODE_NAME"), QStringLiteral("Serial"));
  EXPECT_EQ(Value(g, "NET_IP_NAME"), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(f->StatusPanels()->PanelWidth(TBaseForm::PanelWorking), 0);
  EXPECT_GE(f->width(), 318);
}

TEST_F(SettingsFormsTest, OkWithoutChangesSavesAndSendsNothing) {
  const QByteArray before = BusFile();
  auto* f = Open<TVornSettingsForm>();
  TCodeSpy spy;
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  // The restart broadcast can arrive some time after the click, so an empty list checked at once
  // would prove little. The wait gives a wrong broadcast time to show up.
  QTest::qWait(400);
  EXPECT_FALSE(f->isVisible());
  EXPECT_TRUE(spy.codes.isEmpty());
  EXPECT_EQ(BusFile(), before);
}

TEST_F(SettingsFormsTest, OkWithAChangeSavesAndRestartsEveryWindow) {
  // The starting value must differ from the 9600 typed below, or OK would see no change and
  // neither save nor broadcast.
  settings->SerialData()->SetBaudrate(4800);
  auto* f = Open<TVornSettingsForm>();
  auto* other = TBaseForm::Create<TCountingForm>();
  windows << other;
  Type(f->SettingsGrid1(), "SERIAL_BAUDRATE_NAME", QStringLiteral("9600"));
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800) << "nothing takes effect before OK";
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_EQ(settings->SerialData()->Baudrate(), 9600);
  EXPECT_TRUE(BusFile().contains("BAUDRATE=9600"));
  // The stop has reached the other window by the time the click returns, while the restart may
  // come later and is polled for.
  EXPECT_EQ(other->stops, 1);
  QTRY_COMPARE_WITH_TIMEOUT(other->restarts, 1, 3000);
}

TEST_F(SettingsFormsTest, RetypingTheSameAddressIsNoChange) {
  const QByteArray before = BusFile();
  auto* f = Open<TVornSettingsForm>();
  Type(f->SettingsGrid1(), "NET_IP_NAME", QStringLiteral("127.000.000.001"));
  EXPECT_EQ(Value(f->SettingsGrid1(), "NET_IP_NAME"), QStringLiteral("127.0.0.1"));
  TCodeSpy spy;
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  QTest::qWait(300);
  EXPECT_TRUE(spy.codes.isEmpty());
  EXPECT_EQ(BusFile(), before);
}

TEST_F(SettingsFormsTest, CancelAlwaysBroadcasts) {
  auto* f = Open<TVornSettingsForm>();
  Type(f->SettingsGrid1(), "SERIAL_REPEATS_NAME", QStringLiteral("7"));
  TCodeSpy spy;
  const QByteArray before = BusFile();
  QTest::mouseClick(f->BitBtnCancel(), Qt::LeftButton);
  EXPECT_FALSE(f->isVisible());
  // Cancel stops and restarts the bus although nothing is saved, unlike OK without changes, which
  // sends nothing. The comparison covers the order as well as the number of codes.
  QTRY_COMPARE_WITH_TIMEOUT(spy.codes, (QList<int>{tmStopBus, tmRestartBus}), 3000);
  EXPECT_EQ(BusFile(), before);
  // The typed 7 lived only in the grid; the settings still have the 3 they started with.
  EXPECT_EQ(settings->SerialData()->Repeats(), 3);
}

// A value typed outside its range takes the validator's answer at once.
TEST_F(SettingsFormsTest, TypedValuesAreCorrectedByTheirValidators) {
  // Some rows move a baud rate to another one (5000 to 4800, 100 to 300), some raise a number that
  // is too low (port 80 to 1024, timeout 50 to 100), and one cuts 123456 to 1234. The 1200 row
  // checks that a good value passes unchanged.
  const struct {
    const char* name;
    const char* typed;
    const char* shown;
  } cases[] = {
      {"SERIAL_BAUDRATE_NAME", "5000", "4800"},
      {"SERIAL_BAUDRATE_NAME", "38400", "19200"},
      {"SERIAL_BAUDRATE_NAME", "100", "300"},
      {"SERIAL_BAUDRATE_NAME", "1200", "1200"},
      {"SERIAL_TIMEOUT_NAME", "0", "1"},
      {"SERIAL_REPEATS_NAME", "123456", "1234"},
      {"NET_PORT_NAME", "80", "1024"},
      {"NET_TIMEOUT_NAME", "50", "100"},
      {"NET_IP_NAME", "127.0.0.2", "127.000.000.002"},
  };
  // All cases share one window, so a value is typed over the answer to the case before it: 38400
  // replaces 4800, and 100 replaces 19200.
  auto* f = Open<TVornSettingsForm>();
  for (const auto& c : cases) {
    Type(f->SettingsGrid1(), c.name, QString::fromLatin1(c.typed));
    EXPECT_EQ(Value(f->SettingsGrid1(), c.name), QString::fromLatin1(c.shown)) << c.name << " " << c.typed;
  }
}

// Half an address, none, or a number past 255: the mask would make another
// address of it. Refused, said, and nothing is stored.
TEST_F(SettingsFormsTest, AnAddressThatIsNoAddressIsRefused) {
  const QByteArray before = BusFile();
  auto* f = Open<TVornSettingsForm>();
  TSettingsGrid* g = f->SettingsGrid1();
  // Too few numbers, nothing at all, a number over 255, and a gap between two dots.
  for (const char* typed : {"10.0.0", "192.168", "", "300.1.1.1", "10..0.7"}) {
    SCOPED_TRACE(typed);
    Type(g, "NET_IP_NAME", QString::fromLatin1(typed));
    EXPECT_EQ(Value(g, "NET_IP_NAME"), QStringLiteral("127.0.0.1"));
    // The refusal is told in two places, the help label and the text panel of the status bar. Both
    // are checked after every entry.
    EXPECT_TRUE(f->LblHelpText()->PlainText().contains(QStringLiteral("is no IP address")))
        << f->LblHelpText()->PlainText().toStdString();
    EXPECT_TRUE(f->StatusPanels()->Text(TBaseForm::PanelText).contains(QStringLiteral("is no IP address")));
  }
  // After five refused entries the grid holds its old address, so OK has to behave as if nothing
  // had been edited.
  TCodeSpy spy;
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  QTest::qWait(300);
  EXPECT_TRUE(spy.codes.isEmpty());
  EXPECT_EQ(BusFile(), before);

  // OK has closed the window, and the same form is shown again. A proper address must still be
  // accepted after the refusals, and it is stored with three digits per number.
  f->ShowForm();
  Type(g, "NET_IP_NAME", QStringLiteral("10.0.0.7"));
  EXPECT_EQ(Value(g, "NET_IP_NAME"), QStringLiteral("010.000.000.007"));
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_EQ(settings->NetData()->IPAddress(), QStringLiteral("010.000.000.007"));
}

TEST_F(SettingsFormsTest, TwelveFoundSettingsAndTheTwelfthChosen) {
  auto* f = Open<TVornSettingsForm>();
  // With twelve results the item names reach two digits, so the lookup has to tell SETTING_NAME_12
  // from SETTING_NAME_1.
  FakeSearch(f, 12);
  TSettingsGrid* g = f->SettingsGrid1();
  TSettingsItem* group = g->GetItem(QStringLiteral("FOUND_VORN_CONNECTIONS_NAME"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Caption(), QStringLiteral("Found VORN connections"));
  ASSERT_EQ(group->childCount(), 12);
  ASSERT_EQ(f->FoundList().size(), 12u);
  TSettingsItem* twelfth = g->GetItem(QStringLiteral("SETTING_NAME_12"));
  ASSERT_NE(twelfth, nullptr);
  EXPECT_EQ(twelfth->Caption(), QStringLiteral("Setting 12"));
  // Item names count from 1 and FoundList from 0, so setting 12 is entry 11.
  EXPECT_EQ(twelfth->DisplayText(), f->FoundList()[11]->ToString(true));
  EXPECT_EQ(twelfth->Help()->text, f->FoundList()[11]->ToString(false));
  EXPECT_TRUE(twelfth->ReadOnly());

  // Created before the selection because choosing a found setting already stops the bus, with no
  // button pressed.
  TCodeSpy spy;
  g->setCurrentItem(twelfth);
  EXPECT_EQ(f->Selected(), twelfth);
  EXPECT_EQ(f->NewSettings()->SerialData()->Repeats(), 12) << "the twelfth setting is taken";
  EXPECT_EQ(Value(g, "SERIAL_REPEATS_NAME"), QStringLiteral("12"));
  EXPECT_EQ(Value(g, "SERIAL_BAUDRATE_NAME"), QStringLiteral("2400"));
  // ToString breaks lines with CR LF and the label's plain text with LF, so the expected text is
  // converted first.
  EXPECT_EQ(f->LblHelpText()->PlainText(), QString(f->NewSettings()->ToString(false)).replace("\r\n", "\n"));
  // value(0) gives 0 for an empty list, so a missing broadcast fails the comparison instead of
  // reading past the end. Only the first code is checked here.
  EXPECT_EQ(spy.codes.value(0), int(tmStopBus));
  // The chosen setting's value stands in white on the desktop colour.
  QApplication::processEvents();
  const QRect row = g->visualItemRect(twelfth);
  const QImage shot = g->viewport()->grab().toImage();
  // The point lies six pixels inside the right edge of the value column, at half the height of the
  // row.
  const QPoint inValue(g->header()->sectionPosition(1) + g->header()->sectionSize(1) - 6, row.center().y());
  // The grabbed image is in device pixels and the point in logical ones. At a ratio of 2, the
  // point (100, 20) reads pixel (200, 40).
  const QColor got = shot.pixelColor(inValue * shot.devicePixelRatio());
  const QColor desk(0x3A, 0x6E, 0xA5);  // the style may lay a faint selection tint over it
  // The differences of the three channels are added up. Being off by 7 in each gives 21 and
  // passes; 8 in each gives 24 and fails.
  EXPECT_LT(std::abs(got.red() - desk.red()) + std::abs(got.green() - desk.green()) +
                std::abs(got.blue() - desk.blue()),
            24)
      << got.name().toStdString();

  // Another item: no found setting chosen any more.
  g->setCurrentItem(g->GetItem(QStringLiteral("NET_PORT_NAME")));
  EXPECT_EQ(f->Selected(), nullptr);
}

TEST_F(SettingsFormsTest, ASecondSearchClearsTheFirst) {
  auto* f = Open<TVornSettingsForm>();
  FakeSearch(f, 3);
  // A found setting is chosen first, so that the new search has a selection to drop as well as a
  // list.
  f->SettingsGrid1()->setCurrentItem(f->SettingsGrid1()->GetItem(QStringLiteral("SETTING_NAME_2")));
  // Only the start is sent, to look at the window in the middle of a search: the group is empty
  // and already has its nothing-found caption, and Verify is disabled until the end message.
  TBaseForm::SendToAllForms(WM_TOOLS, tmFindStarted, 0);
  TSettingsItem* group = f->SettingsGrid1()->GetItem(QStringLiteral("FOUND_VORN_CONNECTIONS_NAME"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->childCount(), 0);
  EXPECT_EQ(group->Caption(), QStringLiteral("Could't find any VORN"));
  EXPECT_TRUE(group->Help()->text.startsWith(QStringLiteral("[Could't find any VORN]\r\n")));
  EXPECT_TRUE(f->FoundList().empty());
  EXPECT_EQ(f->Selected(), nullptr);
  EXPECT_FALSE(f->BitBtnVerify()->isEnabled());
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), QStringLiteral("Searching for VORN..."));
  TBaseForm::SendToAllForms(WM_TOOLS, tmFindEnded, 0);
  EXPECT_TRUE(f->BitBtnVerify()->isEnabled());
  EXPECT_EQ(f->SettingsGrid1()->topLevelItemCount(), 4) << "one found group, never two";
}

TEST_F(SettingsFormsTest, DoubleClickTakesAFoundSettingOnly) {
  auto* f = Open<TVornSettingsForm>();
  FakeSearch(f, 2);
  TSettingsGrid* g = f->SettingsGrid1();
  const QByteArray before = BusFile();
  TSettingsItem* port = g->GetItem(QStringLiteral("NET_PORT_NAME"));
  g->setCurrentItem(port);
  // The grid's signal is emitted directly, so no mouse position is involved. The short wait after
  // it gives a delayed close time to happen.
  emit g->ItemDoubleClicked(port);
  QTest::qWait(50);
  EXPECT_TRUE(f->isVisible()) << "a double-click on another item does nothing";
  TSettingsItem* first = g->GetItem(QStringLiteral("SETTING_NAME_1"));
  g->setCurrentItem(first);
  emit g->ItemDoubleClicked(first);
  // The close may come after the signal has returned, so it is polled for. The double-click also
  // saves by itself: setting 1 brings one repeat and the file changes without OK.
  QTRY_VERIFY_WITH_TIMEOUT(!f->isVisible(), 3000);
  EXPECT_EQ(settings->SerialData()->Repeats(), 1);
  EXPECT_NE(BusFile(), before);
}

TEST_F(SettingsFormsTest, HelpLabelNamesTheDeviceBehindTheComName) {
  // The path is only registered, and no file is made there. The label has to show the registered
  // path as it is.
  const QString dev = dir + QStringLiteral("/ttyFAKE");
  ASSERT_TRUE(vornport::RegisterPort("COM4", dev.toStdString()));
  auto* f = Open<TVornSettingsForm>();
  TSettingsItem* port = f->SettingsGrid1()->GetItem(QStringLiteral("COM_PORT_TEXT_NAME"));
  // The text is set before the item becomes current, so that the help shown on selection is made
  // for COM4.
  port->SetDisplayText(QStringLiteral("COM4"));
  f->SettingsGrid1()->setCurrentItem(port);
  EXPECT_TRUE(f->LblHelpText()->PlainText().startsWith(QStringLiteral("[Serial COM-port]")));
  EXPECT_TRUE(f->LblHelpText()->PlainText().contains(dev));
}

// The adapter of the settings is unplugged while the technician changes
// another value: the window works on the first port there is, but OK keeps
// the port of the file; only a port picked in the list replaces it.
TEST_F(SettingsFormsTest, AnUnpluggedPortIsKeptUntilAnotherIsPicked) {
  for (const char* com : {"COM1", "COM3"}) {
    const QString dev = QDir(dir).filePath(QStringLiteral("dev-") + QLatin1String(com));
    // COM1 and COM3 each get a real file at the registered path. COM7 has neither a file nor a
    // registration until later in the test.
    QFile file(dev);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(vornport::RegisterPort(com, dev.toStdString()));
  }
  settings->SerialData()->searchForComPortsFromReg();
  // The two answers differ on purpose: COMPort gives the port in use, COM1, while Save still
  // writes the port asked for, COM7.
  settings->SerialData()->SetCOMPort(QStringLiteral("COM7"));
  ASSERT_EQ(settings->SerialData()->COMPort(), QStringLiteral("COM1"));
  ASSERT_TRUE(settings->Save());
  ASSERT_TRUE(BusFile().contains("COMPORT=COM7\n")) << BusFile().constData();

  auto* f = Open<TVornSettingsForm>();
  TSettingsGrid* g = f->SettingsGrid1();
  EXPECT_EQ(Value(g, "COM_PORT_TEXT_NAME"), QStringLiteral("COM1"));
  g->setCurrentItem(g->GetItem(QStringLiteral("COM_PORT_TEXT_NAME")));
  EXPECT_TRUE(f->LblHelpText()->PlainText().contains(QStringLiteral("COM7"))) << "the window says so";
  // An unrelated value is changed so that OK has something to write. The file must then hold the
  // new repeats together with the old port name.
  Type(g, "SERIAL_REPEATS_NAME", QStringLiteral("7"));
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_TRUE(BusFile().contains("REPEATS=7\n")) << BusFile().constData();
  EXPECT_TRUE(BusFile().contains("COMPORT=COM7\n")) << BusFile().constData();

  // Plugged in again: the window shows it, and OK puts it back in use.
  const QString dev7 = QDir(dir).filePath(QStringLiteral("dev-COM7"));
  QFile seven(dev7);
  ASSERT_TRUE(seven.open(QIODevice::WriteOnly));
  ASSERT_TRUE(vornport::RegisterPort("COM7", dev7.toStdString()));
  // The window must be closed here, since it is the next ShowForm that brings the returned port
  // into the grid.
  ASSERT_FALSE(f->isVisible());
  f->ShowForm();
  EXPECT_EQ(Value(g, "COM_PORT_TEXT_NAME"), QStringLiteral("COM7"));
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_EQ(settings->SerialData()->COMPort(), QStringLiteral("COM7"));

  // Picking COM3 in the list is a real choice, so this time the name in the file is replaced.
  f->ShowForm();
  Type(f->SettingsGrid1(), "COM_PORT_TEXT_NAME", QStringLiteral("COM3"));
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_EQ(settings->SerialData()->COMPort(), QStringLiteral("COM3"));
  EXPECT_TRUE(BusFile().contains("COMPORT=COM3\n")) << BusFile().constData();
}

TEST_F(SettingsFormsTest, SetupWindowOpensWithItsGroups) {
  auto* f = Open<TSetupForm>();
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Setup"));
  EXPECT_FALSE(f->statusBar()->isVisible());
  TSettingsGrid* g = f->SettingsGrid1();
  const QStringList groups = {"About", "General settings", "Mem setup", "Send characters", "Spy"};
  // This must be fatal: the loop below uses the item at every index, and topLevelItem gives null
  // for one that is not there.
  ASSERT_EQ(g->topLevelItemCount(), groups.size());
  for (int i = 0; i < groups.size(); ++i) EXPECT_EQ(g->topLevelItem(i)->text(0), groups[i]);
  EXPECT_EQ(Value(g, "ABOUT_VORN_TOOLS_VER_NAME").count('.'), 3);
  const QStringList wins = g->GetItem(QStringLiteral("GENERAL_START_WIN_NAME"))->Choices();
  // The order matters, because the file stores the position in this list. Setup is entry 7,
  // counting None as 0, and START_WIN=7 is expected once it is chosen.
  EXPECT_EQ(wins, (QStringList{"None", "Vorn bus", "Search and load", "Seq addr", "Memsetup", "Spy",
                               "Send char", "Setup"}));
  EXPECT_EQ(Value(g, "GENERAL_PARAM_NUM_BASE_NAME"), QStringLiteral("Hex"));
  EXPECT_EQ(g->GetItem(QStringLiteral("MEMSETUP_RAM_COLOR_NAME"))->Color(), QColor(166, 202, 240));
  g->setCurrentItem(g->GetItem(QStringLiteral("SPY_AUTOSCROLL_NAME")));
  EXPECT_TRUE(f->LblHelpText()->PlainText().startsWith(QStringLiteral("[Autoscroll]\n")));
}

TEST_F(SettingsFormsTest, SetupCancelLeavesTheSettings) {
  const QByteArray before = ToolsFile();
  auto* f = Open<TSetupForm>();
  Type(f->SettingsGrid1(), "GENERAL_SHOW_HINT_NAME", QStringLiteral("No"));
  Type(f->SettingsGrid1(), "SPY_DECODE_MSG_NAME", QStringLiteral("No"));
  QTest::mouseClick(f->BitBtnClose(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(f->isVisible());
  // Both settings were on before, so a No that slipped through from the grid would show here as
  // false.
  EXPECT_TRUE(setupData->ShowHints());
  EXPECT_TRUE(setupData->Decode());
  EXPECT_EQ(ToolsFile(), before);
}

// The technician edits, looks at another window (which stores the grid)
// and comes back: Cancel, Escape or closing from the desktop still leaves
// the settings as they were, also in the file the program writes later.
TEST_F(SettingsFormsTest, SetupCancelTakesBackWhatLeavingTheWindowStored) {
  auto* f = Open<TSetupForm>();
  // A second window is needed to take the activation away, since leaving the setup window is what
  // stores its grid.
  auto* other = TBaseForm::Create<TCountingForm>();
  windows << other;
  other->show();
  const std::function<void()> closeWays[] = {
      [&]() { QTest::mouseClick(f->BitBtnClose(), Qt::LeftButton); },
      [&]() { QTest::keyClick(f, Qt::Key_Escape); },
      [&]() { f->close(); },
  };
  for (const auto& closeIt : closeWays) {
    // The first pass finds the window open; the later ones reopen the same form after the previous
    // way of closing it.
    if (!f->isVisible()) f->ShowForm();
    f->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(f->isActiveWindow(), 3000);
    Type(f->SettingsGrid1(), "GENERAL_SHOW_HINT_NAME", QStringLiteral("No"));
    Type(f->SettingsGrid1(), "SPY_DECODE_MSG_NAME", QStringLiteral("No"));
    other->activateWindow();
    // Waits until the No has really reached the settings. Without this step Cancel would have
    // nothing to take back and the test would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!setupData->ShowHints(), 3000);
    f->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(f->isActiveWindow(), 3000);
    closeIt();
    QApplication::processEvents();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(setupData->ShowHints());
    EXPECT_TRUE(setupData->Decode());
  }
  // Saved explicitly, to see that a later write by the program puts the restored value in the file
  // and not the cancelled one.
  ASSERT_TRUE(setupData->Save());
  EXPECT_TRUE(ToolsFile().contains("SHOW_HINTS=1")) << ToolsFile().constData();

  // A change made elsewhere meanwhile is not taken back; OK keeps the grid's.
  f->ShowForm();
  Type(f->SettingsGrid1(), "GENERAL_SHOW_HINT_NAME", QStringLiteral("No"));
  // Changed directly in the settings while the window is open, not through the grid. Cancel
  // therefore must not simply put back a full copy of the old settings, or this change would be
  // lost.
  setupData->SetAutoScrollStr(QStringLiteral("No"));
  QTest::mouseClick(f->BitBtnClose(), Qt::LeftButton);
  EXPECT_FALSE(setupData->AutoScroll());
  EXPECT_TRUE(setupData->ShowHints());
  f->ShowForm();
  Type(f->SettingsGrid1(), "GENERAL_SHOW_HINT_NAME", QStringLiteral("No"));
  QTest::mouseClick(f->BitBtnOk(), Qt::LeftButton);
  EXPECT_FALSE(setupData->ShowHints());
}

TEST_F(SettingsFormsTest, SetupOkWritesTheFileAndWindowsReapplyIt) {
  auto* f = Open<TSetupForm>();
  auto* other = TBaseForm::Create<TCountingForm>();
  windows << other;
  Type(f->SettingsGrid1(), "GENERAL_PARAM_NUM_BASE_NAME", QStringLiteral("Unsigned dec"));
  Type(f->SettingsGrid1(), "GENERAL_START_WIN_NAME", QStringLiteral("Setup"));
  Type(f->SettingsGrid1(), "MEMSETUP_UPDATE_PRIO_NAME", QStringLiteral("Off"));
  Type(f->SettingsGrid1(), "GENERAL_WATCHTIMER_NAME", QStringLiteral("Yes"));
  QTest::mouseClick(f->BitBtnOk(), Qt::LeftButton);
  EXPECT_FALSE(f->isVisible());
  const QByteArray file = ToolsFile();
  EXPECT_TRUE(file.contains("BASE=Unsigned dec"));
  // The grid shows the name Setup, but the file gets its position in the list of start windows.
  EXPECT_TRUE(file.contains("START_WIN=7"));
  EXPECT_TRUE(file.contains("UPDATE_PRIO_PARAM=Off"));
  EXPECT_TRUE(file.contains("USE_WATCHTIMER=1"));
  EXPECT_EQ(other->applies, 1);
  EXPECT_EQ(setupData->WatchTimer(), 2000);
  EXPECT_NE(watch->Status(), tWaiting) << "closing starts the watch the settings now ask for";
  // Closing the window has left the watch running, so the test stops it before it ends.
  watch->Stop();
}

TEST_F(SettingsFormsTest, SetupKeepsTheArchiveLocationButNoPassword) {
  auto* f = Open<TSetupForm>();
  Type(f->SettingsGrid1(), "GENERAL_ARCHIVE_LOCATION_NAME", QStringLiteral("postgresql://tech@db/vorn"));
  QTest::mouseClick(f->BitBtnOk(), Qt::LeftButton);
  EXPECT_EQ(setupData->ArchiveLocation(), "postgresql://tech@db/vorn");
  EXPECT_TRUE(ToolsFile().contains("LOCATION=postgresql://tech@db/vorn"));
  EXPECT_TRUE(messages.isEmpty());

  // A second, new form is opened, so the location shown comes from the stored settings and not
  // from what was typed in the first one.
  f = Open<TSetupForm>();
  EXPECT_EQ(Value(f->SettingsGrid1(), "GENERAL_ARCHIVE_LOCATION_NAME"), "postgresql://tech@db/vorn");
  Type(f->SettingsGrid1(), "GENERAL_ARCHIVE_LOCATION_NAME",
       QStringLiteral("postgresql://tech:secret@db/vorn"));
  QTest::mouseClick(f->BitBtnOk(), Qt::LeftButton);
  // One message explains the refusal. The location stored before stays in memory, and the password
  // gets into neither the settings nor the file.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].text.contains("password")) << messages[0].text.toStdString();
  EXPECT_EQ(setupData->ArchiveLocation(), "postgresql://tech@db/vorn");
  EXPECT_FALSE(ToolsFile().contains("secret"));
}

TEST_F(SettingsFormsTest, SetupStopsTheWatchWhileShown) {
  setupData->SetUseWatch(true);
  vornapp::StartWatch();
  // The watch must be running first, or finding it stopped once the window is open would show
  // nothing.
  ASSERT_NE(watch->Status(), tWaiting);
  auto* f = Open<TSetupForm>();
  EXPECT_EQ(watch->Status(), tWaiting);
  f->close();
  EXPECT_NE(watch->Status(), tWaiting);
  watch->Stop();
}

// The watch would share the bus with a settings search: it stays off while
// the bus settings window is open, also through a restart broadcast.
TEST_F(SettingsFormsTest, WatchStaysOffWhileTheBusSettingsWindowIsOpen) {
  auto* main = TBaseForm::Create<TMainForm>();
  windows << main;
  setupData->SetUseWatch(true);
  vornapp::StartWatch();
  ASSERT_NE(watch->Status(), tWaiting);
  main->ShowBusSettings();
  TVornSettingsForm* f = main->VornSettingsForm();
  EXPECT_EQ(watch->Status(), tWaiting);
  // This broadcast is what the Cancel button of the bus settings window sends to every window. It
  // must not bring the watch back while that window is still open.
  TBaseForm::SendToAllForms(WM_TOOLS, tmRestartBus, 0);
  EXPECT_EQ(watch->Status(), tWaiting);
  QTest::keyClick(f, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(setupData->UseWatch()) << "Ctrl+W does nothing here";
  QTest::mouseClick(f->BitBtnCancel(), Qt::LeftButton);
  EXPECT_NE(watch->Status(), tWaiting) << "closing starts the watch again";
  watch->Stop();
}

// Escape in an editor only ends the edit; Escape on the grid is Cancel.
TEST_F(SettingsFormsTest, EscapeEndsAnEditThenCancels) {
  const struct {
    const char* window;
    // The window is opened by a function, so the second one is created only after the first has
    // been closed. It also lets both form types be handled through their common base.
    std::function<TBaseForm*()> open;
    const char* item;
    bool broadcasts;  // the bus settings window's Cancel restarts every window
  } cases[] = {
      {"bus settings", [this]() { return Open<TVornSettingsForm>(); }, "SERIAL_REPEATS_NAME", true},
      {"setup", [this]() { return Open<TSetupForm>(); }, "GENERAL_SHOW_HINT_NAME", false},
  };
  for (const auto& c : cases) {
    TBaseForm* f = c.open();
    // The table gives only a TBaseForm, so the grid is found by its object name, which is the same
    // in both windows.
    auto* grid = f->findChild<TSettingsGrid*>(QStringLiteral("SettingsGrid1"));
    ASSERT_NE(grid, nullptr) << c.window;
    TSettingsItem* item = grid->GetItem(QString::fromLatin1(c.item));
    const QString before = item->DisplayText();
    grid->EditValue(item);
    QWidget* ed = grid->ValueEditor(item);
    ASSERT_NE(ed, nullptr) << c.window;
    ed->setFocus();
    // The spy covers both Escapes. As the list must hold exactly one stop and one restart, the
    // Escape in the editor must not have sent anything.
    TCodeSpy spy;
    QTest::keyClick(ed, Qt::Key_Escape);
    EXPECT_TRUE(f->isVisible()) << c.window << ": Escape in the editor keeps the window";
    // No editor for the item means that the edit is over, while the window itself is still open.
    EXPECT_EQ(grid->ValueEditor(item), nullptr) << c.window;
    EXPECT_EQ(item->DisplayText(), before) << c.window;
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_FALSE(f->isVisible()) << c.window << ": Escape on the grid closes the window";
    if (c.broadcasts) {
      QTRY_COMPARE_WITH_TIMEOUT(spy.codes, (QList<int>{tmStopBus, tmRestartBus}), 3000);
    } else {
      QTest::qWait(300);
      EXPECT_TRUE(spy.codes.isEmpty()) << c.window;
    }
  }
}

// A settings file the program could not read (here a FIFO) is never
// replaced; OK says so, and the settings serve the session.
TEST_F(SettingsFormsTest, AnUnreadableFileIsKeptAndTheSettingsServeTheSession) {
  const QString fifo = QDir(dir).filePath(QStringLiteral("fifo.ini"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  settings->SetIniFileName(fifo);
  EXPECT_FALSE(settings->Load());
  // The rest depends on this state: the settings know that their file was refused, and so OK must
  // not write over it.
  ASSERT_TRUE(settings->Refused());
  auto* f = Open<TVornSettingsForm>();
  Type(f->SettingsGrid1(), "SERIAL_BAUDRATE_NAME", QStringLiteral("9600"));
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages.last().text.contains(QStringLiteral("until the program ends")))
      << messages.last().text.toStdString();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(settings->SerialData()->Baudrate(), 9600);
  // Saving by replacing the file would leave a regular file under this name. The path must still
  // exist and still not be one.
  EXPECT_TRUE(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo)) << "still the FIFO";
}

// The settings folder on a real, small file system that fills up.
class SettingsFullDiskTest : public SettingsFormsTest {
 protected:
  void SetUp() override {
    mnt = QDir(tmp.path()).filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mnt));
    // Mounting needs rights that a normal user usually lacks, so the test is skipped then, not
    // failed. TearDown still runs after a skip, which is why mounted is set only once the mount
    // has worked.
    if (mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here";
    mounted = true;
    // Both variables are set before SetUpProgram, so that the program starts with its files on the
    // small file system.
    qputenv("VORN_CONFIG_DIR", QFile::encodeName(mnt));
    qputenv("VORN_SERIALCOMM", QFile::encodeName(mnt + QStringLiteral("/serialcomm.ini")));
    SetUpProgram(mnt);
  }
  void TearDown() override {
    // The fixture is taken down first, while its folder is still there. MNT_DETACH lets the
    // unmount succeed even if something on it is still open.
    AppFixture::TearDown();
    if (mounted) umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
  }
  // Takes every free block.
  void Fill() {
    QFile filler(mnt + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // The flush after every block makes a lack of space show up at once instead of staying in the
    // buffer. The loop ends at the first write or flush that fails, after at most 16 blocks of
    // 4096 bytes on 64k.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  void Unfill() { ASSERT_TRUE(QFile::remove(mnt + QStringLiteral("/filler"))); }
  QString mnt;
  bool mounted = false;
};

// OK on a full disk: the old file stays, the window says so and stays open,
// the program goes on with the settings of its file; OK again, once there
// is room, stores them.
TEST_F(SettingsFullDiskTest, BusSettingsThatCannotBeSavedTakeNoEffect) {
  auto* f = Open<TVornSettingsForm>();
  Type(f->SettingsGrid1(), "SERIAL_BAUDRATE_NAME", QStringLiteral("9600"));
  // Read after the edit and before the disk is filled: typing alone has not touched the file,
  // which still has 4800.
  const QByteArray before = BusFile();
  ASSERT_TRUE(before.contains("BAUDRATE=4800\n"));
  Fill();
  TCodeSpy spy;
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.last().caption, QStringLiteral("Error"));
  EXPECT_TRUE(messages.last().text.contains(QStringLiteral("could not be written")))
      << messages.last().text.toStdString();
  EXPECT_TRUE(f->isVisible());
  // The new rate must not stay in memory when saving fails, or the program would run on settings
  // that differ from its file.
  EXPECT_EQ(settings->SerialData()->Baudrate(), 4800);
  EXPECT_EQ(BusFile(), before);
  QTest::qWait(300);
  EXPECT_TRUE(spy.codes.isEmpty()) << "no window restarts on settings that were not stored";

  Unfill();
  // The window has kept the typed 9600, so OK alone is enough now. The message count stays at 1,
  // as the second try succeeds silently.
  QTest::mouseClick(f->BitBtnOK(), Qt::LeftButton);
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(settings->SerialData()->Baudrate(), 9600);
  EXPECT_TRUE(BusFile().contains("BAUDRATE=9600\n")) << BusFile().constData();
  EXPECT_EQ(messages.size(), 1);
}

TEST_F(SettingsFullDiskTest, SetupThatCannotBeSavedSaysSoAndStaysOpen) {
  auto* f = Open<TSetupForm>();
  Type(f->SettingsGrid1(), "GENERAL_SHOW_HINT_NAME", QStringLiteral("No"));
  // Taken before Fill, so that the comparison after the failed OK shows the old file kept whole,
  // not emptied or cut short.
  const QByteArray before = ToolsFile();
  Fill();
  TCodeSpy spy;
  QTest::mouseClick(f->BitBtnOk(), Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.last().caption, QStringLiteral("Error"));
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(ToolsFile(), before);
  EXPECT_TRUE(spy.codes.isEmpty());

  Unfill();
  QTest::mouseClick(f->BitBtnOk(), Qt::LeftButton);
  EXPECT_FALSE(f->isVisible());
  EXPECT_TRUE(ToolsFile().contains("SHOW_HINTS=0")) << ToolsFile().constData();
  // The same spy has watched both clicks, so a single code means that the failed OK announced
  // nothing and the successful one did so once.
  EXPECT_EQ(spy.codes, QList<int>{tmSetupChanged});
}

}  // namespace
