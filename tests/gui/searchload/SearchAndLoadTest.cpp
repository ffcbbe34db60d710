// SPDX-License-Identifier: GPL-3.0-or-later
// The Search and Load window on a simulated installation: searching,
// loading, its refusals, saving and comparing, editing addresses in the tree
// and identification.
#include <sys/mount.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include "BaseEdit.h"
#include "MainForms.h"
#include "e2e/search/BusJobFixture.h"
#include "support/TreeShape.h"
#include "support/gui/AppFixture.h"
#include "support/gui/SimAppFixture.h"
#include "threads/LoadThreads.h"
#include "threads/NodeChangeInfo.h"
#include "tools/searchload/LoadProgressBar.h"
#include "tools/searchload/SearchAndLoadForm.h"
#include "tools/searchload/SearchVTrees.h"
#include "tools/searchload/model/IdentifyThread.h"

using busjob::Module;

namespace {

// Runs the events until cond holds; false after ms. (Qt's QTRY macros only
// return from the function under GoogleTest, so a failure would pass.)
template <class F>
bool WaitFor(F cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    // The time is looked at only after cond has failed, so a condition that already holds succeeds
    // even with ms at 0, and cond runs at least once.
    if (t.elapsed() > ms) return false;
    // qWait keeps the event loop turning. A plain sleep would hold back the queued signals and
    // timers that a condition such as a changed button caption depends on.
    QTest::qWait(5);
  }
  return true;
}

// Keeps every address change it is told of.
class TChangeSpy : public TToolsReceiver {
 public:
  // l carries the address of a TNodeChangeInfo that belongs to the sender, in one test below a
  // local variable. The record is therefore copied, and the list stays valid after the call. Other
  // codes and a null l are passed over.
  void ToolsMessage(int code, qintptr l) override {
    if (code == tmNodeChanged && l) changes << *reinterpret_cast<const TNodeChangeInfo*>(l);
  }
  // In order of arrival; the tests count the entries and read them by index.
  QList<TNodeChangeInfo> changes;
};

// Runs the window against a simulated bus. The two sides are filled separately: Add puts a module
// on the bus, Put puts a node in the tree without asking the bus, and Search lets the window find
// the modules itself. A test that needs both without a search names the same address twice. The
// messages list holds what message boxes have told the user, so an empty list means that nothing
// was reported.
class SearchAndLoadTest : public SimAppFixture {
 protected:
  void SetUp() override {
    // A fatal failure in a called function returns from that function alone. The macro makes SetUp
    // stop here too, before the settings below are touched.
    ASSERT_NO_FATAL_FAILURE(SetUpOnSimulator());
    settings->SerialData()->SetBaudrate(19200);
    settings->SerialData()->SetTimeOut(15);
    // With no repeats, a station that does not answer is asked once, which keeps the searches over
    // empty addresses short.
    settings->SerialData()->SetRepeats(0);
    settings->Save();
  }
  void TearDown() override {
    // The application side goes first, while the simulator still exists, and the harness after it.
    // The other way round, work still running in a window would lose the bus under it.
    AppFixture::TearDown();
    harness.reset();
  }

  // Returns the simulator's own handle and not an address. It goes on naming the module after an
  // edit has moved it, which is how the tests ask for the new group and station.
  int Add(int group, int station, const std::string& type = "VRN", bool master = false) {
    return sim().addModule(Module(group, station, type, master));
  }
  vornsim::Simulator& sim() { return harness->sim(); }

  TSearchAndLoadForm* Open() {
    auto* f = TBaseForm::Create<TSearchAndLoadForm>();
    // The form is entered in the fixture's list before it is shown; the tests do not delete it
    // themselves.
    windows << f;
    f->ShowForm();
    return f;
  }

  // A node as the search would report it.
  static TVNode* Put(TSearchAndLoadForm* f, int group, int station, const QString& type = "VRN",
                     TNodeType kind = tNode) {
    TVNodeRec r;
    r.Group = group;
    r.StnAddr = station;
    r.TypeId = type;
    r.NodeType = kind;
    // Two digits with a leading zero, so station 5 becomes 05. The texts compared through Shape
    // rely on this form.
    r.Caption = QStringLiteral("%1").arg(station, 2, 10, QChar('0'));
    return f->Tree()->CreateNode(r);
  }

  // Searches groups From..To, stations 1..last, and waits for the end.
  void Search(TSearchAndLoadForm* f, const QString& from, const QString& to, int last) {
    f->GroupFrom()->setCurrentIndex(f->GroupFrom()->findText(from));
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so it
    // is emitted by hand. It has to come before GroupTo is set, because the From choice refills
    // that list.
    emit f->GroupFrom()->activated(f->GroupFrom()->currentIndex());
    f->GroupTo()->setCurrentIndex(f->GroupTo()->findText(to));
    f->StnAddrFrom()->setCurrentIndex(1);
    emit f->StnAddrFrom()->activated(1);
    // The To list begins at the station chosen in From, here 1, so station last is found at index
    // last - 1: for 12 that is index 11.
    f->StnAddrTo()->setCurrentIndex(last - 1);
    QTest::mouseClick(f->SearchButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return (f->SearchButton()->text()) == (QStringLiteral("&Search")); }, 60000))
        << "f->SearchButton()->text()";
    // The caption and the controller are waited for separately. A test that went on before the
    // controller is back at tWaiting could still meet the tail of the search.
    ASSERT_TRUE(WaitFor([&] { return (f->SearchController()->Status()) == (tWaiting); }, 5000))
        << "f->SearchController()->Status()";
  }

  QLineEdit* Editor(TSearchAndLoadForm* f) {
    // A hidden editor may still be a child of the tree, so the object name alone is not enough.
    // The result is nullptr when no edit is open.
    for (auto* e : f->SearchTree()->findChildren<QLineEdit*>(QStringLiteral("SearchVTEdit")))
      if (e->isVisible()) return e;
    return nullptr;
  }

  void Type(TSearchAndLoadForm* f, const QString& text, Qt::Key end = Qt::Key_Return) {
    QLineEdit* e = nullptr;
    // The editor can open a few events after the call that asked for it. The condition sets e
    // itself, so the editor found is the one used below.
    ASSERT_TRUE(WaitFor([&] { return bool((e = Editor(f)) != nullptr); }, 5000))
        << "(e = Editor(f)) != nullptr";
    // Selects the cell's present text, so that the new text replaces it and is not added to it.
    e->selectAll();
    bool ascii = true;
    // One character outside ASCII sends the whole text through insert, because keyClicks works out
    // the key from an ASCII code.
    for (QChar c : text) ascii = ascii && c.unicode() < 128;
    if (ascii)
      QTest::keyClicks(e, text);
    else
      e->insert(text);  // as typed with a keyboard that has the letter
    QTest::keyClick(e, end);
  }

  QString WriteFile(const QString& name, const QByteArray& content) {
    const QString p = QDir(dir).filePath(name);
    QFile fl(p);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. WriteOnly
    // empties an existing file of that name, and the QFile closes on return, so the content is on
    // file before the caller uses the path.
    EXPECT_TRUE(fl.open(QIODevice::WriteOnly));
    fl.write(content);
    return p;
  }
};

// Master 0.5 is followed at once by the modules of group 5, which hang beneath it in the tree.
// 61.1 comes before 3.3 because the walk goes from 00 to 61 and reaches 01 after 63.
TEST_F(SearchAndLoadTest, SearchFillsTheTreeInWalkOrder) {
  Add(0, 5, "Q58", true);
  Add(5, 2);
  Add(5, 1, "PX1");
  Add(0, 10, "IO8");
  Add(61, 1, "OP7");
  const int twin = Add(3, 3, "LV1");
  // A second module at 3.3 with another type makes two answers meet at one address. The tree has
  // to show that as an error node.
  ASSERT_GT(sim().cloneModule(twin, "LX2"), 0);
  auto* f = Open();
  QStringList order;
  // The order is taken from the insertions as they come, since the finished tree is grouped and
  // sorted under its parents and no longer tells it. Group rows are left out.
  QObject::connect(f->Tree(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex& p, int first, int) {
    const TVNode* n = f->Tree()->NodeOf(f->Tree()->index(first, 0, p));
    if (n && !n->IsGroup()) order << QStringLiteral("%1.%2").arg(n->Data.Group).arg(n->Data.StnAddr);
  });
  Search(f, "00", "03", 12);
  EXPECT_EQ(order, (QStringList{"0.5", "5.1", "5.2", "0.10", "61.1", "3.3"}));
  EXPECT_EQ(Shape(*f->Tree()),
            "Error modules\n"
            "  Double addr at: 03.03 \n"
            "00\n"
            "  05\n"
            "    01\n"
            "    02\n"
            "  10\n"
            "Group:61\n"
            "  01\n");
  // 0.5, 5.1, 5.2, 0.10 and 61.1 make five; the double address 3.3 is not counted.
  EXPECT_EQ(f->InfoText(TSearchAndLoadForm::tabSearch), " (Found: 5)");
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), " (Found: 5)");
  EXPECT_TRUE(f->GroupFrom()->isEnabled());
}

