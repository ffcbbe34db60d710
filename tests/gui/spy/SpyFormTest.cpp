// SPDX-License-Identifier: GPL-3.0-or-later
// The spy window on the simulated installation: start and stop with the log
// file, a log file that cannot be made, opening a log, the export, closing
// while capturing, and the disabled state in net mode.
#include <sys/mount.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "StatusPanels.h"
#include "settings/ConfigDir.h"
#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"
#include "tools/spy/SpyForm.h"
#include "tools/spy/SpyTreeView.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

// Drives the spy window through its buttons and menu handlers while a simulator feeds a
// pseudo-terminal, then checks the row list, the log on disk, the status panel and the collected
// messages. The fixture starts a new simulator for each test and points the settings at it, and
// Open() then creates the window. File dialogs are answered from nextFile and chosenFilter, and
// each request is recorded in requests. Capturing runs beside the test, so rows and the end of a
// capture are waited for with a time limit. A finished log is read only after the button says
// "Start" again.
class SpyFormTest : public AppFixture {
 protected:
  // The harness comes first because the program is set up in its folder and the serial port takes
  // its COM name. The last settings check stops a test whose COM name was not taken, which would
  // otherwise only show later as a capture without rows.
  void SetUp() override {
    harness = std::make_unique<SimHarness>(
        "[module a]\ngroup = 0\nstation = 3\ntype = PX1\n"
        "[module b]\ngroup = 5\nstation = 2\ntype = VRN\n");
    ASSERT_TRUE(harness->ok()) << harness->error();
    SetUpProgram(QString::fromStdString(harness->dir()));
    settings->SerialData()->searchForComPortsFromReg();
    settings->SetComMode(Serial);
    settings->SerialData()->SetCOMPort(QString::fromStdString(harness->comName()));
    settings->SerialData()->SetBaudrate(19200);
    settings->Save();
    ASSERT_EQ(settings->SerialData()->COMPort(), QString::fromStdString(harness->comName()));
    logFile = QDir(dir).filePath("spy.txt");
    setupData->SetspyLoggFile(logFile);
    setupData->SetSaveToFile(true);
    setupData->SetAutoScroll(true);
    // The handler is static and captures this fixture, so TearDown has to replace it before the
    // fixture is gone. It shows nothing: it records the request, fills in the filter when the
    // caller wants one, and returns nextFile at once.
    TSpyForm::SetFileDialogHandler([this](QWidget*, const TSpyForm::TFileRequest& req, QString* filter) {
      requests << req;
      if (filter) *filter = chosenFilter;
      return nextFile;
    });
  }
  // Traffic ends before the base fixture is torn down, and the harness goes last: its destructor
  // stops the simulator and deletes the folder that holds the test's files.
  void TearDown() override {
    harness->sim().setTraffic(0);
    AppFixture::TearDown();
    TSpyForm::SetFileDialogHandler({});
    harness.reset();
  }
  // Settings a test wants the window to start with, such as net mode or no log file, must be set
  // before this call. The window is added to the fixture's list before it is shown.
  TSpyForm* Open() {
    auto* f = TBaseForm::Create<TSpyForm>();
    windows << f;
    f->ShowForm();
    return f;
  }

  std::unique_ptr<SimHarness> harness;
  QString logFile, nextFile, chosenFilter;
  QList<TSpyForm::TFileRequest> requests;
};

