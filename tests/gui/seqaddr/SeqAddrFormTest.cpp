// SPDX-License-Identifier: GPL-3.0-or-later
// The sequential addressing window on the simulated installation: a short
// plan run with button presses from the simulator's control channel, the
// double address made plain, the limit box, export and the refusals.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTreeView>

#include "bus/VornCtrls.h"
#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"
#include "tools/seqaddr/SeqAddrForm.h"

namespace {

// The scenario is read from the source tree, its path joined from string literals at compile time.
// If the file cannot be opened the result is an empty string.
std::string Scenario() {
  QFile f(QStringLiteral(VORN_SOURCE_DIR "/sim/scenarios/seqaddr.vsim"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

QStringList Items(const QComboBox* box) {
  QStringList l;
  for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
  return l;
}

// Runs are asynchronous here: a click on the start button only sets one going, the simulator's
// modules react to Press, and the tests then wait on the list, the button text or the status
// panel, while the event loop carries the run on. Because one button both starts and stops, its
// text tells which state the window is in.
class SeqAddrFormTest : public AppFixture {
 protected:
  // The harness must exist before the program is set up, as the folder and the port name come from
  // it, and the settings are saved before the window is created.
  void SetUp() override {
    harness = std::make_unique<SimHarness>(Scenario());
    ASSERT_TRUE(harness->ok()) << harness->error();
    SetUpProgram(QString::fromStdString(harness->dir()));
    settings->SerialData()->searchForComPortsFromReg();
    settings->SetComMode(Serial);
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    settings->SerialData()->SetBaudrate(4800);
    settings->SerialData()->SetTimeOut(250);
    settings->Save();
    form = TBaseForm::Create<TSeqAddrForm>();
    windows << form;
    form->ShowForm();
  }
  // The harness outlives the program, so the port does not vanish under a window that is still
  // being taken down.
  void TearDown() override {
    AppFixture::TearDown();
    harness.reset();
  }
  // The ASSERT leaves just this helper, not the test that called it: after a failed press the test
  // goes on and usually fails once more at its next wait.
  void Press(const char* name) { ASSERT_EQ(harness->sim().command(std::string("press ") + name), "OK"); }
  QString Cell(int row, int col) const {
    const QAbstractItemModel* m = form->ListView()->model();
    return m->data(m->index(row, col)).toString();
  }
  // A text that is not in the box gives index -1, which leaves the box without a choice; the items
  // on offer depend on the limit box.
  void Choose(const char* group, const char* station) {
    form->GroupBox()->setCurrentIndex(form->GroupBox()->findText(group));
    form->StationBox()->setCurrentIndex(form->StationBox()->findText(station));
  }
  // The end of a run is seen by the button going back to Start. Stopping takes a while, as the
  // step in progress has to finish, so tests call this before they look at the final state.
  void WaitIdle() {
    QTRY_COMPARE_WITH_TIMEOUT(form->StartButton()->text(), QStringLiteral("&Start"), 15000);
    EXPECT_EQ(form->SeqAddrCtrl()->Status(), tWaiting);
  }

  std::unique_ptr<SimHarness> harness;
  TSeqAddrForm* form = nullptr;
};

// At the default width every column of the list is whole, with a row in it,
// and the list does not scroll sideways.
TEST_F(SeqAddrFormTest, TheListFitsTheDefaultWidth) {
  EXPECT_GE(form->width(), 400);
  EXPECT_LE(form->width(), 440) << "only as much wider as the font needs";
  Choose("63", "57");
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  Press("new1");
  QTRY_VERIFY_WITH_TIMEOUT(form->ListView()->model()->rowCount() >= 1, 15000);
  // The same button now stops the run; one row is enough to measure the columns with real content.
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  WaitIdle();
  QTreeView* list = form->ListView();
  QHeaderView* h = list->header();
  int total = 0;
  for (int c = 0; c < h->count(); ++c) {
    // A column needs the wider of its header and its contents. The cast is there because
    // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView.
    const int need = qMax(h->sectionSizeHint(c), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c));
    EXPECT_GE(h->sectionSize(c), need) << "column " << c << " is cut";
    total += h->sectionSize(c);
  }
  EXPECT_LE(total, list->viewport()->width());
  // A maximum of 0 means there is nothing to scroll to sideways.
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
}

TEST_F(SeqAddrFormTest, ShortPlanRunsWithPressesAndMakesTheDoubleAddressPlain) {
  EXPECT_EQ(form->windowTitle(), "Sequential Addressing");
  ASSERT_TRUE(form->LimitBox()->isChecked()) << "limited by default";
  // Limited, the box offers just these four groups, and the stations run from 01 to 59.
  EXPECT_EQ(Items(form->GroupBox()), QStringList({"00", "61", "62", "63"}));
  EXPECT_EQ(form->StationBox()->count(), 59);
  EXPECT_FALSE(form->SkipButton()->isEnabled());

  // 63 is the last group and 59 its last station while limited, so the plan has three addresses
  // left: 57, 58 and 59.
  Choose("63", "57");
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(form->StartButton()->text(), QStringLiteral("&Stop"), 5000);
  EXPECT_TRUE(form->SkipButton()->isEnabled());
  // The choices are locked during a run, since the plan was made from them at the start.
  EXPECT_FALSE(form->GroupBox()->isEnabled());
  EXPECT_FALSE(form->LimitBox()->isEnabled());
  EXPECT_EQ(form->StatusPanels()->Text(TBaseForm::PanelText), "Addressing Group: 63 Station: 57");

  Press("new1");
  QTRY_COMPARE_WITH_TIMEOUT(form->List()->rowCount(), 1, 10000);
  EXPECT_EQ(Cell(0, TSeqListModel::colGroup), "63");
  EXPECT_EQ(Cell(0, TSeqListModel::colStation), "57");
  EXPECT_EQ(Cell(0, TSeqListModel::colModule), "PX1");
  // The run moves on to the next station by itself once a module has taken the address.
  QTRY_COMPARE_WITH_TIMEOUT(form->StatusPanels()->Text(TBaseForm::PanelText),
                            QStringLiteral("Addressing Group: 63 Station: 58"), 5000);
  QLabel* note = form->findChild<QLabel*>("DoubleNote");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisible());

  // Two buttons at once: both take 63.58, their type answers collide.
  Press("new2");
  Press("new3");
  QTRY_COMPARE_WITH_TIMEOUT(form->List()->rowCount(), 2, 10000);
  // The row is still added, with the placeholder text, because the colliding answers give no
  // readable type.
  EXPECT_EQ(Cell(1, TSeqListModel::colModule), NoModuleInfoText);
  // The simulator's own view confirms that two modules really sit at the address, apart from what
  // the window concludes.
  EXPECT_EQ(harness->sim().modulesAt(63, 58).size(), 2u);
  const QAbstractItemModel* m = form->ListView()->model();
  EXPECT_TRUE(m->data(m->index(1, 0), TSeqListModel::DoubleAddrRole).toBool());
  EXPECT_TRUE(m->data(m->index(1, 2), Qt::BackgroundRole).isValid()) << "the row stands out";
  // The first row must stay plain, so the marking belongs to the row and not to the whole list.
  EXPECT_FALSE(m->data(m->index(0, 2), Qt::BackgroundRole).isValid());
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().contains("Double address 63.58")) << note->text().toStdString();

  // Skipping the last address ends the plan.
  QTRY_COMPARE_WITH_TIMEOUT(form->StatusPanels()->Text(TBaseForm::PanelText),
                            QStringLiteral("Addressing Group: 63 Station: 59"), 5000);
  QTest::mouseClick(form->SkipButton(), Qt::LeftButton);
  WaitIdle();
  EXPECT_FALSE(form->SkipButton()->isEnabled());
  EXPECT_TRUE(form->GroupBox()->isEnabled());
  EXPECT_TRUE(form->LimitBox()->isEnabled());
  EXPECT_EQ(form->StatusPanels()->Text(TBaseForm::PanelText), QString());
  EXPECT_EQ(form->List()->rowCount(), 2) << "the list keeps its rows until the next start";

  // The group flags went to the configured types before the start.
  // (a write nobody answers is tried again: each type is counted once)
  QSet<QString> flagged;
  for (const auto& e : harness->sim().trace()) {
    const QString f = QString::fromLatin1(reinterpret_cast<const char*>(e.in.data()), qsizetype(e.in.size()));
    // Latin-1 turns each byte into one character, so positions in the text are positions in the
    // frame, and the explicit size keeps zero bytes from ending it early.
    const qsizetype at = f.indexOf("C002SB");
    // The type is the three characters before C002SB, with a T in front of them. In TPX0C002SB the
    // match is at 4, the T at 0, and mid(1, 3) gives PX0. Frames with less than four characters
    // before the match are passed over.
    if (at >= 4 && f.at(at - 4) == 'T') flagged << f.mid(at - 3, 3);
  }
  EXPECT_EQ(flagged, QSet<QString>({"PX0", "PX2", "DM1"}));
}

TEST_F(SeqAddrFormTest, StopButtonAndClosingEndTheRun) {
  Choose("61", "01");
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(form->StartButton()->text(), QStringLiteral("&Stop"), 5000);
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  WaitIdle();
  // No button was pressed on a module, so stopping leaves no row behind.
  EXPECT_EQ(form->List()->rowCount(), 0);

  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(form->StartButton()->text(), QStringLiteral("&Stop"), 5000);
  // Closed in the middle of a run this time. The form object stays alive after close(), so its
  // button and bus handle can still be read.
  form->close();
  WaitIdle();
  EXPECT_EQ(form->VornCtrl()->BusH(), -1) << "the bus is closed with the window";
}

TEST_F(SeqAddrFormTest, StartWithoutAChosenItemSaysSoAndStartsNothing) {
  // Index -1 leaves the box without a chosen item, the case the start has to refuse.
  form->StationBox()->setCurrentIndex(-1);
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, "Choose the new group and the new station address first.");
  EXPECT_EQ(form->SeqAddrCtrl()->Status(), tWaiting);
  EXPECT_EQ(form->StartButton()->text(), "&Start");
  // The count runs from the start of the harness, so it shows that opening the window sends
  // nothing either.
  EXPECT_EQ(harness->sim().traceSize(), 0u) << "not even the group flags are written";
}

