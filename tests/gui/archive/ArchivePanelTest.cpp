// SPDX-License-Identifier: GPL-3.0-or-later
// The site archive in the Search and Load window: a search kept as a
// snapshot, the Compare tab against a snapshot, and the refusals.
#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "e2e/search/BusJobFixture.h"
#include "support/gui/AppFixture.h"
#include "support/gui/SimAppFixture.h"
#include "threads/NodeChangeInfo.h"
#include "tools/searchload/ArchivePanel.h"
#include "tools/searchload/SearchAndLoadForm.h"
#include "tools/searchload/SearchVTrees.h"

namespace {

// Drives the archive panel of a real search window on a simulated bus and judges it by the
// messages it shows, the archive file it leaves and the simulator's memory. SetUp points the panel
// at a fresh temporary archive and answers its installation prompt with the fixture's answer
// string, so no test waits for a user. Tests fill the search tree through Put, call the panel's
// action directly, then open the same archive file with their own TArchive to see what was stored.
// A first save or backup creates the installation that later comparisons, address notes and
// download records belong to, so the order of calls within a test matters.
class ArchivePanelTest : public SimAppFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpOnSimulator());
    // Every exchange is answered: a long time-out costs nothing but holds on a busy machine.
    settings->SerialData()->SetTimeOut(200);
    settings->SerialData()->SetRepeats(2);
    settings->Save();
    form = TBaseForm::Create<TSearchAndLoadForm>();
    windows << form;
    form->ShowForm();
    panel = form->findChild<vornui::TSearchArchivePanel*>();
    ASSERT_NE(panel, nullptr);
    // The archive lives in this test's own temporary directory, so no snapshot or installation is
    // carried over from another test.
    panel->Location = store.filePath("archive.sqlite");
    // This stands in for the installation prompt. It records the names and the preset offered,
    // fills in the fixture's answer and returns true as an accepted choice.
    panel->ChooseInstallation = [this](const QStringList& names, int preset, QString& chosen) {
      offered = names;
      offeredPreset = preset;
      chosen = answer;
      return true;
    };
  }
  void TearDown() override {
    // The simulator must outlive the base teardown, so harness is released only after it.
    AppFixture::TearDown();
    harness.reset();
  }

  // Adds a module to the window's tree as if a search had found it; nothing is added to the
  // simulator. Tests that need the module to answer on the bus call addModule as well. The caption
  // is the station in two digits, so station 4 becomes "04".
  TVNode* Put(int group, int station, const QString& type = "VRN") {
    TVNodeRec r;
    r.Group = group;
    r.StnAddr = station;
    r.TypeId = type;
    r.Caption = QStringLiteral("%1").arg(station, 2, 10, QChar('0'));
    return form->Tree()->CreateNode(r);
  }
  // The entries under a top row of the Compare tab.
  QStringList Entries(int top) {
    QStringList out;
    TCompareModel* m = form->CompareModel();
    // Top rows 0 to 3 hold, in the order the comparison test expects, the modules found again, the
    // new ones, the lost ones and the moved ones. An empty group still has one child, a sentence
    // saying that nothing was found.
    const QModelIndex t = m->index(top, 0);
    for (int i = 0; i < m->rowCount(t); ++i) out << m->index(i, 0, t).data().toString();
    return out;
  }

  TSearchAndLoadForm* form = nullptr;
  vornui::TSearchArchivePanel* panel = nullptr;
  QTemporaryDir store;
  QString answer = "Plant 7";
  QStringList offered;
  // Starts at a value that is not a list index, so the 0 expected later can come only from a call
  // to ChooseInstallation.
  int offeredPreset = -2;
};

TEST_F(ArchivePanelTest, SaveToArchiveStandsBesideSave) {
  QMenu* menu = form->MenuItemOptions();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> a = menu->actions();
  const int save = int(a.indexOf(panel->SaveAction()));
  // indexOf gives -1 for an action that is not in the menu, and the next line reads the entry
  // before it, so 0 has to be ruled out too.
  ASSERT_GT(save, 0);
  EXPECT_EQ(a[save - 1]->text(), "Save");
  EXPECT_EQ(panel->SaveAction()->text(), "Save to archive...");
  ASSERT_NE(panel->CompareButton(), nullptr);
  EXPECT_EQ(panel->CompareButton()->parentWidget(), form->CompareButton()->parentWidget());
}