TEST_F(SpyFormTest, StartAndStopWriteTheLog) {
  TSpyForm* f = Open();
  EXPECT_EQ(f->windowTitle(), "Spy");
  EXPECT_EQ(f->HelpContext(), 1007);
  EXPECT_EQ(f->EdtLoggFile()->text(), logFile);
  EXPECT_TRUE(f->CBoxSaveToFile()->isChecked());
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  EXPECT_EQ(f->BitBtnStartStop()->text(), "Stop");
  EXPECT_EQ(f->BitBtnStartStop()->toolTip(), "Stops capturing the VORN data");
  EXPECT_FALSE(f->CBoxSaveToFile()->isEnabled());
  EXPECT_FALSE(f->MenuItemOpen()->isEnabled()) << "no Open while capturing";
  EXPECT_TRUE(f->IsWorking());
  harness->sim().setTraffic(50);
  // Rows arrive from the capture while the event loop runs, so the test polls for them. Twenty
  // rows give the later comparison of file and list something to work on.
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= 20, 15000);
  // The line falls quiet before Stop.
  harness->sim().setTraffic(0);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  // Stop finishes some time after the click. Reading the log before the text is back to "Start"
  // could find a file that is still open or incomplete.
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
  EXPECT_EQ(f->BitBtnStartStop()->toolTip(), "Start capturing the VORN data");
  EXPECT_TRUE(f->CBoxSaveToFile()->isEnabled());
  EXPECT_TRUE(f->MenuItemOpen()->isEnabled());
  EXPECT_FALSE(f->IsWorking());
  EXPECT_FALSE(f->FileStream().IsOpen());
  QFile lf(logFile);
  ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
  // The log is parsed with the same class that holds the window's list, so file and list can be
  // compared row by row. A lost, doubled or altered line shows up as a different count or text.
  TVSpyTree back;
  ASSERT_EQ(back.ReadFromFile(lf), "");
  ASSERT_EQ(back.RowCount(), f->SpyList()->RowCount());
  for (int r = 0; r < back.RowCount(); ++r) EXPECT_EQ(back.LineText(r), f->SpyList()->LineText(r));
  EXPECT_TRUE(messages.isEmpty());
}

// The documents folder is made by the first log written there; a dialog
// before that starts in what exists of it.
TEST_F(SpyFormTest, TheFirstLogMakesTheDocumentsFolder) {
  const QString docs = QDir(dir).filePath("docs/Ravelmont/VORNTools");
  // The variable is needed only for the check of DocumentsDir(). It is removed straight after, and
  // the window gets the path through the setup data instead.
  qputenv("VORN_DOCUMENTS_DIR", docs.toLocal8Bit());
  ASSERT_EQ(vornconfig::DocumentsDir(), docs);
  qunsetenv("VORN_DOCUMENTS_DIR");
  setupData->SetspyLoggFile(docs + "/SpyLogg.txt");
  TSpyForm* f = Open();
  // nextFile was not set, so the handler returns a null name, as a cancelled dialog does. The
  // empty message list at the end shows that this passes without an error.
  f->MenuOpenClick();
  ASSERT_EQ(requests.size(), 1);
  // None of docs and the two folders below it exists yet, so the dialog has to go up three levels
  // to the test's own folder.
  EXPECT_EQ(requests[0].dir, dir);
  EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath("docs"))) << "made before any file was written";
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  // There is no waiting here: the folders and the file must exist by the time the click returns.
  EXPECT_TRUE(QFileInfo(docs + "/SpyLogg.txt").isFile());
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SpyFormTest, WithoutTheCheckBoxNoFileIsWritten) {
  setupData->SetSaveToFile(false);
  TSpyForm* f = Open();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  harness->sim().setTraffic(50);
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= 5, 15000);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  // This waits on the capture state itself. The missing file is checked only afterwards, so a file
  // made late, while stopping, would be found too.
  QTRY_VERIFY_WITH_TIMEOUT(!f->Capturing(), 5000);
  EXPECT_FALSE(QFile::exists(logFile));
  EXPECT_EQ(f->EdtLoggFile()->text(), logFile) << "the edit still shows the path";
}

