// SPDX-License-Identifier: GPL-3.0-or-later
// The memory grid's cells, key moves, scrolling, in-place editor and export.
#include <gtest/gtest.h>

#include <QStringList>

#include "tools/memsetup/model/MemSetupGridModel.h"

using M = TMemSetupGridModel;

// Checks the memory grid without a view: cell texts and colours, key and scroll arithmetic, the
// in-place editor, and export as text and CSV. The model holds 0x4000 parameters, sixteen to a
// pair of rows, with the numbers in the even row and the data in the odd row below. Tests write
// through wParam, wParamText or MarkSilent and read back through rParam, the texts and the data
// roles. The navigation functions and the editor keep no link to the model; rows, columns and
// values are handed to them.
TEST(MemSetupGridModel, LayoutPairsNumberAndDataRows) {
  M m;
  EXPECT_EQ(m.rowCount(), 2048);
  EXPECT_EQ(m.columnCount(), 16);
  // 17 / 16 is pair 1, whose data row is 2 * 1 + 1 = 3, and the remainder 1 is the column.
  EXPECT_EQ(M::DataRowOf(17), 3);
  EXPECT_EQ(M::ColOf(17), 1);
  EXPECT_EQ(M::GetParamNr(1, 3), 17);
  EXPECT_EQ(M::GetParamNr(1, 2), 17) << "the number row above holds the same parameter";
  EXPECT_EQ(M::GetParamNr(15, 2047), 0x3FFF);
  EXPECT_EQ(M::GetParamNr(16, 2047), 0x3FFF) << "beyond the last parameter";
  EXPECT_FALSE(m.flags(m.index(2, 1)) & Qt::ItemIsSelectable) << "number rows cannot be selected";
  EXPECT_TRUE(m.flags(m.index(3, 1)) & Qt::ItemIsSelectable);
}

TEST(MemSetupGridModel, NumberCellsFollowBaseAndByteAddressing) {
  struct Case {
    TBase base;
    // With byte addressing the number is doubled, as each parameter is two bytes: 17 shows as
    // $0022, 0x3FFF as 32 766.
    bool bytes;
    int p;
    const char* text;
  } cases[] = {
      {HEX, true, 17, "$0022"},
      {UNSIGNED_DEC, false, 17, "00 017"},
      {HEX, false, 0x3FFF, "$3FFF"},
      {UNSIGNED_DEC, true, 0x3FFF, "32 766"},
      {BIN, false, 5, "0000 0000 0000 0101"},
  };
  for (const Case& c : cases) {
    M m;
    m.SetBase(c.base);
    m.SetByteParam(c.bytes);
    EXPECT_EQ(m.rParamNrText(c.p), QString::fromLatin1(c.text)) << c.p;
  }
  M m;
  EXPECT_EQ(m.rParamNrText(-1), QString());
  EXPECT_EQ(m.rParamNrText(0x4000), QString());
}

TEST(MemSetupGridModel, ValuesSilentAndInvalidParameters) {
  M m;
  m.wParam(5, -1);
  EXPECT_EQ(m.rParamText(5), QStringLiteral("$FFFF"));
  EXPECT_EQ(m.rParam(5), 65535);
  m.wParam(6, 0x12345);
  EXPECT_EQ(m.rParamText(6), QStringLiteral("$2345")) << "the low 16 bits";

  m.MarkSilent(5);
  EXPECT_EQ(m.rParamText(5), QStringLiteral("Silent"));
  EXPECT_EQ(m.rParam(5), 0);
  const QModelIndex cell = m.index(M::DataRowOf(5), M::ColOf(5));
  EXPECT_EQ(m.data(cell, M::CellKindRole).toInt(), M::ckSilent);
  EXPECT_EQ(m.data(cell, M::BackgroundRgbRole).toLongLong(), 0xFF0000) << "Silent is on red";
  m.wParam(5, 0x10);
  EXPECT_EQ(m.data(cell, M::CellKindRole).toInt(), M::ckData) << "the next read overwrites it";

  m.wParamText(7, QStringLiteral("$ 1 2"));
  EXPECT_EQ(m.rParamText(7), QStringLiteral("$0102")) << "blanks read as zeros";
  // Text that is no number reads as 0, just like an empty cell or a silent one; only the text or
  // the cell kind tells them apart.
  m.wParamText(8, QStringLiteral("junk"));
  EXPECT_EQ(m.rParam(8), 0);
  EXPECT_EQ(m.rParam(9), 0) << "an empty cell";

  m.wParam(0x4000, 1);
  m.wParam(-1, 1);
  EXPECT_EQ(m.rParamText(0x4000), QString());
  EXPECT_EQ(m.rParam(-1), 0);
}

