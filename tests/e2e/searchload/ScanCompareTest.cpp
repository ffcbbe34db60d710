// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl scan --save / --csv / --quick and compare, as a process against the
// simulator over its pseudo-terminal and its gateway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "e2e/search/BusJobFixture.h"
#include "support/VornctlProcess.h"
#include "tools/searchload/model/SearchTreeModel.h"

using namespace busjob;

namespace {

using vornctl::Result;

// Runs once per line in Via. StartSim has to come first in a test: it starts the simulated bus,
// hands the settings over and, for Tcp, sets the port that Run puts into the command. The child
// process and the test share only the simulator and the files in dir.
class ScanCompareTest : public BusJobTest, public ::testing::WithParamInterface<Via> {
 protected:
  // The modules get their ids in the order given, so ids[n] in a test belongs to modules[n]. A
  // fatal failure inside HandOver would only leave HandOver; the macro around it makes StartSim
  // stop too.
  void StartSim(const std::vector<vornsim::ModuleConfig>& modules) {
    StartBus(modules, 20);
    ASSERT_NO_FATAL_FAILURE(vornctl::HandOver(*settings, *ctrl, harness->dir()));
    if (GetParam() == Via::Tcp) {
      port = ListenGatewayPort(sim());
      ASSERT_GT(port, 0);
    }
  }

  // The bus options of the line under test, then the command.
  Result Run(QStringList args) {
    // The line options stand before the command word. Over the pseudo-terminal nothing is added,
    // and vornctl has to find its line from the settings handed over.
    if (GetParam() == Via::Tcp)
      args = QStringList{"--net", QStringLiteral("127.0.0.1:%1").arg(port), "--timeout", "100"} + args;
    return vornctl::Run(args);
  }