TEST_F(SearchAndLoadTest, ToListsFollowTheFromChoice) {
  auto* f = Open();
  // Emits activated as well, since setting the index alone would leave the To list as it was.
  auto choose = [&](const QString& text) {
    f->GroupFrom()->setCurrentIndex(f->GroupFrom()->findText(text));
    emit f->GroupFrom()->activated(f->GroupFrom()->currentIndex());
  };
  choose("All groups");
  EXPECT_FALSE(f->GroupTo()->isEnabled());
  choose("00");
  f->GroupTo()->setCurrentIndex(f->GroupTo()->findText("05"));
  choose("61");
  EXPECT_TRUE(f->GroupTo()->isEnabled());
  EXPECT_EQ(f->GroupTo()->itemText(0), "61");
  // The list starts at the From choice and follows the walk: 61, 62, 63, 01.
  EXPECT_EQ(f->GroupTo()->itemText(3), "01");
  // 05 still lies after 61 in the walk, so the earlier choice is kept.
  EXPECT_EQ(f->GroupTo()->currentText(), "05");
  choose("00");
  f->GroupTo()->setCurrentIndex(0);
  choose("61");
  EXPECT_EQ(f->GroupTo()->currentText(), "61") << "00 lies before 61 in the walk";

  f->StnAddrFrom()->setCurrentIndex(10);
  emit f->StnAddrFrom()->activated(10);
  EXPECT_EQ(f->StnAddrTo()->itemText(0), "10");
  // Stations 10 to 63 make 63 - 10 + 1 = 54 entries.
  EXPECT_EQ(f->StnAddrTo()->count(), 54);
}

// One file goes into both selected modules. The third node, 3.4, has no module behind it and is
// not selected, so its status must stay empty.
TEST_F(SearchAndLoadTest, DownloadIntoTwoSelectedModules) {
  const int a = Add(3, 1), b = Add(3, 2);
  auto* f = Open();
  TVNode* n1 = Put(f, 3, 1);
  TVNode* n2 = Put(f, 3, 2);
  Put(f, 3, 4);
  f->SearchTree()->SelectNodes({n1, n2});
  auto rowHeight = [&] { return f->SearchTree()->visualRect(f->Tree()->IndexOf(n1, 0)).height(); };
  // Measured before the load for the last check, because the progress bar is placed inside a row
  // and could stretch it.
  const int height = rowHeight();
  QStringList seen1, seen2;
  bool barSeen = false;
  // The status texts of a load replace one another, so they are noted at each dataChanged. The
  // final text would not show that the node had been waiting.
  QObject::connect(f->Tree(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& i) {
    if (f->Tree()->NodeOf(i) == n1) seen1 << n1->Data.LoadStatus;
    if (f->Tree()->NodeOf(i) == n2) seen2 << n2->Data.LoadStatus;
  });
  QObject::connect(f->Tree(), &TSearchTreeModel::loadStatusSet, [&] {
    if (TLoadProgressBar* bar = f->SearchTree()->LoadBar())
      barSeen =
          barSeen || f->SearchTree()->indexWidget(f->Tree()->IndexOf(f->Tree()->CurrentLoadNode(), 5)) == bar;
  });
  // R0010 gives the first address and the words fill 0x10, 0x11 and 0x12 in turn, so 0x10 must end
  // as 0x1234 and 0x12 as 0x9ABC.
  f->DownloadFile()->setText(WriteFile("prog.cfg", "R0010 1234 5678 9ABC"));
  f->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabDownload);
  QTest::mouseClick(f->DownloadButton(), Qt::LeftButton);
  // Checked straight after the click without running events, so the caption and the waiting text
  // have to be set within the click itself.
  EXPECT_EQ(f->DownloadButton()->text(), "Stop");
  EXPECT_EQ(n2->Data.LoadStatus, "Waiting to download");
  ASSERT_TRUE(WaitFor([&] { return (f->DownloadButton()->text()) == (QStringLiteral("Download")); }, 30000))
      << "f->DownloadButton()->text()";
  EXPECT_EQ(n1->Data.LoadStatus, "Download success");
  EXPECT_EQ(n2->Data.LoadStatus, "Download success");
  EXPECT_TRUE(seen2.contains("Waiting to download"));
  EXPECT_TRUE(seen2.contains(""));
  EXPECT_EQ(sim().ram(a, 0x12), 0x9ABC);
  EXPECT_EQ(sim().ram(b, 0x10), 0x1234);
  EXPECT_EQ(f->Tree()->FindNode(3, 4)->Data.LoadStatus, "") << "not selected";
  EXPECT_EQ(f->SearchTree()->LoadBar(), nullptr) << "the bar goes at the end";
  EXPECT_GE(f->SearchTree()->columnWidth(5), 150);
  EXPECT_EQ(f->Tree()->Status(), tsWaiting);
  EXPECT_TRUE(messages.isEmpty());
  // Lets pending layout work run before the row is measured again.
  QTest::qWait(50);
  EXPECT_EQ(rowHeight(), height) << "the rows keep their height after the bar";
}

// With the read-back on, the Load cell of a module that loaded says whether
// every parameter kept its value, and names the first that did not.
TEST_F(SearchAndLoadTest, ReadBackAfterDownloadIsShownInTheLoadCell) {
  Add(3, 1);
  const int b = Add(3, 2);
  sim().setRam(b, 0x21, 0x7777);
  // Module b does not keep what is written to 0x21. The file sends 0x5678 there, its second word,
  // and the read-back finds the 0x7777 from before.
  sim().setForgets(b, 0x21, true);
  auto* f = Open();
  TVNode* n1 = Put(f, 3, 1);
  TVNode* n2 = Put(f, 3, 2);
  f->SearchTree()->SelectNodes({n1, n2});
  f->DownloadFile()->setText(WriteFile("prog.cfg", "R0020 1234 5678 9ABC"));
  f->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabDownload);
  f->VerifyBox()->setChecked(true);
  QTest::mouseClick(f->DownloadButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return f->DownloadButton()->text() == QStringLiteral("Download"); }, 30000));
  // What follows the first bracket is taken from the status itself, so that part may vary without
  // failing the comparison.
  EXPECT_EQ(n1->Data.LoadStatus, "Download success; all 3 parameters read back as written (" +
                                     n1->Data.LoadStatus.section('(', 1));
  // A read-back that differs is a failed load: said first, marked red.
  EXPECT_TRUE(n2->Data.LoadStatus.startsWith(
      "Read-back failed: 1 of 3 parameters not as written (1 differ, 0 not read); first: RAM $0021: "
      "written $5678, read $7777"))
      << n2->Data.LoadStatus.toStdString();
  // The outcome is also held as a role of the Load cell, beside the text, so success and failure
  // can be told apart without reading the words.
  auto result = [&](TVNode* n) {
    return f->Tree()->IndexOf(n, LoadColumn).data(TSearchTreeModel::LoadResultRole).toInt();
  };
  EXPECT_EQ(result(n1), loOk);
  EXPECT_EQ(result(n2), loFailed);
  EXPECT_EQ(f->Tree()->IndexOf(n2, LoadColumn).data(Qt::ToolTipRole).toString(), n2->Data.LoadStatus);
  // The summary: the counts in the status bar, the reasons in its hint.
  f->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabDownload);
  EXPECT_EQ(f->InfoText(TSearchAndLoadForm::tabDownload), "Download ended: 1 loaded, 1 failed, 0 not loaded");
  EXPECT_TRUE(f->StatusPanels()
                  ->Hint(TBaseForm::PanelText)
                  .startsWith("Download ended: 1 loaded, 1 failed, 0 not loaded. 03.02: Read-back failed: "))
      << f->StatusPanels()->Hint(TBaseForm::PanelText).toStdString();
}

