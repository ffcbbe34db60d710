// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of a typed message line, its checksum byte and the reply lines.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "tools/sendchar/model/SendCharLine.h"
#include "tools/sendchar/model/SendCharModel.h"
#include "tools/sendchar/model/SendHistory.h"

using namespace sendchar;

namespace {

// Takes int because 0xC0 in a list of char would be a narrowing error where char is signed; the
// cast keeps the low eight bits.
QByteArray Bytes(std::initializer_list<int> b) {
  QByteArray out;
  for (int v : b) out.append(char(v));
  return out;
}

struct LineCase {
  const char* line;
  QByteArray bytes;  // empty: the line is refused
};

// The quotes make the empty line and the line of blanks visible in the test output.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << '"' << c.line << '"';
}

class LineToBytesTest : public ::testing::TestWithParam<LineCase> {};

// An empty expected array means refusal, and then the output must be empty and an error text
// given. Both sides are compared as hex text so that a mismatch is readable.
TEST_P(LineToBytesTest, GivesTheBytes) {
  const LineCase& c = GetParam();
  QByteArray got;
  QString error;
  const bool ok = LineToBytes(QString::fromUtf8(c.line), got, &error);
  if (c.bytes.isEmpty()) {
    EXPECT_FALSE(ok) << HexBytes(got).toStdString();
    EXPECT_TRUE(got.isEmpty());
    EXPECT_FALSE(error.isEmpty());
  } else {
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(HexBytes(got).toStdString(), HexBytes(c.bytes).toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineToBytesTest,
    ::testing::Values(LineCase{"C0 00 30 30 BC", Bytes({0xC0, 0x00, 0x30, 0x30, 0xBC})},
                      LineCase{"c0bc", Bytes({0xC0, 0xBC})},
                      // Quoted text as its character codes; case is kept.
                      LineCase{"C0'AB'", Bytes({0xC0, 0x41, 0x42})},
                      LineCase{"c0'ab'", Bytes({0xC0, 0x61, 0x62})},
                      LineCase{"'AB'C0", Bytes({0x41, 0x42, 0xC0})},
                      // Blanks go first, also inside quotes.
                      LineCase{"C0 'A B'", Bytes({0xC0, 0x41, 0x42})},
                      // A pasted line: tabs, line breaks and no-break spaces are blanks.
                      LineCase{"C0\t05 05\tBC\r\n", Bytes({0xC0, 0x05, 0x05, 0xBC})},
                      LineCase{"\nC0\xC2\xA0"
                               "05",
                               Bytes({0xC0, 0x05})},
                      LineCase{"C0'A\tB'", Bytes({0xC0, 0x41, 0x42})}, LineCase{"\r\n", {}},
                      // Two quoted runs, text between them read as hex digits.
                      LineCase{"C0'A'B'C'", Bytes({0xC0, 0x41, 0xB4, 0x03})},
                      // An unclosed quote leaves the last character as typed.
                      LineCase{"C0'AB", Bytes({0xC0, 0x41, 0x0B})}, LineCase{"C0'A", Bytes({0xC0, 0x0A})},
                      LineCase{"C0'", Bytes({0xC0})}, LineCase{"C0''", Bytes({0xC0})},
                      // An odd digit at the end is a byte of its own.
                      LineCase{"C01", Bytes({0xC0, 0x01})}, LineCase{"1", Bytes({0x01})},
                      // Latin-1 characters are one byte; others cannot be sent.
                      LineCase{"C0'\xC3\xA9'", Bytes({0xC0, 0xE9})}, LineCase{"C0'\xE2\x82\xAC'", {}},
                      // Not hexadecimal, nothing to send.
                      LineCase{"GZ", {}}, LineCase{"C0G", {}}, LineCase{"C0 1G", {}}, LineCase{"", {}},
                      LineCase{"   ", {}}, LineCase{"''", {}}, LineCase{"C0-1", {}}));

// The driver takes messages up to 4096 bytes: the longest line makes 4095
// and the checksum; one more byte is refused before anything is sent.
TEST(LineToBytes, TheLongestMessageAndOneByteMore) {
  for (const int n : {MaxMessageBytes - 1, MaxMessageBytes}) {
    const QString line = QStringLiteral("C0") + QStringLiteral(" 05").repeated(n - 1);
    QByteArray got;
    QString error;
    const bool ok = LineToBytes(line, got, &error);
    if (n < MaxMessageBytes) {
      EXPECT_TRUE(ok) << error.toStdString();
      EXPECT_EQ(got.size(), n);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(got.isEmpty());
      EXPECT_TRUE(error.contains("4097 bytes")) << error.toStdString();
    }
  }
}

TEST(SendButton, UpperCaseWithPlainBlanks) {
  EXPECT_EQ(ButtonText("c0\t05'ab'\r\n"), "C0 05'AB'  ");
  EXPECT_EQ(ButtonText(QString::fromUtf8("c0\xC2\xA0"
                                         "05")),
            "C0 05");
}

// Every failed exchange names its failure, also one that brought bytes
// back; a code past the known ones is no "OK" either.
TEST(ExchangeProblem, EveryFailureIsNamed) {
  struct Case {
    bool failed;
    int result;
    bool reply;
    const char* text;
  };
  const Case cases[] = {
      {false, 0, true, ""},
      {true, 1, false, "No answer"},
      {true, 1, true, "Garbled reply: more than one module answered"},
      {true, 2, false, "No bus"},
      {true, 3, false, "Bus not open"},
      {true, 5, false, "Bus shorted"},
      {true, 6, true, "Refused or a bad reply"},
      {true, 6, false, "Not sent: the driver refused the message"},
      {true, 7, true, "Garbled reply: more than one module answered"},
      {true, 8, false, "Bus busy: another master on the line never left it free"},
      {true, 12, false, "Line failure (driver result 12)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExchangeProblem(c.failed, c.result, c.reply).toStdString(), c.text) << c.result;
}

TEST(CheckSum, EveryModeGivesItsByteAndItsText) {
  // The expected 0x63 follows from the bytes after the first: 00 + 30 + 30 + BC is 11C, whose low
  // byte 1C inverted and cut to seven bits is 63.
  const QByteArray msg = Bytes({0xC0, 0x00, 0x30, 0x30, 0xBC});
  QRandomGenerator rng(1);
  struct Case {
    TCheckSumMode mode;
    QString typed;
    int cs;
    QString shown;
  } cases[] = {
      {csCorrect, "", 0x63, "63"}, {csSkip, "7A", 0x00, ""},  {csTyped, "", 0x00, ""},
      {csTyped, "A7", 0xA7, "A7"}, {csTyped, "5", 0x05, "5"}, {csTyped, "ff", 0xFF, "ff"},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that no case expects, so a mode that fails to write them is
    // noticed. csSkip has to clear the text even though 7A was typed.
    quint8 cs = 0x55;
    QString shown = "x";
    ASSERT_TRUE(CheckSumByte(c.mode, msg, c.typed, rng, cs, shown)) << c.mode;
    EXPECT_EQ(cs, c.cs) << c.mode << " " << c.typed.toStdString();
    EXPECT_EQ(shown, c.shown) << c.mode;
  }
  quint8 cs = 0;
  QString shown, error;
  // Typed text must be hexadecimal and fit one byte: "XY" has no hex digits and "123" has one
  // digit too many.
  EXPECT_FALSE(CheckSumByte(csTyped, msg, "XY", rng, cs, shown, &error));
  EXPECT_FALSE(CheckSumByte(csTyped, msg, "123", rng, cs, shown, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(CheckSum, CorrectStopsAtTheFirstSignOffAndSkipsTheStart) {
  // The sign-off BC is still added, the 30 behind it is not: 00 + 30 + BC is EC, which inverts to
  // 13. Reading on would give 63.
  EXPECT_EQ(CorrectCheckSum(Bytes({0xC0, 0x00, 0x30, 0xBC, 0x30})), 0x13);
  EXPECT_EQ(CorrectCheckSum(Bytes({0xC0, 0x45, 0x0C, 0x30, 0x30, 0x31, 0x30, 0xBC})), 0x31);
  // Whatever the first byte is, it is not added.
  EXPECT_EQ(CorrectCheckSum(Bytes({0x00, 0x00, 0x30, 0x30, 0xBC})), 0x63);
  // Nothing is left to add after the first byte, and zero inverted in seven bits is 7F.
  EXPECT_EQ(CorrectCheckSum(Bytes({0xC0})), 0x7F);
}

TEST(CheckSum, RandomIsNeverZeroOr255) {
  QRandomGenerator rng(42);
  bool seen1 = false, seen254 = false;
  // With 254 possible values each comes up about 79 times on average, so both ends of the range
  // should appear; the fixed seed makes the run repeatable.
  for (int i = 0; i < 20000; ++i) {
    quint8 cs = 0;
    QString shown;
    ASSERT_TRUE(CheckSumByte(csRandom, Bytes({0xC0}), "", rng, cs, shown));
    ASSERT_NE(cs, 0);
    ASSERT_NE(cs, 255);
    // A drawn value is shown as two upper-case digits, 5 as "05", whereas typed text is shown as
    // it was entered.
    ASSERT_EQ(shown, QStringLiteral("%1").arg(cs, 2, 16, QLatin1Char('0')).toUpper());
    seen1 = seen1 || cs == 1;
    seen254 = seen254 || cs == 254;
  }
  EXPECT_TRUE(seen1 && seen254) << "the whole range 1..254 is used";
}

// Characters from the blank 20 up to z, 7A, appear as themselves; 7B, 1F and BC are beyond these
// ends and become a dash.
TEST(ReplyLines, HexWithATrailingBlankAndPrintableCharacters) {
  struct Case {
    QByteArray reply;
    const char* hex;
    const char* chars;
  } cases[] = {
      {Bytes({0x41, 0x0D, 0x7F}), "41 0D 7F ", "A--"},
      {Bytes({0x7A, 0x7B, 0x20, 0x1F, 0xBC}), "7A 7B 20 1F BC ", "z- --"},
      {QByteArray(), "", ""},
  };
  for (const Case& c : cases) {
    QString hex, chars;
    ReplyLines(c.reply, hex, chars);
    EXPECT_EQ(hex.toStdString(), c.hex);
    EXPECT_EQ(chars.toStdString(), c.chars);
  }
  QString hex, chars;
  // Only the first 100 bytes are shown, at three hex places each, so 120 bytes give 100 characters
  // and 300 places.
  ReplyLines(QByteArray(120, 'A'), hex, chars);
  EXPECT_EQ(chars.size(), 100);
  EXPECT_EQ(hex.size(), 300);
}

TEST(SendCharModel, IntervalRule) {
  TSendCharModel m(nullptr);
  struct Case {
    const char* text;
    // Values are held within 10 to 9999. "12 345" loses its blank, becomes 12345 and is capped,
    // while text without a number falls back to 20.
    const char* corrected;
  } cases[] = {{"5", "10"}, {"10", "10"}, {"12 345", "9999"}, {"abc", "20"}, {"", "20"}, {"250", "250"}};
  for (const Case& c : cases) {
    EXPECT_EQ(m.SetIntervalText(c.text).toStdString(), c.corrected) << c.text;
    EXPECT_EQ(m.Interval(), QString(c.corrected).toInt());
    EXPECT_EQ(m.TimerInterval(), m.Interval());
  }
}

TEST(SendCharModel, ButtonUpperCasesTheLineAndRefusesAnEmptyOne) {
  TSendCharModel m(nullptr);
  m.SetLine(1, "c0'ab'");
  const TSendResult r = m.SendButton(1);
  EXPECT_EQ(m.Line(1), "C0'AB'");
  EXPECT_EQ(r.text, "C0'AB'");
  EXPECT_EQ(r.outcome, TSendResult::soNoBus);
  // A pasted line comes back with plain blanks, as the history keeps it.
  m.SetLine(3, "c0 05\t05 bc\n");
  EXPECT_EQ(m.SendButton(3).text, "C0 05 05 BC ");
  EXPECT_EQ(m.Line(3), "C0 05 05 BC ");
  m.SetLine(2, "");
  EXPECT_EQ(m.SendButton(2).outcome, TSendResult::soEmpty);
  // The tick sends the line as it stands and skips an empty one.
  m.SetLine(0, "c0'ab'");
  m.SetAutoLine(0);
  m.Tick();
  EXPECT_EQ(m.Line(0), "c0'ab'");
}

TEST(SendHistory, KeptAcrossRunsNewestLastWithoutRepeats) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("h.txt");
  {
    // The inner block ends this object before the second one loads, so what that one finds can
    // only come from the file. Loading a file that does not exist yet succeeds with no entries.
    TSendHistory h(file);
    ASSERT_TRUE(h.Load());
    EXPECT_TRUE(h.Entries().isEmpty());
    // Adding C0 00 again moves it to the end instead of listing it twice, and the blank line is
    // dropped; Add returns true in both cases.
    for (const char* l : {"C0 00", "C0 01", "C0 01", "  ", "C0 00", "C0'é'"}) ASSERT_TRUE(h.Add(l));
    EXPECT_EQ(h.Entries(), QStringList({"C0 01", "C0 00", "C0'é'"}));
  }
  TSendHistory again(file);
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Entries(), QStringList({"C0 01", "C0 00", "C0'é'"}));

  TSendHistory big(file);
  // The numbers all differ, so only the size limit can remove entries: the oldest go and the last
  // one added stays.
  for (int i = 0; i < TSendHistory::MaxEntries + 5; ++i) big.Add(QString::number(i));
  ASSERT_TRUE(big.Load());
  EXPECT_EQ(big.Entries().size(), TSendHistory::MaxEntries);
  EXPECT_EQ(big.Entries().last(), QString::number(TSendHistory::MaxEntries + 4));
}

TEST(SendHistory, ParseDropsWhatNoOneTyped) {
  // A line longer than any kept one is dropped, never cut.
  EXPECT_EQ(TSendHistory::Parse("C0\r\n\n  \nC0\x01X\nBC\n" +
                                QByteArray(TSendHistory::MaxLineLength + 1, 'A') + "\nC1"),
            QStringList({"C0", "BC", "C1"}));
}

// A 506-byte frame typed as pairs (1517 characters) comes back whole after a
// restart; a line too long to keep is refused with a word, not cut.
TEST(SendHistory, LongLinesAreKeptWholeOrRefused) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("h.txt");
  QStringList pairs{"C0"};
  for (int i = 0; i < 504; ++i)
    pairs << QStringLiteral("%1").arg(0x20 + i % 90, 2, 16, QLatin1Char('0')).toUpper();
  pairs << "B8";
  const QString frame = pairs.join(' ');
  ASSERT_EQ(frame.size(), 1517);
  {
    TSendHistory h(file);
    ASSERT_TRUE(h.Load());
    QString error;
    EXPECT_TRUE(h.Add(frame, &error)) << error.toStdString();
    EXPECT_FALSE(h.Add(QString(TSendHistory::MaxLineLength + 1, 'A'), &error));
    EXPECT_EQ(error, QStringLiteral("longer than %1 characters").arg(TSendHistory::MaxLineLength));
    EXPECT_FALSE(h.Add("C0\t05", &error)) << "a changed line would be recalled";
  }
  TSendHistory again(file);
  ASSERT_TRUE(again.Load());
  THistoryCursor c;
  EXPECT_EQ(c.Older(again, ""), frame);
}

// A history file far over the size read: its newest lines are recalled and
// the first send keeps them; a file that is no regular file is never
// written and the history says once that it is off.
TEST(SendHistory, AnOversizedOrForeignFileIsNotLost) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("SendCharHistory.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray chunk;
    for (int i = 0; i < 350000; ++i) chunk += "C0 05 05 " + QByteArray::number(100000 + i) + "\n";
    f.write(chunk);
  }
  const qint64 before = QFileInfo(file).size();
  ASSERT_GT(before, 5 * 1000 * 1000);
  TSendHistory h(file);
  QString error;
  ASSERT_TRUE(h.Load(&error)) << error.toStdString();
  ASSERT_EQ(h.Entries().size(), TSendHistory::MaxEntries);
  EXPECT_EQ(h.Entries().last(), "C0 05 05 449999");
  EXPECT_EQ(h.Entries().first(), "C0 05 05 449800");
  EXPECT_EQ(QFileInfo(file).size(), before) << "loading writes nothing";
  ASSERT_TRUE(h.Add("C0 01", &error)) << error.toStdString();
  TSendHistory after(file);
  ASSERT_TRUE(after.Load());
  ASSERT_EQ(after.Entries().size(), TSendHistory::MaxEntries);
  EXPECT_EQ(after.Entries().last(), "C0 01");
  EXPECT_EQ(after.Entries().first(), "C0 05 05 449801");

  // A folder (or a FIFO) where the file should be: off, said, left alone.
  const QString folder = QDir(dir.path()).filePath("folder");
  ASSERT_TRUE(QDir().mkpath(folder));
  TSendCharModel m(nullptr, folder);
  EXPECT_TRUE(m.HistoryOff().contains("is not a regular file")) << m.HistoryOff().toStdString();
  m.SetLine(0, "C0 02");
  m.SendButton(0);
  EXPECT_TRUE(m.HistoryError().isEmpty()) << "said once, not at every send";
  EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(SendHistory, CursorWalksOlderThenBackToWhatWasTyped) {
  QTemporaryDir dir;
  TSendHistory h(QDir(dir.path()).filePath("h.txt"));
  THistoryCursor c;
  EXPECT_EQ(c.Older(h, "typed"), "typed") << "nothing to walk";
  for (const char* l : {"A1", "B2", "C3"}) h.Add(l);
  EXPECT_EQ(c.Newer(h, "typed"), "typed");
  // The first step back remembers "typed", and the last step forward returns it once the cursor
  // has passed the newest entry. Position -1 means that no walk is in progress.
  EXPECT_EQ(c.Older(h, "typed"), "C3");
  EXPECT_EQ(c.Older(h, "C3"), "B2");
  EXPECT_EQ(c.Older(h, "B2"), "A1");
  EXPECT_EQ(c.Older(h, "A1"), "A1") << "stays at the oldest";
  EXPECT_EQ(c.Newer(h, "A1"), "B2");
  EXPECT_EQ(c.Newer(h, "B2"), "C3");
  EXPECT_EQ(c.Newer(h, "C3"), "typed");
  EXPECT_EQ(c.Position(), -1);
}

}  // namespace
