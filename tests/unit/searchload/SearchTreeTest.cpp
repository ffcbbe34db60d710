// SPDX-License-Identifier: GPL-3.0-or-later
// The search result tree: its shape and order, the load status texts, the
// identification marks, the saved search file and the comparison.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/TreeShape.h"
#include "tools/searchload/model/SearchCompare.h"
#include "tools/searchload/model/SearchTreeModel.h"

namespace {

// Numbers in captions are padded to two digits, so 12 and 3 on an error node give "Double addr at:
// 12.03 ". The trailing blank belongs to the caption, and the expected shapes repeat it.
TVNodeRec Rec(int group, int station, TNodeType type = tNode, const QString& typeId = "VRN") {
  TVNodeRec r;
  r.Group = group;
  r.StnAddr = station;
  r.NodeType = type;
  r.TypeId = typeId;
  r.Caption = type == tErrorNode ? QStringLiteral("Double addr at: %1.%2 ")
                                       .arg(group, 2, 10, QChar('0'))
                                       .arg(station, 2, 10, QChar('0'))
                                 : QStringLiteral("%1").arg(station, 2, 10, QChar('0'));
  return r;
}

// The master at 0:05 takes the modules of group 5 as its children. They are created as 2, then 1,
// and still show as 01, 02, because siblings are sorted by address and not by arrival.
TEST(SearchTree, MasterHoldsItsGroupAndGroupsSortWithErrorsFirst) {
  TSearchTreeModel m;
  m.CreateNode(Rec(3, 4));
  m.CreateNode(Rec(0, 5, tQ58Node, "Q58"));
  m.CreateNode(Rec(5, 2));
  m.CreateNode(Rec(5, 1));
  m.CreateNode(Rec(0, 2));
  m.CreateNode(Rec(12, 3, tErrorNode));
  EXPECT_EQ(Shape(m),
            "Error modules\n"
            "  Double addr at: 12.03 \n"
            "00\n"
            "  02\n"
            "  05\n"
            "    01\n"
            "    02\n"
            "Group:03\n"
            "  04\n");
  EXPECT_EQ(m.GetGroup(5), nullptr) << "a mastered group has no group node";
  TVNode* n51 = m.FindNode(5, 1);
  ASSERT_NE(n51, nullptr);
  EXPECT_TRUE(n51->Data.underQ58);
  EXPECT_EQ(n51->Parent()->Data.NodeType, tQ58Node);
  // Station 0 addresses the group node itself, so the lookup by caption and the lookup by address
  // must meet at the same node.
  EXPECT_EQ(m.GetGroup(QStringLiteral("Group:03")), m.FindNode(3, 0));
}

// The parent is chosen when a module is created, and a master that turns up later does not fetch
// earlier ones. Group 5 therefore shows in two places here: 5:01 under its group node and 5:02
// under the master.
TEST(SearchTree, ModuleBeforeItsMasterStaysUnderItsGroup) {
  TSearchTreeModel m;
  TVNodeRec r = Rec(5, 1);
  r.underQ58 = false;
  m.CreateNode(r);
  m.CreateNode(Rec(0, 5, tQ58Node, "Q58"));
  m.CreateNode(Rec(5, 2));
  EXPECT_EQ(Shape(m),
            "00\n"
            "  05\n"
            "    02\n"
            "Group:05\n"
            "  01\n");
  EXPECT_FALSE(m.FindNode(5, 1)->Data.underQ58);
  EXPECT_TRUE(m.FindNode(5, 2)->Data.underQ58);
}

// A reset would invalidate the persistent indexes of an attached view, and with them its selection
// and expanded nodes, so growth has to be announced row by row.
TEST(SearchTree, RowsAreInsertedOneAtATimeNeverReset) {
  TSearchTreeModel m;
  int inserted = 0, reset = 0;
  QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++reset; });
  // The stations arrive as 5 down to 1, so each new row has to go in front of the earlier ones;
  // plain appending would give the wrong shape.
  for (int s = 1; s <= 5; ++s) m.CreateNode(Rec(7, 6 - s));
  EXPECT_EQ(inserted, 6) << "the group node and five modules";
  EXPECT_EQ(reset, 0);
  EXPECT_EQ(Shape(m), "Group:07\n  01\n  02\n  03\n  04\n  05\n");
}

