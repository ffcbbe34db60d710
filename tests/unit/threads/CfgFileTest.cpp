// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <string>
#include <vector>

#include "threads/CfgFile.h"

namespace {

// One word bound for the module: the memory, the number within it and the value. The equality lets
// whole lists be compared, order included.
struct Write {
  TMemoryType mem;
  int param;
  quint16 value;
  bool operator==(const Write& o) const { return mem == o.mem && param == o.param && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
  // The hex setting stays on the stream, so it covers the value as well as the number.
  return os << (w.mem == mtRAM ? "RAM " : "EEPROM ") << std::hex << w.param << "=" << w.value;
}

struct Result {
  std::vector<Write> writes;
  int discarded = 0;
  int taken = 0;
  int steps = 0;
};

// Reads a whole text the way the download does (with the header skip for
// "M" files) and collects what would go to the module.
Result ReadAll(const QByteArray& text) {
  // The buffer works on this copy by pointer, so the copy must live as long as the reader does.
  QByteArray data = text;
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  TCfgReader r(&buf);
  Result res;
  // The cast keeps bytes above 0x7F positive, so that none can be mistaken for the -1 that stands
  // for an empty text. A header with no block marker after it makes SkipHeader fail, and the
  // result stays empty.
  if (CfgKindOf(text.isEmpty() ? -1 : static_cast<unsigned char>(text[0])) == ckWithHeader && !r.SkipHeader())
    return res;
  TCfgStep s;
  while (r.Next(s)) {
    ++res.steps;
    // A step need not bring a value: R0010 0001. ends in a discard and no write.
    if (s.bValue) res.writes.push_back({s.Memory, s.Param, s.Value});
    if (s.bDiscarded) ++res.discarded;
  }
  res.taken = r.Taken();
  return res;
}

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<Write> writes;
  int discarded;
};
// Without this the test library would print the raw bytes of the structure as the parameter.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class CfgReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CfgReadTest, WritesWhatTheTextGives) {
  const ReadCase& c = GetParam();
  const Result r = ReadAll(QByteArray::fromStdString(c.text));
  EXPECT_EQ(r.writes, c.writes);
  EXPECT_EQ(r.discarded, c.discarded);
}

