// SPDX-License-Identifier: GPL-3.0-or-later
// The spy list: the message check, joining, the log file (written, rewritten
// as a message grows, read back), sorting, the exports and the details.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <clocale>
#include <vector>

#include "common/ListExport.h"
#include "tools/spy/model/SpyDecode.h"
#include "tools/spy/model/SpyLog.h"
#include "tools/spy/model/SpyPcap.h"
#include "tools/spy/model/SpyVTrees.h"

// The test library finds PrintTo through the namespace of its argument, so this overload must
// stand where QString itself is declared, which is Qt's own namespace when Qt was built with one.
// Elsewhere it would not be found, and a failed comparison would show the string as a list of
// characters.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Builds the record a capture would deliver. The characters are appended through Count, which must
// therefore start at zero, and no bound is checked here: msg has to fit the record's array. The
// longest message these tests pass has 300 characters.
TSpyNodeRec Node(qint64 no, qint64 time, const std::vector<int>& msg, const QString& info = QString()) {
  TSpyNodeRec n;
  n.No = no;
  n.Time = time;
  n.Info = info;
  for (int c : msg) n.msg[n.Count++] = c;
  return n;
}

// Narrows the ints to bytes, so the cases can list values such as 0xC0 without a cast.
qint32 Check(const std::vector<int>& m) {
  std::vector<quint8> b(m.begin(), m.end());
  return TVSpyTree::CheckMessage(b.data(), int(b.size()));
}

// In these cases the status is 1 when the checksum fits and 2 when it does not, plus 256 when the
// message begins with the start character 0xC0. The image joins both facts: 3 for a good message
// without a start, 2 for a good one with it, and 1 for a bad one of either sort.
struct CheckCase {
  std::vector<int> msg;
  qint32 status;
  int image;
};

TEST(SpyCheck, StatusAndImage) {
  // The sum leaves out the start character but takes in the sign-off 0xBC. In the first case $41 +
  // $42 + $BC is $13F, of which the low byte $3F counts. In the case that ends with the sign-off,
  // $41 + $02 + $BC is $FF, whose complement is 0, so the missing checksum passes.
  const std::vector<CheckCase> cases = {
      {{0xC0, 0x41, 0x42, 0xBC, 0x40}, 257, 2},  // sum $3F, complement & $7F = $40
      {{0xC0, 0x41, 0x42, 0xBC, 0x41}, 258, 1},
      {{0x41, 0x42, 0xBC, 0x40}, 1, 3},
      // Only the first sign-off counts; what follows its checksum is ignored.
      {{0x41, 0xBC, 0x02, 0xBC, 0x55}, 1, 3},
      // Without a sign-off the complement of the sum is compared with 0.
      {{0xC0, 0x7F}, 257, 2},
      {{0xC0, 0xFF}, 257, 2},
      {{0xC0, 0x41}, 258, 1},
      // A sign-off at the very end: no checksum, compared with 0.
      {{0x41, 0x02, 0xBC}, 1, 3},
      {{}, 2, 1},
      {{0xC0}, 258, 1},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(Check(c.msg), c.status) << ::testing::PrintToString(c.msg);
    EXPECT_EQ(TVSpyTree::ImageOf(c.status), c.image);
  }
}

TEST(SpyList, TextsOfRows) {
  // Times are whole microseconds, printed as seconds with six padded decimals. The third value is
  // far beyond 32 bits.
  EXPECT_EQ(TVSpyTree::TimeText(12'000'305), "12.000305");
  EXPECT_EQ(TVSpyTree::TimeText(5), "0.000005");
  EXPECT_EQ(TVSpyTree::TimeText(3'000'000'000'123), "3000000.000123");
  const quint8 m[] = {0xC0, 0x0A, 0xFF};
  // Each byte leaves a blank behind it, the last one too; the log lines and the message column's
  // texts rely on the same form.
  EXPECT_EQ(TVSpyTree::MessageText(m, 3), "C0 0A FF ");
  EXPECT_EQ(TVSpyTree::MessageText(m, 0), "");
}