TEST_F(SearchAndLoadTest, TheProgressBarSitsInTheLoadCellWithItsAbortLink) {
  const int a = Add(3, 1);
  // Slow answers and 300 words, from 0x10 to 0x13B, keep the load going long enough to watch the
  // bar and to abort it.
  sim().setDelayMs(a, 5);
  auto* f = Open();
  TVNode* n = Put(f, 3, 1);
  f->SearchTree()->SelectNodes({n});
  QByteArray prog = "R0010";
  for (int i = 0; i < 300; ++i) prog += " 0001";
  f->DownloadFile()->setText(WriteFile("long.cfg", prog));
  QTest::mouseClick(f->DownloadButton(), Qt::LeftButton);
  TLoadProgressBar* bar = nullptr;
  // A value above 3 shows that the bar is moving and not merely there.
  ASSERT_TRUE(WaitFor(
      [&] { return bool((bar = f->SearchTree()->LoadBar()) && bar->ProgressBar()->value() > 3); }, 20000))
      << "(bar = f->SearchTree()->LoadBar()) && bar->ProgressBar()->value() > 3";
  EXPECT_EQ(f->SearchTree()->indexWidget(f->Tree()->IndexOf(n, 5)), bar);
  EXPECT_EQ(bar->Abort()->text(), "<a href=\"abort\">Abort</a>");
  // Percent and time left, in the bar and in the status bar; the address
  // column stays in view and the Load column takes the rest of the width.
  ASSERT_TRUE(WaitFor([&] { return bar->ProgressBar()->format().contains(" left"); }, 20000))
      << bar->ProgressBar()->format().toStdString();
  // A text such as "12 %, 0:07 left" fits the pattern.
  EXPECT_TRUE(QRegularExpression("^\\d+ %, \\d+:\\d\\d left$").match(bar->ProgressBar()->format()).hasMatch())
      << bar->ProgressBar()->format().toStdString();
  EXPECT_TRUE(f->InfoText(TSearchAndLoadForm::tabDownload).contains(" - 1 of 1, "))
      << f->InfoText(TSearchAndLoadForm::tabDownload).toStdString();
  EXPECT_EQ(f->SearchTree()->horizontalScrollBar()->value(), 0);
  EXPECT_TRUE(f->SearchTree()->header()->stretchLastSection());
  // At the window's default width the bar lies inside the tree.
  const QHeaderView* h = f->SearchTree()->header();
  // The left edge of the Load column plus the width the bar asks for must not pass the right edge
  // of the viewport.
  EXPECT_LE(h->sectionViewportPosition(LoadColumn) + bar->sizeHint().width(),
            f->SearchTree()->viewport()->width())
      << "window " << f->width();
  // Stands for a click on the link, without having to hit the text inside the label.
  emit bar->abortClicked();
  ASSERT_TRUE(WaitFor([&] { return (f->DownloadButton()->text()) == (QStringLiteral("Download")); }, 20000))
      << "f->DownloadButton()->text()";
  // The program was halted for the load: said, with how to restart it.
  EXPECT_EQ(n->Data.LoadStatus,
            "Download aborted; the module's program is halted (RAM $0012 = 0): download the file again, or "
            "write $0000 to RAM $0012 to restart it");
  EXPECT_EQ(f->Tree()->IndexOf(n, LoadColumn).data(TSearchTreeModel::LoadResultRole).toInt(), loFailed);
}

TEST_F(SearchAndLoadTest, UploadWritesTheFile) {
  const int a = Add(3, 1);
  sim().setRam(a, 0x10, 0x1111);
  sim().setRam(a, 0x11, 0x2222);
  auto* f = Open();
  TVNode* n = Put(f, 3, 1);
  f->SearchTree()->SelectNodes({n});
  // The folder out does not exist yet, so the click first brings up the question whether to create
  // it. The upload goes on after the answer and ends with the file in the new folder.
  const QString file = QDir(dir).filePath("out/up.cfg");
  f->UploadFile()->setText(file);
  f->StartParamEdit()->SetValue(0x10);
  f->StopParamEdit()->SetValue(0x11);
  f->MemoryBox()->setCurrentIndex(f->MemoryBox()->findText("RAM"));
  QTest::mouseClick(f->UploadButton(), Qt::LeftButton);
  // The box has been answered by the time mouseClick returns, so the list can be read at once.
  ASSERT_EQ(messages.size(), 1) << "the missing folder is offered";
  EXPECT_EQ(messages[0].text, "Directory does not exists. Create ?");
  ASSERT_TRUE(WaitFor([&] { return (f->UploadButton()->text()) == (QStringLiteral("Upload")); }, 30000))
      << "f->UploadButton()->text()";
  EXPECT_EQ(n->Data.LoadStatus, "Upload success");
  QFile up(file);
  ASSERT_TRUE(up.open(QIODevice::ReadOnly));
  const QByteArray content = up.readAll();
  EXPECT_TRUE(content.contains("1111")) << content.toStdString();
  EXPECT_TRUE(content.contains("2222")) << content.toStdString();
  // The window tries out whether a file can be made beside the target under this name; the trial
  // file must be gone after the upload.
  EXPECT_FALSE(QFile::exists(file + "_chk.tmp"));
}

// The range as a technician leaves it: typed with Alt+U straight after (the
// field is never left), or read from settings edited by hand. The file of an
// earlier upload is replaced only by the range meant.
TEST_F(SearchAndLoadTest, UploadTakesTheRangeAsTypedOrRefusesIt) {
  const int a = Add(3, 1);
  // The value holds the parameter's own number: 0x100 reads as 1100 and 0x110 as 1110. The file
  // therefore shows which parameters were taken.
  for (int p = 0x100; p <= 0x110; ++p) sim().setRam(a, p, quint16(0x1000 + p));
  auto* f = Open();
  TVNode* n = Put(f, 3, 1);
  f->SearchTree()->SelectNodes({n});
  f->SearchTree()->setCurrentIndex(f->Tree()->IndexOf(n, 0));
  // This is the form in which an upload writes 0x100 to 0x102, so a replaced file can be told from
  // one left alone.
  const QByteArray old = "R0100\r\n1100 1101 1102 ";
  const QString file = WriteFile("up.cfg", old);
  f->UploadFile()->setText(file);
  f->MemoryBox()->setCurrentIndex(f->MemoryBox()->findText("RAM"));
  f->PageControl()->setCurrentIndex(2);
  f->activateWindow();
  // Keyboard focus and the Alt+U shortcut work in an active window, so the keys below have to wait
  // for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f));

  // Set from settings: a stop before the start is no range.
  f->StartParamEdit()->SetValue(0x110);
  f->StopParamEdit()->SetValue(0x100);
  f->UploadClick();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, "Start and stop parameter are not valid");
  // At tsWaiting no load is running, so the refused range has started nothing.
  EXPECT_EQ(f->Tree()->Status(), tsWaiting);
  QFile kept(file);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), old);
  kept.close();
  messages.clear();

  // Typed: Ctrl+A and a short entry, then Alt+U in the field.
  f->StartParamEdit()->SetValue(0x100);
  f->StopParamEdit()->SetValue(0x110);
  f->StopParamEdit()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return f->StopParamEdit()->hasFocus(); }, 5000));
  QTest::keyClick(f->StopParamEdit(), Qt::Key_A, Qt::ControlModifier);
  // The field takes hexadecimal, so 50 means 0x50, which lies below the start 0x100. Alt+U comes
  // while the field still has the focus, so the upload itself has to bring about the correction
  // that leaving the field would make; the stop becomes 0x100.
  QTest::keyClicks(f->StopParamEdit(), "50");
  QTest::keyClick(f->StopParamEdit(), Qt::Key_U, Qt::AltModifier);
  // Both parts are needed: the tree has to be at rest again, and this node must have its own
  // result.
  ASSERT_TRUE(WaitFor(
      [&] { return f->Tree()->Status() == tsWaiting && n->Data.LoadStatus == "Upload success"; }, 30000))
      << n->Data.LoadStatus.toStdString();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(f->StopParamEdit()->Value(), 0x100) << "corrected as leaving the field does";
  QFile up(file);
  ASSERT_TRUE(up.open(QIODevice::ReadOnly));
  // Start and stop are both 0x100 after the correction, so a single parameter is written over the
  // three from before.
  EXPECT_EQ(up.readAll(), QByteArray("R0100\r\n1100 "));
}