// A marker R or P selects the memory, and the next four hex digits give the first number. Every
// further four digits are a value for the next number. The character right after a value is used
// up as its separator, whatever it is, and a point there drops the value without moving the number
// on. So in R00100001P0020 0003 the P is lost as a separator and 0020 becomes the value for 0x11.
// In R0010 00010002 the separator is a 0, which leaves 002, too short for a word.
INSTANTIATE_TEST_SUITE_P(
    Texts, CfgReadTest,
    ::testing::Values(ReadCase{"ram_block", "R0010 0001 0002", {{mtRAM, 0x10, 1}, {mtRAM, 0x11, 2}}, 0},
                      ReadCase{"eeprom_block",
                               "P0000 1111 2222 3333",
                               {{mtEEPROM, 0, 0x1111}, {mtEEPROM, 1, 0x2222}, {mtEEPROM, 2, 0x3333}},
                               0},
                      ReadCase{"lower_case_and_hex_letters",
                               "r0010 abcd Ef01",
                               {{mtRAM, 0x10, 0xABCD}, {mtRAM, 0x11, 0xEF01}},
                               0},
                      ReadCase{"line_breaks_are_ignored",
                               "p0100\r\n0001\r\n0002\r\n",
                               {{mtEEPROM, 0x100, 1}, {mtEEPROM, 0x101, 2}},
                               0},
                      ReadCase{"digits_collect_across_ignored_chars",
                               "R0010 12 34 5;6x7-8",
                               {{mtRAM, 0x10, 0x1234}, {mtRAM, 0x11, 0x5678}},
                               0},
                      // "12" carries over the marker and becomes the EEPROM block's first number.
                      ReadCase{"digits_collect_across_a_marker",
                               "R0010 12P34 0005 0006",
                               {{mtEEPROM, 0x1234, 5}, {mtEEPROM, 0x1235, 6}},
                               0},
                      ReadCase{"marker_right_after_a_value_is_lost",
                               "R00100001P0020 0003",
                               {{mtRAM, 0x10, 1}, {mtRAM, 0x11, 0x20}, {mtRAM, 0x12, 3}},
                               0},
                      ReadCase{"digit_right_after_a_value_is_lost", "R0010 00010002", {{mtRAM, 0x10, 1}}, 0},
                      ReadCase{"point_discards_the_value",
                               "R0020 1234.5678 9ABC",
                               {{mtRAM, 0x20, 0x5678}, {mtRAM, 0x21, 0x9ABC}},
                               1},
                      // After a discard the next value has no separator: the "." after 2222
                      // is an ordinary (ignored) character; the one after 3333 discards again.
                      ReadCase{"no_separator_after_a_discard",
                               "R0010 1111.2222.3333.4444",
                               {{mtRAM, 0x10, 0x2222}, {mtRAM, 0x11, 0x4444}},
                               2},
                      ReadCase{"no_separator_after_the_parameter_word",
                               "R00100001 0002",
                               {{mtRAM, 0x10, 1}, {mtRAM, 0x11, 2}},
                               0},
                      ReadCase{"file_ends_after_the_fourth_digit", "R00100001", {{mtRAM, 0x10, 1}}, 0},
                      ReadCase{"file_ends_after_a_discarding_point", "R0010 0001.", {}, 1},
                      ReadCase{"incomplete_word_at_the_end", "R0010 0001 002", {{mtRAM, 0x10, 1}}, 0},
                      ReadCase{"second_block_restarts_the_numbering",
                               "R0010 0001 P0200 0002 R0011 0003",
                               {{mtRAM, 0x10, 1}, {mtEEPROM, 0x200, 2}, {mtRAM, 0x11, 3}},
                               0},
                      ReadCase{"header_file",
                               "MODULE X1 1234\r\nVn 7\r\nP0100 0001 0002",
                               {{mtEEPROM, 0x100, 1}, {mtEEPROM, 0x101, 2}},
                               0},
                      ReadCase{"header_without_a_marker", "MODULE 1234 5678", {}, 0},
                      ReadCase{"high_bytes_are_ignored",
                               "R0010 \xff\x80"
                               "00\xc0"
                               "01",
                               {{mtRAM, 0x10, 1}},
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

// Ignored characters count, such as the blank after the parameter word. The third text has 20
// characters and loses only the point: the blank after 5678 follows a discard, where no separator
// is taken, so it counts.
TEST(CfgRead, CountsEveryCharacterButSeparatorsAndHeader) {
  struct {
    const char* text;
    int taken;
  } cases[] = {
      {"R0010 0001 0002", 14},       // one separator (the blank after 0001)
      {"R0010 0001 0002 ", 14},      // the trailing blank is the last separator
      {"R0020 1234.5678 9ABC", 19},  // separators "." and none after 9ABC
      {"Mxx\r\nR0010 0001", 10},     // "Mxx\r\n" skipped
      {"R", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text).taken, c.taken) << c.text;
}

// Case does not matter, but the match is on the whole byte: 0xD2 is R with the top bit set and
// must not pass for it.
TEST(CfgRead, FirstCharacterDecidesTheKind) {
  struct {
    int c;
    TCfgKind kind;
  } cases[] = {{'R', ckProgram},    {'r', ckProgram},    {'P', ckProgram},    {'p', ckProgram},
               {'M', ckWithHeader}, {'m', ckWithHeader}, {'X', ckNotProgram}, {'0', ckNotProgram},
               {' ', ckNotProgram}, {-1, ckNotProgram},  {0xD2, ckNotProgram}};
  for (const auto& c : cases) EXPECT_EQ(CfgKindOf(c.c), c.kind) << c.c;
}

// Writes through a buffer with the writer, as the upload does.
QByteArray WriteRange(TMemoryType mem, int first, int count, quint16 base) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  TCfgWriter w(&buf);
  EXPECT_TRUE(w.WriteHeader(mem, first));
  // With a count of 0 only the header is written. The cast lets values run over from 0xFFFF to 0.
  for (int i = 0; i < count; ++i) EXPECT_TRUE(w.WriteValue(static_cast<quint16>(base + i)));
  return out;
}

// Numbers and values are four upper-case digits, each value is followed by a blank, and a line
// break comes after each sixteenth value. A block of 16 thus ends with a line break, one of 18
// with the blank after A101.
TEST(CfgWrite, LayoutIsExact) {
  QByteArray ram18 = "R0100\r\n";
  for (int i = 0; i < 16; ++i) ram18 += QByteArray::number(0xA0F0 + i, 16).toUpper() + ' ';
  ram18 += "\r\nA100 A101 ";
  QByteArray eep16 = "P0000\r\n";
  // QByteArray::number drops leading zeros, so small values are padded here; those from 0xA0F0 on
  // already have four digits.
  for (int i = 0; i < 16; ++i) eep16 += QByteArray::number(i, 16).toUpper().rightJustified(4, '0') + ' ';
  eep16 += "\r\n";
  struct {
    TMemoryType mem;
    int first, count;
    quint16 base;
    QByteArray want;
  } cases[] = {
      {mtRAM, 0x100, 18, 0xA0F0, ram18},
      {mtEEPROM, 0, 16, 0, eep16},
      {mtEEPROM, 0x3FFF, 0, 0, "P3FFF\r\n"},
      {mtRAM, 0xab, 1, 0xbeef, "R00AB\r\nBEEF "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteRange(c.mem, c.first, c.count, c.base), c.want) << c.want.constData();
}

TEST(CfgWrite, WhatIsWrittenReadsBack) {
  // The counts lie on both sides of a full line of 16. At a line's end the reader takes the blank
  // as the separator and ignores the break. From 0xFFF0 the seventeenth value wraps to 0000.
  for (int count : {1, 15, 16, 17, 32, 33, 200}) {
    for (TMemoryType mem : {mtRAM, mtEEPROM}) {
      const Result r = ReadAll(WriteRange(mem, 0x0200, count, 0xFFF0));
      // Must stop the test on a mismatch, as the loop below indexes the writes up to count.
      ASSERT_EQ(static_cast<int>(r.writes.size()), count);
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(r.writes[i], (Write{mem, 0x200 + i, static_cast<quint16>(0xFFF0 + i)}));
    }
  }
}

}  // namespace