TEST_F(SeqAddrFormTest, PrintGoesToThePrinterChosen) {
  // The row is put in directly, so printing is tested without a run on the bus.
  form->List()->Add(TSeqNodeRec{61, 1, "PX1", QDateTime::currentDateTime()});
  const QString pdf = QDir(dir).filePath("list.pdf");
  bool asked = false;
  form->AskPrint = [&](QWidget*, QPrinter* printer) {
    asked = true;
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    return true;
  };
  form->MenuPrint();
  EXPECT_TRUE(asked);
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A PDF file begins with these five characters.
  EXPECT_TRUE(f.read(5) == "%PDF-");
  // Cancelled: nothing printed.
  QFile::remove(pdf);
  // The earlier file was removed first, so a file found now could only come from this cancelled
  // print.
  form->AskPrint = [](QWidget*, QPrinter*) { return false; };
  form->MenuPrint();
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(SeqAddrFormTest, LimitBoxRefillsTheListsAndChoosesTheFirstItems) {
  Choose("62", "10");
  form->LimitBox()->setChecked(false);
  EXPECT_EQ(form->GroupBox()->count(), 64);
  EXPECT_EQ(form->StationBox()->count(), 63);
  // The earlier choice 62 and 10 is not carried over, although both exist in the longer lists.
  EXPECT_EQ(form->GroupBox()->currentText(), "00");
  EXPECT_EQ(form->StationBox()->currentText(), "01");
  // Neither 05 nor 60 is in the limited lists, so they can be stored and brought back only with
  // the limit off.
  Choose("05", "60");
  form->SaveWindowSettings();
  EXPECT_EQ(setupData->SANewGroup(), "05");
  EXPECT_EQ(setupData->SANewStnAddr(), "60");
  EXPECT_FALSE(setupData->LimitAutoInc());
  // Shown again, the stored choices come back.
  form->LimitBox()->setChecked(true);
  // The limit has to be restored and the lists refilled before the items are chosen, or 05 and 60
  // would not be found in them.
  form->RefreshView();
  EXPECT_FALSE(form->LimitBox()->isChecked());
  EXPECT_EQ(form->GroupBox()->currentText(), "05");
  EXPECT_EQ(form->StationBox()->currentText(), "60");
}

TEST_F(SeqAddrFormTest, ExportWritesTheChosenFormAndRefusesAnEmptyName) {
  // Nothing to save in an empty list: no dialog.
  int asked = 0;
  QString answer, filter;
  // Captures by reference, so each case below sets filter and answer and the same function returns
  // them; the filter goes back through the pointer.
  form->AskSaveFileName = [&](QWidget*, const QString&, QString* f) {
    ++asked;
    *f = filter;
    return answer;
  };
  form->MenuSave();
  EXPECT_EQ(asked, 0);

  // A short run supplies the single row that the exports have to contain.
  Choose("00", "03");
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(form->StartButton()->text(), QStringLiteral("&Stop"), 5000);
  Press("new1");
  QTRY_COMPARE_WITH_TIMEOUT(form->List()->rowCount(), 1, 10000);
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  WaitIdle();
  EXPECT_EQ(Cell(0, TSeqListModel::colGroup), "00");
  EXPECT_EQ(Cell(0, TSeqListModel::colStation), "03");

  const QString out = QDir(dir).filePath("exports");
  ASSERT_TRUE(QDir().mkpath(out));
  struct Case {
    QString filter, name, written;
    const char* starts;
  };
  // The filter decides the form and the extension, not the name typed. Each name has no extension
  // or that of another form: list.html with the text filter is written as list.txt.
  const Case cases[] = {
      {TSeqAddrForm::HtmlFilter(), out + "/list", out + "/list.html", "<!DOCTYPE HTML PUBLIC"},
      {TSeqAddrForm::TextFilter(), out + "/list.html", out + "/list.txt",
       "Group Addr\tStation Addr\tModule\t"},
      {TSeqAddrForm::CsvFilter(), out + "/list.txt", out + "/list.csv", "Group Addr,Station Addr,Module,"},
  };
  for (const Case& c : cases) {
    filter = c.filter;
    answer = c.name;
    form->MenuSave();
    QFile f(c.written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.written.toStdString();
    const QByteArray data = f.readAll();
    EXPECT_TRUE(data.startsWith(c.starts)) << data.left(80).toStdString();
    EXPECT_TRUE(data.contains("PX1"));
  }
  EXPECT_EQ(setupData->SeqAddrDir(), out);

  // A name of blanks counts as no name.
  answer = " ";
  form->MenuSave();
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.last().caption, "No file selected");
  EXPECT_EQ(messages.last().text, "No file was specified");
}

// The number typed on a closed box is the item chosen: "5" is station 05,
// not 50, and "7" is group 07, not ignored; the run then starts there.
TEST_F(SeqAddrFormTest, TypedNumbersChooseTheirItems) {
  // Keys that follow each other within this time count as one entry; the shorter interval keeps
  // the waits between cases short.
  QApplication::setKeyboardInputInterval(150);
  struct Case {
    bool limited;
    bool group;
    const char* keys;
    const char* chosen;
  };
  // 64 is no group: 6 chooses 06, then 4 starts afresh and gives 04. With the limit on, 6 alone
  // matches no group, so the box stays on its first item 00. For stations 60 gives 06, as neither
  // 60 nor 00 is in that list.
  const Case cases[] = {
      {false, true, "7", "07"},   {false, true, "61", "61"},  {false, true, "0", "00"},
      {false, true, "64", "04"},  {false, false, "5", "05"},  {false, false, "50", "50"},
      {false, false, "05", "05"}, {false, false, "63", "63"}, {true, true, "6", "00"},
      {true, true, "62", "62"},   {true, false, "60", "06"},  {true, false, "9", "09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group ? "group " : "station ") + c.keys + (c.limited ? " limited" : ""));
    form->LimitBox()->setChecked(c.limited);
    QComboBox* box = c.group ? form->GroupBox() : form->StationBox();
    // Set after the limit box, which refills the lists, so each case starts from the first item.
    box->setCurrentIndex(0);
    box->setFocus();
    QTest::qWait(200);  // a new entry, past the keyboard interval
    QTest::keyClicks(box, c.keys);
    EXPECT_EQ(box->currentText().toStdString(), c.chosen);
  }
  form->LimitBox()->setChecked(false);
  QTest::qWait(200);
  QTest::keyClicks(form->GroupBox(), "7");
  // Typed straight after the 7 but into the other box, so the two digits must not join into one
  // number.
  QTest::keyClicks(form->StationBox(), "5");
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  Press("new1");
  QTRY_VERIFY_WITH_TIMEOUT(form->List()->rowCount() >= 1, 15000);
  EXPECT_EQ(Cell(0, TSeqListModel::colGroup), "07");
  EXPECT_EQ(Cell(0, TSeqListModel::colStation), "05");
  QTest::mouseClick(form->StartButton(), Qt::LeftButton);
  WaitIdle();
  // The module itself must have taken 07.05, not just the row in the list.
  EXPECT_EQ(harness->sim().modulesAt(7, 5).size(), 1u);
  // The interval holds for the whole application, so it is set to 400 for the tests that follow.
  QApplication::setKeyboardInputInterval(400);
}

}  // namespace
