// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>
#include <limits>

#include "common/Convert.h"

namespace {

// Checks TConvert in both directions: numbers to display text, text back to numbers, and the two
// chained as a round trip. A further group covers the helpers that handle single notations, the
// separators and the names of the bases. Most tests are tables of rows run in one loop, with the
// base named in the failure message. Values travel as qint32, so a 32-bit pattern with the top bit
// set appears as a negative number and is cast where unsigned reading matters.
const char* BaseName(TBase b) {
  // The enum value is the index, so these strings must stand in the order of TBase, and a new base
  // needs its string here before a test passes it in.
  static const char* names[] = {"HEX", "ALPHA", "BIN", "UNSIGNED_DEC", "SIGNED_DEC", "DWORD"};
  return names[b];
}

struct WriteCase {
  qint32 value;
  TBase base;
  QString text;
};

// The bases treat values wider than 16 bits differently: HEX grows past its four digits, BIN and
// SIGNED_DEC keep the low 16 bits, ALPHA the low two bytes. For SIGNED_DEC, 32768 is 0x8000 and so
// reads -32 768. DWORD shows the same 32 bits unsigned, so -1 becomes 4 294 967 295.
TEST(ConvertWrite, ValueGivesTheTextOfTheBase) {
  const WriteCase cases[] = {
      {0, HEX, "0000"},
      {0x1234, HEX, "1234"},
      {0xABCD, HEX, "ABCD"},
      {0x12345, HEX, "12345"},  // more digits rather than a lost one
      {0x4142, ALPHA, "A B"},
      {0x1234, ALPHA, QString(QChar(0x12)) + " " + QChar(0x34)},
      {0, ALPHA, "   "},
      {0x41, ALPHA, "  A"},
      {0x414243, ALPHA, "B C"},  // only the low two bytes fit
      {0x1F, BIN, "0000 0000 0001 1111"},
      {0x1234, BIN, "0001 0010 0011 0100"},
      {0x1FFFF, BIN, "1111 1111 1111 1111"},
      {0, UNSIGNED_DEC, "00 000"},
      {4660, UNSIGNED_DEC, "04 660"},
      {65535, UNSIGNED_DEC, "65 535"},
      {123456, UNSIGNED_DEC, "123 456"},
      {0, SIGNED_DEC, "+00 000"},
      {4660, SIGNED_DEC, "+04 660"},
      {32767, SIGNED_DEC, "+32 767"},
      {32768, SIGNED_DEC, "-32 768"},
      {0xFFFF, SIGNED_DEC, "-00 001"},
      {-1, SIGNED_DEC, "-00 001"},  // a negative number keeps its sign
      {-32768, SIGNED_DEC, "-32 768"},
      {0x10001, SIGNED_DEC, "+00 001"},  // the low 16 bits decide, sign included
      {0, DWORD, "0 000 000 000"},
      {4660, DWORD, "0 000 004 660"},
      {0x12345678, DWORD, "0 305 419 896"},
      {-1, DWORD, "4 294 967 295"},
  };
  for (const WriteCase& c : cases)
    EXPECT_EQ(TConvert::Convert(c.value, c.base), c.text) << BaseName(c.base) << " " << c.value;
}

struct NarrowCase {
  // Unsigned, because a constant such as 0xFFFF0000 does not fit qint32 and would be a narrowing
  // error in the braces of the table.
  quint32 value;
  TBase source, target;
  QString text;
};

// With a DWORD source and a 16-bit target the upper word is shown: 0x12345678 gives 0x1234, which
// is 4660 in decimal, and 0xFFFF0000 gives 0xFFFF, which is -1 when signed.
TEST(ConvertWrite, DwordSourceShowsTheHighHalfInSixteenBitBases) {
  const NarrowCase cases[] = {
      {0x12345678, DWORD, HEX, "1234"},
      {0x12345678, DWORD, DWORD, "0 305 419 896"},
      {0x12345678, DWORD, UNSIGNED_DEC, "04 660"},
      {0xFFFF0000, DWORD, SIGNED_DEC, "-00 001"},
      {0x80000000, DWORD, SIGNED_DEC, "-32 768"},
      {0x0041FFFF, DWORD, ALPHA, "  A"},
      {0x001F0000, DWORD, BIN, "0000 0000 0001 1111"},
      // Only a DWORD source narrows.
      {0x12345678, HEX, HEX, "12345678"},
      {0x00012345, UNSIGNED_DEC, DWORD, "0 000 074 565"},
  };
  for (const NarrowCase& c : cases)
    EXPECT_EQ(TConvert::Convert(qint32(c.value), c.source, c.target), c.text)
        << BaseName(c.source) << "->" << BaseName(c.target) << " " << c.value;
}

// The text is read first and the number then follows the narrowing rule above: 305419896 is
// 0x12345678, so HEX shows 1234. An error while reading comes through to the caller of this form
// too.
TEST(ConvertWrite, TextIsReadInTheSourceAndWrittenInTheTarget) {
  EXPECT_EQ(TConvert::Convert(QString("0 305 419 896"), DWORD, HEX), "1234");
  EXPECT_EQ(TConvert::Convert(QString("+01 234"), SIGNED_DEC, HEX), "04D2");
  EXPECT_EQ(TConvert::Convert(QString("00FF"), HEX, BIN), "0000 0000 1111 1111");
  EXPECT_THROW(TConvert::Convert(QString("-"), SIGNED_DEC, HEX), TConvertError);
}

struct ReadCase {
  QString text;
  TBase base;
  qint32 value;
};

// Blanks count differently per base. In HEX each one holds a digit place, so " 1 2" is 0102; in
// BIN and the decimal bases they are only separators, so "1 0 1" is binary 101, or 5. DWORD reads
// more than 32 bits and then cuts: 9999999999 becomes 1410065407.
TEST(ConvertRead, TextGivesTheNumber) {
  const ReadCase cases[] = {
      {" 1 2", HEX, 0x0102},  // blanks read as zeros
      {"1234", HEX, 0x1234},
      {"$1234", HEX, 0x1234},
      {"abcd", HEX, 0xABCD},
      {"xyz", HEX, 0},  // never fails
      {"A B", ALPHA, 0x4142},
      {QString("A") + " " + " ", ALPHA, 0x41},  // $4120 written: the blank byte is lost
      {"0001 0010 0011 0100", BIN, 0x1234},
      {"1 0 1", BIN, 5},
      {"01 234", UNSIGNED_DEC, 1234},
      {"65 535", UNSIGNED_DEC, 65535},
      {"+01 234", SIGNED_DEC, 1234},
      {"-00 001", SIGNED_DEC, -1},
      {"-32 768", SIGNED_DEC, -32768},
      {"++5", SIGNED_DEC, 5},  // every plus sign goes
      {"-2 147 483 648", SIGNED_DEC, std::numeric_limits<qint32>::min()},
      {"0 305 419 896", DWORD, 0x12345678},
      {"4 294 967 295", DWORD, -1},
      {"9 999 999 999", DWORD, qint32(quint32(9999999999ULL))},  // low 32 bits
  };
  for (const ReadCase& c : cases)
    EXPECT_EQ(TConvert::Convert(c.text, c.base), c.value)
        << BaseName(c.base) << " '" << c.text.toStdString() << "'";
}

// Nothing but blanks means zero and is no error, even in the decimal bases, where a lone sign does
// raise one.
TEST(ConvertRead, EmptyOrBlankTextIsZeroInEveryBase) {
  for (TBase b : {HEX, ALPHA, BIN, UNSIGNED_DEC, SIGNED_DEC, DWORD}) {
    EXPECT_EQ(TConvert::Convert(QString(), b), 0) << BaseName(b);
    EXPECT_EQ(TConvert::Convert(QString("   "), b), 0) << BaseName(b);
  }
}

// The value column is unused here and only fills the row. The range differs by base: 2 147 483 648
// is one too many for SIGNED_DEC, whereas DWORD fails only when the number does not fit 64 bits.
TEST(ConvertRead, DecimalBasesRaiseTheConversionErrorForNoNumber) {
  const ReadCase cases[] = {
      {"-", SIGNED_DEC, 0},
      {"+", SIGNED_DEC, 0},
      {"--1", SIGNED_DEC, 0},
      {"2 147 483 648", SIGNED_DEC, 0},
      {"-", UNSIGNED_DEC, 0},
      {"12a", UNSIGNED_DEC, 0},
      {"99 999 999 999", UNSIGNED_DEC, 0},
      {"+-", UNSIGNED_DEC, 0},
      {"1.5", DWORD, 0},
      {"99 999 999 999 999 999 999", DWORD, 0},  // beyond 64 bits
      {"$FF", DWORD, 0},
  };
  for (const ReadCase& c : cases) {
    const std::string what = std::string(BaseName(c.base)) + " '" + c.text.toStdString() + "'";
    EXPECT_THROW(TConvert::Convert(c.text, c.base), TConvertError) << what;
    // The same failure must come back as an empty optional from the form that does not throw.
    EXPECT_FALSE(TConvert::TryConvert(c.text, c.base).has_value()) << what;
  }
  // EXPECT_THROW looks only at the type, so one error is caught by hand to check that it carries
  // the text and the base, and that its message quotes the text.
  try {
    TConvert::Convert(QString("-"), SIGNED_DEC);
    FAIL() << "no error";
  } catch (const TConvertError& e) {
    EXPECT_EQ(e.Text(), "-");
    EXPECT_EQ(e.Base(), SIGNED_DEC);
    EXPECT_NE(std::string(e.what()).find("'-'"), std::string::npos);
  }
}

TEST(ConvertRead, OtherBasesNeverFail) {
  for (TBase b : {HEX, ALPHA, BIN})
    for (const char* t : {"-", "zz", "$", "1.5", "\xc3\xa9"})
      EXPECT_NO_THROW(TConvert::Convert(QString::fromUtf8(t), b)) << BaseName(b) << " " << t;
}

// The cast back to quint16 is needed for SIGNED_DEC: 0xFFFF is written as -00 001 and read as -1,
// which equals 0xFFFF only in its low 16 bits.
TEST(ConvertRoundTrip, SixteenBitValuesSurviveWriteAndRead) {
  const quint16 values[] = {0, 1, 0x7F, 0x80, 0x1234, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
  for (TBase b : {HEX, BIN, UNSIGNED_DEC, SIGNED_DEC, DWORD})
    for (quint16 v : values)
      EXPECT_EQ(quint16(TConvert::Convert(TConvert::Convert(v, b), b)), v) << BaseName(b) << " " << v;
  // ALPHA keeps what has no blank or empty byte.
  for (quint16 v : {0x4142, 0x3031, 0x7A5A})
    EXPECT_EQ(TConvert::Convert(TConvert::Convert(v, ALPHA), ALPHA), v) << v;
  // A blank low byte is taken for a separator and lost.
  EXPECT_EQ(TConvert::Convert(TConvert::Convert(0x4120, ALPHA), ALPHA), 0x41);
  // Only DWORD carries all 32 bits through. 0x80000000 is negative as a qint32, but it is written
  // unsigned and must return with the same bits.
  for (quint32 v : {0x00000000u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u})
    EXPECT_EQ(quint32(TConvert::Convert(TConvert::Convert(qint32(v), DWORD), DWORD)), v) << v;
}

// One leading $ is allowed; any other character that is no hex digit makes the whole result 0. The
// number is read with 64 bits and cut to 32, so sixteen F give -1, while seventeen significant
// digits no longer fit and give 0.
TEST(ConvertHelpers, HexToInt) {
  const struct {
    const char* text;
    qint32 value;
  } cases[] = {
      {"FF", 255},
      {"$FF", 255},
      {"ff", 255},
      {"G1", 0},
      {"", 0},
      {"$", 0},
      {"$$1", 0},
      {"0x10", 0},
      {"123456789", 0x23456789},  // low 32 bits
      {"FFFFFFFFFFFFFFFF", -1},
      {"1FFFFFFFFFFFFFFFF", 0},  // no 64-bit number
      {"00000000000000000001", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TConvert::HexToInt(c.text), c.value) << c.text;
}

// A character other than 1 counts as a zero digit and keeps its place, so "1x1" reads as 101, or
// 5.
TEST(ConvertHelpers, BinToInt) {
  const struct {
    const char* text;
    qint32 value;
  } cases[] = {
      {"0000000000000101", 5},
      {"", 0},
      {"0000", 0},
      {"1x1", 5},
      {"11111111111111111111111111111111", -1},
      {"100000000000000000000000000000001", 1},  // bit 32 is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(TConvert::BinToInt(c.text), c.value) << c.text;
}

// Each character shifts the number by eight bits, so in "ABCDE" the A is pushed out and 42434445
// stays. Going back, missing characters are filled with blanks on the left. Negative numbers give
// only blanks or zeros, not their two's complement.
TEST(ConvertHelpers, AlphaIntBin) {
  EXPECT_EQ(TConvert::AlphaToInt("AB"), 0x4142);
  EXPECT_EQ(TConvert::AlphaToInt("ABCDE"), 0x42434445);  // wraps at 32 bits
  EXPECT_EQ(TConvert::AlphaToInt(""), 0);
  EXPECT_EQ(TConvert::IntToAlpha(0x414243, 2), "BC");
  EXPECT_EQ(TConvert::IntToAlpha(0x41, 3), "  A");
  EXPECT_EQ(TConvert::IntToAlpha(0, 2), "  ");
  EXPECT_EQ(TConvert::IntToAlpha(-5, 2), "  ");
  EXPECT_EQ(TConvert::IntToBin(5, 4), "0101");
  EXPECT_EQ(TConvert::IntToBin(0xFF, 4), "1111");
  EXPECT_EQ(TConvert::IntToBin(-1, 4), "0000");
  EXPECT_EQ(TConvert::IntToBin(3, 0), "");
}

// Counting from the right, "00123" under "99 999" gets its blank before the last three digits. The
// sign takes up the # position, and a mask without separators returns the text unchanged.
TEST(ConvertHelpers, MakeItMatchInsertsTheSeparatorsFromTheRight) {
  EXPECT_EQ(TConvert::MakeItMatch("00123", "!99 999;1;0"), "00 123");
  EXPECT_EQ(TConvert::MakeItMatch("AB", "!a a;1; "), "A B");
  EXPECT_EQ(TConvert::MakeItMatch("0000000000011111", "!9999 9999 9999 9999;1;0"), "0000 0000 0001 1111");
  EXPECT_EQ(TConvert::MakeItMatch("0000000000", "!9 999 999 999;1;0"), "0 000 000 000");
  EXPECT_EQ(TConvert::MakeItMatch("+01234", "!#99 999;1;0"), "+01 234");
  EXPECT_EQ(TConvert::MakeItMatch("1234", "!aaaa;1;0"), "1234");
}

TEST(ConvertBaseText, SixTextsAndTheFallback) {
  const struct {
    TBase base;
    const char* text;
  } cases[] = {{HEX, "Hex"},
               {ALPHA, "Alpha"},
               {BIN, "Bin"},
               {UNSIGNED_DEC, "Unsigned dec"},
               {SIGNED_DEC, "Signed dec"},
               {DWORD, "Show 32 bit"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TConvert::BaseStr(c.base), c.text);
    EXPECT_EQ(TConvert::StrToBase(c.text), c.base);
  }
  // The names are compared exactly, including case and blanks. As the fallback is DWORD, a caller
  // cannot tell an unknown name from "Show 32 bit".
  for (const char* t : {"Decimal", "hex", "", " Hex"}) EXPECT_EQ(TConvert::StrToBase(t), DWORD) << t;
}

}  // namespace
