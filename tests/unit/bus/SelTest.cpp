// SPDX-License-Identifier: GPL-3.0-or-later
// Selector: property rules, address part on the wire, text forms, parser.
#include <gtest/gtest.h>

#include <memory>

#include "bus/VornMsgs.h"

namespace {

// Takes ints so that values above 0x7F and letters can be mixed, and keeps zero bytes, at which a
// C string would end.
QByteArray bytes(std::initializer_list<int> b) {
  QByteArray r;
  for (int x : b) r.append(char(x));
  return r;
}

// A wireByte of 0 means that no group byte is sent.
struct GroupCase {
  int in;
  int group;
  const char* groupStr;
  int wireByte;
};

// Negative values and 64 become -1 (all groups), 0 and values above 64 become 0 (no group), and 1
// to 63 stay. The wire byte is 64 plus the group, so 5 gives 69 and 63 gives 127, while all groups
// is 64 itself.
TEST(SelGroup, WriteRulesAndWireByte) {
  const GroupCase cases[] = {
      {-1, -1, "All", 64}, {-100, -1, "All", 64}, {64, -1, "All", 64}, {0, 0, "", 0},       {65, 0, "", 0},
      {1000, 0, "", 0},    {1, 1, "1", 65},       {5, 5, "5", 69},     {63, 63, "63", 127},
  };
  for (const auto& c : cases) {
    TSel s;
    s.SetGroup(c.in);
    EXPECT_EQ(s.Group(), c.group) << c.in;
    EXPECT_EQ(s.GroupStr(), QString::fromLatin1(c.groupStr)) << c.in;
    EXPECT_EQ(s.GroupByte(), c.wireByte) << c.in;
    const QByteArray m = s.toMsgString();
    if (c.wireByte == 0) {
      // No group: the station byte comes first, nothing before it.
      EXPECT_EQ(m, bytes({1})) << c.in;
    } else {
      // The 1 is the default station, which this test leaves alone.
      EXPECT_EQ(m, bytes({c.wireByte, 1})) << c.in;
    }
  }
}

// Values outside 0 to 63 become station 1; they are not clamped to the nearest end, so 64 gives 1
// and not 63.
TEST(SelStation, WriteRules) {
  const struct {
    int in, stn;
    const char* str;
  } cases[] = {{0, 0, "All"}, {1, 1, "1"},  {12, 12, "12"}, {63, 63, "63"},
               {64, 1, "1"},  {-1, 1, "1"}, {255, 1, "1"}};
  for (const auto& c : cases) {
    // Starting from station 7 shows that a refused value resets the station; the old one isn't
    // kept.
    TSel s(5, 7);
    s.SetStnAddr(c.in);
    EXPECT_EQ(s.StnAddr(), c.stn) << c.in;
    EXPECT_EQ(s.StnAddrStr(), QString::fromLatin1(c.str)) << c.in;
    // The station goes out without an offset, unlike the group, where 69 is 64 + 5.
    EXPECT_EQ(s.toMsgString(), bytes({69, c.stn})) << c.in;
  }
}

// The type keeps 3 characters and the item 31, through the setters and the constructor alike.
TEST(SelTexts, TypeAndItemAreCut) {
  TSel s;
  s.Set_Type(QStringLiteral("ABCD"));
  EXPECT_EQ(s._Type(), QStringLiteral("ABC"));
  const QString forty(40, QLatin1Char('x'));
  s.SetItem(forty);
  EXPECT_EQ(s.Item(), forty.left(31));
  TSel c(3, 4, QStringLiteral("LONGTYPE"), forty);
  EXPECT_EQ(c._Type(), QStringLiteral("LON"));
  EXPECT_EQ(c.Item().size(), 31);
}

TEST(SelDefaults, PlainAndAbsentCopy) {
  const TSel plain;
  EXPECT_EQ(plain.Group(), 0);
  EXPECT_EQ(plain.StnAddr(), 1);
  EXPECT_TRUE(plain._Type().isEmpty());
  EXPECT_TRUE(plain.Item().isEmpty());
  // The cast selects the constructor that takes a pointer. A null source gives a default selector:
  // no group, station 1, empty texts.
  const TSel fromNull(static_cast<const TSel*>(nullptr));
  EXPECT_TRUE(fromNull.Comp(plain));
  const TSel src(7, 9, QStringLiteral("PX1"), QStringLiteral("Pump"));
  const TSel copy(&src);
  EXPECT_TRUE(copy.Comp(src));
}

// After the address bytes come 'T' with the type and 'I' with the item, each only when its text
// isn't empty. The item ends with a zero byte, the type has no terminator.
TEST(SelAddressPart, TypeAndItemFraming) {
  const struct {
    TSel sel;
    QByteArray wire;
  } cases[] = {
      {TSel(5, 12), bytes({0x45, 0x0C})},
      {TSel(0, 0), bytes({0x00})},
      {TSel(-1, 0), bytes({0x40, 0x00})},
      {TSel(63, 63, QStringLiteral("PX1")), bytes({0x7F, 0x3F, 'T', 'P', 'X', '1'})},
      {TSel(0, 3, QString(), QStringLiteral("Ab")), bytes({0x03, 'I', 'A', 'b', 0x00})},
      {TSel(1, 2, QStringLiteral("Q"), QStringLiteral("Z")), bytes({0x41, 0x02, 'T', 'Q', 'I', 'Z', 0x00})},
      // Latin-1 goes out as one byte.
      {TSel(0, 1, QString(), QString::fromLatin1("\xE9")), bytes({0x01, 'I', 0xE9, 0x00})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.sel.toMsgString().toHex(' '), c.wire.toHex(' ')) << c.sel.ToString().toStdString();
}

// The short form has its three semicolons even around empty parts, and station 0 reads "All". The
// long form pads numbers to two digits, which turns group -1 into "-01", and keeps the two
// separating blanks when there is no group.
TEST(SelTextForms, ShortAndLong) {
  const struct {
    TSel sel;
    const char* shortForm;
    const char* longForm;
  } cases[] = {
      {TSel(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump")), "5;12;PX1;Pump",
       "Group:05  Station:12 Type: PX1 Item:Pump"},
      {TSel(-1, 0), "All;All;;", "Group:-01  All"},
      {TSel(0, 3), ";3;;", "  Station:03"},
      {TSel(0, 0, QString(), QStringLiteral("X")), ";All;;X", "  All Item:X"},
      {TSel(63, 63, QStringLiteral("Q58")), "63;63;Q58;", "Group:63  Station:63 Type: Q58"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sel.ToString(), QString::fromLatin1(c.shortForm));
    EXPECT_EQ(c.sel.ToALongString(), QString::fromLatin1(c.longForm));
  }
}

struct ParseCase {
  const char* text;
  int group, stn;
  const char* type;
  const char* item;
};

// The text must split into exactly four parts and the station must be a number, or the whole
// selector falls back to defaults: "5;All;;" loses its group 5 too. A bad group costs only the
// group, as "x;7;ABCD;" shows. Inside quotes blanks don't split, and a doubled quote stands for
// one.
TEST(SelParse, TextForm) {
  const ParseCase cases[] = {
      {"5;12;PX1;Pump", 5, 12, "PX1", "Pump"},
      {"All;3;;", 0, 3, "", ""},          // "All" is no number: no group
      {"5;All;;", 0, 1, "", ""},          // station not a number: defaults
      {"5;12;PX1;Pump 3", 0, 1, "", ""},  // a blank makes a fifth part
      {"", 0, 1, "", ""},
      {"5;12;PX1", 0, 1, "", ""},
      {"5;12;PX1;Pump;", 0, 1, "", ""},
      {"  5;12;PX1;Pump  ", 5, 12, "PX1", "Pump"},  // outer blanks are skipped
      {"5 ; 12 ; A ; B", 5, 12, "A", "B"},          // blanks around ';' too
      {"5;12;PX1;\"Pump 3\"", 5, 12, "PX1", "Pump 3"},
      {"5;12;\"a\"\"b\";x", 5, 12, "a\"b", "x"},
      {"-1;0;;", -1, 0, "", ""},
      {"64;0;;", -1, 0, "", ""},
      {"70;99;;", 0, 1, "", ""},  // both go through the property rules
      {"x;7;ABCD;", 0, 7, "ABC", ""},
      {"1;2;;A\tX", 0, 1, "", ""},  // control characters split too
      {"1;2;;\tX", 1, 2, "", "X"},  // ...and are skipped after a ';'
  };
  for (const auto& c : cases) {
    const TSel s{QString::fromLatin1(c.text)};
    // For "70;99;;" the property rules turn 70 into 0 and 99 into 1, which happens to equal the
    // defaults.
    EXPECT_EQ(s.Group(), c.group) << c.text;
    EXPECT_EQ(s.StnAddr(), c.stn) << c.text;
    EXPECT_EQ(s._Type(), QString::fromLatin1(c.type)) << c.text;
    EXPECT_EQ(s.Item(), QString::fromLatin1(c.item)) << c.text;
  }
}

TEST(SelParse, RoundTripOfShortForm) {
  // No text here contains a blank, which would split an unquoted part in two.
  const TSel sels[] = {TSel(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump")), TSel(-1, 0),
                       TSel(63, 1, QStringLiteral("A")), TSel(1, 63, QString(), QStringLiteral("Tank_1"))};
  for (const auto& s : sels) {
    // TSel(-1, 0) writes "All;All;;", whose station is no number either, so it reads back as the
    // defaults and only its group is compared.
    const TSel back(s.ToString());
    // All groups writes "All", which reads back as no group.
    if (s.Group() == -1)
      EXPECT_EQ(back.Group(), 0);
    else
      EXPECT_TRUE(back.Comp(s)) << s.ToString().toStdString();
  }
}

// Each unequal selector differs in a single field, so a field left out of the comparison would
// show up. Upper and lower case count as different.
TEST(SelCompare, AllFieldsAndCase) {
  const TSel a(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump"));
  EXPECT_TRUE(a.Comp(TSel(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump"))));
  EXPECT_FALSE(a.Comp(TSel(5, 12, QStringLiteral("PX1"), QStringLiteral("pump"))));
  EXPECT_FALSE(a.Comp(TSel(5, 12, QStringLiteral("px1"), QStringLiteral("Pump"))));
  EXPECT_FALSE(a.Comp(TSel(6, 12, QStringLiteral("PX1"), QStringLiteral("Pump"))));
  EXPECT_FALSE(a.Comp(TSel(5, 13, QStringLiteral("PX1"), QStringLiteral("Pump"))));
  // A null pointer equals nothing, although copying from one gives a default selector.
  EXPECT_FALSE(a.Comp(static_cast<const TSel*>(nullptr)));
}

// The pointer is passed by reference. When null, it receives a new selector that the caller must
// delete, hence the unique_ptr; otherwise the object it points to is overwritten.
TEST(SelCopyTo, MakesOrOverwrites) {
  const TSel a(5, 12, QStringLiteral("PX1"), QStringLiteral("Pump"));
  TSel* p = nullptr;
  a.CopyTo(p);
  ASSERT_NE(p, nullptr);
  std::unique_ptr<TSel> own(p);
  EXPECT_TRUE(p->Comp(a));
  TSel other(1, 1);
  TSel* q = &other;
  a.CopyTo(q);
  // The pointer still leads to the same object: nothing new was made for the caller to free.
  EXPECT_EQ(q, &other);
  EXPECT_TRUE(other.Comp(a));
}

}  // namespace