TEST_F(ArchivePanelTest, AKeptSearchIsComparedWithTheNewOne) {
  Put(3, 4, "PX1");
  Put(3, 9);
  Put(5, 2);
  panel->SaveToArchive();
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages.last().text.contains("kept as a snapshot of Plant 7"))
      << messages.last().text.toStdString();
  {
    // The block closes this second handle on the archive before the panel works with the file
    // again.
    TArchive a;
    ASSERT_TRUE(a.Open(panel->Location));
    TInstallation inst;
    ASSERT_TRUE(a.FindInstallation("Plant 7", inst));
    // The installation remembers the bus settings that reached it.
    EXPECT_EQ(inst.Bus, settings->ToString(true));
    ASSERT_EQ(a.Snapshots(inst.Stamp.Id).size(), 1);
    EXPECT_EQ(a.Snapshots(inst.Stamp.Id)[0].Modules.size(), 3);
  }

  // Next visit: 3.9 is gone, 3.10 is new.
  form->Tree()->Clear();
  // The tree was cleared, so the modules that stayed must be put in again, or they would count as
  // lost.
  Put(3, 4, "PX1");
  Put(3, 10);
  Put(5, 2);
  QStringList rows;
  // The row arrives preset to the last index, which is 0 for the single snapshot here. The lambda
  // holds references to locals of this test, so it must not be called once the test body has
  // ended.
  panel->ChooseSnapshot = [&](const QStringList& r, int& row) {
    rows = r;
    EXPECT_EQ(row, r.size() - 1) << "the newest is offered first";
    return true;
  };
  panel->CompareWithSnapshot();
  EXPECT_EQ(offered, QStringList{"Plant 7"});
  EXPECT_EQ(offeredPreset, 0) << "the installation of these bus settings";
  EXPECT_EQ(rows.size(), 1);
  EXPECT_EQ(form->PageControl()->currentIndex(), int(TSearchAndLoadForm::tabCompare));
  // 3.4 and 5.2 are in both the snapshot and the tree. The missing 3.9 and the added 3.10 have the
  // same type and are paired into one move, which is why the new and lost groups report nothing.
  EXPECT_EQ(Entries(0), (QStringList{"3:04  PX1", "5:02  VRN"}));
  EXPECT_EQ(Entries(1), QStringList{"No new modules found"});
  EXPECT_EQ(Entries(2), QStringList{"No lost modules found"});
  EXPECT_EQ(Entries(3), QStringList{"3:09 to 3:10  VRN"}) << "the module moved";
}

