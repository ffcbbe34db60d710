// SPDX-License-Identifier: GPL-3.0-or-later
// The send characters window on a simulated installation: its controls,
// sending by button and by Enter, the checksum box, the auto repeat, the
// settings it keeps, the history, export and printing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextCursor>

#include "StatusPanels.h"
#include "bus/VornCtrls.h"
#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"
#include "tools/sendchar/SendCharForm.h"

namespace {

// The one module at station 5 answers the lines sent to 05, while nothing sits at 09, which the
// no-answer test relies on. Making 0030 read-only gives the refusal test a write that the module
// turns down.
const char* kScenario = R"([module px]
station = 5
type = PX1
read_only = 0030
)";

// Each test gets its own simulator, settings and open window. A test types into the controls or
// clicks them, then compares three views of the same send: the trace of what reached the
// simulator, the reply list in Memo1, and the texts the window shows. Boxes the program would pop
// up are read from messages instead.
class SendCharFormTest : public AppFixture {
 protected:
  // The order matters. The harness comes first because its folder and port name feed the program's
  // settings, and the settings are saved before the window is created, so the form starts from
  // them. A failed ASSERT here ends SetUp, and the test body is then not run.
  void SetUp() override {
    harness = std::make_unique<SimHarness>(kScenario);
    ASSERT_TRUE(harness->ok()) << harness->error();
    SetUpProgram(QString::fromStdString(harness->dir()));
    settings->SerialData()->searchForComPortsFromReg();
    settings->SetComMode(Serial);
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    settings->SerialData()->SetBaudrate(19200);
    // A short timeout and no repeats keep a send to an absent station brief.
    settings->SerialData()->SetTimeOut(30);
    settings->SerialData()->SetRepeats(0);
    settings->Save();
    // Checks that the simulated port's name was really taken over, so a later silence cannot come
    // from a different port.
    ASSERT_EQ(settings->SerialData()->COMPort(), QString::fromStdString(harness->comName()));
    f = TBaseForm::Create<TSendCharForm>();
    windows << f;
    f->ShowForm();
    // Key clicks and focus need a window that is really on the screen, hence the wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
  }
  // The two hooks belong to the class, not to one window, so they would outlive the test together
  // with the references to its locals that they capture. They are emptied first. The harness goes
  // last, so that the simulated port still exists while the fixture tears down the program.
  void TearDown() override {
    TSendCharForm::SetSaveNameHook({});
    TSendCharForm::SetPrintHook({});
    AppFixture::TearDown();
    harness.reset();
  }

  // Blank lines are dropped, so the sizes the tests compare count lines with text. One reply takes
  // two lines: its bytes in hex, then the same reply as text.
  QStringList MemoLines() const { return f->Memo1->toPlainText().split('\n', Qt::SkipEmptyParts); }
  // Gives the newest frame as the simulator received it, checksum included, as spaced hex. With an
  // empty trace it gives an empty string, so a comparison fails plainly instead of reading past
  // the end.
  std::string LastFrame() {
    const auto t = harness->sim().trace();
    return t.empty() ? std::string() : vornsim::HexBytes(t.back().in);
  }

  std::unique_ptr<SimHarness> harness;
  TSendCharForm* f = nullptr;
};