// An upload onto a full disk: the file from before stays whole, and the
// window says why the new one is not there.
TEST_F(SearchAndLoadTest, UploadOntoAFullDiskKeepsTheOldFileAndSaysSo) {
  const QString mnt = QDir(dir).filePath("small");
  ASSERT_TRUE(QDir().mkpath(mnt));
  // Mounting needs privileges, so the test is skipped where it is refused. Nothing is mounted
  // then, and the object that unmounts has not been made yet.
  if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Takes the mount away also when an ASSERT leaves the test early. MNT_DETACH lets that succeed
  // even while a file on it is open.
  struct Unmount {
    QByteArray at;
    ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mnt)};
  const QByteArray old = "R0100\r\n1100 1101 ";
  const QString file = mnt + "/up.cfg";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The old file is written while there is still room, so that it is whole; the filler then
    // takes what is left of the 16k.
    ASSERT_EQ(f.write(old), old.size());
    f.close();
    QFile filler(mnt + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1024, 'x');
    // flush is part of the condition because QFile buffers its data: write alone can report
    // success for a block that no longer fits on the disk.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  const int a = Add(3, 1);
  // 256 parameters from 0x100 to 0x1FF give the upload more than a kilobyte of text to place on
  // the full disk.
  for (int p = 0x100; p < 0x200; ++p) sim().setRam(a, p, quint16(p));
  auto* f = Open();
  TVNode* n = Put(f, 3, 1);
  f->SearchTree()->SelectNodes({n});
  f->SearchTree()->setCurrentIndex(f->Tree()->IndexOf(n, 0));
  f->UploadFile()->setText(file);
  f->StartParamEdit()->SetValue(0x100);
  f->StopParamEdit()->SetValue(0x1FF);
  f->MemoryBox()->setCurrentIndex(f->MemoryBox()->findText("RAM"));
  QTest::mouseClick(f->UploadButton(), Qt::LeftButton);
  // The failure ends in a message box, so the message is waited for and not the button's caption.
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 60000)) << n->Data.LoadStatus.toStdString();
  EXPECT_EQ(n->Data.LoadStatus, "Upload failed");
  EXPECT_TRUE(messages.back().text.contains("No space left on device")) << messages.back().text.toStdString();
  QFile kept(file);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), old);
  // The folder holds the two files from before and no partly written one beside them.
  EXPECT_EQ(QDir(mnt).entryList(QDir::Files), (QStringList{"filler", "up.cfg"})) << "nothing left behind";
}

// The check that a file can be made where the upload goes: a probe left by a
// crash does not block it, and a folder where nothing can be made says why.
TEST_F(SearchAndLoadTest, UploadChecksTheFolderItWritesTo) {
  const int a = Add(3, 1);
  sim().setRam(a, 0x10, 0x1111);
  auto* f = Open();
  TVNode* n = Put(f, 3, 1);
  f->SearchTree()->SelectNodes({n});
  f->SearchTree()->setCurrentIndex(f->Tree()->IndexOf(n, 0));
  f->StartParamEdit()->SetValue(0x10);
  f->StopParamEdit()->SetValue(0x10);
  f->MemoryBox()->setCurrentIndex(f->MemoryBox()->findText("RAM"));

  const QString file = WriteFile("up.cfg", "R0000\r\n1234 ");
  WriteFile("up.cfg_chk.tmp", "");
  f->UploadFile()->setText(file);
  QTest::mouseClick(f->UploadButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return n->Data.LoadStatus == "Upload success"; }, 30000))
      << n->Data.LoadStatus.toStdString();
  EXPECT_TRUE(messages.isEmpty());
  QFile up(file);
  ASSERT_TRUE(up.open(QIODevice::ReadOnly));
  EXPECT_EQ(up.readAll(), QByteArray("R0010\r\n1111 "));
  // The trial file that was there beforehand stays, since the upload did not make it; up.cfg has
  // been replaced next to it.
  EXPECT_EQ(QDir(dir).entryList({"up.cfg*"}, QDir::Files), (QStringList{"up.cfg", "up.cfg_chk.tmp"}));

  const QString mnt = QDir(dir).filePath("ro");
  ASSERT_TRUE(QDir().mkpath(mnt));
  // A read-only mount refuses new files even to root, whom permission bits on a folder would not
  // stop.
  if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", MS_RDONLY, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  struct Unmount {
    QByteArray at;
    ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mnt)};
  f->UploadFile()->setText(mnt + "/up.cfg");
  n->Data.LoadStatus.clear();
  // The refusal comes within the call, so the message can be read without waiting.
  f->UploadClick();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].text.startsWith("No file can be made in " + mnt + ": "))
      << messages[0].text.toStdString();
  EXPECT_EQ(f->Tree()->Status(), tsWaiting);
}

// One way to be refused: act brings the window to the refusal, and caption and text are what the
// user must then read, word for word. name becomes part of the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct Refusal {
  const char* name;
  std::function<void(TSearchAndLoadForm*, const QString& dir)> act;
  const char* caption;
  const char* text;
};

// GoogleTest finds this function by argument-dependent lookup, which is why it stands in the same
// namespace as Refusal. Without it, a failing case would be printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

// Joins the fixture with a parameter, so each case starts with its own simulator and its own empty
// window.
class SearchAndLoadRefusals : public SearchAndLoadTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SearchAndLoadRefusals, ShowTheirMessage) {
  auto* f = Open();
  GetParam().act(f, dir);
  // Exactly one message: after a refusal the window must neither go on to a second complaint nor,
  // as the last check shows, start a load.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].caption.toStdString(), GetParam().caption);
  EXPECT_EQ(messages[0].text.toStdString(), GetParam().text);
  EXPECT_EQ(f->Tree()->Status(), tsWaiting);
}

// Puts 3.1 and 3.2 into the tree without modules on the bus, which is enough for refusals decided
// from the tree and the fields. The caption pattern with its fixed 0 holds for one-digit stations.
void Two(TSearchAndLoadForm* f) {
  TVNodeRec r;
  r.Group = 3;
  for (int s : {1, 2}) {
    r.StnAddr = s;
    r.Caption = QStringLiteral("0%1").arg(s);
    f->Tree()->CreateNode(r);
  }
}

// A case has to satisfy the checks that come before its own, or an earlier refusal would show in
// its place. The last argument turns the case's name into the suffix of the test.
INSTANTIATE_TEST_SUITE_P(
    SearchAndLoad, SearchAndLoadRefusals,
    ::testing::Values(
        Refusal{"download_nothing_selected",
                [](TSearchAndLoadForm* f, const QString&) {
                  // Nodes are present but none is selected, so the message is about the selection
                  // and not about an empty tree.
                  Two(f);
                  f->DownloadClick();
                },
                "No search", "No module is selected to download to"},
        Refusal{"download_missing_file",
                [](TSearchAndLoadForm* f, const QString& d) {
                  Two(f);
                  f->SearchTree()->SelectNodes({f->Tree()->FindNode(3, 1)});
                  // 3.1 is selected, so the check gets as far as the file.
                  f->DownloadFile()->setText(d + "/nothing.cfg");
                  f->DownloadClick();
                },
                "Error", "File does not exists"},
        Refusal{"upload_nothing_focused", [](TSearchAndLoadForm* f, const QString&) { f->UploadClick(); },
                "Error", "No module is selected to upload from"},
        Refusal{"upload_two_selected",
                [](TSearchAndLoadForm* f, const QString&) {
                  Two(f);
                  f->SearchTree()->SelectNodes({f->Tree()->FindNode(3, 1), f->Tree()->FindNode(3, 2)});
                  f->UploadClick();
                },
                "Error", "Upload only allowed from one module"},
        Refusal{"upload_bad_name",
                [](TSearchAndLoadForm* f, const QString& d) {
                  Two(f);
                  f->SearchTree()->SelectNodes({f->Tree()->FindNode(3, 1)});
                  // The question mark spoils the file name while the folder is a real one.
                  f->UploadFile()->setText(d + "/up?.cfg");
                  f->UploadClick();
                },
                "Error", "Filename is incorrect"},
        Refusal{"upload_bad_path",
                [](TSearchAndLoadForm* f, const QString& d) {
                  Two(f);
                  f->SearchTree()->SelectNodes({f->Tree()->FindNode(3, 1)});
                  // Here the bad character is in the folder and the file name is good, which gives
                  // a different text.
                  f->UploadFile()->setText(d + "/a|b/up.cfg");
                  f->UploadClick();
                },
                "Error", "Filepath is incorrect"},
        Refusal{"compare_before_search",
                [](TSearchAndLoadForm* f, const QString& d) {
                  // The tree is empty and x.cmp is missing as well. The message speaks of the
                  // search, so that is looked at before the file.
                  f->CompareFile()->setText(d + "/x.cmp");
                  f->CompareClick();
                },
                "Error", "You have to do a search before you can compare."},
        Refusal{"compare_missing_file",
                [](TSearchAndLoadForm* f, const QString& d) {
                  Two(f);
                  f->CompareFile()->setText(d + "/x.cmp");
                  f->CompareClick();
                },
                "Error", "File does not exists"},
        Refusal{"compare_not_a_saved_search",
                [](TSearchAndLoadForm* f, const QString& d) {
                  Two(f);
                  // The file exists but holds program words, so it passes the check for a missing
                  // file and fails when it is read as a tree.
                  QFile x(d + "/x.cmp");
                  x.open(QIODevice::WriteOnly);
                  x.write("R0010 0001 0002 0003");
                  x.close();
                  f->CompareFile()->setText(d + "/x.cmp");
                  f->CompareClick();
                },
                "Error", "Unable to load tree structure, the format is wrong."},
        Refusal{"save_without_name", [](TSearchAndLoadForm* f, const QString&) { f->SaveTree(QString(), 0); },
                "No file selected", "No file was specified"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchAndLoadTest, ComparingWithASavedSearch) {
  auto* f = Open();
  Put(f, 0, 5, "XYZ");
  Put(f, 1, 1);
  // A "%1" in the name must not take a number of the status text.
  const QString file = QDir(dir).filePath("site%1.cmp");
  ASSERT_TRUE(f->SaveTree(file, 0));
  EXPECT_EQ(setupData->SearchDir(), dir);
  f->Tree()->Clear();
  // Against the saved state, 0.5 has another type, 1.1 is gone and 1.2 has appeared.
  Put(f, 0, 5, "XYW");
  Put(f, 1, 2);
  f->CompareFile()->setText(file);
  f->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabCompare);
  EXPECT_TRUE(f->CompareTree()->isVisible());
  EXPECT_FALSE(f->SearchTree()->isVisible());

  // Flattens the comparison into one string per top row with its children joined by commas, in the
  // order identical, new, lost, moved.
  auto lists = [&] {
    QStringList out;
    TCompareModel* m = f->CompareModel();
    for (int t = 0; t < m->rowCount(); ++t) {
      const QModelIndex top = m->index(t, 0);
      QStringList e;
      for (int r = 0; r < m->rowCount(top); ++r) e << m->data(m->index(r, 0, top)).toString();
      out << m->data(top).toString() + ": " + e.join(", ");
    }
    return out;
  };
  // With types compared, 0.5 as XYW does not match 0.5 as XYZ, so it appears once as new and once
  // as lost.
  f->IgnoreType()->setChecked(false);
  f->CompareClick();
  // 1.1 is now at 1.2: one module moved, shown with its type.
  EXPECT_EQ(lists(), (QStringList{"Identical modules: No identical modules found", "New modules: 0:05  XYW",
                                  "Lost modules: 0:05  XYZ", "Moved modules: 1:01 to 1:02  VRN"}));
  EXPECT_FALSE(f->CompareTree()->isExpanded(f->CompareModel()->index(0, 0)));
  EXPECT_TRUE(f->CompareTree()->isExpanded(f->CompareModel()->index(1, 0)));
  // Without types, 0.5 matches by its address alone and becomes identical.
  f->IgnoreType()->setChecked(true);
  f->CompareClick();
  EXPECT_EQ(lists(),
            (QStringList{"Identical modules: 0:05  XYW", "New modules: No new modules found",
                         "Lost modules: No lost modules found", "Moved modules: 1:01 to 1:02  VRN"}));
  EXPECT_TRUE(f->CompareTree()->isExpanded(f->CompareModel()->index(3, 0)));
  EXPECT_EQ(setupData->CompareDir(), dir);
  // The lines saying that nothing was found are children in the tree like the modules, but they do
  // not enter the counts.
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), "site%1.cmp: 1 identical, 0 new, 0 lost, 1 moved");
  EXPECT_TRUE(messages.isEmpty());
}

