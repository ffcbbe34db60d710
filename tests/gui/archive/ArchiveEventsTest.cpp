// SPDX-License-Identifier: GPL-3.0-or-later
// The site archive beyond Search and Load: memory setup's "Back up to
// archive", and the bus work of every window kept as events of the open
// installation, once, whichever window did it.
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "StatusPanels.h"
#include "archive/ArchiveBus.h"
#include "e2e/search/BusJobFixture.h"
#include "support/gui/AppFixture.h"
#include "support/gui/SimAppFixture.h"
#include "threads/NodeChangeInfo.h"
#include "tools/memsetup/MemSetupArchive.h"
#include "tools/memsetup/MemSetupForm.h"
#include "tools/memsetup/MemSetupGrid.h"
#include "tools/searchload/ArchivePanel.h"
#include "tools/searchload/SearchAndLoadForm.h"
#include "tools/searchload/SearchVTrees.h"

namespace {

class ArchiveEventsTest : public SimAppFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpOnSimulator());
    settings->SerialData()->SetTimeOut(200);
    settings->SerialData()->SetRepeats(2);
    settings->Save();
    setupData->SetMemoryType(mtRAM);
    location = store.filePath("archive.sqlite");
    pump = harness->sim().addModule(busjob::Module(3, 4, "PX1"));
    harness->sim().setItemText(pump, "Old");
    ASSERT_TRUE(harness->sim().setRam(pump, 0x10, 0x0064));
  }
  void TearDown() override {
    AppFixture::TearDown();
    // An installation opened by memory setup alone stays open for the program.
    TArchiveLog::Instance().Close();
    harness.reset();
  }

  TSearchAndLoadForm* OpenSearch() {
    auto* f = TBaseForm::Create<TSearchAndLoadForm>();
    windows << f;
    f->ShowForm();
    auto* panel = f->findChild<vornui::TSearchArchivePanel*>();
    panel->Location = location;
    panel->ChooseInstallation = [](const QStringList&, int, QString& chosen) {
      chosen = "Plant 7";
      return true;
    };
    return f;
  }
  TVNode* Put(TSearchAndLoadForm* f, int group, int station) {
    TVNodeRec r;
    r.Group = group;
    r.StnAddr = station;
    r.TypeId = "PX1";
    r.Caption = QStringLiteral("%1").arg(station, 2, 10, QChar('0'));
    return f->Tree()->CreateNode(r);
  }
  TMemSetupForm* OpenMemSetup(const TSel& sel) {
    auto* f = TBaseForm::Create<TMemSetupForm>();
    windows << f;
    f->ToolsMessage(tmShowMemSetup, reinterpret_cast<qintptr>(&sel));
    f->ShowForm();
    auto* a = f->findChild<TMemSetupArchive*>();
    a->Location = location;
    a->ChooseInstallation = [](const QStringList&, int, QString& chosen) {
      chosen = "Plant 7";
      return true;
    };
    return f;
  }
  static bool ShowsValue(TMemSetupForm* f, int p, const QString& text) {
    return ::vorntest::WaitUntil([&] { return f->Grid()->Model()->CellText(p) == text; }, 10000);
  }
  QList<TArchiveEvent> Events() {
    TArchive a;
    TInstallation inst;
    if (!a.Open(location) || !a.FindInstallation("Plant 7", inst)) return {};
    return a.Events(inst.Stamp.Id);
  }
  QLineEdit* Editor(TSearchAndLoadForm* f) {
    for (auto* e : f->SearchTree()->findChildren<QLineEdit*>(QStringLiteral("SearchVTEdit")))
      if (e->isVisible()) return e;
    return nullptr;
  }

  QTemporaryDir store;
  QString location;
  int pump = -1;
};

