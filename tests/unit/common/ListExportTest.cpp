// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QStringList>
#include <memory>
#include <vector>

#include "common/ListExport.h"

namespace {

// Captions and rows of a list or tree (the core has no item model of its
// own that is this small; QStandardItemModel would pull in QtGui).
class TModel : public QAbstractItemModel {
 public:
  // Nodes are owned through unique_ptr, so their addresses stay the same when the vector grows.
  // The model indexes and the tests hold raw pointers to them and depend on this.
  struct TNode {
    QStringList cells;
    TNode* parent = nullptr;
    std::vector<std::unique_ptr<TNode>> children;
  };
  explicit TModel(const QStringList& captions) : fCaptions(captions) {}
  // Returns a pointer that the model still owns, to be passed as the parent of deeper rows. No
  // insert signals are sent, so a test fills the model before it exports it.
  TNode* Row(const QStringList& cells, TNode* parent = nullptr) {
    TNode* p = parent ? parent : &fRoot;
    // A top row gets &fRoot as its parent, not null; parent() compares against that address to
    // recognise the top level.
    p->children.push_back(std::make_unique<TNode>(TNode{cells, p, {}}));
    return p->children.back().get();
  }
  TNode* NodeOf(const QModelIndex& i) const {
    // An invalid index stands for the hidden root, as usual in Qt models. The const_cast lets the
    // const model methods and Row share one node type.
    return i.isValid() ? static_cast<TNode*>(i.internalPointer()) : const_cast<TNode*>(&fRoot);
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    TNode* p = NodeOf(parent);
    if (row < 0 || row >= int(p->children.size())) return {};
    // The index stores the row's own node, not its parent, so NodeOf gets from an index to the
    // cells directly.
    return createIndex(row, column, p->children[size_t(row)].get());
  }
  // A top row has no visible parent and gives an invalid index. Otherwise the parent's row number
  // is not stored and is searched among its siblings; the index uses column 0, since only that
  // column has children.
  QModelIndex parent(const QModelIndex& child) const override {
    TNode* p = NodeOf(child)->parent;
    if (!p || p == &fRoot) return {};
    const auto& sib = p->parent->children;
    for (size_t r = 0; r < sib.size(); ++r)
      if (sib[r].get() == p) return createIndex(int(r), 0, p);
    return {};
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // Without this check every cell of a row would claim the same children, and a walk through the
    // tree could meet them once per column.
    return parent.column() > 0 ? 0 : int(NodeOf(parent)->children.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return int(fCaptions.size()); }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    // value() gives an empty string when a row has fewer cells than there are captions.
    return NodeOf(i)->cells.value(i.column());
  }
  QVariant headerData(int s, Qt::Orientation o, int role) const override {
    return o == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(fCaptions.value(s)) : QVariant();
  }