// A log that cannot be made, or that is no file (a FIFO would block the
// window in open or in write, a link to a device would be destroyed): the
// message says why and nothing starts.
TEST_F(SpyFormTest, ALogFileThatCannotBeMadeStartsNothing) {
  const QString fifo = QDir(dir).filePath("fifo.txt");
  // Opening a FIFO for writing normally blocks until a reader opens the other end, and here nobody
  // does. The window must therefore look at the kind of file before it opens it.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString devLink = QDir(dir).filePath("null.txt");
  ASSERT_TRUE(QFile::link("/dev/null", devLink));
  const struct {
    QString path;
    const char* why;
  } cases[] = {
      {QDir(dir).filePath("no/such/folder/spy.txt"), "No such file or directory"},
      {fifo, "a FIFO (named pipe) is no log file"},
      {devLink, "a character device is no log file"},
  };
  TSpyForm* f = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Messages are cleared for each case, so the count of one below belongs to this click alone.
    messages.clear();
    f->EdtLoggFile()->setText(c.path);
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
    EXPECT_LT(t.elapsed(), 2000) << "refused at once, not blocked";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_TRUE(messages[0].text.startsWith("Could not create the log file\n"))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(c.why)) << messages[0].text.toStdString();
    EXPECT_FALSE(f->Capturing());
    EXPECT_EQ(f->BitBtnStartStop()->text(), "Start");
    // A refused start must not leave a half-started state: no capture, the button still on "Start"
    // and no rows.
    EXPECT_EQ(f->SpyList()->RowCount(), 0);
  }
  // Creating the log by replacing the path would turn the link into an ordinary file, and the
  // target would then no longer read /dev/null.
  EXPECT_EQ(QFileInfo(devLink).symLinkTarget(), "/dev/null") << "the link is left as it was";
  EXPECT_FALSE(QFileInfo(fifo).isFile()) << "the FIFO is left as it was";
}

TEST_F(SpyFormTest, OpenReadsALogAndRefusesWhatIsNotThere) {
  const QString path = QDir(dir).filePath("old.txt");
  QFile w(path);
  ASSERT_TRUE(w.open(QIODevice::WriteOnly));
  w.write(
      "No.\tTime\tMessage\tInfo\r\n0\t0.000000\tC0 41 BC 02 \t\r\n1\t0.000500\t41 BC 02 \tx\r\n2\toops\t41 "
      "\t\r\n");
  w.close();
  TSpyForm* f = Open();
  nextFile = path;
  f->MenuOpenClick();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].title, "Open logg file");
  EXPECT_FALSE(requests[0].save);
  // The dialog starts in the folder of the current log file, not in that of the file opened last.
  EXPECT_EQ(requests[0].dir, QFileInfo(logFile).absolutePath());
  EXPECT_EQ(f->SpyList()->RowCount(), 2) << "the rows before the bad line stay";
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, "Line 4: 'oops' is not a valid floating point value");
  EXPECT_EQ(f->SpyList()->Info(1), "x");
  EXPECT_EQ(f->VSpyTree1()->model()->index(0, 0).data(TVSpyTree::ImageRole).toInt(), 2);

  // A click on a header sorts; the next click on any header the other way.
  QHeaderView* h = f->VSpyTree1()->header();
  // The point lies 5 pixels inside the time column and halfway down the header. It is in viewport
  // coordinates, because the click goes to the header's viewport.
  const QPoint timeAt(h->sectionViewportPosition(TVSpyTree::colTime) + 5, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, timeAt);
  // Ascending by time puts 0.000000 before 0.000500, so No. 0 stays on top. The second click turns
  // the order round and No. 1 comes first.
  EXPECT_EQ(f->SpyList()->No(0), 0);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, timeAt);
  EXPECT_EQ(f->SpyList()->No(0), 1) << "descending";

  nextFile = QDir(dir).filePath("gone.txt");
  f->MenuOpenClick();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[1].caption, "Error");
  EXPECT_EQ(messages[1].text, "File does not exists");
  EXPECT_EQ(f->SpyList()->RowCount(), 2) << "the list is unchanged";
}