TEST(MemSetupGridModel, ColoursSeparatorsAndReset) {
  M m;
  // Blue C0, green FF, red EE in the settings' order come out as 0xEEFFC0 with red on top.
  m.SetColor(0x00C0FFEE);  // $00BBGGRR as the settings keep it
  const QModelIndex data = m.index(1, 0);
  EXPECT_EQ(m.data(data, M::BackgroundRgbRole).toLongLong(), 0xEEFFC0);
  EXPECT_EQ(m.data(m.index(0, 0), M::BackgroundRgbRole).toLongLong(), -1) << "number rows: the button face";
  EXPECT_TRUE(m.data(data, M::BoldRole).toBool());
  QList<int> lines;
  for (int r = 0; r < 32; ++r)
    if (m.data(m.index(r, 0), M::SeparatorBelowRole).toBool()) lines << r;
  // Four pairs of rows hold 64 parameters, so a line falls below every eighth row.
  EXPECT_EQ(lines, (QList<int>{7, 15, 23, 31})) << "every 64 parameters";

  m.wParam(3, 1);
  m.wParamNrText(3, QStringLiteral("x"));
  m.Reset();
  EXPECT_EQ(m.rParamText(3), QString());
  EXPECT_EQ(m.NumberCell(3), QStringLiteral("3"));
}

TEST(MemSetupGridNav, KeyMovesStayOnDataRows) {
  using namespace MemGridNav;
  EXPECT_EQ(RowAfterUp(1), 1) << "the first data row stays";
  EXPECT_EQ(RowAfterUp(5), 3);
  EXPECT_EQ(RowAfterDown(2047), 2047) << "the last data row stays";
  EXPECT_EQ(RowAfterDown(3), 5);
  // Tab in column 15 of parameter 31 selects parameter 32.
  const TCell t = AfterTab({M::DataRowOf(31), 15}, 15);
  EXPECT_EQ(M::GetParamNr(t.col, t.row), 32);
  EXPECT_EQ(AfterTab({3, 4}, 15), (TCell{3, 5}));
  EXPECT_EQ(AfterTab({2047, 15}, 15), (TCell{2047, 15})) << "not past the last data row";
}

TEST(MemSetupGridNav, ScrollingKeepsANumberRowOnTopAndCarriesTheSelection) {
  using namespace MemGridNav;
  EXPECT_EQ(SnapTopRow(3, 2), 4) << "scrolled down onto a data row: one more down";
  EXPECT_EQ(SnapTopRow(3, 4), 2) << "scrolled up: one more up";
  EXPECT_EQ(SnapTopRow(6, 2), 6);
  // Parameter 5 selected and out of view; the view moves down two rows.
  EXPECT_EQ(SelAfterScroll(5, 1, 10, 8, 8), 21);
  EXPECT_EQ(SelAfterScroll(5, 1, 0, 2, 8), 5) << "its row in view again: it stays";
  // The top goes from row 2040 to 100. That is 1940 rows or 970 pairs up, so the selection drops
  // by 970 * 16 and keeps its place in the view.
  EXPECT_EQ(SelAfterScroll(0x3FF0, 2047, 100, 2040, 8), 0x3FF0 - 970 * 16);
  int start = 0, stop = 0;
  VisibleRange(0x100 / 8, 8, start, stop);
  // Row 32 opens pair 16, so the first parameter is 16 * 16 = 0x100; eight rows are four pairs,
  // which end 63 further on.
  EXPECT_EQ(start, 0x100);
  EXPECT_EQ(stop, 0x13F);
  VisibleRange(33, 6, start, stop);
  // Row 33 is the data half of pair 16, whose number row is out of view, so pair 17 and 17 * 16 =
  // 272 come first; six rows count as three pairs.
  EXPECT_EQ(start, 272) << "a data row on top counts from the next pair";
  EXPECT_EQ(stop, 272 + 47);
}

TEST(MemSetupGridEdit, DigitsShiftInAndOut) {
  TGridEditLogic e;
  e.SetData(0);
  // Each digit moves the others one place left: $0001, $0012, $0123, $1234.
  for (QChar c : QStringLiteral("1234")) EXPECT_TRUE(e.KeyPress(c));
  EXPECT_FALSE(e.TooLarge());
  // A fifth digit would push the first one out: refused, and the entry is
  // marked too large so that it is not written.
  EXPECT_FALSE(e.KeyPress(QLatin1Char('5')));
  EXPECT_EQ(e.Text(), QStringLiteral("$1234"));
  EXPECT_TRUE(e.TooLarge());
  EXPECT_TRUE(e.KeyPress(QChar(8)));
  EXPECT_FALSE(e.TooLarge()) << "a correction clears it";
  EXPECT_EQ(e.Text(), QStringLiteral("$0123"));
  // Character 8 is the backspace, which shifts right and brings in a 0 on the left: $0123 to
  // $0012, then 2 and 3 give $0122 and $1223, and the last one gives $0122.
  EXPECT_TRUE(e.KeyPress(QChar(8)));
  EXPECT_TRUE(e.KeyPress(QLatin1Char('2')));
  EXPECT_TRUE(e.KeyPress(QLatin1Char('3')));
  EXPECT_TRUE(e.KeyPress(QChar(8)));
  EXPECT_EQ(e.Text(), QStringLiteral("$0122"));
  e.SetText(QStringLiteral("$0234"));
  EXPECT_TRUE(e.KeyPress(QLatin1Char('f')));
  EXPECT_EQ(e.Text(), QStringLiteral("$234F")) << "upper case";
  EXPECT_FALSE(e.KeyPress(QLatin1Char('g')));
  EXPECT_FALSE(e.KeyPress(QLatin1Char(' ')));
  EXPECT_EQ(e.Text(), QStringLiteral("$234F"));
  EXPECT_EQ(e.Value(), 0x234F);
}