// Type and item narrow a search whose address already matches, and a mismatch in either one gives
// null. Deleting 2:03, the last module of group 2, takes the group node with it.
TEST(SearchTree, FindNodeFiltersAndDeleteTakesAnEmptyGroup) {
  TSearchTreeModel m;
  TVNodeRec a = Rec(2, 3, tNode, "PX1");
  a.Item = "Pump";
  m.CreateNode(a);
  m.CreateNode(Rec(4, 1));
  EXPECT_NE(m.FindNode(2, 3, "PX1", "Pump"), nullptr);
  EXPECT_EQ(m.FindNode(2, 3, "PX2"), nullptr);
  EXPECT_EQ(m.FindNode(2, 3, QString(), "Fan"), nullptr);
  m.DeleteNode(m.FindNode(2, 3));
  EXPECT_EQ(Shape(m), "Group:04\n  01\n");
}

// A new empty group has number -1 and a blank caption until UpdateGroup gives it a number. That is
// refused when another node already holds the number or when the group has children.
TEST(SearchTree, EmptyGroupsAreNamedOnceAndUnnamedOnesGo) {
  TSearchTreeModel m;
  m.CreateNode(Rec(4, 1));
  TVNode* g = m.CreateEmptyGroup();
  EXPECT_EQ(Shape(m), "\nGroup:04\n  01\n") << "group -1 sorts first";
  EXPECT_FALSE(m.UpdateGroup(g, 4)) << "group 4 has its node";
  EXPECT_TRUE(m.UpdateGroup(g, 9));
  EXPECT_EQ(Shape(m), "Group:04\n  01\nGroup:09\n");
  EXPECT_FALSE(m.UpdateGroup(m.GetGroup(4), 10)) << "a group with children keeps its number";

  TVNode* unnamed = m.CreateEmptyGroup();
  // The null result tells the caller that the group was still unnamed and has been taken out of
  // the tree.
  EXPECT_EQ(m.UpdateNode(unnamed), nullptr);
  EXPECT_EQ(Shape(m), "Group:04\n  01\nGroup:09\n");
}

// A move takes two steps: the caller writes the new address into Data, then UpdateNode hangs the
// node where that address belongs, creating Group:04 when it is missing.
TEST(SearchTree, UpdateNodeMovesAModuleToItsNewGroup) {
  TSearchTreeModel m;
  m.CreateNode(Rec(1, 2));
  m.CreateNode(Rec(1, 3));
  m.CreateNode(Rec(0, 5, tQ58Node, "Q58"));
  m.CreateNode(Rec(5, 1));
  TVNode* n = m.FindNode(1, 3);
  n->Data.Group = 4;
  n->Data.StnAddr = 9;
  m.UpdateNode(n);
  // Under a master a module keeps its place.
  TVNode* u = m.FindNode(5, 1);
  // The new station changes the caption to 07, but the parent stays the master at 0:05.
  u->Data.StnAddr = 7;
  m.UpdateNode(u);
  EXPECT_EQ(Shape(m),
            "00\n"
            "  05\n"
            "    07\n"
            "Group:01\n"
            "  02\n"
            "Group:04\n"
            "  09\n");
  // 1:02 is the last module left in group 1, so moving it must remove that group node as well.
  TVNode* last = m.FindNode(1, 2);
  last->Data.Group = 4;
  m.UpdateNode(last);
  EXPECT_EQ(m.GetGroup(1), nullptr) << "the emptied group goes";
}

// --- load status ------------------------------------------------------------