TEST_F(SpyFormTest, SaveExportsHtmlTextAndPcap) {
  TSpyForm* f = Open();
  const QString src = QDir(dir).filePath("src.txt");
  QFile w(src);
  ASSERT_TRUE(w.open(QIODevice::WriteOnly));
  w.write("No.\tTime\tMessage\tInfo\r\n0\t1.000000\tC0 41 BC 02 \t\r\n");
  w.close();
  nextFile = src;
  f->MenuOpenClick();
  ASSERT_EQ(f->SpyList()->RowCount(), 1);

  // The name has no extension, so the chosen filter decides both the format and the ending: "out"
  // becomes "out.html".
  nextFile = QDir(dir).filePath("out");
  chosenFilter = "HTML file in UTF-8 (*.html)";
  f->MenuSave();
  EXPECT_EQ(requests.last().title, "Convert to html");
  QFile html(nextFile + ".html");
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  const QByteArray h = html.readAll();
  EXPECT_TRUE(h.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">"))
      << h.left(80).toStdString();
  EXPECT_TRUE(h.contains("C0 41 BC 02"));
  EXPECT_TRUE(h.contains("Spy export"));

  // The name ends in .html but the filter says text. The ending is replaced, not added to, so the
  // result is "out.txt" and not "out.html.txt".
  nextFile = QDir(dir).filePath("out.html");
  chosenFilter = "Plain ANSI text file (*.txt)";
  f->MenuSave();
  QFile txt(QDir(dir).filePath("out.txt"));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  // The text export must give back the opened file byte for byte, with the CRLF line ends, the
  // space after the last byte and the empty info column.
  EXPECT_EQ(txt.readAll(), "No.\tTime\tMessage\tInfo\r\n0\t1.000000\tC0 41 BC 02 \t\r\n");

  // nextFile is still "out.html", so this also checks that the ending is replaced, now by .pcap.
  chosenFilter = "Packet capture for Wireshark (*.pcap)";
  f->MenuSave();
  QFile pcap(QDir(dir).filePath("out.pcap"));
  ASSERT_TRUE(pcap.open(QIODevice::ReadOnly));
  // A pcap file has a 24-byte file header and a 16-byte header for each packet. The one row, C0 41
  // BC 02, adds 4 bytes of data, which makes 44.
  EXPECT_EQ(pcap.size(), 24 + 16 + 4);

  // A name of only a space must be treated as no name, with a message and no export.
  nextFile = " ";  // accepted without a name
  f->MenuSave();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].caption, "No file selected");
  EXPECT_EQ(messages[0].text, "No file was specified");
}

TEST_F(SpyFormTest, SelectChangesOnlyTheSettingAndClosingStops) {
  TSpyForm* f = Open();
  nextFile = QDir(dir).filePath("next.txt");
  QTest::mouseClick(f->BitBtnSelectLoggFile(), Qt::LeftButton);
  EXPECT_EQ(requests.last().title, "Save as");
  // Choosing a file updates both the edit and the setup data, yet the file itself must not exist
  // until Start.
  EXPECT_EQ(f->EdtLoggFile()->text(), nextFile);
  EXPECT_EQ(setupData->spyLoggFile(), nextFile);
  EXPECT_FALSE(QFile::exists(nextFile)) << "made only when a capture starts";
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  EXPECT_TRUE(QFile::exists(nextFile));
  ASSERT_TRUE(f->Capturing());
  // The window is closed in the middle of a capture, without Stop. The capture and the log file
  // end a little later, so both are waited for.
  f->close();
  QTRY_VERIFY_WITH_TIMEOUT(!f->Capturing(), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(!f->FileStream().IsOpen(), 5000);
}

TEST_F(SpyFormTest, NetModeDisablesTheSpy) {
  // The mode is set before the window opens, so this checks the state it comes up in. The change
  // back to serial further down reaches a window that is already open.
  settings->SetComMode(Net);
  TSpyForm* f = Open();
  EXPECT_FALSE(f->BitBtnStartStop()->isEnabled());
  EXPECT_FALSE(f->BitBtnSelectLoggFile()->isEnabled());
  EXPECT_FALSE(f->CBoxSaveToFile()->isEnabled());
  EXPECT_FALSE(f->EdtLoggFile()->isEnabled());
  EXPECT_FALSE(f->MenuItemOptions()->menuAction()->isEnabled());
  EXPECT_FALSE(f->MenuItemOpen()->isEnabled());
  EXPECT_TRUE(f->VSpyTree1()->BackgroundShown());
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), "Spy does't work in NET-mode yet.");

  settings->SetComMode(Serial);
  // The setting is changed first and the message sent after it, because the window takes up the
  // new mode when it handles this message.
  f->ToolsMessage(tmRestartBus, 0);
  EXPECT_TRUE(f->BitBtnStartStop()->isEnabled());
  EXPECT_TRUE(f->MenuItemOptions()->menuAction()->isEnabled());
  EXPECT_TRUE(f->MenuItemOpen()->isEnabled());
  EXPECT_FALSE(f->VSpyTree1()->BackgroundShown());
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), "");
}

