// The spy window on the simulated installation: start and stop with the log
// file, a log file that cannot be made, opening a log, the export, closing
// while capturing, and the disabled state in net mode.
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "support/SimHarness.h"
#include "support/gui/AppFixture.h"
#include "tools/spy/SpyForm.h"
#include "tools/spy/SpyTreeView.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

class SpyFormTest : public AppFixture {
 protected:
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
    TSpyForm::SetFileDialogHandler([this](QWidget*, const TSpyForm::TFileRequest& req, QString* filter) {
      requests << req;
      if (filter) *filter = chosenFilter;
      return nextFile;
    });
  }
  void TearDown() override {
    harness->sim().setTraffic(0);
    AppFixture::TearDown();
    TSpyForm::SetFileDialogHandler({});
    harness.reset();
  }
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
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= 20, 15000);
  harness->sim().setTraffic(0);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(f->BitBtnStartStop()->text(), QStringLiteral("Start"), 5000);
  EXPECT_EQ(f->BitBtnStartStop()->toolTip(), "Start capturing the VORN data");
  EXPECT_TRUE(f->CBoxSaveToFile()->isEnabled());
  EXPECT_TRUE(f->MenuItemOpen()->isEnabled());
  EXPECT_FALSE(f->IsWorking());
  EXPECT_FALSE(f->FileStream().IsOpen());
  QFile lf(logFile);
  ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
  TVSpyTree back;
  ASSERT_EQ(back.ReadFromFile(lf), "");
  ASSERT_EQ(back.RowCount(), f->SpyList()->RowCount());
  for (int r = 0; r < back.RowCount(); ++r) EXPECT_EQ(back.LineText(r), f->SpyList()->LineText(r));
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SpyFormTest, WithoutTheCheckBoxNoFileIsWritten) {
  setupData->SetSaveToFile(false);
  TSpyForm* f = Open();
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  harness->sim().setTraffic(50);
  QTRY_VERIFY_WITH_TIMEOUT(f->SpyList()->RowCount() >= 5, 15000);
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!f->Capturing(), 5000);
  EXPECT_FALSE(QFile::exists(logFile));
  EXPECT_EQ(f->EdtLoggFile()->text(), logFile) << "the edit still shows the path";
}

// A log that cannot be made, or that is no file (a FIFO would block the
// window in open or in write, a link to a device would be destroyed): the
// message says why and nothing starts.
TEST_F(SpyFormTest, ALogFileThatCannotBeMadeStartsNothing) {
  const QString fifo = QDir(dir).filePath("fifo.txt");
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
    EXPECT_EQ(f->SpyList()->RowCount(), 0);
  }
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
  EXPECT_EQ(requests[0].dir, QFileInfo(logFile).absolutePath());
  EXPECT_EQ(f->SpyList()->RowCount(), 2) << "the rows before the bad line stay";
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, "Line 4: 'oops' is not a valid floating point value");
  EXPECT_EQ(f->SpyList()->Info(1), "x");
  EXPECT_EQ(f->VSpyTree1()->model()->index(0, 0).data(TVSpyTree::ImageRole).toInt(), 2);

  // A click on a header sorts; the next click on any header the other way.
  QHeaderView* h = f->VSpyTree1()->header();
  const QPoint timeAt(h->sectionViewportPosition(TVSpyTree::colTime) + 5, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, timeAt);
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

  nextFile = QDir(dir).filePath("out.html");
  chosenFilter = "Plain ANSI text file (*.txt)";
  f->MenuSave();
  QFile txt(QDir(dir).filePath("out.txt"));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  EXPECT_EQ(txt.readAll(), "No.\tTime\tMessage\tInfo\r\n0\t1.000000\tC0 41 BC 02 \t\r\n");

  chosenFilter = "Packet capture for Wireshark (*.pcap)";
  f->MenuSave();
  QFile pcap(QDir(dir).filePath("out.pcap"));
  ASSERT_TRUE(pcap.open(QIODevice::ReadOnly));
  EXPECT_EQ(pcap.size(), 24 + 16 + 4);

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
  EXPECT_EQ(f->EdtLoggFile()->text(), nextFile);
  EXPECT_EQ(setupData->spyLoggFile(), nextFile);
  EXPECT_FALSE(QFile::exists(nextFile)) << "made only when a capture starts";
  QTest::mouseClick(f->BitBtnStartStop(), Qt::LeftButton);
  EXPECT_TRUE(QFile::exists(nextFile));
  ASSERT_TRUE(f->Capturing());
  f->close();
  QTRY_VERIFY_WITH_TIMEOUT(!f->Capturing(), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(!f->FileStream().IsOpen(), 5000);
}

TEST_F(SpyFormTest, NetModeDisablesTheSpy) {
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
  f->ToolsMessage(tmRestartBus, 0);
  EXPECT_TRUE(f->BitBtnStartStop()->isEnabled());
  EXPECT_TRUE(f->MenuItemOptions()->menuAction()->isEnabled());
  EXPECT_TRUE(f->MenuItemOpen()->isEnabled());
  EXPECT_FALSE(f->VSpyTree1()->BackgroundShown());
  EXPECT_EQ(f->StatusPanels()->Text(TBaseForm::PanelText), "");
}

}  // namespace