struct LoadCase {
  const char* name;
  bool download;
  // Code passed to NextDownload or NextUpload for the load that just ended. Its effect on the
  // nodes still waiting depends on the direction: -3 lets a download go on but ends an upload,
  // while 0 does the reverse.
  int status;
  const char* current;    // text on the current node
  const char* following;  // text on the next selected nodes
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadTexts : public ::testing::TestWithParam<LoadCase> {};

// Follows the order a load needs: start with the selection, begin the current node, then report
// its result, which writes the texts and steps on to the next node.
TEST_P(LoadTexts, WrittenWhereTheyBelong) {
  const LoadCase c = GetParam();
  TSearchTreeModel m;
  QList<TVNode*> sel{m.CreateNode(Rec(1, 1)), m.CreateNode(Rec(1, 2)), m.CreateNode(Rec(1, 3))};
  c.download ? m.StartDownload(sel) : m.StartUpload(sel);
  const QString waiting = c.download ? "Waiting to download" : "Waiting to Upload";
  EXPECT_EQ(sel[2]->Data.LoadStatus, waiting);
  // Beginning a load clears the waiting text of the node whose turn it is, so an old text cannot
  // pass for the result checked below.
  m.StartCurrentLoad();
  EXPECT_EQ(sel[0]->Data.LoadStatus, "");
  c.download ? m.NextDownload(c.status) : m.NextUpload(c.status);
  EXPECT_EQ(sel[0]->Data.LoadStatus, c.current);
  EXPECT_EQ(sel[1]->Data.LoadStatus, c.following);
  EXPECT_EQ(sel[2]->Data.LoadStatus, c.following);
  // The position moves on even after a code that has already written its failure text on the
  // remaining nodes.
  EXPECT_EQ(m.CurrentLoadNode(), sel[1]);
}

// In a download -1 aborts the whole selection and -2 just the current node, whereas in an upload
// -1 leaves the others waiting. The lambda makes the case name part of the test name, so names
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SearchTree, LoadTexts,
    ::testing::Values(LoadCase{"dl_ok", true, 1, "Download success", "Waiting to download"},
                      LoadCase{"dl_failed", true, 0, "Download failed", "Download failed"},
                      LoadCase{"dl_abort_all", true, -1, "Download aborted", "Download aborted"},
                      LoadCase{"dl_abort_one", true, -2, "Download aborted", "Waiting to download"},
                      LoadCase{"dl_silent", true, -3, "Module is silent", "Waiting to download"},
                      LoadCase{"dl_no_file", true, -4, "File does not exists", "File does not exists"},
                      LoadCase{"dl_wrong_file", true, -5, "Wrong File type", "Wrong File type"},
                      LoadCase{"ul_ok", false, 1, "Upload success", "Waiting to Upload"},
                      LoadCase{"ul_failed", false, 0, "Upload failed", "Waiting to Upload"},
                      LoadCase{"ul_abort", false, -1, "Upload aborted", "Waiting to Upload"},
                      LoadCase{"ul_silent", false, -3, "Module is silent", "Module is silent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchTree, UploadStatusEndsTheBusyStateAndDeletedNodesLeaveTheLoad) {
  TSearchTreeModel m;
  TVNode* a = m.CreateNode(Rec(1, 1));
  TVNode* b = m.CreateNode(Rec(1, 2));
  m.StartUpload({a});
  EXPECT_EQ(m.Status(), tsUploading);
  // The selection holds one node, so this result steps past its end and the model returns to
  // waiting.
  m.NextUpload(1);
  EXPECT_EQ(m.Status(), tsWaiting);
  m.StartDownload({a, b});
  // The deleted node leaves an empty place in the load instead of closing the gap. The current
  // node is therefore null, and it still takes one NextDownload to reach b.
  m.DeleteNode(a);
  EXPECT_EQ(m.CurrentLoadNode(), nullptr);
  m.NextDownload(1);
  EXPECT_EQ(m.CurrentLoadNode(), b);
}

// --- identification ---------------------------------------------------------

TEST(SearchTree, IdentifyingAGroupMarksItsWholeSubtreeOnce) {
  TSearchTreeModel m;
  TVNode* master = m.CreateNode(Rec(0, 5, tQ58Node, "Q58"));
  TVNode* m51 = m.CreateNode(Rec(5, 1));
  TVNode* m52 = m.CreateNode(Rec(5, 2));
  TVNode* m07 = m.CreateNode(Rec(0, 7));
  TVNode* err = m.CreateNode(Rec(3, 3, tErrorNode));
  // 5:01 is marked on its own first, so marking group 0 must neither add it again nor move it. The
  // list keeps the order of marking: m51, then master, m52 and m07 as the subtree is walked.
  m.Identify(m51, true);
  m.Identify(m.GetGroup(0), true);
  EXPECT_EQ(m.IdentifyList(), (QList<TVNode*>{m51, master, m52, m07}));
  EXPECT_TRUE(m.GetGroup(0)->Data.Identify) << "the group shows its mark";
  // The mark shows in the icon: a master changes from 3 to 5, and a marked ordinary module has 4.
  EXPECT_EQ(m.data(m.IndexOf(master), TSearchTreeModel::ImageIndexRole).toInt(), 5);
  EXPECT_EQ(m.data(m.IndexOf(m07), TSearchTreeModel::ImageIndexRole).toInt(), 4);

  // Unmarking the master also unmarks 5:01 and 5:02 below it, which leaves just 0:07.
  m.Identify(master, false);
  EXPECT_EQ(m.IdentifyList(), QList<TVNode*>{m07});
  // A null node stands for the whole tree. The list then has four entries, the master and three
  // modules, since the error node is passed over and the group nodes are not listed.
  m.Identify(nullptr, true);
  EXPECT_FALSE(err->Data.Identify) << "error nodes are never marked";
  EXPECT_EQ(m.IdentifyList().size(), 4);
  m.Identify(nullptr, false);
  EXPECT_TRUE(m.IdentifyList().isEmpty());
  EXPECT_EQ(m.data(m.IndexOf(master), TSearchTreeModel::ImageIndexRole).toInt(), 3);
}

// --- the saved search file --------------------------------------------------

TSearchTreeModel* Sample(TSearchTreeModel& m) {
  // The master has to come first, so that 5:01 lands below it and the saved tree has a nested
  // level.
  m.CreateNode(Rec(0, 5, tQ58Node, "Q58"));
  TVNodeRec r = Rec(5, 1, tNode, "PX1");
  r.PLCName = "PUMPCTRL";
  // The two escaped bytes are one accented letter in UTF-8, which puts a character outside ASCII
  // into the file.
  r.Item = QString::fromUtf8("Pump \xc3\xa9");
  r.Text = "Main feed";
  m.CreateNode(r);
  m.CreateNode(Rec(12, 3, tErrorNode));
  // The marks are set here so that the round trip can show that they are not restored.
  m.Identify(nullptr, true);
  return &m;
}

TEST(SearchTreeFile, RoundTripKeepsEveryFieldButTheMarks) {
  TSearchTreeModel a;
  Sample(a);
  const QByteArray bytes = a.SaveToStream();
  TSearchTreeModel b;
  QString err;
  ASSERT_TRUE(b.LoadFromStream(bytes, &err)) << err.toStdString();
  EXPECT_EQ(Shape(b), Shape(a));
  const QList<TVNode*> na = a.AllNodes(), nb = b.AllNodes();
  ASSERT_EQ(na.size(), nb.size());
  // AllNodes returns both trees in the same order, so nodes are compared by position.
  for (qsizetype i = 0; i < na.size(); ++i) {
    const TVNodeRec &x = na[i]->Data, &y = nb[i]->Data;
    EXPECT_EQ(y.Caption, x.Caption);
    EXPECT_EQ(y.TypeId, x.TypeId);
    EXPECT_EQ(y.PLCName, x.PLCName);
    EXPECT_EQ(y.Item, x.Item);
    EXPECT_EQ(y.Text, x.Text);
    EXPECT_EQ(y.Group, x.Group);
    EXPECT_EQ(y.StnAddr, x.StnAddr);
    EXPECT_EQ(y.NodeType, x.NodeType);
    EXPECT_EQ(y.underQ58, x.underQ58);
    EXPECT_FALSE(y.Identify);
  }
  // Saving the loaded tree again must give identical bytes, which also covers content of the file
  // that the field checks above do not look at.
  EXPECT_EQ(b.SaveToStream(), bytes);
}

// Little-endian pieces of the expected bytes.
QByteArray U32(quint32 v) {
  // The lowest byte goes first, so 18 becomes 12 00 00 00 in hex.
  QByteArray b;
  for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i)));
  return b;
}
QByteArray U16(quint16 v) {
  return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}
