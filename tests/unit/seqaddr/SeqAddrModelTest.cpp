// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of sequential addressing that need no bus: the plan's checks and
// lists, the status texts, the record's date, the group flag setting, and the
// list model with its double addresses and export.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tools/seqaddr/model/SeqAddrThreads.h"
#include "tools/seqaddr/model/SeqVTrees.h"

namespace {

// Checks the parts of sequential addressing that work on plain values: status texts, the group and
// station lists a plan is built from, the test that a plan can run, the date as a number of days,
// and the copying of a raw record. The later tests fill a TSeqListModel through Row and look at
// its cells, its marks for double addresses and its exports. No test depends on another, as each
// builds its own plan, record or model.
TEST(SeqAddrPlan, StatusTextsNameGroupZeroByStationOnly) {
  EXPECT_EQ(SeqStatusText(3, 5), "Addressing Group: 3 Station: 5");
  EXPECT_EQ(SeqStatusText(0, 5), "Addressing Station: 5");
  EXPECT_EQ(SeqStatusText(63, 59), "Addressing Group: 63 Station: 59");
}

// The flag picks the limited kind: groups 0, 61, 62 and 63 with 59 stations starting at 1. The
// unlimited kind has all 64 groups, 0 to 63, and its last station is 63.
TEST(SeqAddrPlan, ItemListsOfTheTwoKinds) {
  EXPECT_EQ(SeqGroupItems(true), QList<qint32>({0, 61, 62, 63}));
  EXPECT_EQ(SeqGroupItems(false).size(), 64);
  EXPECT_EQ(SeqGroupItems(false).first(), 0);
  EXPECT_EQ(SeqGroupItems(false).last(), 63);
  EXPECT_EQ(SeqStationItems(true).size(), 59);
  EXPECT_EQ(SeqStationItems(false).last(), 63);
  EXPECT_EQ(SeqStationItems(true).first(), 1);
}

TEST(SeqAddrPlan, OnlyPlansThatCanRunAreValid) {
  struct Case {
    TSeqData plan;
    bool valid;
    const char* what;
  };
  // Each of these four starts as the limited plan for 0.1 and has one list changed. Station 0 and
  // group 64 are added while the start address stays listed, so only a check of the list values
  // can refuse those two.
  TSeqData noGroups = SeqPlan(true, 0, 1);
  noGroups.GroupList.clear();
  TSeqData noStations = SeqPlan(true, 0, 1);
  noStations.AddrList.clear();
  TSeqData station0 = SeqPlan(true, 0, 1);
  station0.AddrList.prepend(0);
  TSeqData group64 = SeqPlan(true, 0, 1);
  group64.GroupList.append(64);
  const Case cases[] = {
      {SeqPlan(true, 61, 1), true, "limited from 61.1"},
      {SeqPlan(false, 5, 60), true, "unlimited from 5.60"},
      {SeqPlan(true, 5, 1), false, "start group not in the list"},
      {SeqPlan(true, 0, 60), false, "start station not in the list"},
      {noGroups, false, "no groups"},
      {noStations, false, "no stations"},
      {station0, false, "station 0 in the list"},
      {group64, false, "group 64 in the list"},
  };
  for (const Case& c : cases) EXPECT_EQ(SeqDataValid(c.plan), c.valid) << c.what;
}

TEST(SeqAddrPlan, GroupFlagTypesSplitAtCommasAndBlanks) {
  EXPECT_EQ(GroupFlagTypes("PX0,PX2,DM1"), QStringList({"PX0", "PX2", "DM1"}));
  // Blanks and commas in a row, or at either end, give no empty entries.
  EXPECT_EQ(GroupFlagTypes(" PX0, PX2  DM1,"), QStringList({"PX0", "PX2", "DM1"}));
  EXPECT_TRUE(GroupFlagTypes("").isEmpty());
  EXPECT_TRUE(GroupFlagTypes(" , ").isEmpty());
}

TEST(SeqAddrRecord, DateTimeIsDaysSinceTheLastDayOf1899) {
  const QDateTime noon(QDate(1900, 1, 1), QTime(12, 0));
  // Midnight at the start of 1 January 1900 counts as 2.0, so day 0 is 30 December 1899; noon adds
  // the half.
  EXPECT_DOUBLE_EQ(DateTimeToDays(noon), 2.5);
  EXPECT_EQ(DaysToDateTime(2.5), noon);
  // To the millisecond, also on the day summer time starts.
  const QDateTime t(QDate(2026, 3, 29), QTime(3, 30, 15, 123));
  EXPECT_EQ(DaysToDateTime(DateTimeToDays(t)), t);
  // Not a number, and a count far beyond any date, must come back as an invalid date rather than
  // some wrapped one.
  EXPECT_FALSE(DaysToDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
  EXPECT_FALSE(DaysToDateTime(1e300).isValid());
}

TEST(SeqAddrRecord, CopyDataOfTheWrongSizeIsRefusedAndTextsAreEnded) {
  tSeqDataRec rec, out;
  EXPECT_FALSE(SeqDataRecFromCopyData(&rec, int(sizeof rec) - 1, out));
  EXPECT_FALSE(SeqDataRecFromCopyData(nullptr, int(sizeof rec), out));
  // Fills the whole text field and leaves no ending zero, so the copy has to end the text itself;
  // it then reads as 80 characters.
  std::memset(rec._Type.s, 'A', sizeof rec._Type.s);
  ASSERT_TRUE(SeqDataRecFromCopyData(&rec, int(sizeof rec), out));
  EXPECT_EQ(out._Type.str().size(), 80);
}

// Gives every row the same fixed time, so that tests can compare whole cells and lines. The status
// is tOK unless a test asks for a problem.
TSeqNodeRec Row(int g, int s, const char* type, TVornStatus st = tOK) {
  TSeqNodeRec r;
  r.Group = g;
  r.StnAddr = s;
  r._Type = QString::fromLatin1(type);
  r.DateTime = QDateTime(QDate(2026, 12, 22), QTime(10, 15, 30));
  r.EnqStatus = st;
  return r;
}

TEST(SeqListModel, CellsAndCaptions) {
  TSeqListModel m;
  m.Add(Row(0, 3, "PX1"));
  m.Add(Row(61, 12, "VL2"));
  ASSERT_EQ(m.rowCount(), 2);
  ASSERT_EQ(m.columnCount(), 5);
  const QStringList captions{"", "Group Addr", "Station Addr", "Module", "Timestamp"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(m.headerData(c, Qt::Horizontal).toString(), captions[c]);
  EXPECT_EQ(m.data(m.index(0, 1)).toString(), "00");
  EXPECT_EQ(m.data(m.index(0, 2)).toString(), "03");
  EXPECT_EQ(m.data(m.index(1, 1)).toString(), "61");
  EXPECT_EQ(m.data(m.index(1, 2)).toString(), "12");
  EXPECT_EQ(m.data(m.index(1, 3)).toString(), "VL2");
  // The wanted text is formatted with the system locale too, so the check holds whatever locale
  // the tests run under.
  EXPECT_EQ(
      m.data(m.index(1, 4)).toString(),
      QLocale::system().toString(QDateTime(QDate(2026, 12, 22), QTime(10, 15, 30)), QLocale::ShortFormat));
  EXPECT_EQ(m.data(m.index(0, 0)).toString(), "");
  EXPECT_FALSE(m.data(m.index(0, 1), Qt::ToolTipRole).isValid()) << "a plain row has no hint";
}

TEST(SeqListModel, DoubleAddressesAreMarked) {
  TSeqListModel m;
  m.Add(Row(62, 5, "TS4"));
  m.Add(Row(0, 5, "PX1"));
  EXPECT_EQ(m.DoubleCount(), 0);
  // A collided enquiry marks its row.
  m.Add(Row(61, 4, NoModuleInfoText, tDBL_ADDR));
  EXPECT_EQ(m.DoubleCount(), 1);
  EXPECT_TRUE(m.data(m.index(2, 0), TSeqListModel::DoubleAddrRole).toBool());
  EXPECT_TRUE(m.data(m.index(2, 3), Qt::ToolTipRole).toString().contains("Double address 61.04"));
  // The same address given twice in one run marks both rows.
  m.Add(Row(62, 5, "TS4"));
  // The collided row 2 counted one; the second 62.5 adds itself, row 3, and the earlier row 0,
  // which makes three. Adding a row can therefore change the mark of an older one.
  EXPECT_EQ(m.DoubleCount(), 3);
  EXPECT_TRUE(m.Rows()[0].bDouble);
  EXPECT_FALSE(m.Rows()[1].bDouble) << "group 0 and group 62 are different addresses";
  // A silent enquiry is a problem, but no double address.
  m.Add(Row(63, 1, NoModuleInfoText, tSILENT));
  EXPECT_FALSE(m.Rows()[4].bDouble);
  EXPECT_FALSE(m.data(m.index(4, 0), TSeqListModel::ProblemRole).toString().isEmpty());
  m.Clear();
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(m.DoubleCount(), 0);
}

TEST(SeqListModel, ExportLeavesTheImageColumnOut) {
  TSeqListModel m;
  m.Add(Row(0, 3, "PX1"));
  m.Add(Row(5, 12, "A\"B"));
  const QString time = TSeqListModel::TimeText(m.Rows()[0].DateTime);
  const QByteArray text = m.ExportText();
  // A cell with a quote is put in quotes and its own quote doubled, so A"B becomes "A""B"; plain
  // cells stay bare. Each line ends in CR LF, the last one too.
  EXPECT_EQ(text, QString("Group Addr\tStation Addr\tModule\tTimestamp\r\n"
                          "00\t03\tPX1\t" +
                          time + "\r\n05\t12\t\"A\"\"B\"\t" + time + "\r\n")
                      .toLatin1());
  const QByteArray html = m.ExportHtml();
  EXPECT_TRUE(html.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\r\n"));
  EXPECT_TRUE(html.contains("<title>Spy export</title>"));
  EXPECT_TRUE(html.contains("Group Addr"));
  EXPECT_TRUE(m.ExportCsv().startsWith("Group Addr,Station Addr,Module,Timestamp"));
}

}  // namespace