TEST_F(SendCharFormTest, ControlsTextsAndPlace) {
  EXPECT_EQ(f->windowTitle(), "Send Characters");
  EXPECT_EQ(f->HelpContext(), 1008);
  EXPECT_EQ(f->Label6->text(), "Auto");
  EXPECT_EQ(f->LblCommandLine->text(), "Commandline");
  EXPECT_EQ(f->LblChecksum->text(), "Checksum");
  EXPECT_EQ(f->CBoxAutoRepeat->text(), "Autorepeat");
  EXPECT_EQ(f->LblMs->text(), "ms");
  EXPECT_EQ(f->LblReceived->text(), "Received");
  EXPECT_TRUE(f->RBtnSend[0]->isChecked());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f->BitBtnSend[i]->text(), "Send");
    EXPECT_EQ(f->BitBtnSend[i]->toolTip(), "Send a message exactly as it's written");
    EXPECT_EQ(f->EdtCommandLine[i]->text(), "C0") << "the settings' default line";
    EXPECT_TRUE(f->EdtCommandLine[i]->toolTip().startsWith(
        "Enter a VORN message(Hex), exclude checksum\nSample: \"C0 00 30 30 BC\""));
  }
  QStringList items;
  for (int i = 0; i < f->CBoxCheckSum->count(); ++i) items << f->CBoxCheckSum->itemText(i);
  EXPECT_EQ(items, QStringList({"Correct Checksum", "Random Checksum", "Skip Checksum", "Typed Checksum"}));
  EXPECT_EQ(f->CBoxCheckSum->currentIndex(), 0);
  // The box takes input in the typed mode alone, and the window opens on the first mode, Correct
  // Checksum.
  EXPECT_FALSE(f->EdtCheckSum->isEnabled());
  EXPECT_EQ(f->EdtCheckSum->maxLength(), 2);
  EXPECT_EQ(f->EdtCheckSum->placeholderText(), "00");
  EXPECT_EQ(f->EdtAutoRepeat->text(), "20");
  EXPECT_EQ(f->EdtAutoRepeat->maxLength(), 4);
  EXPECT_TRUE(f->Memo1->isReadOnly());
  EXPECT_TRUE(f->Memo1->toPlainText().isEmpty());
  ASSERT_NE(f->MainMenuClear, nullptr);
  EXPECT_EQ(f->MainMenuClear->text(), "Clear");
  EXPECT_EQ(f->MainMenuClear->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
  const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(wa.contains(f->geometry())) << "the window lies on the screen";
  // Each button's lower right corner is mapped into the form's coordinates; if it lies inside, the
  // button is not cut off at the right or bottom edge.
  for (QPushButton* b : f->BitBtnSend) EXPECT_TRUE(f->rect().contains(b->mapTo(f, b->rect().bottomRight())));
}

TEST_F(SendCharFormTest, ButtonSendsTheUpperCasedLineAndListsTheReply) {
  f->EdtCommandLine[1]->setText("c0 05 05 bc");
  QTest::mouseClick(f->BitBtnSend[1], Qt::LeftButton);
  EXPECT_EQ(f->EdtCommandLine[1]->text(), "C0 05 05 BC");
  // The computed checksums in these tests agree with one sum: add the bytes after C0, keep the low
  // byte, invert it and drop the top bit. Here 05 + 05 + BC = C6, and inverted that is 39.
  EXPECT_EQ(f->EdtCheckSum->text(), "39");
  EXPECT_EQ(LastFrame(), "C0 05 05 BC 39");
  const QStringList lines = MemoLines();
  ASSERT_EQ(lines.size(), 2);
  // 50 58 31 is PX1 in ASCII, the type the scenario gives the module; BC closes the text before
  // the checksum.
  EXPECT_TRUE(lines[0].startsWith("50 58 31 BC ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("PX1-"));
  EXPECT_TRUE(f->LblResponse->text().startsWith("Response ")) << f->LblResponse->text().toStdString();
  // The click returns with the reply already listed, yet the indicator is still on. It goes out
  // later, from the event loop, which the next line keeps running for up to two seconds.
  EXPECT_TRUE(f->IsWorking()) << "the working indicator for a moment";
  QTRY_VERIFY_WITH_TIMEOUT(!f->IsWorking(), 2000);

  // Ctrl+D empties the list.
  f->MainMenuClear->trigger();
  EXPECT_TRUE(f->Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(f->LblResponse->text().isEmpty());
}

// Ctrl+C copies the replies selected and keeps the window; with nothing
// selected it closes the window, as ever.
TEST_F(SendCharFormTest, CtrlCCopiesTheSelectedRepliesOrCloses) {
  f->EdtCommandLine[0]->setText("C0 05 05 BC");
  QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  ASSERT_EQ(MemoLines().size(), 2);
  QAction* ctrlC = nullptr;
  // The action is found by its shortcut among all children of the form. Triggering it directly
  // keeps the test independent of which widget would get the key press.
  for (QAction* a : f->findChildren<QAction*>())
    if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_C)) ctrlC = a;
  ASSERT_NE(ctrlC, nullptr);
  // Emptied first, so the text compared below can only come from this copy.
  QApplication::clipboard()->clear();
  f->Memo1->selectAll();
  ctrlC->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), f->Memo1->toPlainText());
  EXPECT_TRUE(f->isVisible());

  // textCursor() hands out a copy, so the cleared selection takes effect only once the cursor is
  // set back.
  QTextCursor c = f->Memo1->textCursor();
  c.clearSelection();
  f->Memo1->setTextCursor(c);
  f->EdtCommandLine[0]->setFocus();
  // The command line must hold no selection either, as the closing case is the one with nothing
  // selected.
  f->EdtCommandLine[0]->deselect();
  ctrlC->trigger();
  EXPECT_FALSE(f->isVisible());
}