// A running search holds only part of the bus: Save refuses to replace a
// file with it, in every form, and says so.
TEST_F(SearchAndLoadTest, SaveWhileASearchRunsLeavesTheFile) {
  auto* f = Open();
  Put(f, 1, 1, "PX1");
  const QString file = QDir(dir).filePath("good.cmp");
  ASSERT_TRUE(f->SaveTree(file, 0));
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray good = in.readAll();
  in.close();
  // Puts the model into its searching state without traffic on the bus, which is enough for
  // SaveTree to refuse.
  f->Tree()->StartSearch();
  Put(f, 1, 2, "PX1");
  // 0 writes the saved search and 1 to 3 the exports, so the refusal is tried for the four forms
  // one by one.
  for (int filter : {0, 1, 2, 3}) {
    messages.clear();
    EXPECT_FALSE(f->SaveTree(file, filter)) << filter;
    ASSERT_EQ(messages.size(), 1) << filter;
    EXPECT_TRUE(messages[0].text.contains("still running")) << messages[0].text.toStdString();
  }
  f->Tree()->StopSearch();
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(in.readAll(), good);
  // An export takes its own extension, so a refused one could also have left a file beside
  // good.cmp.
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("good.html")));
}

// A search of groups 00 to 05 ends inside master 0.5's group: 0.7 and 3.4
// of the saved search were not asked, and are not lost.
TEST_F(SearchAndLoadTest, CompareDoesNotCountUnaskedAddressesAsLost) {
  Add(0, 5, "Q58", true);
  Add(5, 2);
  auto* f = Open();
  Put(f, 0, 5, "Q58", tQ58Node);
  Put(f, 0, 7);
  Put(f, 3, 4, "PX1");
  const QString file = QDir(dir).filePath("before.cmp");
  // The saved tree is made by hand and holds two addresses more than the bus below will yield, 0.7
  // and 3.4.
  ASSERT_TRUE(f->SaveTree(file, 0));
  Search(f, "00", "05", 9);
  f->CompareFile()->setText(file);
  f->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabCompare);
  f->CompareClick();
  TCompareModel* m = f->CompareModel();
  // Top row 2 is the lost list and row 0 the identical one; the first child of each is compared.
  EXPECT_EQ(m->data(m->index(0, 0, m->index(2, 0))).toString(), "No lost modules found");
  EXPECT_EQ(m->data(m->index(0, 0, m->index(0, 0))).toString(), "0:05  Q58");
}

TEST_F(SearchAndLoadTest, ExportsTakeTheirExtensions) {
  auto* f = Open();
  Put(f, 1, 1, "PX1");
  const QString base = QDir(dir).filePath("list.cmp");
  // 1, 2 and 3 stand for HTML, text and CSV. Each replaces the .cmp of the given name by its own
  // extension, so list.cmp itself is not written.
  ASSERT_TRUE(f->SaveTree(base, 1));
  ASSERT_TRUE(f->SaveTree(base, 2));
  ASSERT_TRUE(f->SaveTree(base, 3));
  QFile html(QDir(dir).filePath("list.html")), txt(QDir(dir).filePath("list.txt")),
      csv(QDir(dir).filePath("list.csv"));
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  EXPECT_TRUE(html.readAll().contains("<title>SearchAndLoad export</title>"));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  EXPECT_TRUE(txt.readAll().contains("Group:01"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(csv.readAll().contains("PX1"));
  EXPECT_FALSE(QFile::exists(base));
}

// Save as CSV under the name win.cmp writes win.csv: the question is about
// win.csv, and No leaves it as it was.
TEST_F(SearchAndLoadTest, SaveAsksAboutTheFileItWillWrite) {
  auto* f = Open();
  Put(f, 1, 1, "PX1");
  const QString cmp = QDir(dir).filePath("win.cmp");
  const QString csv = WriteFile("win.csv", "old");
  // Takes the place of the file dialog: the name comes back still ending in .cmp, with filter 3
  // for CSV, and true means that the user accepted.
  f->FileDialog = [&](TSearchAndLoadForm::TFileDialog, QString& name, int& filter) {
    name = cmp;
    filter = 3;
    return true;
  };
  // Captured by reference, so a later change of answer changes what the installed handler replies.
  QMessageBox::StandardButton answer = QMessageBox::No;
  // This handler replaces the one installed before, so it has to record the message itself.
  vornui::SetMessageBoxHandler([&](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                                   QMessageBox::StandardButtons) {
    messages << TShownMessage{caption, text};
    return answer;
  });
  f->MenuSave();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].text.contains(QDir::toNativeSeparators(csv))) << messages[0].text.toStdString();
  QFile old(csv);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
  old.close();
  // The same save again, now answered with Yes: win.csv is replaced, and win.cmp must still not
  // appear.
  answer = QMessageBox::Yes;
  f->MenuSave();
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_TRUE(old.readAll().contains("PX1"));
  EXPECT_FALSE(QFile::exists(cmp));
}