TEST(MemSetupGridEdit, StepWrapsAndDataShowsTheHighHalf) {
  TGridEditLogic e;
  e.SetText(QStringLiteral("$FFFF"));
  e.Step(true);
  EXPECT_EQ(e.Text(), QStringLiteral("$0000"));
  e.Step(false);
  EXPECT_EQ(e.Text(), QStringLiteral("$FFFF"));
  e.SetData(0x12345678);
  EXPECT_EQ(e.Text(), QStringLiteral("$1234"));
  EXPECT_EQ(e.Data(), 0x12345678u);
  e.SetText(QStringLiteral("Silent"));
  EXPECT_EQ(e.Text(), QStringLiteral("$0000"));
}

TEST(MemSetupGridExport, VisibleRowsWithLabelsAndEmptyLines) {
  M m;
  m.SetBase(HEX);
  m.wParam(0, 0xFF);
  m.MarkSilent(1);
  const QString text = m.ContentToText(QStringLiteral("\t"), QStringLiteral("H\r\n"), 0, 8);
  ASSERT_TRUE(text.startsWith(QStringLiteral("H\r\n")));
  const QStringList lines = text.mid(3).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 17) << "eight lines, each followed by an empty line";
  QString first = QStringLiteral("Param\t");
  for (int p = 0; p < 16; ++p) first += QStringLiteral("$%1\t").arg(p, 4, 16, QLatin1Char('0')).toUpper();
  EXPECT_EQ(lines.at(0), first);
  EXPECT_EQ(lines.at(1), QString());
  EXPECT_EQ(lines.at(2), QStringLiteral("Data\t$00FF\tSilent\t") + QString(14, QLatin1Char('\t')));
  EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("Param\t$0010\t")));

  // Scrolled to $0100..$013F.
  const QStringList scrolled =
      m.ContentToText(QStringLiteral("\t"), QString(), 0x100 / 8, 8).split(QStringLiteral("\r\n\r\n"));
  // Eight rows each end in two line breaks, so a split there gives eight pieces and an empty last
  // one.
  ASSERT_EQ(scrolled.size(), 9);
  EXPECT_TRUE(scrolled.at(0).startsWith(QStringLiteral("Param\t$0100\t")));
  EXPECT_TRUE(scrolled.at(1).startsWith(QStringLiteral("Data\t")));
  EXPECT_TRUE(scrolled.at(6).startsWith(QStringLiteral("Param\t$0130\t")));
  EXPECT_EQ(scrolled.at(8), QString());
}

TEST(MemSetupGridExport, CsvOfTheVisibleRange) {
  M m;
  m.wParam(16, 0x1234);
  m.wParamText(17, QStringLiteral("a,b"));
  // Rows 2 to 5 are two pairs, parameters 16 to 47. With the heading and the final line break this
  // makes four pieces; number and data share a line, and a value with a comma is put in quotes.
  const QStringList lines = m.VisibleAsCsv(2, 4).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("Param,+0,+1,")));
  EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("00 016,$1234,\"a,b\",")));
  EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("00 032,")));

  // Byte addressing: rows and columns both count bytes.
  m.SetByteParam(true);
  const QStringList bytes = m.VisibleAsCsv(2, 4).split(QStringLiteral("\r\n"));
  // Sixteen parameters are 32 bytes, so the columns run from +0 to +30 and the second data line
  // starts at 64.
  EXPECT_TRUE(bytes.at(0).startsWith(QStringLiteral("Param,+0,+2,+4,"))) << bytes.at(0).toStdString();
  EXPECT_TRUE(bytes.at(0).endsWith(QStringLiteral(",+28,+30"))) << bytes.at(0).toStdString();
  EXPECT_TRUE(bytes.at(1).startsWith(QStringLiteral("00 032,$1234,")));
  EXPECT_TRUE(bytes.at(2).startsWith(QStringLiteral("00 064,")));
}
