// SPDX-License-Identifier: GPL-3.0-or-later
// The one edit-mask engine typed freely (the settings grid), and the shared
// text splitter and key filter.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "common/BaseEditLogic.h"
#include "common/DelimitedText.h"

namespace {

using TEditMask = TMaskTemplate;

// Text may be unfinished, so an empty one is accepted and a group may have fewer digits than its
// places. "1270.0.0.1" fails for four digits in a group of three, "127.0.0.1.5" for a group too
// many.
TEST(EditMaskTest, AcceptsWhatFitsThePositions) {
  const struct {
    const char* mask;
    const char* text;
    bool accepted;
  } cases[] = {
      {"!99999", "19200", true},
      {"!99999", "192000", false},
      {"!99999", "12a", false},
      {"!99999", "", true},
      {"!9999", "1024", true},
      {"!9999", "10240", false},
      {"!999.999.999.999;1;0", "127.0.0.1", true},
      {"!999.999.999.999;1;0", "127.000.000.001", true},
      {"!999.999.999.999;1;0", "1270.0.0.1", false},
      {"!999.999.999.999;1;0", "127.0.0.1.5", false},
      {"!999.999.999.999;1;0", "12x.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TEditMask(QString::fromLatin1(c.mask)).Accepts(QString::fromLatin1(c.text)), c.accepted)
        << c.mask << " " << c.text;
}

// With 0 as the fill character each group is padded on the left, so "10.1" becomes 010.001 and the
// missing groups become 000. A 0 in the middle field of the mask leaves the dots out of the value.
// Masks without these fields only lose the blanks around the text.
TEST(EditMaskTest, CompletesAFinishedEdit) {
  const struct {
    const char* mask;
    const char* text;
    const char* value;
  } cases[] = {
      {"!999.999.999.999;1;0", "127.0.0.1", "127.000.000.001"},
      {"!999.999.999.999;1;0", "10.1", "010.001.000.000"},
      {"!999.999.999.999;1;0", "", "000.000.000.000"},
      {"!999.999.999.999;0;0", "1.2.3.4", "001002003004"},
      {"!99999", " 4800", "4800"},
      {"!9999", "12 ", "12"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TEditMask(QString::fromLatin1(c.mask)).Complete(QString::fromLatin1(c.text)),
              QString::fromLatin1(c.value))
        << c.mask << " " << c.text;
}

// The notation the settings windows give beyond the number templates: "0"
// and "A" as positions, "c" any character, "\" a literal.
TEST(EditMaskTest, ReadsEveryPositionKind) {
  const TEditMask m(QStringLiteral("0A#c\\9-9;1;_"));
  // The backslash and the 9 after it make one literal position, so the eight characters before the
  // first semicolon give seven positions.
  ASSERT_EQ(m.Length(), 7);
  EXPECT_EQ(m.SlotAt(0), TMaskTemplate::sDigit);
  EXPECT_EQ(m.SlotAt(1), TMaskTemplate::sAlnum);
  EXPECT_EQ(m.SlotAt(2), TMaskTemplate::sSignDigit);
  EXPECT_EQ(m.SlotAt(3), TMaskTemplate::sAny);
  EXPECT_FALSE(m.IsEditable(4));
  EXPECT_EQ(m.LiteralAt(4), QLatin1Char('9'));
  EXPECT_EQ(m.LiteralAt(5), QLatin1Char('-'));
  EXPECT_TRUE(m.Accepts(QStringLiteral("1x-~9")));
  EXPECT_FALSE(m.Accepts(QStringLiteral("x")));
  // Open positions are filled with the underscore from the last field, while the literals 9 and -
  // appear by themselves.
  EXPECT_EQ(m.Complete(QStringLiteral("1x")), QStringLiteral("1x__9-_"));
  EXPECT_TRUE(TEditMask().IsEmpty());
  EXPECT_TRUE(TEditMask().Accepts(QStringLiteral("anything")));
}

// Blanks outside quotes also separate, so "a b" gives two parts, and blanks around a delimiter add
// no empty ones. Two delimiters in a row or one at the end do give an empty part, but an empty
// text gives no parts at all. Inside quotes a doubled quote stands for one.
TEST(SplitDelimited, SelectorsAndChoiceLists) {
  const struct {
    const char* text;
    char delimiter, quote;
    QStringList parts;
  } cases[] = {
      {"1;7;VRN;Pump", ';', '"', {"1", "7", "VRN", "Pump"}},
      {"  1 ; 7;;x", ';', '"', {"1", "7", "", "x"}},
      {"0;1;\"a b\";\"say \"\"hi\"\"\"", ';', '"', {"0", "1", "a b", "say \"hi\""}},
      {"1;2;", ';', '"', {"1", "2", ""}},
      {"a b", ';', '"', {"a", "b"}},
      {"", ';', '"', {}},
      {"|All groups|,|00|,61", ',', '|', {"All groups", "00", "61"}},
      {"RAM, EEPROM", ',', '|', {"RAM", "EEPROM"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitDelimited(QString::fromLatin1(c.text), QLatin1Char(c.delimiter), QLatin1Char(c.quote)),
              c.parts)
        << c.text;
  // A NUL ends the text.
  EXPECT_EQ(SplitDelimited(QStringLiteral("1;2") + QChar(0) + QStringLiteral(";3")), (QStringList{"1", "2"}));
}

// The result is the key to use, with 0 for a refused one. Kind 0 turns 'b' into 'B', kind 2 takes
// 1 but not 2, and a minus passes in kind 4 but not in kind 3. Backspace, Escape and Delete pass
// in the kinds tried here, while Return is refused in kind 0 and passes in kind 1.
TEST(FilterKey, FollowsTheBaseTable) {
  const struct {
    int key, kind, result;
  } cases[] = {{'g', 0, 0}, {'b', 0, 'B'}, {'F', 0, 'F'}, {'7', 0, '7'},   {8, 0, 8},
               {27, 3, 27}, {127, 2, 127}, {'2', 2, 0},   {'1', 2, '1'},   {'a', 3, 0},
               {'-', 3, 0}, {'-', 4, '-'}, {'+', 4, '+'}, {200, 1, 0},     {'~', 1, '~'},
               {'x', 4, 0}, {13, 0, 0},    {13, 1, 13},   {0x10000, 3, 0}, {'%', 9, '%'}};
  for (const auto& c : cases)
    EXPECT_EQ(TBaseEditLogic::FilterKey(c.key, c.kind), c.result) << c.key << " kind " << c.kind;
}

}  // namespace