TEST_F(ArchiveEventsTest, MemorySetupBacksUpTheModuleShown) {
  for (int p = 0x400; p < 0x420; ++p) ASSERT_TRUE(harness->sim().setEeprom(pump, p, quint16(0x1000 + p)));
  struct Case {
    int first, last;  // -1: the range offered
  };
  for (const Case c : {Case{-1, -1}, Case{0x400, 0x41F}}) {
    SCOPED_TRACE(c.first);
    TMemSetupForm* f = OpenMemSetup(TSel(3, 4));
    auto* archive = f->findChild<TMemSetupArchive*>();
    ASSERT_NE(archive->BackupAction(), nullptr);
    EXPECT_EQ(archive->BackupAction()->text(), "Back up to archive...");
    int offeredFirst = -2, offeredLast = -2;
    archive->ChooseRange = [&](int& first, int& last) {
      offeredFirst = first;
      offeredLast = last;
      if (c.first >= 0) {
        first = c.first;
        last = c.last;
      }
      return true;
    };
    messages.clear();
    archive->BackupAction()->trigger();
    EXPECT_EQ(offeredFirst, 0);
    EXPECT_EQ(offeredLast, 0x3FFF);
    ASSERT_FALSE(messages.isEmpty());
    ASSERT_EQ(messages.last().caption, "Site archive") << messages.last().text.toStdString();

    TArchive a;
    ASSERT_TRUE(a.Open(location));
    TInstallation inst;
    ASSERT_TRUE(a.FindInstallation("Plant 7", inst));
    EXPECT_EQ(TArchiveLog::Instance().Installation().Stamp.Id, inst.Stamp.Id) << "the installation is open";
    TParamBackup b;
    ASSERT_TRUE(a.NewestBackupFor(inst.Stamp.Id, 3, 4, QString(), b));
    EXPECT_EQ(b.Memory, mtEEPROM) << "also with the window on RAM";
    EXPECT_EQ(b.TypeId, "PX1");
    EXPECT_EQ(b.Item, "Old");
    const int first = c.first >= 0 ? c.first : 0, last = c.first >= 0 ? c.last : 0x3FFF;
    EXPECT_EQ(b.First, first);
    ASSERT_EQ(b.Values.size(), last - first + 1);
    for (int p = first; p <= last; ++p) ASSERT_EQ(b.Values[p - first], harness->sim().eeprom(pump, p)) << p;
    EXPECT_NE(f->ThreadCtrl()->Status(), tWaiting) << "polling goes on";
  }
}

TEST_F(ArchiveEventsTest, ARangeOutsideTheEepromIsRefused) {
  TMemSetupForm* f = OpenMemSetup(TSel(3, 4));
  auto* archive = f->findChild<TMemSetupArchive*>();
  EXPECT_FALSE(archive->BackUp(0x100, 0x4000));
  EXPECT_FALSE(archive->BackUp(0x200, 0x100));
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages[0].text.contains("$0000-$3FFF")) << messages[0].text.toStdString();
  EXPECT_FALSE(QFile::exists(location)) << "nothing opened";
}

TEST_F(ArchiveEventsTest, EveryWindowsBusWorkIsKeptOnce) {
  TSearchAndLoadForm* search = OpenSearch();
  TVNode* n = Put(search, 3, 4);
  n->Data.Item = "Old";
  // No installation open: nothing is kept.
  search->IdentifyNode(n);
  search->IdentifyNode(n);
  search->findChild<vornui::TSearchArchivePanel*>()->SaveToArchive();
  ASSERT_TRUE(TArchiveLog::Instance().IsOpen());
  ASSERT_TRUE(Events().isEmpty());
  // A second search window: a broadcast is still kept once.
  OpenSearch();

  search->SearchTree()->EditNode(n, 3);
  QLineEdit* e = nullptr;
  ASSERT_TRUE(::vorntest::WaitUntil([&] { return (e = Editor(search)) != nullptr; }, 5000));
  e->selectAll();
  QTest::keyClicks(e, "Pump 7");
  QTest::keyClick(e, Qt::Key_Return);
  ASSERT_TRUE(::vorntest::WaitUntil([&] { return n->Data.Item == "Pump 7"; }, 10000));

  search->IdentifyNode(n);  // on: kept
  search->IdentifyNode(n);  // off: nothing told to the module

  TMemSetupForm* mem = OpenMemSetup(TSel(3, 4));
  ASSERT_TRUE(ShowsValue(mem, 0x10, "$0064"));
  ASSERT_TRUE(mem->WriteParam(0x10, 0x0042));
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0042);
  ASSERT_TRUE(mem->WriteParam(0x2000, 0x0007)) << "a cell not read yet";

  TNodeChangeInfo info;
  info.OldGroup = 3;
  info.OldStnAddr = 4;
  info.NewGroup = 3;
  info.NewStnAddr = 9;
  TToolsReceiver::SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));

  QStringList got;
  for (const TArchiveEvent& ev : Events())
    got << QStringLiteral("%1 %2 [%3] [%4]").arg(ev.Kind, ev.Module, ev.Before, ev.After);
  EXPECT_EQ(got, (QStringList{"text 03.04 [Old] [Pump 7]", "identify 03.04 [] []",
                              "write 03.04 [RAM $0010 = $0064] [RAM $0010 = $0042]",
                              "write 03.04 [] [RAM $2000 = $0007]", "address 03.04 [03.04] [03.09]"}))
      << got.join('\n').toStdString();
}