// A history file the window will not use is said once, whole: on a row of
// its own when the panel beside the others is too narrow for it.
TEST_F(SendCharFormTest, TheHistoryOffNoteIsWholeInTheStatusBar) {
  const QString history = TSendHistory::DefaultFileName();
  // A folder is made under the history's own file name, so the path exists but cannot be used as a
  // file. The window from SetUp was created before that, so a second one is opened to meet it.
  ASSERT_TRUE(QDir().mkpath(history));
  auto* g = TBaseForm::Create<TSendCharForm>();
  windows << g;
  g->ShowForm();
  TStatusPanels* p = g->StatusPanels();
  ASSERT_NE(p, nullptr);
  const QString text = p->Text(TBaseForm::PanelText);
  EXPECT_EQ(text, "History off: SendCharHistory.txt is not a regular file");
  // Measures the note in the panel's own font: its width in pixels must fit the panel, or the end
  // would be cut.
  EXPECT_LE(p->fontMetrics().horizontalAdvance(text), p->PanelWidth(TBaseForm::PanelText));
  EXPECT_TRUE(p->Hint(TBaseForm::PanelText).contains(QDir::toNativeSeparators(history)));
  g->EdtCommandLine[0]->setText("C0 05 05 BC");
  QTest::mouseClick(g->BitBtnSend[0], Qt::LeftButton);
  EXPECT_FALSE(p->Text(TBaseForm::PanelText).contains("History off")) << "said once";
  EXPECT_TRUE(QFileInfo(history).isDir()) << "left as it is";
}

// A history that cannot be written (its folder cannot be made) says so
// beside what the send did: the silence of a missing module is still shown.
TEST_F(SendCharFormTest, AHistoryThatCannotBeWrittenLeavesTheOutcomeShown) {
  // A plain file stands where a folder would be needed, so the state folder below it cannot be
  // created.
  const QString blocker = QDir(QString::fromStdString(harness->dir())).filePath("not-a-folder");
  QFile b(blocker);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  b.close();
  // The variable must be set before the window is created and is removed once it is shown, so that
  // later tests in this process do not inherit the blocked path.
  qputenv("VORN_STATE_DIR", (blocker + "/state").toLocal8Bit());
  auto* g = TBaseForm::Create<TSendCharForm>();
  windows << g;
  g->ShowForm();
  qunsetenv("VORN_STATE_DIR");
  TStatusPanels* p = g->StatusPanels();
  ASSERT_NE(p, nullptr);
  // Station 09 is not in the scenario, so this send stays unanswered, and the panel has to carry
  // both facts in one text.
  g->EdtCommandLine[0]->setText("C0 09 05 BC");
  QTest::mouseClick(g->BitBtnSend[0], Qt::LeftButton);
  const QString text = p->Text(TBaseForm::PanelText);
  EXPECT_TRUE(text.startsWith("No answer")) << text.toStdString();
  EXPECT_TRUE(text.contains("line not kept")) << text.toStdString();
}

TEST_F(SendCharFormTest, EmptyAndBadLines) {
  f->EdtCommandLine[1]->clear();
  QTest::mouseClick(f->BitBtnSend[1], Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].caption, "Error");
  // The message counts the lines from 1, so index 1 is named Commandline2.
  EXPECT_EQ(messages[0].text, "Commandline2 is empty");
  f->EdtCommandLine[3]->setText("C0 GZ");
  // The trace size before the click is the reference; an equal size afterwards shows that the bad
  // line was stopped before the port.
  const size_t frames = harness->sim().traceSize();
  QTest::mouseClick(f->BitBtnSend[3], Qt::LeftButton);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[1].caption, "Error");
  EXPECT_TRUE(messages[1].text.contains("'GZ'"));
  EXPECT_EQ(harness->sim().traceSize(), frames) << "nothing sent";
}

