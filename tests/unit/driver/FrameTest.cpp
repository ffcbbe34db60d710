// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's byte rules: the end of a reply, the echo check, the
// serial line's status marks and the gateway's address text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Frame.h"

using namespace vndrv;

namespace {

// Feeds the driver's byte-level code from tables of input and expected result, with no serial line
// or socket. Replies, echoes and marked input go byte by byte into a fresh object for each row,
// because framer, checker and decoder keep state from one byte to the next; the address and
// time-stamp functions are plain calls. The replies get their checksum from CalcCS itself, so
// these cases are about framing and not about the sum's arithmetic.
std::vector<uint8_t> Bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(static_cast<uint8_t>(b));
  return v;
}

std::vector<uint8_t> Text(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The checksum is computed after the sign-off is added, so it covers both data and sign-off.
// Reply("1234", 0xBC) is therefore six bytes long: four of data, the sign-off and the checksum.
std::vector<uint8_t> Reply(const std::string& data, uint8_t signOff) {
  std::vector<uint8_t> v = Text(data);
  v.push_back(signOff);
  v.push_back(CalcCS(v.data(), v.size()));
  return v;
}

// The checksum itself: tests/unit/driver/ChecksumTest.cpp, over the shared vectors.

TEST(DriverReplyFramer, EndsAtByteAfterFirstSignOffAndJudges) {
  using V = ReplyFramer::Verdict;
  std::vector<uint8_t> good = Reply("1234", 0xBC);
  std::vector<uint8_t> badCs = Text("1234");
  badCs.push_back(0xBC);
  // Flipping one bit of the right checksum makes it wrong whatever value CalcCS gives; a fixed
  // byte could match by chance.
  badCs.push_back(static_cast<uint8_t>(good.back() ^ 0x01));
  std::vector<uint8_t> withTrailer = good;
  withTrailer.push_back('X');  // a late byte after the end is not part of the reply
  std::vector<uint8_t> twoSignOffs = Text("12");
  twoSignOffs.push_back(0xB8);
  twoSignOffs.push_back(0xBC);  // taken as the checksum of "12" B8, which it is not
  std::vector<uint8_t> twoSignOffsGood = Text("12");
  twoSignOffsGood.push_back(0xB8);
  twoSignOffsGood.push_back(CalcCS(twoSignOffsGood.data(), twoSignOffsGood.size()));
  std::vector<uint8_t> noCs = Text("AB");
  noCs.push_back(0xBC);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool done;
    // Bytes taken up to and including the checksum. For the row with a trailer this stays 6
    // although seven bytes are fed.
    size_t count;
    // Silent is for no byte at all, Incomplete for bytes that did not get as far as a sign-off
    // with its checksum. Sign-off 0xBF with a right checksum gives Refused, with or without data
    // in front.
    V verdict;
  } cases[] = {
      {"nothing", {}, false, 0, V::Silent},
      {"good", good, true, 6, V::Good},
      {"empty data", Reply("", 0xBC), true, 2, V::Good},
      {"other sign-off", Reply("VRN", 0xB9), true, 5, V::Good},
      {"refused", Reply("", 0xBF), true, 2, V::Refused},
      {"refused with data", Reply("12", 0xBF), true, 4, V::Refused},
      {"bad checksum", badCs, true, 6, V::BadChecksum},
      {"trailer ignored", withTrailer, true, 6, V::Good},
      {"second sign-off is the checksum", twoSignOffs, true, 4, V::BadChecksum},
      {"first sign-off ends it", twoSignOffsGood, true, 4, V::Good},
      {"data only", Text("12345678"), false, 8, V::Incomplete},
      {"sign-off without checksum", noCs, false, 3, V::Incomplete},
  };
  for (const auto& c : cases) {
    ReplyFramer f;
    bool doneAt = false;
    size_t i = 0;
    for (; i < c.bytes.size(); ++i) {
      if (f.Feed(c.bytes[i])) {
        doneAt = true;
        break;
      }
    }
    // Feeding stops being needed exactly at the checksum byte.
    if (doneAt) {
      EXPECT_EQ(i + 1, c.count) << c.name;
    }
    // The break above leaves i on the checksum byte, so this loop feeds that byte a second time
    // and then the trailer. Done, Count and Judge must come out unchanged, which holds the framer
    // to ignoring whatever follows the end.
    for (; i < c.bytes.size(); ++i) f.Feed(c.bytes[i]);
    EXPECT_EQ(f.Done(), c.done) << c.name;
    EXPECT_EQ(f.Count(), c.count) << c.name;
    EXPECT_EQ(f.Judge(), c.verdict) << c.name;
  }
}