TEST_F(ArchiveEventsTest, AFailedArchiveWriteIsToldAndTheBusWorkDone) {
  TSearchAndLoadForm* search = OpenSearch();
  Put(search, 3, 4);
  search->findChild<vornui::TSearchArchivePanel*>()->SaveToArchive();
  const TInstallation inst = TArchiveLog::Instance().Installation();
  ASSERT_FALSE(inst.Stamp.Id.isNull());
  // The archive turns into something else while the installation is open.
  const QString broken = store.filePath("notes.sqlite");
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("shopping list\n");
  f.close();
  TArchiveLog::Instance().SetOpen(broken, inst);

  TMemSetupForm* mem = OpenMemSetup(TSel(3, 4));
  ASSERT_TRUE(ShowsValue(mem, 0x10, "$0064"));
  messages.clear();
  EXPECT_TRUE(mem->WriteParam(0x10, 0x0042));
  EXPECT_EQ(harness->sim().ram(pump, 0x10), 0x0042);
  EXPECT_TRUE(mem->Notice().contains("not kept in the archive")) << mem->Notice().toStdString();
  EXPECT_TRUE(messages.isEmpty()) << "said in the status line, not in a box";

  // The search window's own work: said in its status bar.
  search->IdentifyNode(search->Tree()->FindNode(3, 4));
  EXPECT_EQ(search->IdentifyList().size(), 1);
  EXPECT_TRUE(search->StatusPanels()->Text(TBaseForm::PanelText).contains("identify of 03.04 was not kept"))
      << search->StatusPanels()->Text(TBaseForm::PanelText).toStdString();
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ArchiveEventsTest, ClosingTheWindowThatOpenedTheInstallationClosesIt) {
  TSearchAndLoadForm* search = OpenSearch();
  Put(search, 3, 4);
  search->findChild<vornui::TSearchArchivePanel*>()->SaveToArchive();
  ASSERT_TRUE(TArchiveLog::Instance().IsOpen());
  windows.removeAll(search);
  delete search;
  EXPECT_FALSE(TArchiveLog::Instance().IsOpen());
  TMemSetupForm* mem = OpenMemSetup(TSel(3, 4));
  ASSERT_TRUE(mem->WriteParam(0x10, 0x0042));
  EXPECT_TRUE(Events().isEmpty());
}

}  // namespace

namespace {

TEST_F(ArchiveEventsTest, TheApplicationSettingPicksTheArchive) {
  const QByteArray env = qgetenv("VORN_ARCHIVE");
  qunsetenv("VORN_ARCHIVE");
  const QString set = store.filePath("team.sqlite");
  ASSERT_TRUE(setupData->SetArchiveLocation(set));
  TSearchAndLoadForm* search = OpenSearch();
  search->findChild<vornui::TSearchArchivePanel*>()->Location.clear();
  Put(search, 3, 4);
  search->findChild<vornui::TSearchArchivePanel*>()->SaveToArchive();
  if (!env.isEmpty()) qputenv("VORN_ARCHIVE", env);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages.last().text.contains("kept as a snapshot")) << messages.last().text.toStdString();
  TArchive a;
  ASSERT_TRUE(a.Open(set));
  TInstallation inst;
  EXPECT_TRUE(a.FindInstallation("Plant 7", inst));
  EXPECT_EQ(TArchiveLog::Instance().Location(), set);
}

}  // namespace