TEST_F(SearchAndLoadTest, TypingAFreeStationMovesTheModuleAndTellsEveryWindow) {
  const int m = Add(3, 5);
  Add(3, 6);
  auto* f = Open();
  // Has to exist before the edit. Declaring it is enough for it to be told of address changes.
  TChangeSpy spy;
  Put(f, 3, 5);
  TVNode* n = f->Tree()->FindNode(3, 5);
  // Column 0 holds the station; columns 3 and 4, edited in other tests, hold the item code and the
  // free text.
  f->SearchTree()->EditNode(n, 0);
  // Removes the frames from before the edit, so that the first one to 3.5 belongs to the address
  // change.
  sim().clearTrace();
  Type(f, "7");
  // The module is waited for first and the node's caption after it, because the tree may follow
  // the bus a little later.
  ASSERT_TRUE(WaitFor([&] { return (sim().info(m)->station) == (7); }, 10000)) << "sim().info(m)->station";

  ASSERT_TRUE(WaitFor([&] { return (n->Data.Caption) == (QStringLiteral("07")); }, 5000))
      << "n->Data.Caption";
  // The sequential address change is tried first.
  for (const auto& e : sim().trace()) {
    const busjob::WireFrame w = busjob::Decode(e.in);
    // Frames to other addresses are passed over; the first one to the old address 3.5 decides.
    if (w.group != 3 || w.station != 5) continue;
    EXPECT_EQ(w.command.substr(0, 1), "Q");
    break;
  }
  ASSERT_EQ(spy.changes.size(), 1);
  EXPECT_EQ(spy.changes[0].OldGroup, 3);
  EXPECT_EQ(spy.changes[0].OldStnAddr, 5);
  EXPECT_EQ(spy.changes[0].NewGroup, 3);
  EXPECT_EQ(spy.changes[0].NewStnAddr, 7);

  // A taken station: the editor stays with the refusal; Escape keeps 07.
  f->SearchTree()->EditNode(n, 0);
  Type(f, "6");
  ASSERT_TRUE(WaitFor([&] { return bool(f->SearchTree()->HintShown()); }, 5000))
      << "f->SearchTree()->HintShown()";
  EXPECT_EQ(f->SearchTree()->HintBox()->toPlainText(),
            "There already is a module at this address. Enter a different address or 'Escape' to cancel");
  // The editor is looked up again and no earlier pointer is used, as the refusal may have opened a
  // new one.
  ASSERT_TRUE(WaitFor([&] { return bool(Editor(f) != nullptr); }, 5000)) << "Editor(f) != nullptr";
  QTest::keyClick(Editor(f), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return bool(!f->SearchTree()->HintShown()); }, 5000))
      << "!f->SearchTree()->HintShown()";
  EXPECT_EQ(n->Data.Caption, "07");
  EXPECT_EQ(sim().info(m)->station, 7);
  // Still the one change from before: a refused edit is not announced.
  EXPECT_EQ(spy.changes.size(), 1);
}

TEST_F(SearchAndLoadTest, ItemTextWritesAndTheirRefusals) {
  const int m = Add(3, 5);
  // The module and the node start with the same text, as they would after a search.
  sim().setItemText(m, "Old");
  auto* f = Open();
  TVNode* n = Put(f, 3, 5);
  n->Data.Item = "Old";
  f->SearchTree()->EditNode(n, 3);
  Type(f, "Pump 7");
  ASSERT_TRUE(WaitFor([&] { return sim().itemText(m) == "Pump 7"; }, 10000)) << sim().itemText(m);
  ASSERT_TRUE(WaitFor([&] { return n->Data.Item == "Pump 7"; }, 5000));
  EXPECT_TRUE(messages.isEmpty());

  // Not ASCII: refused below the cell, the editor stays.
  f->SearchTree()->EditNode(n, 3);
  // The two escaped bytes are the UTF-8 form of a single u with umlaut, code 252, so Type inserts
  // the text and does not press keys for it.
  Type(f, QString::fromUtf8("P\xc3\xbcmp"));
  ASSERT_TRUE(WaitFor([&] { return f->SearchTree()->HintShown(); }, 5000));
  EXPECT_EQ(f->SearchTree()->HintBox()->toPlainText(),
            "Item code can only be ASCII characters, please try again");
  ASSERT_TRUE(WaitFor([&] { return Editor(f) != nullptr; }, 5000));
  QTest::keyClick(Editor(f), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !f->SearchTree()->HintShown(); }, 5000));
  // The refused text must not have reached the module, which still has the text of the first edit.
  EXPECT_EQ(sim().itemText(m), "Pump 7");

  // No answer to the write, nothing read back: the text stays and the
  // message says to check the line.
  sim().setSilent(m, true);
  f->SearchTree()->EditNode(n, 4);
  Type(f, "Free");
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 10000));
  EXPECT_EQ(messages[0].caption, "Edit text");
  EXPECT_EQ(
      messages[0].text,
      "A request to change the text was sent but no response was recieved. The text has not been changed. "
      "Check communication and try again.");
  // The node was put in without free text and must not show one that the module has not confirmed.
  EXPECT_EQ(n->Data.Text, "");
}

// A search filtered on the item the technician then changes: every word of
// the new item must reach the module, and the node shows what it holds.
TEST_F(SearchAndLoadTest, TextEditsAfterAFilteredSearchReachTheModule) {
  const int m = Add(0, 7);
  sim().setItemText(m, "Pump");
  sim().setFreeText(m, "Hall");
  auto* f = Open();
  f->ItemEdit()->setText("Pump");
  // Item and free text are both switched on for the search, so the node has its item text before
  // the first edit begins.
  f->ViewItem()->setChecked(true);
  f->ViewFreeText()->setChecked(true);
  Search(f, "00", "00", 9);
  TVNode* n = f->Tree()->FindNode(0, 7);
  ASSERT_NE(n, nullptr) << Shape(*f->Tree()).toStdString();
  ASSERT_EQ(n->Data.Item, "Pump");

  f->SearchTree()->EditNode(n, 3);
  // Pa is shorter than Pump and shares its first letter. If a part of the new text were left
  // unwritten, the module could end with a mix such as Pamp.
  Type(f, "Pa");
  ASSERT_TRUE(WaitFor([&] { return n->Data.Item == "Pa"; }, 10000)) << n->Data.Item.toStdString();
  EXPECT_EQ(sim().itemText(m), "Pa");
  EXPECT_TRUE(messages.isEmpty()) << messages.value(0).text.toStdString();

  f->SearchTree()->EditNode(n, 4);
  Type(f, "Boiler room");
  ASSERT_TRUE(WaitFor([&] { return n->Data.Text == "Boiler room"; }, 10000)) << n->Data.Text.toStdString();
  EXPECT_EQ(sim().freeText(m), "Boiler room");
  EXPECT_TRUE(messages.isEmpty()) << messages.value(0).text.toStdString();
}

// Ctrl+C copies the selected rows, each with its whole address; with no row
// selected it closes the window.
TEST_F(SearchAndLoadTest, CtrlCCopiesTheSelectedRowsOrCloses) {
  auto* f = Open();
  TVNode* a = Put(f, 3, 5, "PX1");
  a->Data.Item = "Pump";
  TVNode* b = Put(f, 4, 1, "VRN");
  QAction* ctrlC = nullptr;
  // The action is found by its shortcut and triggered directly, so the result does not depend on
  // the focus or on key events.
  for (QAction* act : f->findChildren<QAction*>())
    if (act->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_C)) ctrlC = act;
  ASSERT_NE(ctrlC, nullptr);
  QApplication::clipboard()->clear();
  f->SearchTree()->SelectNodes({a, b});
  ctrlC->trigger();
  // The columns come in the order of the tree, separated by tabs: whole address, type, an empty
  // one, item, free text and load status. A line feed ends each row, the last one included.
  EXPECT_EQ(QApplication::clipboard()->text(), "03.05\tPX1\t\tPump\t\t\n04.01\tVRN\t\t\t\t\n");
  EXPECT_TRUE(f->isVisible());
  f->SearchTree()->clearSelection();
  // The same action with nothing selected takes its other path and closes the window.
  ctrlC->trigger();
  EXPECT_FALSE(f->isVisible());
}

// In a narrow window, on the last row: the refusal hint is wrapped to the
// tree's width, inside the tree, above the cell, with all of its text.
TEST_F(SearchAndLoadTest, TheRefusalHintIsWholeAndInsideTheTree) {
  auto* f = Open();
  f->resize(400, f->height());
  TVNode* last = nullptr;
  // Forty rows make the tree scroll, so the last row ends up at the lower edge of the view.
  for (int s = 1; s <= 40; ++s) last = Put(f, 3, s);
  // Gives the view time to lay out the new rows before it is scrolled, and again before the cell
  // is edited.
  QTest::qWait(20);
  f->SearchTree()->scrollToBottom();
  QTest::qWait(20);
  f->SearchTree()->EditNode(last, 3);
  Type(f, QString::fromUtf8("P\xc3\xbcmp"));
  ASSERT_TRUE(WaitFor([&] { return f->SearchTree()->HintShown(); }, 5000));
  QTextEdit* hint = f->SearchTree()->HintBox();
  const QRect view = f->SearchTree()->viewport()->rect();
  EXPECT_TRUE(view.contains(hint->geometry()))
      << hint->geometry().x() << "," << hint->geometry().y() << " " << hint->width() << "x" << hint->height()
      << " in " << view.width() << "x" << view.height();
  // The size the text needs is compared with the room it has; one pixel more is allowed for
  // rounding.
  EXPECT_LE(hint->document()->size().height(), hint->viewport()->height() + 1) << "every line shown";
  EXPECT_LE(hint->document()->idealWidth(), hint->viewport()->width() + 1) << "no line cut";
  const QRect cell = f->SearchTree()->CellRect(last, 3);
  EXPECT_FALSE(hint->geometry().intersects(cell)) << "the cell stays visible";
  ASSERT_TRUE(WaitFor([&] { return Editor(f) != nullptr; }, 5000));
  QTest::keyClick(Editor(f), Qt::Key_Escape);
}