// Walks through three refusals in turn: an empty tree, an archive without an installation, and a
// file that is no archive. The exact message count after each call shows that a refusal speaks
// once and that nothing else is reported.
TEST_F(ArchivePanelTest, RefusalsSayWhy) {
  panel->SaveToArchive();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].text.contains("You have to do a search")) << messages[0].text.toStdString();

  // One module in the tree takes away the first reason to refuse, both for this comparison and for
  // the save further down.
  Put(1, 1);
  panel->CompareWithSnapshot();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages[1].text.contains("holds no installation")) << messages[1].text.toStdString();

  QFile f(store.filePath("notes.sqlite"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("shopping list\n");
  // Closing flushes the text to disk, so the panel meets a file with foreign content and not an
  // empty one.
  f.close();
  panel->Location = f.fileName();
  panel->SaveToArchive();
  ASSERT_EQ(messages.size(), 3);
  EXPECT_EQ(messages[2].caption, "Error");
  EXPECT_TRUE(messages[2].text.contains("is not an archive")) << messages[2].text.toStdString();
}

TEST_F(ArchivePanelTest, ABackedUpModuleIsRestoredIntoItsReplacement) {
  const int old = harness->sim().addModule(busjob::Module(3, 4, "PX1"));
  // Gives 32 parameters, 0x400 to 0x41F, values that follow from their own number: 0x401 holds
  // 0x1401. A value restored to the wrong place would therefore show.
  for (int p = 0x400; p < 0x420; ++p) ASSERT_TRUE(harness->sim().setEeprom(old, p, quint16(0x1000 + p)));
  TVNode* node = Put(3, 4, "PX1");
  form->SearchTree()->SelectNodes({node});
  panel->BackUpSelected();
  ASSERT_FALSE(messages.isEmpty());
  ASSERT_EQ(messages.last().caption, "Site archive") << messages.last().text.toStdString();
  // Copies the full EEPROM range, 0 to 0x3FFF or 16384 words, while the old module still exists;
  // removeModule below takes it away.
  std::vector<quint16> before;
  for (int p = 0; p <= 0x3FFF; ++p) before.push_back(harness->sim().eeprom(old, p));
  {
    TArchive a;
    ASSERT_TRUE(a.Open(panel->Location));
    TInstallation inst;
    ASSERT_TRUE(a.FindInstallation("Plant 7", inst));
    TParamBackup b;
    ASSERT_TRUE(a.NewestBackupFor(inst.Stamp.Id, 3, 4, QString(), b));
    EXPECT_EQ(b.TypeId, "PX1");
    ASSERT_EQ(b.Values.size(), 16384);
    EXPECT_EQ(b.Values[0x401], 0x1401);
  }

  ASSERT_TRUE(harness->sim().removeModule(old));
  // The replacement has the same address and type but none of the 32 values set above, so it
  // differs from the backup in exactly those parameters.
  const int blank = harness->sim().addModule(busjob::Module(3, 4, "PX1"));
  form->SearchTree()->setCurrentIndex(form->Tree()->IndexOf(node));
  // Remembers the message count, so the two messages of the restore can be addressed by position
  // whatever the backup reported before.
  const int shown = int(messages.size());
  panel->RestoreFocused();
  ASSERT_EQ(messages.size(), shown + 2) << messages.last().text.toStdString();
  EXPECT_TRUE(messages[shown].text.contains("32 parameters differ")) << messages[shown].text.toStdString();
  EXPECT_TRUE(messages[shown].text.contains("$0400: 0000 on the module, 1400 in the backup"))
      << messages[shown].text.toStdString();
  EXPECT_TRUE(messages[shown + 1].text.contains("restored")) << messages[shown + 1].text.toStdString();
  EXPECT_EQ(messages[shown + 1].caption, "Restore from archive");
  // Compares the whole range and not just the 32 changed words, so a restore that disturbs another
  // parameter fails too. The assertion stops at the first mismatch and prints its number.
  for (int p = 0; p <= 0x3FFF; ++p) ASSERT_EQ(harness->sim().eeprom(blank, p), before[size_t(p)]) << p;
}

TEST_F(ArchivePanelTest, AddressChangesAreKeptWhileAnInstallationIsOpen) {
  // The message carries a pointer to this local, which both sends below reuse. It stays valid
  // because info lives until the end of the test.
  TNodeChangeInfo info;
  info.OldGroup = 3;
  info.OldStnAddr = 9;
  info.NewGroup = 3;
  info.NewStnAddr = 10;
  // No installation open yet: nothing to note.
  TToolsReceiver::SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
  Put(3, 9);
  panel->SaveToArchive();
  ASSERT_FALSE(panel->OpenInstallation().Stamp.Id.isNull());
  TToolsReceiver::SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
  TArchive a;
  ASSERT_TRUE(a.Open(panel->Location));
  const QList<TArchiveEvent> ev = a.Events(panel->OpenInstallation().Stamp.Id);
  // Two identical changes were sent but only one event is stored: the first came before the save
  // had opened an installation.
  ASSERT_EQ(ev.size(), 1);
  EXPECT_EQ(ev[0].Kind, "address");
  EXPECT_EQ(ev[0].Before, "03.09");
  EXPECT_EQ(ev[0].After, "03.10");
}

TEST_F(ArchivePanelTest, ADownloadIsKeptWithTheFilesValues) {
  harness->sim().addModule(busjob::Module(3, 1));
  harness->sim().addModule(busjob::Module(3, 2));
  TVNode* n1 = Put(3, 1);
  TVNode* n2 = Put(3, 2);
  panel->SaveToArchive();  // opens the installation
  const QString file = store.filePath("prog.cfg");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // One line of the file: start at RAM parameter 0x10 and give three consecutive hexadecimal
  // words. The checks below expect exactly that as memory, first parameter and values.
  f.write("R0010 1234 5678 9ABC");
  f.close();
  form->SearchTree()->SelectNodes({n1, n2});
  form->DownloadFile()->setText(file);
  form->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabDownload);
  QTest::mouseClick(form->DownloadButton(), Qt::LeftButton);
  // The download runs on after the click, so the loop below keeps the event loop turning until the
  // button reads "Download" again. After 30 seconds it gives up, and the status check then reports
  // the failure.
  QElapsedTimer t;
  t.start();
  while (form->DownloadButton()->text() != QStringLiteral("Download") && t.elapsed() < 30000) QTest::qWait(5);
  ASSERT_EQ(n2->Data.LoadStatus, "Download success");

  TArchive a;
  ASSERT_TRUE(a.Open(panel->Location));
  const QList<TArchiveEvent> ev = a.Events(panel->OpenInstallation().Stamp.Id);
  // One event for each of the two modules; the save that opened the installation adds none.
  ASSERT_EQ(ev.size(), 2);
  QStringList modules;
  for (const TArchiveEvent& e : ev) {
    modules << e.Module;
    EXPECT_EQ(e.Kind, "download");
    EXPECT_EQ(e.After, "prog.cfg: Download success");
    TParamBackup b;
    // The event refers to its backup by id. The backup holds the values from the file, and its
    // group and station must give the same address text as the event, for example 03.01.
    ASSERT_TRUE(a.LoadBackup(e.Backup, b));
    EXPECT_EQ(b.Memory, mtRAM);
    EXPECT_EQ(b.First, 0x10);
    EXPECT_EQ(b.Values, (QVector<quint16>{0x1234, 0x5678, 0x9ABC}));
    EXPECT_EQ(QStringLiteral("%1.%2").arg(b.Group, 2, 10, QChar('0')).arg(b.StnAddr, 2, 10, QChar('0')),
              e.Module);
  }
  // Sorting keeps the test independent of the order in which the two events are returned.
  modules.sort();
  EXPECT_EQ(modules, (QStringList{"03.01", "03.02"}));
}

}  // namespace