TEST(SpyList, JoinsRecordsOfOneNumber) {
  TVSpyTree list;
  list.Init();
  TSpyNodeRec a = Node(0, 10, {0xC0, 0x41, 0x42});
  TSpyNodeRec b = Node(0, 99, {0xBC, 0x40});
  TSpyNodeRec c = Node(1, 20, {0x41, 0xBC, 0x7D}, "x");
  EXPECT_EQ(list.AddData(&a), 0);
  // The status is worked out again whenever a row grows: C0 41 42 alone leaves a complement of
  // $7C, which is not 0, while the joined row below ends in its proper checksum.
  EXPECT_EQ(list.Status(0), 258) << "unfinished: no checksum yet";
  EXPECT_EQ(list.AddData(&b), 0);
  EXPECT_EQ(list.AddData(&c), 1);
  ASSERT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.Bytes(0), QByteArray("\xC0\x41\x42\xBC\x40"));
  EXPECT_EQ(list.Time(0), 10) << "the row keeps its first record's time";
  EXPECT_EQ(list.Status(0), 257);
  EXPECT_EQ(list.Info(1), "x");
  // An older row still takes a late piece of its number, and keeps its
  // characters together.
  TSpyNodeRec d = Node(0, 0, {0x11});
  EXPECT_EQ(list.AddData(&d), 0);
  EXPECT_EQ(list.Bytes(0), QByteArray("\xC0\x41\x42\xBC\x40\x11"));
  EXPECT_EQ(list.Bytes(1), QByteArray("\x41\xBC\x7D"));
  // A row holds at most 301 characters; the rest is dropped.
  TSpyNodeRec big = Node(5, 0, std::vector<int>(300, 0x41));
  // The first call fills 300 places, so the second finds room for a single character out of its
  // 300.
  list.AddData(&big);
  list.AddData(&big);
  EXPECT_EQ(list.Count(2), TVSpyTree::MaxMsg);
}