QByteArray Txt(const QString& s) {
  // The length counts 16-bit units and not bytes: "PX1" is written as 3 followed by six bytes, ten
  // in total.
  QByteArray b = U32(quint32(s.size()));
  for (QChar c : s) b += U16(c.unicode());
  return b;
}
// A node is chunk 1 around two others: chunk 2 with 17 fixed bytes and the children, then chunk 4
// with the node's own record. The size of chunk 2 includes the children, so they must be complete
// before their parent can be built.
QByteArray Node(const QByteArray& record, const QByteArray& children, quint32 childCount) {
  QByteArray base = U32(childCount) + U32(18) + U16(0) + QByteArray(3, 0) + U32(0);
  QByteArray body = U32(2) + U32(quint32(base.size() + children.size())) + base + children + U32(4) +
                    U32(quint32(record.size())) + record;
  return U32(1) + U32(quint32(body.size())) + body;
}
QByteArray Record(const QString& cap, const QString& type, int g, int s, int nt, bool q) {
  // The four empty texts still take four length bytes each. With "04" and "PX1" the record is 8 +
  // 10 + 16 + 8 + 2 = 44 bytes long.
  return Txt(cap) + Txt(type) + Txt("") + Txt("") + Txt("") + Txt("") + U32(quint32(g)) + U32(quint32(s)) +
         QByteArray(1, char(nt)) + QByteArray(1, char(q));
}
QByteArray Head(quint16 version) {
  // Six 16-bit fields make 12 bytes. The cuts at 12 and 16 in the tests below rely on this length,
  // 16 being the head plus the four-byte node count.
  return U16(0x2045) + U16('V') + U16('T') + U16(version) + U16(' ') + U16(0x2046);
}
// One group holding one module, as the stream format lays it out.
QByteArray OneModule(quint16 version) {
  const QByteArray module = Node(Record("04", "PX1", 3, 4, tNode, false), {}, 0);
  const QByteArray group = Node(Record("Group:03", "", 3, 0, tGroup, false), module, 1);
  // From version 2 on, the number of top-level nodes stands between the head and the first node.
  return Head(version) + (version >= 2 ? U32(1) : QByteArray()) + group;
}