TEST_F(SearchAndLoadTest, ANewGroupIsNamedOnceOrGoes) {
  auto* f = Open();
  Put(f, 4, 1);
  f->CreateGroup();
  // The typed 4 means the same group as the caption 04 already in the tree, so it is refused.
  Type(f, "4");
  ASSERT_TRUE(WaitFor([&] { return f->SearchTree()->HintShown(); }, 5000));
  EXPECT_EQ(f->SearchTree()->HintBox()->toPlainText(),
            "There already is a grouo with this address. Enter a different address or 'Escape' to cancel");
  ASSERT_TRUE(WaitFor([&] { return Editor(f) != nullptr; }, 5000));
  QTest::keyClick(Editor(f), Qt::Key_Escape);
  // Escape takes the unnamed group away again, which leaves group 04 as the one top row.
  ASSERT_TRUE(WaitFor([&] { return f->Tree()->TopCount() == 1; }, 5000)) << Shape(*f->Tree()).toStdString();

  f->CreateGroup();
  Type(f, "9");
  ASSERT_TRUE(WaitFor([&] { return Shape(*f->Tree()) == "Group:04\n  01\nGroup:09\n"; }, 5000))
      << Shape(*f->Tree()).toStdString();
  // The trace has not been cleared in this test, so it also covers the refused name and the
  // cancel.
  EXPECT_TRUE(sim().trace().empty()) << "naming a group does not touch the bus";
}

TEST_F(SearchAndLoadTest, DroppingOntoAGroupWithATakenStationAsksForANewOne) {
  // 1.2 can move as it is, since 4.2 is free; 1.3 cannot, since 4.3 is taken. One drop therefore
  // goes both ways.
  const int a = Add(1, 2), b = Add(1, 3);
  Add(4, 3);
  auto* f = Open();
  TChangeSpy spy;
  TVNode* n12 = Put(f, 1, 2);
  TVNode* n13 = Put(f, 1, 3);
  Put(f, 4, 3);
  f->SearchTree()->SelectNodes({n12, n13});
  f->DropOnGroup(f->Tree()->GetGroup(4));
  // No wait is needed: the first module has been moved on the bus by the time DropOnGroup returns.
  EXPECT_EQ(sim().info(a)->group, 4);
  EXPECT_EQ(sim().info(a)->station, 2);
  EXPECT_EQ(sim().info(b)->group, 1) << "the bus is not touched for 1.3";
  // The tree runs ahead of the bus here. The node already hangs under group 4 while its module is
  // still at 1.3, until a free station has been entered.
  EXPECT_EQ(n13->Parent(), f->Tree()->GetGroup(4));
  ASSERT_TRUE(WaitFor([&] { return bool(Editor(f) != nullptr); }, 5000)) << "Editor(f) != nullptr";
  EXPECT_EQ(f->SearchTree()->HintBox()->toPlainText(),
            "There already is a module at this address. Enter a different address or 'Escape' to cancel");
  Type(f, "9");
  ASSERT_TRUE(WaitFor([&] { return (sim().info(b)->station) == (9); }, 10000)) << "sim().info(b)->station";
  // The group of the drop and the typed station both reach the module once the station is
  // confirmed, taking it from 1.3 to 4.9.
  EXPECT_EQ(sim().info(b)->group, 4);
  ASSERT_TRUE(WaitFor([&] { return (n13->Data.Caption) == (QStringLiteral("09")); }, 5000))
      << "n13->Data.Caption";
  EXPECT_EQ(n13->Data.Group, 4);
  EXPECT_EQ(f->Tree()->GetGroup(1), nullptr) << "group 1 is empty now";
  // One entry is for 1.2 to 4.2 and one for 1.3 to 4.9; the taken address 4.3 leaves none.
  ASSERT_EQ(spy.changes.size(), 2);
  EXPECT_EQ(spy.changes[1].OldGroup, 1);
  EXPECT_EQ(spy.changes[1].NewGroup, 4);
  EXPECT_EQ(spy.changes[1].NewStnAddr, 9);

  // A module dropped on its own group: nothing happens.
  f->SearchTree()->SelectNodes({n13});
  f->DropOnGroup(f->Tree()->GetGroup(4));
  EXPECT_EQ(spy.changes.size(), 2);
}

// 0.4 and 3.4 dragged together onto group 3: 3.4 is there already, so the
// drop stops; 0.4 stays under group 0 and no editor opens, now or later.
TEST_F(SearchAndLoadTest, ARefusedMixedDropLeavesEveryNodeWhereTheBusHasIt) {
  const int a = Add(0, 4), b = Add(3, 4);
  Add(5, 1);
  auto* f = Open();
  TChangeSpy spy;
  Search(f, "00", "05", 9);
  TVNode* n04 = f->Tree()->FindNode(0, 4);
  TVNode* n34 = f->Tree()->FindNode(3, 4);
  ASSERT_TRUE(n04 && n34) << Shape(*f->Tree()).toStdString();
  // The shape after the search agrees with the bus, so it is what the tree has to look like after
  // the refused drop.
  const QString before = Shape(*f->Tree());
  f->SearchTree()->SelectNodes({n04, n34});
  f->DropOnGroup(f->Tree()->GetGroup(3));
  // An editor could also open from a queued event, so events run for a while before its absence is
  // checked.
  QTest::qWait(100);
  EXPECT_EQ(Shape(*f->Tree()), before);
  EXPECT_EQ(n04->Parent(), f->Tree()->GetGroup(0));
  EXPECT_EQ(Editor(f), nullptr);
  EXPECT_EQ(sim().info(a)->group, 0);
  EXPECT_EQ(sim().info(b)->group, 3);
  EXPECT_TRUE(spy.changes.isEmpty());

  // An unrelated station edit cancelled later opens nothing for 0.4.
  TVNode* n51 = f->Tree()->FindNode(5, 1);
  ASSERT_NE(n51, nullptr);
  f->SearchTree()->EditNode(n51, 0);
  ASSERT_TRUE(WaitFor([&] { return Editor(f) != nullptr; }, 5000));
  QTest::keyClick(Editor(f), Qt::Key_Escape);
  // Time for an editor that the cancel might have brought up for another node.
  QTest::qWait(100);
  EXPECT_EQ(Editor(f), nullptr);
  EXPECT_FALSE(f->SearchTree()->HintShown());
}

TEST_F(SearchAndLoadTest, ACancelledStationForADroppedModuleShowsItWhereItIs) {
  const int b = Add(1, 3);
  Add(4, 3);
  auto* f = Open();
  TVNode* n13 = Put(f, 1, 3);
  Put(f, 4, 3);
  f->SearchTree()->SelectNodes({n13});
  f->DropOnGroup(f->Tree()->GetGroup(4));
  // As long as the station is still to be entered, the node is shown under the group it was
  // dropped on.
  EXPECT_EQ(n13->Parent(), f->Tree()->GetGroup(4));
  ASSERT_TRUE(WaitFor([&] { return Editor(f) != nullptr; }, 5000));
  QTest::keyClick(Editor(f), Qt::Key_Escape);
  // The module never left 1.3: the tree shows it there again.
  ASSERT_TRUE(WaitFor([&] { return n13->Parent() == f->Tree()->GetGroup(1); }, 5000))
      << Shape(*f->Tree()).toStdString();
  EXPECT_EQ(sim().info(b)->group, 1);
  // The caption is the old station again, in agreement with the simulator.
  EXPECT_EQ(n13->Data.Caption, "03");
}

TEST_F(SearchAndLoadTest, AChangeFromAnotherWindowMovesTheNode) {
  auto* f = Open();
  TVNode* n = Put(f, 2, 4);
  TNodeChangeInfo info;
  info.OldGroup = 2;
  info.OldStnAddr = 4;
  info.NewGroup = 6;
  info.NewStnAddr = 1;
  // The address of a local variable is sent. That works because the forms have dealt with the
  // message when the call returns, as the next line relies on.
  TBaseForm::SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
  // Group 2 is empty after the move and goes, group 6 is made for the node, and n is still the
  // same node with new data.
  EXPECT_EQ(Shape(*f->Tree()), "Group:06\n  01\n");
  EXPECT_EQ(n->Data.Group, 6);
}