// The line's device goes away while capturing (the pseudo-terminal closed,
// its name gone) and comes back: the window says so plainly, without the
// working look, and goes on by itself when the device is there again.
TEST_F(SpyFormTest, ALostLineIsShownAndTheCaptureGoesOnWhenItIsBack) {
  TSpyForm* f = Open();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  harness->sim().setTraffic(50);
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= 10, 15000);
  // Stopping the simulator takes away the far end of the line while the window is still capturing.
  harness->sim().stop();
  QTRY_VERIFY_WITH_TIMEOUT(f->LineBanner()->isVisible(), 10000);
  EXPECT_TRUE(f->LineBanner()->text().startsWith("The line is lost: "))
      << f->LineBanner()->text().toStdString();
  EXPECT_TRUE(f->LineBanner()->text().contains("COM7"));
  EXPECT_FALSE(f->IsWorking()) << "nothing is captured now";
  EXPECT_TRUE(f->StatusPanels()->Text(TBaseForm::PanelText).startsWith("Line lost: "));
  // The count is taken after the loss was shown, so the ten further rows asked for below have to
  // come from the line that came back.
  const int before = f->SpyList()->RowCount();
  std::string error;
  // The device path, COM name and map file are the same as before, so the running capture can find
  // the line again without a new Start. The simulator also has to be started again and its traffic
  // set again.
  ASSERT_TRUE(harness->sim().openPty(harness->devicePath(), harness->comName(), harness->mapFile(), &error))
      << error;
  ASSERT_TRUE(harness->sim().start());
  harness->sim().setTraffic(50);
  QTRY_VERIFY_WITH_TIMEOUT(!f->LineBanner()->isVisible(), 10000);
  EXPECT_TRUE(f->IsWorking());
  EXPECT_TRUE(f->StatusPanels()->Text(TBaseForm::PanelText).startsWith("The line is back"));
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= before + 10, 15000);
  harness->sim().setTraffic(0);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
}

// Stop and Start on a port whose device is gone: the reason, not
// "capturing" with an empty list.
TEST_F(SpyFormTest, StartOnADeadPortSaysSo) {
  TSpyForm* f = Open();
  harness->sim().stop();
  // The second round presses Start after a failed capture was stopped, and it must give the reason
  // again instead of seeming to capture.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f->LineBanner()->isVisible(), 5000);
    EXPECT_FALSE(f->IsWorking());
    EXPECT_FALSE(f->LineLost().isEmpty());
    QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
    // The banner stays after Stop, and its text must then end by saying that the capture is over.
    EXPECT_TRUE(f->LineBanner()->text().endsWith("The capture is stopped."))
        << f->LineBanner()->text().toStdString();
  }
}

// Every Start keeps the capture before it under its start time.
TEST_F(SpyFormTest, EveryStartKeepsThePreviousLog) {
  TSpyForm* f = Open();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  harness->sim().setTraffic(50);
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= 5, 15000);
  harness->sim().setTraffic(0);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
  QFile first(logFile);
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  const QByteArray yesterday = first.readAll();
  first.close();
  // The header and at least five rows give six or more line ends. This makes sure the comparison
  // below is not made between two nearly empty files.
  ASSERT_GT(yesterday.count('\n'), 5);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  // The pattern needs the dash after "spy", so the current spy.txt does not match and only the
  // kept log is counted. No traffic runs in this second capture.
  const QStringList kept = QDir(dir).entryList({"spy-*.txt"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
  QFile k(QDir(dir).filePath(kept[0]));
  ASSERT_TRUE(k.open(QIODevice::ReadOnly));
  // The kept file must hold the first capture unchanged. The bytes were read before the second
  // Start, when spy.txt still held them.
  EXPECT_EQ(k.readAll(), yesterday);
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), "Previous log kept as " + kept[0]);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
}