  // A new fixture object is made for each test, so its files start in an empty folder and go with
  // it.
  QTemporaryDir dir;
  // Stays -1 over the pseudo-terminal, where Run does not read it.
  int port = -1;
};

// The order matters: tests clone ids[3], the module at 3.9. The pump sits in group 5, the group
// that master 0.5 leads, so a scan of groups 0-3 reaches it only by descending from the master.
// Modules made without a type are printed as VRN.
std::vector<vornsim::ModuleConfig> Installation() {
  auto master = Module(0, 5, "Q58", true);
  master.item = "Hall";
  auto pump = Module(5, 2);
  pump.item = "Pump";
  return {master, pump, Module(3, 4, "PX1"), Module(3, 9)};
}

TEST_P(ScanCompareTest, SaveWritesTheSavedSearchOfTheTree) {
  StartSim(Installation());
  // The clone answers at 3.9 as well, which turns that address into a double one. It leaves the
  // count of found modules: 0.5, 5.2 and 3.4 make three, and 3.9 is reported apart.
  ASSERT_GT(sim().cloneModule(ids[3]), 0);
  const QString file = dir.filePath("plant.cmp");
  const Result r = Run({"scan", "--groups", "0-3", "--stations", "1-12", "--save", file});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // The whole text is compared, so order and indentation count: the master's group hangs below the
  // master, and groups 01 and 02, where nothing answers, get no heading.
  EXPECT_EQ(r.out.toStdString(),
            "No group\n"
            "  05  Q58   (master of group 05)\n"
            "    Group 05\n"
            "      02  VRN\n"
            "Group 03\n"
            "  04  PX1\n"
            "  Double addr at: 03.09\n"
            "3 modules found, 1 double address.\n");
  // The file is read back through the tree model itself, which proves that it can be loaded and
  // not merely that it was written.
  TSearchTreeModel m;
  QString err;
  ASSERT_TRUE(m.LoadFromFile(file, &err)) << err.toStdString();
  // Three top nodes: the error node for the double address, master 0.5 standing on its own as
  // "00", and group 3.
  ASSERT_EQ(m.TopCount(), 3);
  EXPECT_EQ(m.Top(0)->Data.Caption, "Error modules");
  EXPECT_EQ(m.Top(1)->Data.Caption, "00");
  EXPECT_EQ(m.Top(2)->Data.Caption, "Group:03");
  const TVNode* pump = m.FindNode(5, 2);
  ASSERT_NE(pump, nullptr);
  EXPECT_TRUE(pump->Data.underQ58);
  // The pump hangs directly on the master's node; the "Group 05" heading of the printed text is no
  // node between them.
  EXPECT_EQ(pump->Parent()->Data.NodeType, tQ58Node);
}

// A range whose last group is that of master 0.5 ends inside its descent:
// 0.7 and 3.4 are never asked. The scan says so and which addresses; compare
// does not count the modules saved there as lost.
TEST_P(ScanCompareTest, ARangeEndingInsideAMastersGroupSaysWhatItDidNotAsk) {
  // The first scan, over groups 0-3, gets past the master's group and saves all four modules. The
  // later runs use 0-5 and stop in group 5, so they see only 0.5 and 5.2.
  StartSim({Module(0, 5, "Q58", true), Module(5, 2), Module(0, 7), Module(3, 4, "PX1")});
  const QString file = dir.filePath("all.cmp");
  Result r = Run({"scan", "--groups", "0-3", "--stations", "1-9", "--save", file});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_TRUE(r.out.contains("4 modules found.")) << r.out.toStdString();

  r = Run({"scan", "--groups", "0-5", "--stations", "1-9"});
  // Ending early in this way is no failure: the exit code stays 0 and the text carries the
  // warning.
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(
      r.out.contains("2 modules found.\nThe search ended at the end of the range, inside the group of "
                     "master 00.05; not asked: 00.06-09, 61.01-09, 62.01-09, 63.01-09, 01.01-09, "
                     "02.01-09, 03.01-09, 04.01-09.\n"))
      << r.out.toStdString();
  r = Run({"scan", "--groups", "0-5", "--stations", "1-9", "--json"});
  QJsonObject top = QJsonDocument::fromJson(r.out.toUtf8()).object();
  // Not complete, yet not interrupted either: the two flags keep a range that ran out apart from a
  // scan the user stopped.
  EXPECT_FALSE(top["complete"].toBool());
  EXPECT_FALSE(top["interrupted"].toBool());
  EXPECT_EQ(top["endedInMasterGroup"].toInt(), 5);
  // Eight ranges: the rest of group 0, groups 61 to 63, and groups 1 to 4. Group 0 starts at
  // station 6 because 0.1 to 0.5 were asked before the descent.
  ASSERT_EQ(top["unasked"].toArray().size(), 8);
  EXPECT_EQ(top["unasked"].toArray()[0].toObject(),
            (QJsonObject{{"group", 0}, {"fromStation", 6}, {"toStation", 9}}));

  // The file holds four modules and this run finds two. 0.7 falls in the unasked range 00.06-09
  // and 3.4 in 03.01-09, so neither is lost and the exit code is 0.
  r = Run({"compare", file, "--groups", "0-5", "--stations", "1-9", "--json"});
  top = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_EQ(top["lost"].toArray(), QJsonArray()) << r.out.toStdString();
  EXPECT_EQ(top["identical"].toArray(), QJsonArray({QJsonObject{{"group", 0}, {"station", 5}},
                                                    QJsonObject{{"group", 5}, {"station", 2}}}))
      << r.out.toStdString();
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
}

TEST_P(ScanCompareTest, CsvListsEveryNodeWithItsLevel) {
  StartSim(Installation());
  const Result r = Run({"scan", "--groups", "3", "--stations", "1-12", "--item-text", "--csv"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Splitting at either kind of line end and dropping empty parts leaves four lines: the header,
  // the group and its two modules. The first field is the depth, 0 for the group and 1 for a
  // module.
  const QStringList lines = r.out.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
  EXPECT_TRUE(lines[0].contains("Group:")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("0,Group:03")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("1,04,PX1")) << lines[2].toStdString();
  EXPECT_TRUE(lines[3].startsWith("1,09,VRN")) << lines[3].toStdString();
}

TEST_P(ScanCompareTest, CompareListsIdenticalNewAndLost) {
  // The saved search: 0.5 of type XYZ and 1.1.
  StartSim({Module(0, 5, "XYZ"), Module(1, 1)});
  const QString file = dir.filePath("before.cmp");
  Result r = Run({"scan", "--groups", "0-1", "--stations", "1-6", "--save", file});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Now: 0.5 is of type XYW and the module at 1.1 sits at 1.2.
  sim().setTypeText(ids[0], "XYW");
  // Removing 1.1 and adding a module of the same type at 1.2 is what compare has to pair up as one
  // move.
  ASSERT_TRUE(sim().removeModule(ids[1]));
  sim().addModule(Module(1, 2));

  // The address 0.5 appears twice, as new with XYW and as lost with XYZ, because the type is part
  // of what is compared.
  r = Run({"compare", file, "--groups", "0-1", "--stations", "1-6"});
  EXPECT_EQ(r.code, 1) << "something is new or lost";
  // Each with its type; 1.1 and 1.2 are one module moved.
  EXPECT_EQ(r.out.toStdString(),
            "Identical modules\n"
            "  No identical modules found\n"
            "New modules\n"
            "  0:05  XYW\n"
            "Lost modules\n"
            "  0:05  XYZ\n"
            "Moved modules\n"
            "  1:01 to 1:02  VRN\n");
  // Without the type 0.5 counts as identical, and the new and lost lists are empty. The exit code
  // is still 1, so a move alone is enough for it.
  r = Run({"compare", file, "--ignore-type", "--json", "--groups", "0-1", "--stations", "1-6"});
  EXPECT_EQ(r.code, 1);
  const QJsonObject top = QJsonDocument::fromJson(r.out.toUtf8()).object();
  auto module = [](int g, int s) { return QJsonObject{{"group", g}, {"station", s}}; };
  EXPECT_EQ(top["identical"].toArray(), QJsonArray({module(0, 5)}));
  EXPECT_EQ(top["new"].toArray(), QJsonArray());
  EXPECT_EQ(top["lost"].toArray(), QJsonArray());
  ASSERT_EQ(top["moved"].toArray().size(), 1);
  const QJsonObject move = top["moved"].toArray()[0].toObject();
  EXPECT_EQ(move["from"].toObject(), module(1, 1));
  EXPECT_EQ(move["to"].toObject(), module(1, 2));
  EXPECT_EQ(move["type"].toString(), "VRN");
  // An identical module is listed with the type it has on the bus now, XYW, not with the saved
  // XYZ.
  EXPECT_EQ(top["identicalModules"].toArray()[0].toObject()["type"].toString(), "XYW");
  EXPECT_TRUE(top["complete"].toBool());

  // Compared with itself: nothing new, nothing lost.
  const QString now = dir.filePath("now.cmp");
  // Saved again after the changes, so file and bus agree; this is the case that must give exit
  // code 0.
  ASSERT_EQ(Run({"scan", "--groups", "0-1", "--stations", "1-6", "--save", now}).code, 0);
  r = Run({"compare", now, "--groups", "0-1", "--stations", "1-6"});
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("No new modules found"));
  EXPECT_TRUE(r.out.contains("No lost modules found"));
}

TEST_P(ScanCompareTest, CompareRefusesAFileThatIsNoSavedSearchBeforeTheBus) {
  StartSim({Module(1, 1)});
  const QString file = dir.filePath("bad.cmp");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Text that the tree loader rejects, in a file that exists and can be read: the refusal is about
  // the format, not about opening it.
  f.write("R0010 0001 0002 0003");
  f.close();
  const Result r = Run({"compare", file});
  EXPECT_EQ(r.code, 2) << "trouble, as diff says it";
  EXPECT_EQ(r.err.toStdString(), "vornctl: Unable to load tree structure, the format is wrong.\n");
  // An empty trace shows that the file was checked before any frame went out. A missing file
  // argument gives the same code 2.
  EXPECT_TRUE(sim().trace().empty());
  EXPECT_EQ(Run({"compare"}).code, 2);
}

TEST_P(ScanCompareTest, QuickFindsWhatTheNormalSearchFinds) {
  auto masterless = Installation();
  StartSim(masterless);
  // With the double address at 3.9 and the master at 0.5, the quick search has to cope with both
  // special cases.
  ASSERT_GT(sim().cloneModule(ids[3]), 0);
  const Result normal = Run({"scan", "--groups", "0-3", "--stations", "1-12", "--json"});
  const Result quick = Run({"scan", "--groups", "0-3", "--stations", "1-12", "--quick", "--json"});
  ASSERT_EQ(normal.code, 0) << normal.err.toStdString();
  ASSERT_EQ(quick.code, 0) << quick.err.toStdString();
  const QJsonObject a = QJsonDocument::fromJson(normal.out.toUtf8()).object();
  const QJsonObject b = QJsonDocument::fromJson(quick.out.toUtf8()).object();
  // The count is pinned to 3 for the normal search, so two equally empty results cannot pass. The
  // JSON arrays compared after it must also agree in their order.
  EXPECT_EQ(a["found"].toInt(), 3);
  EXPECT_EQ(b["found"], a["found"]);
  EXPECT_EQ(b["doubleAddresses"], a["doubleAddresses"]);
  EXPECT_EQ(b["modules"], a["modules"]);
}

TEST_P(ScanCompareTest, SaveToAFolderThatIsNotThereFailsAndSaysSo) {
  StartSim({Module(1, 1)});
  const Result r =
      Run({"scan", "--groups", "1", "--stations", "1-2", "--save", dir.filePath("no/such/x.cmp")});
  // A failed save gives exit code 1 although the scan itself worked, and the error names the file.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("x.cmp")) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("1 module found.")) << "the result is still printed";
}

// The name function makes the line readable in the test's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Lines, ScanCompareTest, ::testing::Values(Via::Pty, Via::Tcp),
                         [](const auto& info) { return std::string(ViaName(info.param)); });

}  // namespace