// Opened without text mode, so that the line ends are compared byte for byte. The check has to be
// an EXPECT, since an ASSERT returns without a value and cannot be used in a function that gives
// one back.
QByteArray FileText(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// The log as a capture writes it: a growing message's line is rewritten.
TEST(SpyLog, RewritesTheLineOfAGrowingMessage) {
  QTemporaryDir dir;
  const QString path = dir.filePath("spy.txt");
  TVSpyTree list;
  list.Init();
  TSpyLog log;
  ASSERT_TRUE(log.Open(path, list)) << log.ErrorString().toStdString();
  // Each row put to the file at once, as a capture's commit does.
  auto add = [&](TSpyNodeRec n) {
    ASSERT_TRUE(log.Write(list, list.AddData(&n)));
    ASSERT_TRUE(log.Flush());
  };
  add(Node(0, 0, {0xC0, 0x41, 0x42}));
  EXPECT_EQ(FileText(path), "No.\tTime\tMessage\tInfo\r\n0\t0.000000\tC0 41 42 \t\r\n");
  add(Node(0, 0, {0xBC, 0x40}));
  add(Node(1, 12'000'305, {0x41, 0x42, 0xBC, 0x40}));
  add(Node(2, 12'100'000, {0xC0}));
  add(Node(2, 12'100'000, {0x41}));
  EXPECT_EQ(FileText(path),
            "No.\tTime\tMessage\tInfo\r\n"
            "0\t0.000000\tC0 41 42 BC 40 \t\r\n"
            "1\t12.000305\t41 42 BC 40 \t\r\n"
            "2\t12.100000\tC0 41 \t\r\n");
  log.Close();
  // The text export is the same log format, and leaves the log's position.
  const qint64 pos = list.LastPos;
  EXPECT_EQ(list.LogText(), FileText(path));
  EXPECT_EQ(list.LastPos, pos);
}

TEST(SpyLog, ReadsBackUnderAnyLocale) {
  // The lines differ on purpose from what the log writes: a short fraction, a second piece of
  // number 8, an empty message, and a last line with lower-case hex, a bare line feed and no Info
  // column. Five lines make four rows, because the two with number 8 become one.
  const QByteArray text =
      "No.\tTime\tMessage\tInfo\r\n"
      "7\t1.500000\tC0 41 BC 02 \t\r\n"
      "8\t2.25\t41 BC 7D \tanswer\r\n"
      "8\t2.300000\t11 \t\r\n"
      "9\t3000.000001\t\t\r\n"
      "10\t0.0000005\tc0\n";
  // German and French write a decimal comma, so a conversion that followed the locale would stop
  // at the point in 1.500000.
  for (const char* loc : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    const char* set = std::setlocale(LC_ALL, loc);
    if (!set && std::string(loc) != "C") {
      // Without that locale on the machine, the comma locale of Qt alone.
      QLocale::setDefault(QLocale(QLocale::German));
    }
    QBuffer buf;
    buf.setData(text);
    buf.open(QIODevice::ReadOnly);
    TVSpyTree list;
    // An empty text means that the whole input was read; otherwise it is the error message.
    EXPECT_EQ(list.ReadFromFile(buf), "") << loc;
    ASSERT_EQ(list.RowCount(), 4) << loc;
    EXPECT_EQ(list.No(0), 7);
    EXPECT_EQ(list.Time(0), 1'500'000) << loc;
    EXPECT_EQ(list.Count(0), 4);
    EXPECT_EQ(list.Info(0), "");
    EXPECT_EQ(list.Status(0), 257);
    EXPECT_EQ(list.Time(1), 2'250'000) << loc;
    EXPECT_EQ(list.Info(1), "answer");
    EXPECT_EQ(list.Bytes(1), QByteArray("\x41\xBC\x7D\x11")) << "lines of one number join";
    EXPECT_EQ(list.Time(2), 3'000'000'001);
    EXPECT_EQ(list.Count(2), 0);
    EXPECT_EQ(list.Time(3), 1) << "rounded to whole microseconds";
    EXPECT_EQ(list.Bytes(3), QByteArray("\xC0"));
    // Both locales are process-wide, so they are put back before the next round and the tests that
    // follow.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
  }
}

TEST(SpyLog, ReadsWhatItWrote) {
  TVSpyTree a;
  for (int i = 0; i < 50; ++i) {
    // Times climb to 147,000,000,833 microseconds in row 49, well past 32 bits, and each seventh
    // row from the first carries a letter outside ASCII, which must survive the trip through the
    // file's bytes.
    TSpyNodeRec n = Node(i, qint64(i) * 3'000'000'017, {0xC0, i, 0xBC, (~i) & 0x7F}, i % 7 ? "" : "note é");
    a.AddData(&n);
  }
  QBuffer buf;
  buf.setData(a.LogText());
  buf.open(QIODevice::ReadOnly);
  TVSpyTree b;
  ASSERT_EQ(b.ReadFromFile(buf), "");
  ASSERT_EQ(b.RowCount(), a.RowCount());
  for (int r = 0; r < a.RowCount(); ++r) EXPECT_EQ(b.LineText(r), a.LineText(r));
}

struct BadCase {
  const char* line;
  const char* message;
};

// A line that does not convert ends the reading; the rows before it stay.
TEST(SpyLog, BadLineStopsTheRead) {
  const std::vector<BadCase> cases = {
      {"x1\t1.0\tC0 \t", "Line 4: 'x1' is not a valid integer value"},
      {"3\t1,5\tC0 \t", "Line 4: '1,5' is not a valid floating point value"},
      {"3\t1.0\tC0 4G \t", "Line 4: '4G' is not a valid integer value"},
      {"3\t1.0\tC0 100 \t", "Line 4: '100' is above FF: a character is at most FF"},
      {"", "Line 4: '' is not a valid integer value"},
  };
  for (const BadCase& c : cases) {
    QBuffer buf;
    buf.setData(QByteArray("No.\tTime\tMessage\tInfo\r\n1\t0.1\tC0 \t\r\n2\t0.2\t41 \t\r\n") + c.line +
                "\r\n4\t0.4\t42 \t\r\n");
    buf.open(QIODevice::ReadOnly);
    TVSpyTree list;
    EXPECT_EQ(list.ReadFromFile(buf), c.message);
    EXPECT_EQ(list.RowCount(), 2) << c.line;
  }
}

TEST(SpySort, ColumnsAndSharedDirection) {
  TVSpyTree list;
  list.Init();
  // Times more than 2^31 microseconds (about 36 minutes) apart.
  const qint64 t36 = 2'147'483'647;
  // The distances are chosen to upset a comparison by 32-bit difference: row 2 lies 4,294,967,289
  // microseconds after row 3, which cut to 32 bits would be -7 and swap them.
  std::vector<TSpyNodeRec> rows = {Node(3, t36 + 5, {0xC0, 0x41}, "b"), Node(1, 7, {0xC0}, "a"),
                                   Node(2, t36 * 3, {0x41}, ""), Node(0, t36 - 1, {0xC0, 0x41, 0x00}, "c")};
  for (auto& r : rows) list.AddData(&r);
  auto nos = [&] {
    std::vector<qint64> v;
    for (int r = 0; r < list.RowCount(); ++r) v.push_back(list.No(r));
    return v;
  };
  // Each call sorts in the current direction and then turns it round, whichever column is asked
  // for. The five calls here thus run up, down, up, down, up.
  list.SortByColumn(TVSpyTree::colTime);
  EXPECT_EQ(nos(), (std::vector<qint64>{1, 0, 3, 2}));
  list.SortByColumn(TVSpyTree::colTime);
  EXPECT_EQ(nos(), (std::vector<qint64>{2, 3, 0, 1})) << "second click: descending";
  list.SortByColumn(TVSpyTree::colNo);
  EXPECT_EQ(nos(), (std::vector<qint64>{0, 1, 2, 3})) << "the direction is shared by all columns";
  list.SortByColumn(TVSpyTree::colMessage);
  EXPECT_EQ(nos(), (std::vector<qint64>{0, 3, 1, 2})) << "message text descending";
  list.SortByColumn(TVSpyTree::colInfo);
  EXPECT_EQ(nos(), (std::vector<qint64>{2, 1, 3, 0}));
  // Joining still finds its row after a sort.
  TSpyNodeRec more = Node(3, 0, {0xBC});
  // The returned index is the row's place in the present order, which need not be where it was
  // first added.
  const int at = list.AddData(&more);
  EXPECT_EQ(list.No(at), 3);
  EXPECT_EQ(list.Bytes(at), QByteArray("\xC0\x41\xBC"));
}

TEST(SpyExport, HtmlOfAnEmptyListHasTheHeaderRow) {
  TVSpyTree list;
  const QString html = QString::fromUtf8(ListExport::Html(list, "Spy export"));
  EXPECT_TRUE(html.contains("<title>Spy export</title>"));
  EXPECT_TRUE(html.contains("No.")) << html.toStdString();
  // The opening is counted without its closing bracket, so a row with attributes would count too.
  EXPECT_EQ(html.count("<tr"), 1);
}

TEST(SpyExport, PcapPacketsInCaptureOrder) {
  TVSpyTree list;
  TSpyNodeRec a = Node(0, 1'500'000, {0xC0, 0x41});
  TSpyNodeRec b = Node(1, 2'000'001, {0x41, 0xBC, 0x7D});
  list.AddData(&a);
  list.AddData(&b);
  list.SortByColumn(TVSpyTree::colNo);
  list.SortByColumn(TVSpyTree::colNo);  // descending: the file keeps time order
  // The second argument is the capture's start in microseconds since 1970, here 1,000,000,000
  // seconds. The first record at 1.5 s therefore gets 1,000,000,001 seconds and 500,000
  // microseconds.
  const QByteArray p = SpyPcap::Capture(list, 1'000'000'000'000'000);
  // A 24-byte file header, then for each packet a 16-byte header and its characters. The first
  // packet's data starts at 40 and the second header at 42, from which the offsets below follow.
  ASSERT_EQ(p.size(), 24 + 16 + 2 + 16 + 3);
  // The magic number in little-endian order, which also tells readers that the fractions are
  // microseconds. Byte 20 holds the link type; 147 is the first of those set aside for private
  // use.
  EXPECT_EQ(p.left(4), QByteArray("\xD4\xC3\xB2\xA1", 4));
  EXPECT_EQ(quint8(p[20]), 147);
  auto u32 = [&](int at) { return qFromLittleEndian<quint32>(p.constData() + at); };
  EXPECT_EQ(u32(24), 1'000'000'001u);
  EXPECT_EQ(u32(28), 500'000u);
  EXPECT_EQ(u32(32), 2u);
  EXPECT_EQ(p.mid(40, 2), QByteArray("\xC0\x41"));
  EXPECT_EQ(u32(42), 1'000'000'002u);
  EXPECT_EQ(u32(46), 1u);
  EXPECT_EQ(p.mid(58, 3), QByteArray("\x41\xBC\x7D"));
}

// The body must bring its own sign-off, because the checksum covers it; only the start character
// stays out of the sum. A body of 41 42 BC gets the checksum 40.
QByteArray Frame(const QByteArray& body) {
  QByteArray m = QByteArray(1, char(0xC0)) + body;
  quint8 sum = 0;
  for (char c : body) sum = quint8(sum + quint8(c));
  return m + char(~sum & 0x7F);
}

TEST(SpyDetails, RequestsAndReplies) {
  // A reply does not name what it answers, so the request before it is passed along; for a request
  // it stays empty.
  struct Case {
    QByteArray msg, request;
    QString want;
  };
  // The literal is split after \x0C because a hex escape takes in all hex digits that follow, and
  // would swallow the 0004.
  const QByteArray read =
      Frame(QByteArray("\x45\x0C"
                       "0004\xBC"));  // group 5, station 12
  const QByteArray enq = Frame(QByteArray("\x03TQ58\x05\xBC", 7));
  // Texts with a zero byte in them need an explicit length, or they would end there. In the
  // parameter word the top bit marks a write and the next one EEPROM: 8010 writes RAM $0010, 4001
  // reads EEPROM $0001, C001 does both. L3 means three words more than the first, hence $0100 to
  // $0103. The replies lose their start character through mid(1), after Frame has worked out the
  // checksum.
  const std::vector<Case> cases = {
      {read, {}, "group 5, station 12: read RAM $0004"},
      {Frame(QByteArray("\x40\x00"
                        "8010ABCD\xBC",
                        11)),
       {},
       "all groups, all stations: write RAM $0010 = $ABCD"},
      {Frame(QByteArray("\x01"
                        "C001S3\xBC")),
       {},
       "no group, station 1: set bit 3 of EEPROM $0001"},
      {Frame(QByteArray("\x02"
                        "0100L3\xBC")),
       {},
       "no group, station 2: read RAM $0100 to $0103 (4 words)"},
      {enq, {}, "no group, station 3, type Q58: type enquiry"},
      {Frame(QByteArray("\x07"
                        "Q\x45\x09\xBC")),
       {},
       "no group, station 7: sequential addressing to group 5, station 9"},
      {Frame(QByteArray("\x07IPump\x00"
                        "4001\xBC",
                        12)),
       {},
       "no group, station 7, item \"Pump\": read EEPROM $0001"},
      {Frame("1234\xBC").mid(1), read, "reply: $0004 = $1234"},
      {Frame("Q58\xBC").mid(1), enq, "reply: type \"Q58\""},
      {QByteArray("\xBF\x40"), read, "reply: refused"},
      {QByteArray("12\xBC\x00", 4), read, "reply with a wrong checksum"},
      {QByteArray("\xC0\x41"), {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpyDetails(c.msg, c.request), c.want) << c.msg.toHex(' ').toStdString();
}

}  // namespace

namespace {

// Rows added while deferred reach a view in one insert per commit; rows
// already shown that grow are one change.
TEST(SpyList, DeferredRowsComeInOneInsertPerCommit) {
  TVSpyTree list;
  list.SetDeferred(true);
  std::vector<std::pair<int, int>> inserts;
  int changes = 0;
  QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    inserts.push_back({first, last});
  });
  QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++changes; });
  for (int no = 0; no < 100; ++no) {
    TSpyNodeRec n = Node(no, no * 10, {0xC0, 0x41});
    list.AddData(&n);
  }
  EXPECT_EQ(list.rowCount(), 0) << "not shown before the commit";
  EXPECT_EQ(list.RowCount(), 100);
  EXPECT_FALSE(list.index(0, 1).isValid());
  list.CommitRows();
  TSpyNodeRec more = Node(99, 990, {0xBC, 0x02});  // the last message goes on
  list.AddData(&more);
  TSpyNodeRec next = Node(100, 1000, {0xC0});
  list.AddData(&next);
  list.CommitRows();
  list.CommitRows();  // nothing new: no signal
  EXPECT_EQ(inserts, (std::vector<std::pair<int, int>>{{0, 99}, {100, 100}}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.rowCount(), 101);
  EXPECT_EQ(list.index(99, TVSpyTree::colMessage).data().toString(), "C0 41 BC 02 ");
}

// A record that came after bytes the driver lost marks its row: in the
// status, the info text (and so the log line) and the pcap packet.
TEST(SpyList, AnOverrunMarksTheRowTheLogAndThePcap) {
  TVSpyTree list;
  TSpyNodeRec a = Node(0, 0, {0xC0, 0x41, 0xBC, 0x02});
  TSpyNodeRec b = Node(1, 100, {0xC0, 0x41});
  b.Overruns = 1;
  list.AddData(&a);
  list.AddData(&b);
  EXPECT_FALSE(list.Status(0) & TVSpyTree::StatusOverrun);
  EXPECT_TRUE(list.Status(1) & TVSpyTree::StatusOverrun);
  EXPECT_TRUE(list.index(1, 0).data(TVSpyTree::OverrunRole).toBool());
  EXPECT_EQ(list.Info(1), TVSpyTree::OverrunInfo());
  // The mark stays when the message grows, and is read back from the log.
  TSpyNodeRec c = Node(1, 100, {0xBC, 0x02});
  list.AddData(&c);
  EXPECT_TRUE(list.Status(1) & TVSpyTree::StatusOverrun);
  const QByteArray text = list.LogText();
  EXPECT_TRUE(text.contains("1\t0.000100\tC0 41 BC 02 \tBytes lost here (receive overrun)\r\n"))
      << text.data();
  QBuffer buf;
  buf.setData(text);
  buf.open(QIODevice::ReadOnly);
  TVSpyTree back;
  EXPECT_EQ(back.ReadFromFile(buf), "");
  ASSERT_EQ(back.RowCount(), 2);
  EXPECT_TRUE(back.Status(1) & TVSpyTree::StatusOverrun);
  EXPECT_FALSE(back.Status(0) & TVSpyTree::StatusOverrun);
  // pcap: the marked packet's original length is above its captured one.
  const QByteArray p = SpyPcap::Capture(list, 0);
  auto u32 = [&](int at) { return qFromLittleEndian<quint32>(p.constData() + at); };
  const int second = 24 + 16 + 4;
  EXPECT_EQ(u32(24 + 8), u32(24 + 12)) << "an intact packet";
  EXPECT_EQ(u32(second + 8), 4u);
  EXPECT_EQ(u32(second + 12), 5u);
}

QString ReadFile(const QString& path, TVSpyTree& list, qint64 maxBytes = TVSpyTree::MaxReadBytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return list.ReadFromFile(f, maxBytes);
}

// A line far longer than any log line (one 100 MB line, binary): refused
// after a bounded read, the message short and printable.
TEST(SpyLog, AHugeLineIsRefusedWithAShortPrintableMessage) {
  QTemporaryDir dir;
  const QString path = dir.filePath("huge.txt");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("No.\tTime\tMessage\tInfo\r\n1\t0.1\tC0 \t\r\n");
    QByteArray chunk(1 << 20, '\x07');
    for (int i = 0; i < 100; ++i) f.write(chunk);
  }
  TVSpyTree list;
  const QString error = ReadFile(path, list);
  EXPECT_EQ(error, "Line 3 is longer than 65536 characters: this is not a spy log.");
  EXPECT_EQ(list.RowCount(), 1) << "the rows before it stay";
  // A field of control characters and great length is quoted short.
  QBuffer buf;
  buf.setData("No.\r\n" + QByteArray(5000, '\x1B') + "\t1.0\tC0 \t\r\n");
  buf.open(QIODevice::ReadOnly);
  const QString bad = list.ReadFromFile(buf);
  EXPECT_LT(bad.size(), 250) << bad.toStdString();
  EXPECT_TRUE(bad.startsWith("Line 2: '\\x1b\\x1b")) << bad.toStdString();
  EXPECT_TRUE(bad.contains("...' is not a valid integer value")) << bad.toStdString();
  for (QChar c : bad) EXPECT_GE(c.unicode(), 0x20) << "no control character in the message";
}

// A log bigger than the bound (a 2.9 GB sparse file with real lines at its
// end): only its end is read, and the note says so.
TEST(SpyLog, OfABigFileOnlyTheEndIsRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.txt");
  const qint64 size = qint64(2900) << 20;
  QByteArray tail;
  for (int no = 0; no < 20000; ++no) tail += QByteArray::number(no) + "\t1.000000\tC0 41 BC 02 \t\r\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("No.\tTime\tMessage\tInfo\r\n");
    ASSERT_TRUE(f.resize(size - tail.size()));
    ASSERT_TRUE(f.seek(size - tail.size()));
    f.write(tail);
  }
  ASSERT_EQ(QFileInfo(path).size(), size);
  TVSpyTree list;
  const qint64 bound = 256 * 1024;
  EXPECT_EQ(ReadFile(path, list, bound), "");
  EXPECT_GT(list.RowCount(), 5000);
  EXPECT_LT(list.RowCount(), 20000);
  EXPECT_EQ(list.No(list.RowCount() - 1), 19999) << "the file's last row";
  EXPECT_TRUE(list.ReadNote().startsWith("The file holds 2900 MB: only its last 1 MB were read."))
      << list.ReadNote().toStdString();
  EXPECT_TRUE(list.ReadNote().contains(QString("begins at message No. %1").arg(list.No(0))));
}

// Writes that fail name the system's reason: a real full disk (a small
// tmpfs, where this test may mount one).
TEST(SpyLog, AFullDiskSaysWhy) {
  QTemporaryDir dir;
  const QByteArray mnt = QFile::encodeName(dir.path());
  if (mount("tmpfs", mnt.constData(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    QByteArray m;
    ~Unmount() { umount2(m.constData(), MNT_DETACH); }
  } unmount{mnt};
  TVSpyTree list;
  TSpyLog log;
  ASSERT_TRUE(log.Open(dir.filePath("spy.txt"), list)) << log.ErrorString().toStdString();
  bool ok = true;
  for (int no = 0; no < 5000 && ok; ++no) {
    TSpyNodeRec n = Node(no, no, {0xC0, 0x41, 0x42, 0x43, 0x44, 0xBC, 0x10});
    ok = log.Write(list, list.AddData(&n)) && log.Flush();
  }
  EXPECT_FALSE(ok) << "16 KiB hold fewer than 5000 lines";
  EXPECT_TRUE(log.ErrorString().endsWith("No space left on device")) << log.ErrorString().toStdString();
  EXPECT_FALSE(log.ErrorString().contains("Unknown error"));
}

// An old log is kept under its start time before a new capture replaces it;
// what is not a regular file is refused before anything is opened.
TEST(SpyLog, KeepsThePreviousLogAndRefusesWhatIsNoFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("SpyLogg.txt");
  TVSpyTree list;
  {
    TSpyLog log;
    ASSERT_TRUE(log.Open(path, list, true));
    EXPECT_EQ(log.KeptFile(), "") << "nothing to keep the first time";
    TSpyNodeRec n = Node(0, 0, {0xC0, 0x41});
    ASSERT_TRUE(log.Write(list, list.AddData(&n)));
  }
  const QByteArray first = FileText(path);
  TSpyLog log;
  ASSERT_TRUE(log.Open(path, list, true));
  const QString kept = log.KeptFile();
  EXPECT_TRUE(
      QRegularExpression("/SpyLogg-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.txt$").match(kept).hasMatch())
      << kept.toStdString();
  EXPECT_EQ(FileText(kept), first);
  EXPECT_EQ(FileText(path), "No.\tTime\tMessage\tInfo\r\n");
  log.Close();
  // Another start the same second gets a numbered name.
  ASSERT_TRUE(log.Open(path, list, true));
  EXPECT_NE(log.KeptFile(), kept);
  log.Close();

  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(log.Open(fifo, list));
  EXPECT_TRUE(log.ErrorString().contains("a FIFO (named pipe) is no log file"))
      << log.ErrorString().toStdString();
  EXPECT_FALSE(log.Open("/dev/null", list));
  EXPECT_TRUE(log.ErrorString().contains("a character device")) << log.ErrorString().toStdString();
}

}  // namespace
