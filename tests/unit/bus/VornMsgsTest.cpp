// SPDX-License-Identifier: GPL-3.0-or-later
// Message frames, checksum, reply parsing and data extraction.
#include <gtest/gtest.h>

#include <vector>

#include "bus/VornMsgs.h"

namespace {

// Known values: tests/unit/driver/ChecksumTest.cpp, over the shared vectors.
TEST(Checksum, NoBytesWithoutAPointer) {
  // The checksum is 0x7F minus the low seven bits of the byte sum. A null pointer counts as an
  // empty sum, so the result is 0x7F whatever count is passed.
  EXPECT_EQ(quint8(TBaseMsg::CalcCS(nullptr, 5)), 0x7F);
}

TEST(Checksum, NeverReadsPastCount) {
  // Only the first two bytes belong to the message; the rest must not count.
  const char buf[] = {0x30, 0x30, 0x55, 0x55};
  // The two counted bytes sum to 0x60, giving 0x1F. Adding both 0x55 bytes would make the sum
  // 0x10A and the result 0x75, so an overrun shows up.
  EXPECT_EQ(TBaseMsg::CalcCS(buf, 2), TBaseMsg::CalcCS(QByteArray("00")));
}

TEST(SignOff, OnlyB8ToBF) {
  // Covers all 256 byte values. Where char is signed, 0xB8 to 0xBF are negative, so the range test
  // has to compare them as unsigned values.
  for (int c = 0; c < 256; ++c) EXPECT_EQ(TBaseMsg::isSignOff(char(c)), c >= 0xB8 && c <= 0xBF) << c;
  TSendMsg m;
  m.SetSignOff(char(0xBC));
  m.SetSignOff('A');  // ignored
  EXPECT_EQ(quint8(m.SignOff()), 0xBC);
}

TEST(SendMsg, Frames) {
  // Wire layout: 0xC0, the selector, the command, the sign-off if one is set, then the checksum.
  // For group 5 and station 12 the selector is 45 0c, while group 0 sends the station byte alone.
  // Tag and description follow as 'T' text 'I' text and a closing zero byte. The start byte stays
  // out of the sum: in the first case 45 to bc add up to 0x1CE, the low seven bits are 0x4E, and
  // 0x7F - 0x4E = 0x31.
  const struct {
    TSel sel;
    QByteArray command;
    // Zero means that SetSignOff is not called; the frame then goes straight from the command to
    // the checksum.
    int signOff;
    const char* wire;
  } cases[] = {
      {TSel(5, 12), "0010", 0xBC, "c0450c30303130bc31"},
      {TSel(-1, 0), "4010", 0xBC, "c0400034303130bc3e"},
      {TSel(0, 0), "0010L3", 0xBC, "c00030303130 4c33bc03"},
      {TSel(5, 12), "80100007", 0, "c0450c38303130303030371e"},  // no sign-off set
      {TSel(63, 63, QStringLiteral("PX1"), QStringLiteral("Pump")), QByteArray(1, '\x05'), 0xBC,
       "c07f3f545058314950756d700005bc68"},
  };
  for (const auto& c : cases) {
    TSendMsg m(c.sel);
    ASSERT_TRUE(m.SetData(c.command));
    if (c.signOff) m.SetSignOff(char(c.signOff));
    // Spaces in the expected hex are only for reading and are removed before the comparison.
    EXPECT_EQ(m.toMsgString().toHex(), QByteArray(c.wire).replace(' ', "")) << c.wire;
    EXPECT_EQ(m.DataSize(), c.command.size());
    // MsgSize is the command plus two, whatever the length of the selector, so it is not the
    // length of the frame on the wire.
    EXPECT_EQ(m.MsgSize(), c.command.size() + 2);
  }
}

TEST(SendMsg, PlainCreateAndSelectorCopy) {
  TSendMsg m;
  EXPECT_EQ(quint8(m.Start()), 0xC0);
  EXPECT_EQ(m.Sel().Group(), 0);
  EXPECT_EQ(m.Sel().StnAddr(), 1);
  TSel s(5, 12);
  TSendMsg n(&s);
  s.SetStnAddr(3);  // the message holds its own copy
  EXPECT_EQ(n.Sel().StnAddr(), 12);
  // The cast selects the constructor that takes a pointer. A null selector falls back to station
  // 1, as in a plain create.
  TSendMsg fromNull(static_cast<const TSel*>(nullptr));
  EXPECT_EQ(fromNull.Sel().StnAddr(), 1);
}

TEST(SendMsg, OverlongCommandIsRefused) {
  TSendMsg m(TSel(5, 12));
  m.SetSignOff(char(0xBC));
  ASSERT_TRUE(m.SetData(QByteArray(300, '0')));
  // Start byte and two selector bytes, 300 command bytes, sign-off, checksum: 305 in all. 300 is
  // the longest command accepted.
  EXPECT_EQ(m.toMsgString().size(), 2 + 1 + 300 + 1 + 1);
  // A refused command also discards the previous one, so a caller that ignores the result gets an
  // empty frame and not the old command again.
  EXPECT_FALSE(m.SetData(QByteArray(301, '0')));
  EXPECT_FALSE(m.DataOk());
  EXPECT_EQ(m.DataSize(), 0);
  EXPECT_TRUE(m.toMsgString().isEmpty());
  // A good command afterwards makes it sendable again.
  ASSERT_TRUE(m.SetData("0010"));
  EXPECT_EQ(m.toMsgString().toHex(), QByteArray("c0450c30303130bc31"));
}

// One reply and the state expected after parsing it. A signOff of 0 means that none was recorded,
// and data may be filled even when ok is false.
struct ReplyCase {
  const char* name;
  QByteArray reply;
  bool ok;
  int dataSize;
  int signOff;
  QByteArray data;
};

TEST(RecMsg, Parsing) {
  const QByteArray good = QByteArray("1234") + char(0xBC) + char(0x79);
  const QByteArray twoSignOffs = QByteArray("12") + char(0xB8) + "34" + char(0xBC);
  // The good reply sums to 0x186 with its sign-off; the low seven bits are 0x06, and 0x7F - 0x06 =
  // 0x79. A wrong checksum or a missing sign-off makes the reply bad but keeps its data, while a
  // sign-off with no checksum after it leaves the data empty. The limit is 302 bytes: 300 data,
  // sign-off and checksum.
  const ReplyCase cases[] = {
      {"good", good, true, 4, 0xBC, "1234"},
      {"bad checksum", QByteArray("1234") + char(0xBC) + char(0x78), false, 4, 0xBC, "1234"},
      {"no sign-off", QByteArray("1234"), false, 4, 0, "1234"},
      {"empty", QByteArray(), false, 0, 0, ""},
      {"sign-off last", QByteArray("1234") + char(0xBC), false, 0, 0xBC, ""},
      // split at the later sign-off; the sum stops at the first one
      {"two sign-offs", twoSignOffs + TBaseMsg::CalcCS(twoSignOffs), true, 5, 0xBC,
       QByteArray("12") + char(0xB8) + "34"},
      {"sign-off only plus cs", QByteArray() + char(0xBD) + char(0x42), true, 0, 0xBD, ""},
      {"300 data", QByteArray(300, 'A') + char(0xBC) + TBaseMsg::CalcCS(QByteArray(300, 'A') + char(0xBC)),
       true, 300, 0xBC, QByteArray(300, 'A')},
      // longer than the data part holds: not parsed past it
      {"301 data", QByteArray(301, 'A') + char(0xBC) + char(0x00), false, 0, 0, ""},
      {"400 without sign-off", QByteArray(400, 'A'), false, 0, 0, ""},
      {"513 characters", QByteArray(511, 'A') + char(0xBC) + char(0x00), false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // A fresh message for each case, so the zeros expected for overlong replies cannot be
    // leftovers from the case before.
    TRecMsg r;
    r.SetData(c.reply);
    EXPECT_EQ(r.MsgOk(), c.ok) << c.name;
    EXPECT_EQ(r.DataSize(), c.dataSize) << c.name;
    EXPECT_EQ(quint8(r.SignOff()), c.signOff) << c.name;
    EXPECT_EQ(r.DataBytes(), c.data) << c.name;
  }
}

TEST(RecMsg, CountOver512ChangesNothing) {
  TRecMsg r;
  r.SetData(QByteArray("1234") + char(0xBC) + char(0x79));
  ASSERT_TRUE(r.MsgOk());
  const QByteArray big(513, '1');
  r.SetData(big);
  // Only the verdict changes: the old data stays readable after an oversized reply, so MsgOk has
  // to be checked before the data is used.
  EXPECT_FALSE(r.MsgOk());
  EXPECT_EQ(r.DataSize(), 4);  // left as it was
}

TEST(RecMsg, DataTextEndsAtNul) {
  TRecMsg r;
  const QByteArray body = QByteArray("PX") + '\0' + "1" + char(0xBC);
  r.SetData(body + TBaseMsg::CalcCS(body));
  EXPECT_TRUE(r.MsgOk());
  // The size counts the zero byte and the '1' behind it, while Data() stops at the zero byte. Text
  // is read as Latin-1, so 0xE9 becomes one character.
  EXPECT_EQ(r.DataSize(), 4);
  EXPECT_EQ(r.Data(), QStringLiteral("PX"));
  TRecMsg l;
  const QByteArray lat = QByteArray("\xE9t\xE9") + char(0xBC);
  l.SetData(lat + TBaseMsg::CalcCS(lat));
  EXPECT_EQ(l.Data(), QString::fromLatin1("\xE9t\xE9"));
}

// Wraps data in a sign-off and a matching checksum, so that the extraction tests start from a
// parsed reply. The data itself must hold no sign-off byte if the checksum is to cover all of it.
TRecMsg withData(const QByteArray& data) {
  TRecMsg r;
  const QByteArray body = data + char(0xBC);
  r.SetData(body + TBaseMsg::CalcCS(body));
  return r;
}

TEST(RecMsgWords, Extraction) {
  const struct {
    const char* data;
    // The count is an end position here, not a number of words: index 1 with count 3 reads words 1
    // and 2. On return it holds the end actually reached.
    int index, countIn;
    bool answer;
    int countOut;
    std::vector<int> values;  // words from index on
  } cases[] = {
      {"12AB005", 0, 2, true, 2, {0x12AB, 0x005}},  // three digits still make a word
      {"12AB00", 0, 2, true, 1, {0x12AB}},          // two do not
      {"0010", 0, 1, true, 1, {0x0010}},
      {"ffff", 0, 1, true, 1, {0xFFFF}},
      {"", 0, 1, false, 0, {}},
      {"ZZZZ1234", 0, 2, true, 2, {0, 0x1234}},  // the last word decides the answer
      {"1234ZZZZ", 0, 2, false, 2, {0x1234, 0}},
      {"12 4", 0, 1, false, 1, {0}},
      {"-123", 0, 1, false, 1, {0}},
      {"111122223333", 1, 3, true, 3, {0x2222, 0x3333}},
      {"00010002000300040005", 0, 3, true, 3, {1, 2, 3}},  // no more than Count
      {"0001", 0, 0, false, 0, {}},
  };
  for (const auto& c : cases) {
    const TRecMsg r = withData(QByteArray(c.data));
    // The filler differs from every expected word, so a bad word that should be stored as 0 cannot
    // pass by being left unwritten.
    std::vector<quint16> v(size_t(std::max(c.countIn, 1)), 0xEEEE);
    int count = c.countIn;
    EXPECT_EQ(r.GetData(v.data(), c.index, count), c.answer) << c.data;
    EXPECT_EQ(count, c.countOut) << c.data;
    // Word i of the reply lands in slot i of the buffer, so the results start at index and the
    // buffer must have room for count words, not count - index.
    for (size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(v[size_t(c.index) + k], c.values[k]) << c.data << " word " << k;
  }
}

TEST(RecMsgChars, Extraction) {
  // Each character takes two hex digits, and the count is again an end position: index 2 with
  // count 4 skips "4142" and yields "CD". It keeps counting over a bad pair, so "50ZZ75" reports 3
  // although only "u" remains.
  const struct {
    const char* data;
    int index, countIn;
    bool answer;
    int countOut;
    QString value;
  } cases[] = {
      {"5075", 0, 2, true, 2, QStringLiteral("Pu")},
      {"50756", 0, 4, true, 3, QStringLiteral("Pu") + QChar(6)},  // a single last digit
      {"5075", 0, 4, true, 2, QStringLiteral("Pu")},
      {"0050", 0, 2, true, 2, QChar(0) + QStringLiteral("P")},
      {"E9", 0, 1, true, 1, QString::fromLatin1("\xE9")},
      {"50ZZ75", 0, 3, true, 3, QStringLiteral("u")},  // a bad pair empties what came before
      {"5075ZZ", 0, 3, false, 3, QString()},
      {"", 0, 2, false, 0, QString()},
      {"41424344", 2, 4, true, 4, QStringLiteral("CD")},
  };
  for (const auto& c : cases) {
    const TRecMsg r = withData(QByteArray(c.data));
    // The old text must be replaced even when nothing can be read; an empty reply leaves an empty
    // string.
    QString v = QStringLiteral("old");
    int count = c.countIn;
    EXPECT_EQ(r.GetData(v, count, c.index), c.answer) << c.data;
    EXPECT_EQ(count, c.countOut) << c.data;
    EXPECT_EQ(v, c.value) << c.data;
  }
}

TEST(RecMsgRaw, Extraction) {
  const TRecMsg r = withData(QByteArray("ABCDEF"));
  // Here the count is a number of bytes, unlike in the word and character forms: index 2 with
  // count 3 copies "CDE". A range that does not fit is refused whole, with count set to 0, so 3
  // bytes from index 4 of 6 do not give a short copy. The last case would overflow an int if index
  // and count were simply added.
  const struct {
    int index, countIn;
    bool answer;
    int countOut;
    const char* copied;
  } cases[] = {
      {0, 6, true, 6, "ABCDEF"}, {2, 3, true, 3, "CDE"}, {4, 3, false, 0, ""}, {0, 0, true, 0, ""},
      {-1, 2, false, 0, ""},     {0, -1, false, 0, ""},  {6, 0, true, 0, ""},  {1, 0x7FFFFFFF, false, 0, ""},
  };
  for (const auto& c : cases) {
    char buf[16] = {};
    int count = c.countIn;
    EXPECT_EQ(r.GetData(buf, c.index, count), c.answer) << c.index << "/" << c.countIn;
    EXPECT_EQ(count, c.countOut);
    EXPECT_EQ(QByteArray(buf, count), QByteArray(c.copied));
  }
}

}  // namespace
