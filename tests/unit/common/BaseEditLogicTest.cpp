// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>

#include "common/BaseEditLogic.h"
#include "common/Convert.h"

namespace {

using K = TBaseEditLogic;

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one.
TBaseEditLogic Logic(K::TKind kind, TBase base) {
  TBaseEditLogic l(kind);
  EXPECT_TRUE(l.SetBase(base));
  return l;
}

TEST(BaseEditLogic, EntryTakesOnlyHexAndUnsignedDecimal) {
  TBaseEditLogic l(K::Entry);
  EXPECT_EQ(l.Base(), UNSIGNED_DEC);
  EXPECT_EQ(l.Mask().Template(), "!99 999;1;0");
  EXPECT_TRUE(l.SetBase(HEX));
  EXPECT_EQ(l.Mask().Template(), "$!aaaa;1;0");
  // A refused base must leave both the base and the mask alone; if only one of them changed, texts
  // would no longer match their template. TBase(6) lies outside the named bases.
  for (TBase b : {ALPHA, BIN, SIGNED_DEC, DWORD, TBase(6)}) {
    EXPECT_FALSE(l.SetBase(b)) << b;
    EXPECT_EQ(l.Base(), HEX);
    EXPECT_EQ(l.Mask().Template(), "$!aaaa;1;0");
  }
  EXPECT_TRUE(l.SetBase(UNSIGNED_DEC));
  EXPECT_EQ(l.Mask().Template(), "!99 999;1;0");

  TBaseEditLogic editor(K::ParamEditor);
  for (TBase b : {HEX, ALPHA, BIN, UNSIGNED_DEC, SIGNED_DEC, DWORD}) {
    EXPECT_TRUE(editor.SetBase(b));
    EXPECT_EQ(editor.Mask().Template(), TConvert::Template(b));
  }
  // The editor kind takes all six bases but still no value beyond them, and keeps DWORD, the last
  // one set by the loop.
  EXPECT_FALSE(editor.SetBase(TBase(6)));
  EXPECT_EQ(editor.Base(), DWORD);
}

TEST(BaseEditLogic, ValueWriteAndReadGoThroughTheBase) {
  const TBaseEditLogic hex = Logic(K::Entry, HEX);
  EXPECT_EQ(hex.TextOf(0x1234), "$1234");
  EXPECT_EQ(hex.TextOf(0), "$0000");
  EXPECT_EQ(hex.ValueOf("$1234"), 0x1234);
  // A blank inside the digits reads as 0 in its own place, so the digits after it keep their
  // weight.
  EXPECT_EQ(hex.ValueOf("$12 4"), 0x1204);
  const TBaseEditLogic dec = Logic(K::Entry, UNSIGNED_DEC);
  EXPECT_EQ(dec.TextOf(4660), "04 660");
  EXPECT_EQ(dec.ValueOf("04 660"), 4660);
  // A sign in an unsigned text raises an error instead of reading as 0, so callers have to be
  // ready for TConvertError.
  EXPECT_THROW(dec.ValueOf(" -    "), TConvertError);
  for (TBase b : {HEX, ALPHA, BIN, UNSIGNED_DEC, SIGNED_DEC, DWORD}) {
    const TBaseEditLogic ed = Logic(K::ParamEditor, b);
    EXPECT_EQ(ed.TextOf(0x1234), TConvert::Convert(0x1234, b)) << b;
    // The written text must be exactly as long as the mask, since caret positions are used as
    // indexes into both.
    EXPECT_EQ(ed.TextOf(0x1234).size(), ed.Mask().Length()) << b;
  }
}

// FilterChar judges a character by the base alone, without looking at the caret. That is why
// signed decimal lets '+' and '-' through here, although KeyPress takes them only in the sign
// place.
TEST(BaseEditLogic, TypedCharacterFilter) {
  const struct {
    TBase base;
    const char* accepted;
    const char* dropped;
  } cases[] = {
      {HEX, "0123456789ABCDEFabcdef", "gGxz+- .$"},
      {ALPHA, "09AZaz", "+- .$!~"},
      {BIN, "01", "2a+- "},
      {UNSIGNED_DEC, "0123456789", "a+- ."},
      {DWORD, "0123456789", "a+- ."},
      {SIGNED_DEC, "+-0123456789", "a ."},
  };
  for (const auto& c : cases) {
    for (const char* p = c.accepted; *p; ++p) {
      // A fresh copy for each call, because the filter takes the character by reference and may
      // rewrite it.
      QChar ch = QLatin1Char(*p);
      EXPECT_TRUE(K::FilterChar(c.base, ch)) << c.base << " " << *p;
    }
    for (const char* p = c.dropped; *p; ++p) {
      QChar ch = QLatin1Char(*p);
      EXPECT_FALSE(K::FilterChar(c.base, ch)) << c.base << " " << *p;
    }
    // Control characters get through in every base, so that Enter, Esc, Backspace and Delete are
    // not lost as invalid input before KeyPress handles them.
    for (char16_t ctl : {u'\r', u'\x1b', u'\b', u'\x7f'}) {
      QChar ch(ctl);
      EXPECT_TRUE(K::FilterChar(c.base, ch)) << c.base << " control " << int(ctl);
    }
  }
  QChar lower = QLatin1Char('c');
  ASSERT_TRUE(K::FilterChar(HEX, lower));
  // Hex letters are turned into capitals on the way in. Alpha keeps the case, as the AlphaLetter
  // case shows with its 'x'.
  EXPECT_EQ(lower, QLatin1Char('C'));
}

struct KeyCase {
  // Also becomes the last part of the test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  K::TKind kind;
  TBase base;
  QString text;
  // State before the key. With a selection the caret may stand at its far end, as in caret 6 for a
  // selection of 6 from 0, yet typing starts at selStart.
  int cursor, selStart, selLength;
  QChar key;
  K::TKeyResult result;
  QString textAfter;
  int cursorAfter;
};

// GoogleTest finds this by its name and argument type and prints the case name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// Backspace blanks the place before the caret and moves there, passing over a separator: from 3 in
// "04 660" it clears place 1. Delete blanks at or after the caret and leaves the caret where it
// was. Neither shortens the text; the place gets the blank character of the mask.
const QChar kBs(u'\b');
const QChar kDel(u'\x7f');

class KeyPressTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyPressTest, LeavesTheExpectedText) {
  const KeyCase& c = GetParam();
  const TBaseEditLogic l = Logic(c.kind, c.base);
  TEditState s{c.text, c.cursor, c.selStart, c.selLength, {}, {}};
  EXPECT_EQ(l.KeyPress(s, c.key), c.result);
  EXPECT_EQ(s.text, c.textAfter);
  EXPECT_EQ(s.cursor, c.cursorAfter);
  if (c.result == K::kEdited) {
    EXPECT_EQ(s.selLength, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPressTest,
    ::testing::Values(
        KeyCase{"HexSkipsTheDollar", K::Entry, HEX, "$1000", 0, 0, 0, 'a', K::kEdited, "$A000", 2},
        KeyCase{"HexOverwrites", K::Entry, HEX, "$1234", 2, 2, 0, 'F', K::kEdited, "$1F34", 3},
        KeyCase{"HexFullAtTheEnd", K::Entry, HEX, "$1234", 5, 5, 0, '5', K::kDropped, "$1234", 5},
        KeyCase{"BackspaceAtTheEndShiftsRight", K::Entry, UNSIGNED_DEC, "00 025", 6, 6, 0, kBs, K::kEdited,
                "00 002", 6},
        KeyCase{"HexRefusesNonHex", K::Entry, HEX, "$1234", 1, 1, 0, 'g', K::kDropped, "$1234", 1},
        KeyCase{"DecSkipsTheSeparator", K::Entry, UNSIGNED_DEC, "04 660", 2, 2, 0, '7', K::kEdited, "04 760",
                4},
        KeyCase{"DecCaretJumpsOverSeparator", K::Entry, UNSIGNED_DEC, "04 660", 1, 1, 0, '9', K::kEdited,
                "09 660", 3},
        KeyCase{"WholeSelectionStartsANewNumber", K::Entry, UNSIGNED_DEC, "12 345", 6, 0, 6, '1', K::kEdited,
                "00 001", 6},
        KeyCase{"AtTheEndTheNumberGrowsFromTheRight", K::Entry, HEX, "$0001", 5, 5, 0, '2', K::kEdited,
                "$0012", 5},
        KeyCase{"PartOfASelection", K::Entry, UNSIGNED_DEC, "12 345", 6, 3, 3, '9', K::kEdited, "12 900", 4},
        KeyCase{"RefusedKeyKeepsTheSelection", K::Entry, UNSIGNED_DEC, "12 345", 6, 0, 6, 'x', K::kDropped,
                "12 345", 6},
        KeyCase{"SignFirst", K::ParamEditor, SIGNED_DEC, "+04 660", 0, 0, 0, '-', K::kEdited, "-04 660", 1},
        KeyCase{"NoDigitInTheSignPlace", K::ParamEditor, SIGNED_DEC, "+04 660", 0, 0, 0, '5', K::kDropped,
                "+04 660", 0},
        KeyCase{"NoSignAmongTheDigits", K::ParamEditor, SIGNED_DEC, "+04 660", 1, 1, 0, '+', K::kDropped,
                "+04 660", 1},
        KeyCase{"SignedDigit", K::ParamEditor, SIGNED_DEC, "+04 660", 1, 1, 0, '9', K::kEdited, "+94 660", 2},
        KeyCase{"AlphaLetter", K::ParamEditor, ALPHA, "A B", 0, 0, 0, 'x', K::kEdited, "x B", 2},
        KeyCase{"AlphaRefusesPunctuation", K::ParamEditor, ALPHA, "A B", 0, 0, 0, '!', K::kDropped, "A B", 0},
        KeyCase{"BinOnlyBits", K::ParamEditor, BIN, "0000 0000 0000 0000", 0, 0, 0, '2', K::kDropped,
                "0000 0000 0000 0000", 0},
        KeyCase{"BinFromTheSeparator", K::ParamEditor, BIN, "1000 0000 0000 0000", 4, 4, 0, '1', K::kEdited,
                "1000 1000 0000 0000", 6},
        KeyCase{"DwordDigit", K::ParamEditor, DWORD, "1 000 000 000", 0, 0, 0, '4', K::kEdited,
                "4 000 000 000", 2},
        KeyCase{"ZeroBoxTakesTheNumberFromTheRight", K::ParamEditor, DWORD, "0 000 000 000", 0, 0, 0, '4',
                K::kEdited, "0 000 000 004", 13},
        KeyCase{"EnterPasses", K::Entry, HEX, "$1234", 2, 2, 0, '\r', K::kPassed, "$1234", 2},
        KeyCase{"EscPasses", K::ParamEditor, HEX, "1234", 2, 2, 0, QChar(27), K::kPassed, "1234", 2},
        KeyCase{"BackspaceBlanksBeforeTheCaret", K::Entry, UNSIGNED_DEC, "04 660", 3, 3, 0, kBs, K::kEdited,
                "00 660", 1},
        KeyCase{"BackspaceAtTheStart", K::Entry, HEX, "$1234", 1, 1, 0, kBs, K::kEdited, "$1234", 1},
        KeyCase{"DeleteBlanksAtTheCaret", K::Entry, UNSIGNED_DEC, "04 660", 2, 2, 0, kDel, K::kEdited,
                "04 060", 2},
        KeyCase{"DeleteSelection", K::Entry, HEX, "$1234", 5, 2, 2, kDel, K::kEdited, "$1004", 2},
        KeyCase{"AlphaBlankIsASpace", K::ParamEditor, ALPHA, "A B", 1, 1, 0, kBs, K::kEdited, "  B", 0},
        // A text of the wrong shape is laid into the template first.
        KeyCase{"ShortTextIsFitted", K::Entry, UNSIGNED_DEC, "12", 0, 0, 0, '9', K::kEdited, "90 012", 1}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST(BaseEditLogic, PasteTypesTheAcceptedCharacters) {
  const struct {
    K::TKind kind;
    TBase base;
    QString text;
    int selStart, selLength;
    QString paste;
    QString after;
  } cases[] = {
      {K::Entry, HEX, "$0000", 0, 0, "$12ab", "$12AB"},
      {K::Entry, HEX, "$FFFF", 1, 4, "1", "$0001"},
      {K::Entry, UNSIGNED_DEC, "00 000", 0, 0, "01 234", "01 234"},
      {K::Entry, UNSIGNED_DEC, "00 000", 0, 0, "9x9", "00 099"},
      {K::Entry, UNSIGNED_DEC, "00 000", 0, 0, "1234567", "12 345"},
      {K::ParamEditor, SIGNED_DEC, "+00 000", 0, 0, "-00 001", "-00 001"},
  };
  for (const auto& c : cases) {
    const TBaseEditLogic l = Logic(c.kind, c.base);
    TEditState s{c.text, c.selStart, c.selStart, c.selLength, {}, {}};
    l.Paste(s, c.paste);
    EXPECT_EQ(s.text, c.after) << c.paste.toStdString();
  }
}

// Typed the way people type: Ctrl+A (or the caret where the box left it,
// at the end) and a short number, each key on the state the last one left.
TEST(BaseEditLogic, AShortNumberStandsRightAligned) {
  const struct {
    K::TKind kind;
    TBase base;
    QString before;
    bool selectAll;
    QString keys;
    QString after;
    bool even = false;
  } cases[] = {
      {K::Entry, UNSIGNED_DEC, "04 660", true, "25", "00 025"},
      {K::ParamEditor, UNSIGNED_DEC, "04 660", true, "25", "00 025"},
      {K::ParamEditor, HEX, "1234", true, "12", "0012"},
      {K::ParamEditor, HEX, "1234", true, "00f", "000F"},
      {K::ParamEditor, DWORD, "0 000 000 000", true, "65537", "0 000 065 537"},
      {K::ParamEditor, BIN, "1111 0000 1111 0000", true, "101", "0000 0000 0000 0101"},
      {K::ParamEditor, ALPHA, "A B", true, "xy", "x y"},
      {K::ParamEditor, ALPHA, "A B", true, "0", "  0"},
      {K::ParamEditor, SIGNED_DEC, "-04 660", true, "5", "+00 005"},
      {K::ParamEditor, SIGNED_DEC, "+04 660", true, "-12", "-00 012"},
      {K::Entry, HEX, "$0005", true, "110", "$0110"},
      {K::Entry, HEX, "$0000", false, "110", "$0110"},
      {K::Entry, UNSIGNED_DEC, "00 000", false, "35", "00 034", true},
      {K::Entry, UNSIGNED_DEC, "00 012", true, "35", "00 034", true},
      {K::Entry, UNSIGNED_DEC, "00 000", true, "123456", "12 345"},  // no sixth digit
      {K::Entry, UNSIGNED_DEC, "00 025", false, "\b\b7", "00 007"},
  };
  for (const auto& c : cases) {
    TBaseEditLogic l = Logic(c.kind, c.base);
    l.SetEvenOnly(c.even);
    TEditState s{c.before, int(c.before.size()), 0, 0, {}, {}};
    if (c.selectAll) s.selLength = c.before.size();
    for (QChar k : c.keys) l.KeyPress(s, k);
    EXPECT_EQ(s.text, c.after) << c.base << " " << c.keys.toStdString();
    EXPECT_EQ(s.cursor, c.after.size()) << "the caret stays at the end";
  }
}

TEST(BaseEditLogic, NumbersBeyondTheBaseAreOutOfRange) {
  const struct {
    TBase base;
    QString text;
    bool fits;
  } cases[] = {
      {UNSIGNED_DEC, "65 535", true},     {UNSIGNED_DEC, "65 536", false},
      {UNSIGNED_DEC, "70 000", false},    {UNSIGNED_DEC, "99 999", false},
      {SIGNED_DEC, "+32 767", true},      {SIGNED_DEC, "+32 768", false},
      {SIGNED_DEC, "-32 768", true},      {SIGNED_DEC, "-32 769", false},
      {DWORD, "4 294 967 295", true},     {DWORD, "4 294 967 296", false},
      {DWORD, "9 999 999 999", false},    {HEX, "FFFF", true},
      {BIN, "1111 1111 1111 1111", true}, {ALPHA, "z z", true},
  };
  for (const auto& c : cases) {
    const TBaseEditLogic l = Logic(K::ParamEditor, c.base);
    EXPECT_EQ(l.InRange(c.text), c.fits) << c.base << " " << c.text.toStdString();
    EXPECT_EQ(l.RangeError(c.text).isEmpty(), c.fits);
  }
  EXPECT_EQ(Logic(K::ParamEditor, UNSIGNED_DEC).RangeError("70 000"),
            "Not written: 70000 is out of range for unsigned decimal (0 to 65535)");
}

// With "!" the text is aligned to the right and the free places are filled with the blank
// character, so "5" becomes "00 005". A value too long for the mask comes back unchanged instead
// of being cut. Fit does not apply the typing rules either: the alpha row keeps the control
// character 0x12, which a stored value may contain.
TEST(MaskTemplate, FitLaysTextIntoThePositions) {
  const struct {
    const char* tmpl;
    QString text;
    QString fitted;
  } cases[] = {
      {"!99 999;1;0", "5", "00 005"},
      {"!99 999;1;0", "04 660", "04 660"},
      {"!99 999;1;0", "012345", "12 345"},    // a leading zero without a position goes
      {"!99 999;1;0", "123456", "123456"},    // no digit of a value is dropped
      {"!99 999;1;0", "100 000", "100 000"},  // 100000 must not read as 0
      {"$!aaaa;1;0", "12", "$0012"},
      {"$!aaaa;1;0", "$1234", "$1234"},
      {"!a a;1; ", QString(QChar(0x12)) + " " + QChar(0x34), QString(QChar(0x12)) + " " + QChar(0x34)},
      {"!a a;1; ", "", "   "},
      {"aaaa;1;_", "12", "12__"},  // without "!" a short text stands left
  };
  for (const auto& c : cases) EXPECT_EQ(TMaskTemplate(c.tmpl).Fit(c.text), c.fitted) << c.tmpl;
}

// The whole text has to match the mask: its length, the literal '$' and separators, and the kind
// of character in each place. Lower-case hex fails here although it can be typed, because typing
// has already made it upper case.
TEST(BaseEditLogic, AcceptableTextsOfTheBox) {
  const struct {
    TBase base;
    QString text;
    bool ok;
  } cases[] = {
      {UNSIGNED_DEC, "04 660", true}, {UNSIGNED_DEC, "00 000", true},  {UNSIGNED_DEC, "zz 009", false},
      {UNSIGNED_DEC, "04660", false}, {UNSIGNED_DEC, "04-660", false}, {UNSIGNED_DEC, "04 6a0", false},
      {HEX, "$00FF", true},           {HEX, "$00ff", false},           {HEX, "$00FG", false},
      {HEX, "#00FF", false},
  };
  for (const auto& c : cases) {
    const TBaseEditLogic l = Logic(K::Entry, c.base);
    EXPECT_EQ(l.Acceptable(c.text), c.ok) << c.text.toStdString();
  }
}

TEST(MaskTemplate, PositionsOfATemplate) {
  const TMaskTemplate m("!#99 999;1;0");
  EXPECT_TRUE(m.RightAligned());
  // The "!" takes up no place, so the sign, five digits and the separator make 7. The separator
  // stands at 3.
  EXPECT_EQ(m.Length(), 7);
  EXPECT_EQ(m.BlankChar(), QLatin1Char('0'));
  // The blank character fills the sign place too, so the empty text starts with '0' and not with a
  // sign.
  EXPECT_EQ(m.Empty(), "000 000");
  EXPECT_FALSE(m.IsEditable(3));
  EXPECT_EQ(m.NextEditable(3), 4);
  // The search starts before the given place: 4 is editable itself, yet the answer is 2, past the
  // separator.
  EXPECT_EQ(m.PrevEditable(4), 2);
  // -1 means that no editable place is left in that direction, so the result must be checked
  // before it is used as an index.
  EXPECT_EQ(m.NextEditable(7), -1);
  EXPECT_EQ(m.PrevEditable(0), -1);
  EXPECT_TRUE(m.Accepts(0, QLatin1Char('-')));
  EXPECT_FALSE(m.Accepts(1, QLatin1Char('-')));
  // A separator takes no character at all, not even a digit that fits the places on both sides of
  // it.
  EXPECT_FALSE(m.Accepts(3, QLatin1Char('0')));
}

}  // namespace