// A line pasted over the old one (Ctrl+A, Ctrl+V) with a tab and its line
// break goes out as typed; a long line past the driver's limit is refused
// before anything goes out; a refused message says so in the status bar.
TEST_F(SendCharFormTest, PastedLongAndRefusedLines) {
  QLineEdit* e = f->EdtCommandLine[0];
  e->setFocus();
  QGuiApplication::clipboard()->setText("c0 05\t05 bc\r\n");
  QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text.toStdString());
  EXPECT_EQ(LastFrame(), "C0 05 05 BC 39");
  EXPECT_EQ(MemoLines().size(), 2);
  TStatusPanels* p = f->StatusPanels();
  // The five bytes are the three letters PX1, BC and the checksum.
  EXPECT_EQ(p->Text(TBaseForm::PanelText).toStdString(), "5 bytes received");
  EXPECT_FALSE(p->Text(TBaseForm::PanelText).contains("not kept"))
      << p->Text(TBaseForm::PanelText).toStdString();
  ASSERT_FALSE(f->Model()->History().Entries().isEmpty());
  // The history keeps the line as it stands in the box after the send, not the raw text that was
  // pasted.
  EXPECT_EQ(f->Model()->History().Entries().last(), e->text());

  const size_t frames = harness->sim().traceSize();
  // C0 and 4095 times 05 make exactly 4096 bytes, so it is the checksum added to them that takes
  // the frame over the limit.
  e->setText("C0" + QString(" 05").repeated(4095));
  QTest::keyClick(e, Qt::Key_Return);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].text.contains("at most 4096 bytes")) << messages[0].text.toStdString();
  EXPECT_EQ(harness->sim().traceSize(), frames) << "nothing sent";

  // A write to a read-only parameter is answered with the refusal $BF.
  QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
  // Select all came first, so the keys replace the long line. Text between single quotes goes out
  // as its ASCII characters, the rest as hex bytes.
  QTest::keyClicks(e, "C0 05'80300001'BC");
  QTest::keyClick(e, Qt::Key_Return);
  // Index 2 is the first line of the second reply, which also shows that the refused long line
  // listed nothing. value() gives an empty string if there is no such line.
  EXPECT_TRUE(MemoLines().value(2).startsWith("BF ")) << MemoLines().join('|').toStdString();
  EXPECT_TRUE(p->Text(TBaseForm::PanelText).contains("Refused"))
      << p->Text(TBaseForm::PanelText).toStdString();
}

TEST_F(SendCharFormTest, EnterSendsTheFocusedLine) {
  f->EdtCommandLine[2]->setText("C0 00 30 30 BC");
  f->EdtCommandLine[2]->setFocus();
  QTest::keyClick(f->EdtCommandLine[2], Qt::Key_Return);
  // 00 + 30 + 30 + BC = 11C; the low byte 1C inverted is E3, and without the top bit 63.
  EXPECT_EQ(LastFrame(), "C0 00 30 30 BC 63");
  EXPECT_EQ(f->EdtCheckSum->text(), "63");
}

TEST_F(SendCharFormTest, ChecksumBoxFollowsTheMode) {
  f->EdtCommandLine[0]->setText("C0 00 30 30 BC");
  f->CBoxCheckSum->setCurrentIndex(csSkip);
  EXPECT_FALSE(f->EdtCheckSum->isEnabled());
  QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  // Skipping does not shorten the frame: its last byte is still sent, as 00, while the box stays
  // empty.
  EXPECT_EQ(LastFrame(), "C0 00 30 30 BC 00");
  EXPECT_TRUE(f->EdtCheckSum->text().isEmpty());

  f->CBoxCheckSum->setCurrentIndex(csTyped);
  EXPECT_TRUE(f->EdtCheckSum->isEnabled());
  f->EdtCheckSum->setFocus();
  QTest::keyClicks(f->EdtCheckSum, "g7a");  // the hex filter drops g, makes a A
  EXPECT_EQ(f->EdtCheckSum->text(), "7A");
  QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  // 7A goes out although 63 would be the computed value for this line.
  EXPECT_EQ(LastFrame(), "C0 00 30 30 BC 7A");
  EXPECT_EQ(f->EdtCheckSum->text(), "7A") << "a typed checksum stays";

  f->CBoxCheckSum->setCurrentIndex(csRandom);
  QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  const std::string last = LastFrame();
  // The value cannot be known beforehand, so the last two characters of the frame are compared
  // with what the box shows.
  EXPECT_EQ(last.substr(last.size() - 2), f->EdtCheckSum->text().toStdString());
}