 private:
  QStringList fCaptions;
  TNode fRoot;
};

// The single <tr> is the header row, so a model without rows must add none. The start is compared
// byte by byte, line ends included.
TEST(ListExport, HtmlOfAnEmptyListHasTheFrameAndTheHeaderRowOnly) {
  TModel m({"No.", "Time"});
  const QByteArray h = ListExport::Html(m, "Spy export");
  EXPECT_TRUE(
      h.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\r\n<html>\r\n  <head>\r\n"
                   "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                   "    <title>Spy export</title>\r\n  </head>\r\n<body>\r\n"));
  EXPECT_TRUE(h.endsWith("</body></html>"));
  EXPECT_EQ(h.count("<tr>"), 1);
  EXPECT_TRUE(h.contains("<th>No.</th><th>Time</th>"));
}

TEST(ListExport, HtmlEscapesTextsAndKeepsUtf8) {
  TModel m({"Item"});
  m.Row({"<Pump & Valve> März"});
  const QByteArray h = ListExport::Html(m, "A & B");
  EXPECT_TRUE(h.contains("<title>A &amp; B</title>"));
  EXPECT_TRUE(h.contains("&lt;Pump &amp; Valve&gt; M\xC3\xA4rz"));
}

// A cell holding a tab or a quote is put in quotes and its inner quotes are doubled. An empty cell
// stays empty, so its row ends with a bare tab.
TEST(ListExport, TextQuotesTabsAndQuotes) {
  TModel m({"A", "B"});
  m.Row({"plain", "with\ttab"});
  m.Row({"say \"hi\"", ""});
  EXPECT_EQ(ListExport::Text(m), QByteArray("A\tB\r\nplain\t\"with\ttab\"\r\n\"say \"\"hi\"\"\"\t\r\n"));
}

// The shown rows are three levels deep, so the first caption takes three tab columns and "Type"
// comes in the fourth. A row at depth 1 has one tab before its name and two after it, which keeps
// the types in line.
TEST(ListExport, TextOfATreeAlignsColumnsByDepthAndSkipsCollapsedRows) {
  TModel m({"Module", "Type"});
  TModel::TNode* group = m.Row({"Group 05", ""});
  TModel::TNode* master = m.Row({"05.01", "Q58"}, group);
  m.Row({"05.02", "K12"}, master);
  TModel::TNode* other = m.Row({"Group 07", ""});
  m.Row({"07.01", "K12"}, other);
  ListExport::TView v;
  // Answers for each row whether its children are shown. Only "Group 07" is closed, so its own
  // line stays and 07.01 is missing.
  v.expanded = [&](const QModelIndex& i) { return m.NodeOf(i) != other; };
  EXPECT_EQ(ListExport::Text(m, v), QByteArray("Module\t\t\tType\r\n"
                                               "Group 05\t\t\t\r\n"
                                               "\t05.01\t\tQ58\r\n"
                                               "\t\t05.02\tK12\r\n"
                                               "Group 07\t\t\t\r\n"));
}

// The text form has one byte per character: ä becomes E4, and the euro sign, which has no such
// byte, becomes a question mark.
TEST(ListExport, TextIsEightBitAndCsvIsUtf8) {
  TModel m({"Item"});
  m.Row({"März \u20AC"});
  EXPECT_EQ(ListExport::Text(m), QByteArray("Item\r\nM\xE4rz ?\r\n"));
  EXPECT_EQ(ListExport::Csv(m), QByteArray("Item\r\nM\xC3\xA4rz \xE2\x82\xAC\r\n"));
}

// The Level column leads the rows when the model is a tree, with 0 for the top; the flat lists in
// the other CSV tests have none.
TEST(ListExport, CsvQuotesWhatSpreadsheetsWouldSplitAndGivesTheLevel) {
  TModel m({"Module", "Text"});
  TModel::TNode* g = m.Row({"Group 01", "a, b"});
  m.Row({"01.02", "say \"x\""}, g);
  EXPECT_EQ(ListExport::Csv(m),
            QByteArray("Level,Module,Text\r\n0,Group 01,\"a, b\"\r\n1,01.02,\"say \"\"x\"\"\"\r\n"));
}

// Quoting alone does not stop a spreadsheet: a cell that would start a
// formula gets a leading ' inside its quotes; the text and HTML forms keep it.
TEST(ListExport, CsvCellsThatLookLikeFormulasStayText) {
  // The first character alone decides, and tab and carriage return count too. "a=b" has its sign
  // further in and is left as it is.
  const struct {
    const char* cell;
    const char* csv;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tcmd", "\"'\tcmd\""},
      {"\rcmd", "\"'\rcmd\""},
      {"a=b", "a=b"},
      {"01.02", "01.02"},
  };
  for (const auto& c : cases) {
    TModel m({"Item"});
    m.Row({QString::fromUtf8(c.cell)});
    EXPECT_EQ(ListExport::Csv(m), QByteArray("Item\r\n") + c.csv + "\r\n") << c.cell;
  }
  TModel m({"Item"});
  m.Row({"=1+2"});
  EXPECT_EQ(ListExport::Text(m), QByteArray("Item\r\n=1+2\r\n"));
}

// Tab and line feed pass through, while a carriage return, DEL and the 0x80 range of control codes
// such as 0x9B are written out as \x and two digits. Printable letters beyond ASCII stay.
TEST(ListExport, ControlCharactersAreShownNotObeyed) {
  EXPECT_EQ(ListExport::EscapeControls(QStringLiteral("\x1b[2J\x1b]0;t\x07 ok\tnext\n")),
            QStringLiteral("\\x1b[2J\\x1b]0;t\\x07 ok\tnext\n"));
  EXPECT_EQ(ListExport::EscapeControls(QString(QChar(0x9B)) + QStringLiteral("\x7F\r\u00E4")),
            QStringLiteral("\\x9b\\x7f\\x0d\u00E4"));
}

TEST(ListExport, ColumnsInTheirShownOrder) {
  TModel m({"A", "B", "C"});
  m.Row({"1", "2", "3"});
  ListExport::TView v;
  // The list both selects and orders: C comes before A, B is left out, and the captions move with
  // their cells.
  v.columns = {2, 0};
  EXPECT_EQ(ListExport::Text(m, v), QByteArray("C\tA\r\n3\t1\r\n"));
}

// With onlyWhenMissing any extension already there is kept; without it the last one is replaced,
// so "a.b.cmp" becomes "a.b.txt". A dot in a folder name, as in "/d.x/list", is no extension.
TEST(ListExport, FileNamesFollowTheSaveRules) {
  const struct {
    const char* name;
    const char* ext;
    bool onlyWhenMissing;
    const char* want;
  } cases[] = {
      {"/d/list", ".html", true, "/d/list.html"},      {"/d/list.txt", ".html", true, "/d/list.txt"},
      {"/d/list.cmp", ".html", false, "/d/list.html"}, {"/d.x/list", ".txt", false, "/d.x/list.txt"},
      {"/d/a.b.cmp", ".txt", false, "/d/a.b.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ListExport::WithExtension(c.name, c.ext, c.onlyWhenMissing), QString(c.want)) << c.name;
}

}  // namespace