// The expected bytes are put together without the model's own writer, so a mistake shared by
// saving and loading, which a round trip would not show, fails here. Hex text keeps a mismatch
// readable.
TEST(SearchTreeFile, WrittenByteForByte) {
  TSearchTreeModel m;
  m.CreateNode(Rec(3, 4, tNode, "PX1"));
  EXPECT_EQ(m.SaveToStream().toHex().toStdString(), OneModule(2).toHex().toStdString());
}

TEST(SearchTreeFile, VersionOneHasNoCountAndRunsToTheEnd) {
  TSearchTreeModel m;
  // The cut at 12 removes the second head, leaving two nodes in a row after a single head. Loading
  // keeps both as stored and does not merge the two nodes of group 3.
  const QByteArray two = OneModule(1) + OneModule(1).mid(12);
  QString err;
  ASSERT_TRUE(m.LoadFromStream(two, &err)) << err.toStdString();
  EXPECT_EQ(Shape(m), "Group:03\n  04\nGroup:03\n  04\n");
}

struct BadFile {
  const char* name;
  QByteArray data;
  const char* message;
};

// Serves the same purpose as the overload for LoadCase: a failure names the case.
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

class SearchTreeBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(SearchTreeBadFiles, RefusedWithTheirMessageAndAnEmptyTree) {
  TSearchTreeModel m;
  // The tree starts with a module in it, so the checks at the end prove that a refused file also
  // clears the former content.
  m.CreateNode(Rec(1, 1));
  QString err;
  EXPECT_FALSE(m.LoadFromStream(GetParam().data, &err));
  EXPECT_EQ(err.toStdString(), GetParam().message);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.rowCount(), 0);
}

// The array comes in by value, so the patch leaves the caller's data alone. Offset 16 with version
// 2 is the low byte of the first node's chunk type.
QByteArray WithType(QByteArray b, int offset, char type) {
  b[offset] = type;
  return b;
}