TEST_F(SendCharFormTest, AutoRepeatRunsWithTheCorrectedIntervalUntilCleared) {
  f->EdtCommandLine[1]->setText("c0'ab'");
  f->RBtnSend[1]->setChecked(true);
  f->EdtAutoRepeat->setFocus();
  f->EdtAutoRepeat->setText("5");
  QTest::keyClick(f->EdtAutoRepeat, Qt::Key_Return);
  // Enter takes the interval over and raises 5 to the lowest value, 10, in the box as well as in
  // the model.
  EXPECT_EQ(f->EdtAutoRepeat->text(), "10");
  EXPECT_EQ(f->Model()->TimerInterval(), 10);
  int sends = 0;
  // Connected before the start, so the first send is counted too. The lambda writes to a local of
  // this test, so the repeat has to be stopped before the test ends.
  QObject::connect(f->Model(), &TSendCharModel::Sent, f, [&](const TSendResult& r) {
    // The quoted ab is 61 62, whose sum C3 inverted gives 3C.
    EXPECT_EQ(sendchar::HexBytes(r.wire), "C0 61 62 3C");
    ++sends;
  });
  QTest::mouseClick(f->CBoxAutoRepeat, Qt::LeftButton);
  ASSERT_TRUE(f->CBoxAutoRepeat->isChecked());
  for (QPushButton* b : f->BitBtnSend) EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(f->CBoxCheckSum->isEnabled());
  EXPECT_TRUE(f->IsWorking());
  // The repeats come from the event loop, which this wait runs; it ends at the third send and
  // gives a slow machine up to 20 seconds.
  QTRY_VERIFY_WITH_TIMEOUT(sends >= 3, 20000);
  EXPECT_EQ(f->EdtCommandLine[1]->text(), "c0'ab'") << "auto repeat sends the line unchanged";
  QTest::mouseClick(f->CBoxAutoRepeat, Qt::LeftButton);
  EXPECT_FALSE(f->Model()->AutoRepeat());
  for (QPushButton* b : f->BitBtnSend) EXPECT_TRUE(b->isEnabled());
  EXPECT_FALSE(f->IsWorking());

  // Closing the window stops it too.
  QTest::mouseClick(f->CBoxAutoRepeat, Qt::LeftButton);
  ASSERT_TRUE(f->Model()->AutoRepeat());
  f->close();
  EXPECT_FALSE(f->Model()->AutoRepeat());
  // Stopping through the close must also reset the controls, so that the window is usable when
  // shown again.
  EXPECT_FALSE(f->CBoxAutoRepeat->isChecked());
  EXPECT_TRUE(f->BitBtnSend[0]->isEnabled());
  EXPECT_LE(f->VornCtrl()->BusH(), 0) << "the bus is closed";
}

TEST_F(SendCharFormTest, BadLineEndsTheAutoRepeatWithOneMessage) {
  // The first radio button is chosen at the start, so this is the line the repeat takes.
  f->EdtCommandLine[0]->setText("C0 ZZ");
  QTest::mouseClick(f->CBoxAutoRepeat, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!f->CBoxAutoRepeat->isChecked(), 5000);
  // At the default interval of 20 ms this leaves room for about five more ticks; one still running
  // would add a second message.
  QTest::qWait(100);
  EXPECT_EQ(messages.size(), 1);
  EXPECT_TRUE(f->BitBtnSend[0]->isEnabled());
}