// Ctrl+C copies the selected rows as log lines and leaves the window open;
// with nothing selected it closes the window, as before.
TEST_F(SpyFormTest, CtrlCCopiesTheSelectedRows) {
  const QString path = QDir(dir).filePath("three.txt");
  QFile w(path);
  ASSERT_TRUE(w.open(QIODevice::WriteOnly));
  w.write(
      "No.\tTime\tMessage\tInfo\r\n0\t0.000000\tC0 41 BC 02 \t\r\n1\t0.000500\t41 BC 02 \t\r\n"
      "2\t0.001000\tC0 42 \t\r\n");
  w.close();
  TSpyForm* f = Open();
  nextFile = path;
  f->MenuOpenClick();
  ASSERT_EQ(f->SpyList()->RowCount(), 3);
  // An empty clipboard makes sure that the text found later comes from this key press.
  QApplication::clipboard()->clear();
  auto* sel = f->VSpyTree1()->selectionModel();
  // Row 2 is selected before row 0, but the copied text must follow the order of the list. Row 1
  // is not selected and must be missing.
  sel->select(f->SpyList()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(f->SpyList()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  f->activateWindow();
  // Key presses depend on the active window and the focus, so the test waits for the window and
  // then gives the tree the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f));
  f->VSpyTree1()->setFocus();
  QTest::keyClick(f->VSpyTree1(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "0\t0.000000\tC0 41 BC 02 \t\n2\t0.001000\tC0 42 \t\n");
  EXPECT_TRUE(f->isVisible()) << "copying does not close";
  sel->clearSelection();
  QTest::keyClick(f->VSpyTree1(), Qt::Key_C, Qt::ControlModifier);
  // The same keys now find no selection, so the window closes. It is the selection alone that
  // decides between copying and closing.
  QTRY_VERIFY_WITH_TIMEOUT(!f->isVisible(), 2000);
}

// After Open or Start the rows are in the file's or the capture's order:
// the header shows no sort arrow.
TEST_F(SpyFormTest, OpenAndStartClearTheSortArrow) {
  const QString path = QDir(dir).filePath("two.txt");
  QFile w(path);
  ASSERT_TRUE(w.open(QIODevice::WriteOnly));
  w.write("No.\tTime\tMessage\tInfo\r\n0\t0.000000\tC0 41 BC 02 \t\r\n1\t0.000500\t41 BC 02 \t\r\n");
  w.close();
  TSpyForm* f = Open();
  nextFile = path;
  QHeaderView* h = f->VSpyTree1()->header();
  // Sorts by time and checks that the arrow is there, so that the checks for a missing arrow
  // cannot pass merely because no click arrived. A failed ASSERT leaves only this lambda, not the
  // test.
  auto clickTime = [&] {
    const QPoint at(h->sectionViewportPosition(TVSpyTree::colTime) + 5, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(h->sortIndicatorSection(), int(TVSpyTree::colTime));
  };
  f->MenuOpenClick();
  clickTime();
  f->MenuOpenClick();
  // Qt gives section -1 when no column is marked as sorted. The same file is opened a second time,
  // so its rows are loaded again in file order.
  EXPECT_EQ(h->sortIndicatorSection(), -1) << "after Open";
  clickTime();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  EXPECT_EQ(h->sortIndicatorSection(), -1) << "after Start";
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
}

// Open takes only files: a device that never ends (/dev/zero) or a FIFO
// that blocks are refused with their kind, at once.
TEST_F(SpyFormTest, OpenRefusesDevicesAndFifos) {
  const QString fifo = QDir(dir).filePath("pipe.txt");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  TSpyForm* f = Open();
  const struct {
    QString path;
    QString want;
  } cases[] = {
      {"/dev/zero", "/dev/zero is a character device, not a spy log."},
      {fifo, fifo + " is a FIFO (named pipe), not a spy log."},
  };
  for (const auto& c : cases) {
    messages.clear();
    nextFile = c.path;
    QElapsedTimer t;
    t.start();
    f->MenuOpenClick();
    // /dev/zero never reaches an end and the FIFO has no writer, so an attempt to read either
    // would not come back within this limit.
    EXPECT_LT(t.elapsed(), 2000);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, c.want);
  }
}

// Bytes the driver lost (its overrun flag on a character) are never silent:
// the row is marked, the status bar says so and the log line carries it.
class TOverrunSpyThread : public TSpyThread {
 public:
  using TSpyThread::TSpyThread;

 protected:
  // Hands out eight bytes, which form two messages of four, and then reports that there is nothing
  // more. Index 4, the C0 that opens the second message, carries the overrun flag, and the stamps
  // run from 0 to 700 in steps of 100. The status and stamp are set before i moves on, so they
  // belong to the byte returned with them.
  bool TakeChar(int& ch, int& lineStatus, qint64& stamp) override {
    static const int chars[] = {0xC0, 0x41, 0xBC, 0x02, 0xC0, 0x42, 0xBC, 0x01};
    if (i >= 8) return false;
    lineStatus = i == 4 ? LineOverrun : 0;
    stamp = i * 100;
    ch = chars[i++];
    return true;
  }
  // Gives no text, so this thread reports no trouble with the line while its bytes come from the
  // table.
  QString LineProblem() override { return QString(); }

 private:
  // Kept per thread object, so every new capture thread plays the bytes from the start.
  int i = 0;
};

TEST_F(SpyFormTest, AnOverrunIsShownMarkedAndLogged) {
  // The maker must be in place before Start, which creates the thread. It is static and would
  // reach into later tests, so it is reset as soon as both rows have arrived.
  TSpyThreadCtrl::SetThreadMaker([](TVornCtrl* c, TToolsReceiver* r) { return new TOverrunSpyThread(c, r); });
  TSpyForm* f = Open();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->VSpyTree1()->model()->rowCount(), 2, 5000);
  TSpyThreadCtrl::SetThreadMaker({});
  EXPECT_FALSE(f->SpyList()->index(0, 0).data(TVSpyTree::OverrunRole).toBool());
  EXPECT_TRUE(f->SpyList()->index(1, 0).data(TVSpyTree::OverrunRole).toBool());
  // Messages are numbered from 0, so the marked second row is No. 1. Just one message is counted,
  // because the flag came with a single byte.
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText),
            "Bytes lost (receive overrun) in 1 message(s), first No. 1");
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
  QFile lf(logFile);
  ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(lf.readAll().contains("\tC0 42 BC 01 \tBytes lost here (receive overrun)\r\n"));
}

