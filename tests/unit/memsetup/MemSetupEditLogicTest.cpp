// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter editor's value, bases, text reading and stepping.
#include <gtest/gtest.h>

#include "common/Convert.h"
#include "tools/memsetup/model/MemSetupEditLogic.h"

// Tests the parameter editor's logic without a window. It holds one 32-bit value; DWORD shows and
// sets all of it, while the other bases used here work on the upper 16 bits alone. SetData gives
// the value and Text formats it; TextChanged takes typed text back into the value, but only during
// an edit and when the text differs from the last one. That last text is static, so it is shared
// by all editors and carries over from one test to the next.
TEST(MemSetupEditLogic, BaseSwitchKeepsTheValue) {
  TMemSetupEditLogic e;
  ASSERT_TRUE(e.SetData(0x12345678));
  EXPECT_EQ(e.Text(), QStringLiteral("1234"));
  e.SetBase(DWORD);
  EXPECT_EQ(e.Text(), QStringLiteral("0 305 419 896"));
  e.SetBase(HEX);
  EXPECT_EQ(e.Text(), QStringLiteral("1234"));
  EXPECT_EQ(e.Data(), 0x12345678u);
  EXPECT_FALSE(e.SetBase(6)) << "ordinals above 5 are ignored";
  EXPECT_EQ(e.Base(), HEX);

  e.SetBase(SIGNED_DEC);
  e.SetData(0xFFFF0000);
  EXPECT_EQ(e.Text(), QStringLiteral("-00 001"));
  e.SetBase(ALPHA);
  e.SetData(0x41420000);
  EXPECT_EQ(e.Text(), QStringLiteral("A B"));
  e.SetBase(BIN);
  EXPECT_EQ(e.Text(), QStringLiteral("0100 0001 0100 0010"));
}

TEST(MemSetupEditLogic, BaseChangeDuringAnEditIsReported) {
  TMemSetupEditLogic e;
  EXPECT_FALSE(e.SetBase(BIN));
  e.SetEditing(true);
  EXPECT_TRUE(e.SetBase(HEX));
}

TEST(MemSetupEditLogic, EditedTextBecomesTheValue) {
  struct Case {
    TBase base;
    const char* text;
    // In HEX, 00FF fills the upper half and gives 0x00FF0000; in DWORD, 65 537 is 0x10000 + 1 and
    // so fills both halves.
    quint32 data;
  } cases[] = {
      {HEX, "00FF", 0x00FF0000},
      {DWORD, "0 000 065 536", 0x00010000},
      {DWORD, "0 000 065 537", 0x00010001},
      {UNSIGNED_DEC, "65 535", 0xFFFF0000},
      {SIGNED_DEC, "-00 001", 0xFFFF0000},
      {BIN, "0000 0000 0000 0011", 0x30000},
  };
  for (const Case& c : cases) {
    TMemSetupEditLogic e;
    e.SetBase(c.base);
    e.SetEditing(true);
    QString t = QString::fromLatin1(c.text);
    EXPECT_TRUE(e.TextChanged(t)) << c.text;
    EXPECT_EQ(e.Data(), c.data) << c.text;
  }
}

TEST(MemSetupEditLogic, TextChangesOutsideAnEditOrUnchangedReportNothing) {
  TMemSetupEditLogic e;
  QString t = QStringLiteral("00FF");
  EXPECT_FALSE(e.TextChanged(t)) << "no edit in progress";
  e.SetEditing(true);
  EXPECT_FALSE(e.TextChanged(t)) << "the same as the last text";
  QString silent = QStringLiteral("0100");
  EXPECT_FALSE(e.TextChanged(silent, false)) << "text put in by the program";
  EXPECT_EQ(e.Data(), 0u);
}

TEST(MemSetupEditLogic, UnreadableTextChangesNothing) {
  TMemSetupEditLogic e;
  e.SetBase(SIGNED_DEC);
  e.SetData(0x00050000);
  e.SetEditing(true);
  QString last = e.Text();
  e.TextChanged(last, false);
  QString bad = QStringLiteral("-  ");
  // The exception comes before anything is stored: both the value and the last text are as they
  // were.
  EXPECT_THROW(e.TextChanged(bad), TConvertError);
  EXPECT_EQ(e.Data(), 0x00050000u);
  EXPECT_EQ(TMemSetupEditLogic::LastText(), last);
}

TEST(MemSetupEditLogic, SignedValueKeepsItsSign) {
  TMemSetupEditLogic e;
  e.SetBase(SIGNED_DEC);
  e.SetEditing(true);
  QString start = QStringLiteral("-00 010");
  e.TextChanged(start);
  QString lost = QStringLiteral("000 011");
  // The text before was negative and this one has a 0 where the sign was, so the minus is put back
  // into the caller's string.
  EXPECT_TRUE(e.TextChanged(lost));
  EXPECT_EQ(lost, QStringLiteral("-00 011"));
}

TEST(MemSetupEditLogic, SteppingSelectedCharacters) {
  struct Case {
    TBase base;
    const char* text;
    // Positions count the blanks, so 5 in "00 009" is the last digit. Each character steps on its
    // own and wraps without a carry: 9 goes up to 0 and the tens stay; a sign flips whichever way
    // it is stepped.
    int start, len;
    bool up;
    const char* out;
  } cases[] = {
      {HEX, "1239", 3, 1, true, "123A"},
      {HEX, "123F", 3, 1, true, "1230"},
      {HEX, "1230", 3, 1, false, "123F"},
      {HEX, "1234", 0, 4, true, "2345"},
      {UNSIGNED_DEC, "00 009", 5, 1, true, "00 000"},
      {UNSIGNED_DEC, "00 000", 4, 1, false, "00 090"},
      {SIGNED_DEC, "+00 001", 0, 1, true, "-00 001"},
      {SIGNED_DEC, "-00 001", 0, 1, false, "+00 001"},
      {BIN, "0000 0000 0000 0001", 18, 1, true, "0000 0000 0000 0000"},
      {ALPHA, "A B", 0, 3, true, "B C"},
      {DWORD, "0 000 000 009", 12, 1, true, "0 000 000 000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TMemSetupEditLogic::StepSelection(c.base, QString::fromLatin1(c.text), c.start, c.len, c.up),
              QString::fromLatin1(c.out))
        << c.text << " at " << c.start;
  // A character code wraps within 1..255 in ALPHA.
  QString a = QStringLiteral("A ");
  a[0] = QChar(255);
  EXPECT_EQ(TMemSetupEditLogic::StepSelection(ALPHA, a, 0, 1, true).at(0), QChar(1));
}

TEST(MemSetupEditLogic, ReadOnlyNeverEdits) {
  TMemSetupEditLogic e;
  e.SetReadOnly(true);
  e.SetEditing(true);
  EXPECT_FALSE(e.Editing());
}