TEST_F(SendCharFormTest, LinesKeptOnDeactivateOnlyWhenTheSettingSaysSo) {
  setupData->SetSaveCommandLines(false);
  f->EdtCommandLine[0]->setText("C0 01");
  f->EdtAutoRepeat->setText("300");
  // Called directly, without deactivating the window. With the setting off, the stored line stays
  // C0, and RefreshView then overwrites what was typed with the stored values.
  f->SaveWindowSettings();
  EXPECT_EQ(setupData->CommandList().value(0), "C0");
  f->RefreshView();
  EXPECT_EQ(f->EdtCommandLine[0]->text(), "C0") << "back from the settings";
  EXPECT_EQ(f->EdtAutoRepeat->text(), "20");

  setupData->SetSaveCommandLines(true);
  f->EdtCommandLine[3]->setText("C0 04");
  // Enter is not pressed here, so the correction from 5 to 10 has to happen while saving.
  f->EdtAutoRepeat->setText("5");
  f->SaveWindowSettings();
  EXPECT_EQ(setupData->CommandList().value(3), "C0 04");
  EXPECT_EQ(setupData->AutoRepeat(), 10);
  f->RefreshView();
  EXPECT_EQ(f->EdtCommandLine[3]->text(), "C0 04");
  EXPECT_EQ(f->EdtAutoRepeat->text(), "10");
}

TEST_F(SendCharFormTest, UpAndDownWalkTheLinesSentBefore) {
  for (const char* l : {"C0 01", "C0 02"}) {
    f->EdtCommandLine[0]->setText(l);
    QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  }
  // Kept in the settings folder, for the next run.
  QFile h(QDir(dir).filePath("SendCharHistory.txt"));
  ASSERT_TRUE(h.open(QIODevice::ReadOnly));
  // Oldest first, one line each. The file is read while the window is still open, so a line must
  // be written when it is sent, not at closing.
  EXPECT_EQ(h.readAll(), "C0 01\nC0 02\n");
  // The lines were sent from the first box but are walked in the third: the history is shared by
  // the boxes.
  QLineEdit* e = f->EdtCommandLine[2];
  e->setFocus();
  e->setText("typed");
  QTest::keyClick(e, Qt::Key_Up);
  EXPECT_EQ(e->text(), "C0 02");
  QTest::keyClick(e, Qt::Key_Up);
  EXPECT_EQ(e->text(), "C0 01");
  QTest::keyClick(e, Qt::Key_Down);
  // The walk goes C0 02, C0 01, C0 02, and one step past the newest line brings back the text that
  // was being typed.
  QTest::keyClick(e, Qt::Key_Down);
  EXPECT_EQ(e->text(), "typed");
  // The model's copy of the line must follow the walk too, not just the box.
  EXPECT_EQ(f->Model()->Line(2), "typed");
}

TEST_F(SendCharFormTest, SaveWritesTheListAsTextAndPrintPrintsIt) {
  f->EdtCommandLine[0]->setText("C0 05 05 BC");
  QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  QTest::mouseClick(f->BitBtnSend[0], Qt::LeftButton);
  ASSERT_EQ(MemoLines().size(), 4);
  QTemporaryDir out;
  QString askedTitle, askedFilter;
  // The hook stands in for the file dialog and notes what it was asked with. It returns a name
  // ending in .log, to show that the extension is replaced and not added to.
  TSendCharForm::SetSaveNameHook([&](QWidget*, const QString& title, const QString&, const QString& filter) {
    askedTitle = title;
    askedFilter = filter;
    return QDir(out.path()).filePath("replies.log");
  });
  f->MenuSave();
  EXPECT_EQ(askedTitle, "Save as");
  EXPECT_EQ(askedFilter, "Text file (*.txt)");
  QFile file(QDir(out.path()).filePath("replies.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the extension becomes .txt";
  // Lines are separated by a single line feed, with one more at the end.
  EXPECT_EQ(QString::fromUtf8(file.readAll()), MemoLines().join('\n') + '\n');
  EXPECT_EQ(setupData->SendCharDir(), QDir(out.path()).absolutePath());

  // A path ending in a slash names a folder but no file, which must lead to the message instead of
  // a save.
  TSendCharForm::SetSaveNameHook(
      [&](QWidget*, const QString&, const QString&, const QString&) { return out.path() + "/"; });
  f->MenuSave();
  // The count of one also shows that the first save raised no message.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].caption, "No file selected");
  EXPECT_EQ(messages[0].text, "No file was specified");

  const QString pdf = QDir(out.path()).filePath("print.pdf");
  // Turns the printer to a PDF file, so no real printer is needed; returning true lets the
  // printing go on.
  TSendCharForm::SetPrintHook([&](QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(pdf);
    return true;
  });
  f->MenuPrint();
  // The size of a missing file is 0, so this covers both that the file exists and that it has
  // content.
  EXPECT_GT(QFileInfo(pdf).size(), 0);
}

}  // namespace