TEST(DriverEcho, MatchMismatchBreakAndPartial) {
  using S = EchoChecker::State;
  const std::vector<uint8_t> sent = Bytes({0xC0, 0x45, 0x0C, 0x30, 0xBC, 0x31});
  struct Case {
    const char* name;
    std::vector<uint8_t> back;
    std::vector<uint8_t> status;  // per byte; empty = all 0
    S state;
    // Counts the bytes before the first bad one. C0 45 0D against C0 45 0C gives 2; a break mark
    // on the second byte gives 1 even though its value 45 is right, because the status is judged
    // too.
    size_t matched;
  } cases[] = {
      {"whole echo", sent, {}, S::Match, 6},
      {"first byte differs", Bytes({0xC1}), {}, S::Mismatch, 0},
      {"shorted line reads zeros", Bytes({0x00, 0x00}), {}, S::Mismatch, 0},
      {"later byte differs", Bytes({0xC0, 0x45, 0x0D}), {}, S::Mismatch, 2},
      {"break mark", Bytes({0xC0, 0x45}), Bytes({0, kLsBreak}), S::Mismatch, 1},
      {"framing error on a matching byte", Bytes({0xC0}), Bytes({kLsFraming}), S::Mismatch, 0},
      {"stops part-way", Bytes({0xC0, 0x45, 0x0C}), {}, S::Pending, 3},
      {"nothing back", {}, {}, S::Pending, 0},
  };
  for (const auto& c : cases) {
    EchoChecker e(sent.data(), sent.size());
    for (size_t i = 0; i < c.back.size(); ++i) e.Feed(c.back[i], c.status.empty() ? 0 : c.status[i]);
    EXPECT_EQ(e.GetState(), c.state) << c.name;
    EXPECT_EQ(e.Matched(), c.matched) << c.name;
  }
  // A mismatch stays, whatever follows.
  EchoChecker e(sent.data(), sent.size());
  e.Feed(0x00, 0);
  for (uint8_t b : sent) EXPECT_EQ(e.Feed(b, 0), S::Mismatch);
}

TEST(DriverMarks, DecodesMarkedLine) {
  struct Out {
    uint8_t c, status;
    bool operator==(const Out& o) const { return c == o.c && status == o.status; }
  };
  struct Case {
    const char* name;
    // FF opens a mark: FF FF stands for one plain FF, FF 00 00 for a break, and FF 00 37 for byte
    // 37 with a framing error. A POSIX terminal marks its input this way when PARMRK is set.
    std::vector<uint8_t> raw;
    std::vector<Out> out;
  } cases[] = {
      {"plain", Bytes({0x41, 0x00, 0xBC}), {{0x41, 0}, {0x00, 0}, {0xBC, 0}}},
      {"escaped FF", Bytes({0xFF, 0xFF, 0x41}), {{0xFF, 0}, {0x41, 0}}},
      {"break", Bytes({0x41, 0xFF, 0x00, 0x00, 0x42}), {{0x41, 0}, {0x00, kLsBreak}, {0x42, 0}}},
      {"framing error", Bytes({0xFF, 0x00, 0x37}), {{0x37, kLsFraming}}},
      {"framing error on FF", Bytes({0xFF, 0x00, 0xFF, 0x10}), {{0xFF, kLsFraming}, {0x10, 0}}},
      {"mark split at the end", Bytes({0x41, 0xFF, 0x00}), {{0x41, 0}}},
  };
  for (const auto& c : cases) {
    MarkDecoder d;
    std::vector<Out> got;
    for (uint8_t r : c.raw) {
      Out o{};
      // Feed gives true only when a byte is complete. While a mark is still open it gives false,
      // so 41 FF 00 yields just the 41.
      if (d.Feed(r, &o.c, &o.status)) got.push_back(o);
    }
    EXPECT_TRUE(got == c.out) << c.name;
  }
}

TEST(DriverAddress, ParsesDottedDecimalWithLeadingZeros) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t addr;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"127.000.000.001", true, 0x7F000001},
      {"010.000.000.001", true, 0x0A000001},  // decimal, not octal
      {" 192.168.001.200 ", true, 0xC0A801C8},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..3.4", false, 0},
      {"0001.2.3.4", false, 0},
      {"1.2.3.4x", false, 0},
      {"localhost", false, 0},
      {"", false, 0},
      {"-1.2.3.4", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t a = 0;
    EXPECT_EQ(ParseIPv4(c.text, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.addr) << c.text;
    }
  }
  uint32_t a = 0;
  EXPECT_FALSE(ParseIPv4(nullptr, &a));
}

// Bytes that one read takes together: echo and reply read in one go must not
// share a stamp, or the time between them reads as zero.
TEST(DriverStampBatch, EachByteOneWireTimeAfterTheOneBefore) {
  struct Case {
    const char* what;
    size_t k;
    int64_t now, byteUs, earliest;
    // Stamps count back from now: 10000, then 9479 and 8958 at 521 apart. If that would start
    // before earliest, they count forward from it instead: 10000 - 3 * 2083 is 3751, so the row
    // starts at 5000, goes on to 7083 and 9166, and 11249 is cut to now.
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {"one byte: when it was read", 1, 10000, 521, 0, {10000}},
      {"19200 baud: 521 us apart, the last by now", 3, 10000, 521, 0, {8958, 9479, 10000}},
      {"not before the earliest, then a wire time apart", 4, 10000, 2083, 5000, {5000, 7083, 9166, 10000}},
      {"never after now", 2, 10000, 521, 12000, {10000, 10000}},
      {"the gateway: no wire time", 3, 10000, 0, 0, {10000, 10000, 10000}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> got(c.k);
    StampBatch(got.data(), c.k, c.now, c.byteUs, c.earliest);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

}  // namespace