// Each case breaks one thing. "hello, world" is 12 bytes, just the length of a head, so it fails
// by content and not by size; "missing_node" announces two nodes but holds one; "version_3" is
// complete apart from its number.
INSTANTIATE_TEST_SUITE_P(
    SearchTreeFile, SearchTreeBadFiles,
    ::testing::Values(
        BadFile{"empty", QByteArray(), TSearchTreeModel::ErrNotEnoughData},
        BadFile{"short_head", Head(2).left(7), TSearchTreeModel::ErrNotEnoughData},
        BadFile{"no_count", Head(2), TSearchTreeModel::ErrNotEnoughData},
        BadFile{"truncated", OneModule(2).left(OneModule(2).size() - 3), TSearchTreeModel::ErrNotEnoughData},
        BadFile{"missing_node", Head(2) + U32(2) + OneModule(2).mid(16), TSearchTreeModel::ErrNotEnoughData},
        BadFile{"wrong_mark", QByteArray("hello, world") + U32(0), TSearchTreeModel::ErrWrongFormat},
        BadFile{"wrong_chunk", WithType(OneModule(2), 16, 3), TSearchTreeModel::ErrWrongFormat},
        BadFile{"version_3", OneModule(3), TSearchTreeModel::ErrUnknownVersion}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchTreeFile, SavedThroughTheSafeWriter) {
  QTemporaryDir dir;
  const QString f = dir.filePath("a.cmp");
  TSearchTreeModel a, b;
  Sample(a);
  QString err;
  ASSERT_TRUE(a.SaveToFile(f, &err)) << err.toStdString();
  ASSERT_TRUE(b.LoadFromFile(f, &err)) << err.toStdString();
  EXPECT_EQ(Shape(b), Shape(a));
  // The parent directory does not exist, so the save has to fail and say why.
  EXPECT_FALSE(a.SaveToFile(dir.filePath("no/such/dir/a.cmp"), &err));
  EXPECT_FALSE(err.isEmpty());
}

// --- comparison -------------------------------------------------------------

TEST(SearchCompare, TheTypeTakesPartUnlessIgnored) {
  TSearchTreeModel saved, now;
  saved.CreateNode(Rec(0, 5, tNode, "XYZ"));
  saved.CreateNode(Rec(1, 1, tNode, "PX1"));
  // This error node exists in the saved search alone and yet is missing from Lost below, because
  // error nodes take no part in the comparison.
  saved.CreateNode(Rec(2, 2, tErrorNode));
  now.CreateNode(Rec(0, 5, tNode, "XYW"));
  now.CreateNode(Rec(1, 2, tNode, "PX2"));
  // 0:05 is in both searches, but XYZ and XYW make different keys, so it counts as lost and as
  // new. Ignoring the type turns it into an identical module.
  TCompareResult r = CompareSearches(now, saved, false);
  EXPECT_EQ(r.Identical, QStringList());
  EXPECT_EQ(r.New, (QStringList{"0:05", "1:02"}));
  EXPECT_EQ(r.Lost, (QStringList{"0:05", "1:01"}));
  EXPECT_TRUE(r.Moved.isEmpty());
  r = CompareSearches(now, saved, true);
  EXPECT_EQ(r.Identical, QStringList{"0:05"});
  EXPECT_EQ(r.New, QStringList{"1:02"});
  EXPECT_EQ(r.Lost, QStringList{"1:01"});

  TCompareModel cm;
  cm.SetResult(CompareSearches(now, saved, false));
  // Without a move there are three sections: identical, new and lost. An empty one holds a
  // placeholder row.
  ASSERT_EQ(cm.rowCount(), 3);
  EXPECT_EQ(cm.data(cm.index(0, 0)).toString(), "Identical modules");
  EXPECT_EQ(cm.data(cm.index(0, 0, cm.index(0, 0))).toString(), "No identical modules found");
  EXPECT_EQ(cm.data(cm.index(1, 0, cm.index(2, 0))).toString(), "1:01  PX1") << "with its type";
  // The key pads the station to two digits but not the group.
  EXPECT_EQ(CompareKey(Rec(5, 7, tNode, "XYZ"), false), "5:07:XYZ");
}

// A lost and a new module of the same type and item are one module moved;
// two candidates for the same pair are not guessed at.
TEST(SearchCompare, ALostAndANewModuleOfOneKindAreMoved) {
  auto node = [](int g, int s, const QString& type, const QString& item) {
    TVNodeRec r = Rec(g, s, tNode, type);
    r.Item = item;
    return r;
  };
  struct Case {
    const char* name;
    QList<TVNodeRec> saved, now;
    QStringList moved, lost, added;
  };
  // A move needs exactly one lost and one new module that agree in type and item. In the first row
  // 0:09 is present in both searches, so it is no candidate and 0:07 pairs with 0:08.
  const Case cases[] = {
      {"moved with its item",
       {node(0, 7, "PX1", "Pump"), node(0, 9, "PX1", "Fan")},
       {node(0, 8, "PX1", "Pump"), node(0, 9, "PX1", "Fan")},
       {"0:07 to 0:08  PX1  Pump"},
       {},
       {}},
      {"another item is no move",
       {node(0, 7, "PX1", "Pump")},
       {node(0, 8, "PX1", "Fan")},
       {},
       {"0:07  PX1  Pump"},
       {"0:08  PX1  Fan"}},
      {"two alike are not guessed",
       {node(0, 7, "PX1", ""), node(0, 9, "PX1", "")},
       {node(0, 8, "PX1", ""), node(0, 10, "PX1", "")},
       {},
       {"0:07  PX1", "0:09  PX1"},
       {"0:08  PX1", "0:10  PX1"}},
  };
  for (const Case& c : cases) {
    TSearchTreeModel saved, now;
    for (const TVNodeRec& n : c.saved) saved.CreateNode(n);
    for (const TVNodeRec& n : c.now) now.CreateNode(n);
    const TCompareResult r = CompareSearches(now, saved, false);
    QStringList moved, lost, added;
    for (const auto& m : r.Moved) moved << m.Text();
    for (const auto& m : r.LostModules) lost << m.Text();
    for (const auto& m : r.NewModules) added << m.Text();
    EXPECT_EQ(moved, c.moved) << c.name;
    EXPECT_EQ(lost, c.lost) << c.name;
    EXPECT_EQ(added, c.added) << c.name;
    // A move alone is already a difference: the first row has nothing lost or added, and Same() is
    // still false.
    EXPECT_EQ(r.Same(), c.moved.isEmpty() && c.lost.isEmpty() && c.added.isEmpty()) << c.name;
  }
  TSearchTreeModel saved, now;
  saved.CreateNode(node(0, 7, "PX1", "Pump"));
  now.CreateNode(node(0, 8, "PX1", "Pump"));
  TCompareModel cm;
  cm.SetResult(CompareSearches(now, saved, false));
  // The fourth section, for moved modules, is there because this result contains a move.
  ASSERT_EQ(cm.rowCount(), 4);
  EXPECT_EQ(cm.data(cm.index(3, 0)).toString(), "Moved modules");
  EXPECT_EQ(cm.data(cm.index(0, 0, cm.index(3, 0))).toString(), "0:07 to 0:08  PX1  Pump");
}

// Which addresses a range search leaves out when it ends inside a master's
// group, for the ranges that do and do not end there.
TEST(SearchCompare, UnaskedAddressesOfARangeEndingInAMastersGroup) {
  TSearchTreeModel found;
  found.CreateNode(Rec(0, 2, tQ58Node, "Q58"));
  found.CreateNode(Rec(0, 5, tQ58Node, "Q58"));
  struct Case {
    // Groups g1 to g2 and stations s1 to s2 are the range searched; 0 for both stations stands for
    // 1 to 63.
    int g1, g2, s1, s2;
    const char* text;
  };
  // In the first row the search descends from 0.05 into group 5 and ends there. That leaves out
  // 0.06 onwards, groups 61 to 63 and groups 1, 3 and 4, but not group 2, which was walked below
  // 0.02. With stations 1 to 5 nothing in group 0 is left out, as 0.05 is its last.
  const Case cases[] = {
      {0, 5, 0, 0, "00.06-63, 61.01-63, 62.01-63, 63.01-63, 01.01-63, 03.01-63, 04.01-63"},
      {0, 5, 1, 5, "61.01-05, 62.01-05, 63.01-05, 01.01-05, 03.01-05, 04.01-05"},
      {0, 3, 0, 0, ""},  // no master of group 3
      {1, 5, 0, 0, ""},  // group 0 not walked: no descent
      {0, 5, 6, 9, ""},  // 0.5 not asked: no descent
  };
  for (const Case& c : cases) {
    int master = 0;
    const auto list = UnaskedAddresses(found, c.g1, c.g2, c.s1, c.s2, &master);
    EXPECT_EQ(UnaskedText(list), c.text) << c.g1 << "-" << c.g2 << " " << c.s1 << "-" << c.s2;
    // The master's group is reported through the pointer. It starts as 0 here, so an empty list
    // must actively set it to -1.
    EXPECT_EQ(master, list.isEmpty() ? -1 : c.g2);
  }
  // 0.07 comes after the descent and was not asked, while 0.05 was asked as the master and 5.01
  // during the descent itself.
  const auto list = UnaskedAddresses(found, 0, 5, 0, 0);
  EXPECT_TRUE(IsUnasked(list, 0, 7));
  EXPECT_FALSE(IsUnasked(list, 0, 5));
  EXPECT_FALSE(IsUnasked(list, 2, 1)) << "group 2 was walked under its master";
  EXPECT_FALSE(IsUnasked(list, 5, 1));
}

}  // namespace