// A full disk under the log (a small tmpfs): the window names the system's
// reason and the capture goes on.
TEST_F(SpyFormTest, AFullDiskSaysWhy) {
  const QString mnt = QDir(dir).filePath("small");
  ASSERT_TRUE(QDir().mkpath(mnt));
  // Mounting needs rights that a normal user lacks, so the test is skipped rather than failed
  // without them. A file system of 8 KiB fills up after a short capture.
  if (mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // The destructor unmounts on every way out of the test body, a failed ASSERT included, and
  // before TearDown runs. MNT_DETACH lets this work even while the window still has the log open.
  struct Unmount {
    QByteArray m;
    ~Unmount() { umount2(m.constData(), MNT_DETACH); }
  } unmount{QFile::encodeName(mnt)};
  setupData->SetspyLoggFile(mnt + "/spy.txt");
  TSpyForm* f = Open();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  harness->sim().setTraffic(-1);
  QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 20000);
  // Counted after the message came up, so the later growth shows that rows still arrive although
  // the log can no longer be written.
  const int rows = f->SpyList()->RowCount();
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_TRUE(messages[0].text.startsWith("Could not write the log file\n"))
      << messages[0].text.toStdString();
  EXPECT_TRUE(messages[0].text.endsWith("No space left on device")) << messages[0].text.toStdString();
  EXPECT_TRUE(f->Capturing()) << "the capture goes on";
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() > rows + 10, 10000);
  harness->sim().setTraffic(0);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
  // More rows came in after the first failure, and they must not bring up a message each.
  EXPECT_EQ(messages.size(), 1) << "said once";
}

}  // namespace