TEST_F(SearchAndLoadTest, ContextMenuByPlaceOfClick) {
  auto* f = Open();
  // CreateNode makes the group row when it is needed, so the parent of the first node is group 2.
  TVNode* g = Put(f, 2, 4)->Parent();
  Put(f, 2, 5);
  Put(f, 3, 3, "", tErrorNode);
  // CellRect needs rows that are laid out, so the branches are opened and the events run before a
  // place to click is worked out.
  f->SearchTree()->expandAll();
  QApplication::processEvents();
  // Lists what the user could choose. Hidden and disabled entries are left out, and a null menu
  // gets a text of its own, so that it differs from a menu with nothing to choose.
  auto enabled = [&](QMenu* m) {
    QStringList on;
    if (!m) return QStringList{"<none>"};
    for (QAction* a : m->actions())
      if (a->isEnabled() && a->isVisible()) on << a->text();
    return on;
  };
  const QRect groupRow = f->SearchTree()->CellRect(g, 0);
  EXPECT_EQ(enabled(f->BuildTreeMenu(groupRow.center())), QStringList{"Identify"});
  TVNode* n = f->Tree()->FindNode(2, 4);
  f->SearchTree()->SelectNodes({n});
  // The clicked column decides which change is offered: the address in column 0, the item code in
  // column 3, neither in column 1. The other entries stay the same.
  EXPECT_EQ(enabled(f->BuildTreeMenu(f->SearchTree()->CellRect(n, 0).center())),
            (QStringList{"Start memsetup", "Download", "Upload", "Change address", "Identify"}));
  EXPECT_EQ(enabled(f->BuildTreeMenu(f->SearchTree()->CellRect(n, 3).center())),
            (QStringList{"Start memsetup", "Download", "Upload", "Change item code", "Identify"}));
  EXPECT_EQ(enabled(f->BuildTreeMenu(f->SearchTree()->CellRect(n, 1).center())),
            (QStringList{"Start memsetup", "Download", "Upload", "Identify"}));
  // With two nodes selected, Download remains, and the entries for a single module drop out.
  f->SearchTree()->SelectNodes({n, f->Tree()->FindNode(2, 5)});
  EXPECT_EQ(enabled(f->BuildTreeMenu(f->SearchTree()->CellRect(n, 0).center())), QStringList{"Download"});
  // An error node has nothing to offer, so no menu is built for it at all.
  TVNode* err = f->Tree()->FindNode(3, 3);
  EXPECT_EQ(f->BuildTreeMenu(f->SearchTree()->CellRect(err, 0).center()), nullptr);
  // Three pixels above the lower edge lies below the last row, so the click falls on empty space.
  EXPECT_EQ(enabled(f->BuildTreeMenu(QPoint(5, f->SearchTree()->viewport()->height() - 3))),
            QStringList{"Create Group"});
}

TEST_F(SearchAndLoadTest, MemorySetupIsAskedOfTheMainWindow) {
  auto* main = TBaseForm::Create<TMainForm>();
  windows << main;
  // The request goes to the main window through this global pointer, so it has to be set before
  // StartMemSetup.
  vornapp::SetMainForm(main);
  auto* f = Open();
  TVNode* n = Put(f, 2, 4);
  f->SearchTree()->SelectNodes({n});
  f->StartMemSetup();
  // Taken back before the fixture closes the window, so that no pointer to it stays behind for a
  // later test.
  vornapp::SetMainForm(nullptr);
  // Either outcome will do: the main window has opened the memory setup, or its status bar says
  // that it is not available.
  EXPECT_TRUE(main->StatusPanels()->Text(TBaseForm::PanelText).contains("not available") ||
              main->Form(wMEMSETUP_WIN) != nullptr);
}

TEST_F(SearchAndLoadTest, ClosingDuringADownloadAsks) {
  const int a = Add(3, 1);
  // The delay and the 200 words keep the download running until the window is closed.
  sim().setDelayMs(a, 5);
  auto* f = Open();
  TVNode* n = Put(f, 3, 1);
  f->SearchTree()->SelectNodes({n});
  QByteArray prog = "R0010";
  for (int i = 0; i < 200; ++i) prog += " 0001";
  f->DownloadFile()->setText(WriteFile("long.cfg", prog));
  QTest::mouseClick(f->DownloadButton(), Qt::LeftButton);
  // Replaces the installed handler to answer No, and records the message because the earlier one
  // is no longer called.
  vornui::SetMessageBoxHandler(
      [this](QWidget*, QMessageBox::Icon, const QString& c, const QString& t, QMessageBox::StandardButtons) {
        messages << TShownMessage{c, t};
        return QMessageBox::No;
      });
  f->close();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, "This will terminate the download. Continue?");
  EXPECT_TRUE(f->isVisible());
  EXPECT_NE(f->LoadController()->Status(), tWaiting) << "the download goes on";
  vornui::SetMessageBoxHandler(
      [this](QWidget*, QMessageBox::Icon, const QString& c, const QString& t, QMessageBox::StandardButtons) {
        messages << TShownMessage{c, t};
        return QMessageBox::Yes;
      });
  // With Yes the form is hidden but not deleted, so its controller can still be asked. The
  // download may take a moment longer to end, hence the wait.
  f->close();
  EXPECT_FALSE(f->isVisible());
  ASSERT_TRUE(WaitFor([&] { return (f->LoadController()->Status()) == (tWaiting); }, 10000))
      << "f->LoadController()->Status()";
}

TEST_F(SearchAndLoadTest, IdentificationWritesParameterEightAboutOnceASecond) {
  Add(3, 5);
  auto* f = Open();
  TVNode* n = Put(f, 3, 5);
  // Starts with an empty trace, so that the times gathered below come from this marking.
  sim().clearTrace();
  QElapsedTimer t;
  t.start();
  // IdentifyNode works as a switch: this call marks the node and starts the writes, and the next
  // one for the same node unmarks it.
  f->IdentifyNode(n);
  EXPECT_TRUE(n->Data.Identify);
  ASSERT_EQ(f->IdentifyList().size(), 1);
  QList<qint64> at;
  // 3600 ms takes in the writes near 1.1, 2.2 and 3.3 s and ends before a fourth near 4.4 s.
  while (t.elapsed() < 3600) {
    QTest::qWait(20);
    // The trace keeps what came since it was cleared, so the list is built anew in each round;
    // otherwise a write would be counted many times.
    at.clear();
    for (const auto& e : sim().trace()) {
      const busjob::Op op = busjob::ToOp(busjob::Decode(e.in));
      // Microseconds are turned into milliseconds, the unit of the limits below.
      if (op == busjob::WrRam(3, 5, 8, 0x0100)) at << e.timeUs / 1000;
    }
  }
  // Started at 0: writes near 1.1 s, 2.2 s, 3.3 s.
  ASSERT_GE(at.size(), 2);
  // Three writes are expected; two to four are accepted, one either way for a machine under load.
  EXPECT_LE(at.size(), 4);
  for (qsizetype i = 1; i < at.size(); ++i) {
    // The period is about 1.1 s, and 900 to 1400 ms leaves room for uneven timers.
    EXPECT_GE(at[i] - at[i - 1], 900);
    EXPECT_LE(at[i] - at[i - 1], 1400);
  }
  // Unmarking the last node ends the writes; marking again starts them.
  f->IdentifyNode(n);
  EXPECT_FALSE(n->Data.Identify);
  EXPECT_TRUE(f->IdentifyList().isEmpty());
  EXPECT_EQ(f->IdentifyController()->Status(), tWaiting);
  f->IdentifyNode(n);
  EXPECT_NE(f->IdentifyController()->Status(), tWaiting);

  // A search takes every mark away and ends the writes.
  Search(f, "00", "00", 2);
  EXPECT_TRUE(f->IdentifyList().isEmpty());
  EXPECT_EQ(f->IdentifyController()->Status(), tWaiting);
  for (TVNode* x : f->Tree()->AllNodes()) EXPECT_FALSE(x->Data.Identify);
  sim().clearTrace();
  // Longer than one period of 1.1 s, so a writer still running would show in the cleared trace.
  QTest::qWait(1300);
  for (const auto& e : sim().trace())
    EXPECT_FALSE(busjob::ToOp(busjob::Decode(e.in)) == busjob::WrRam(3, 5, 8, 0x0100));
}

}  // namespace
