// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's frame reading on its own: who a frame selects, what it
// asks, and why a frame that cannot be read gets no answer.
#include <gtest/gtest.h>

#include "sim/Bus.h"
#include "sim/Frame.h"
#include "support/FrameVectors.h"

namespace {

using vornsim::Command;
using vornsim::DecodedFrame;

TEST(SimFrame, DecodesSelectorAndCommand) {
  const struct {
    std::vector<uint8_t> frame;
    bool groupChar;
    int groupByte, station;
    const char* type;  // nullptr: no type filter
    const char* item;  // nullptr: no item filter
    Command::Kind kind;
    int param;
  } cases[] = {
      {vornsim::MakeFrame(5, 12, "0010"), true, 'E', 12, nullptr, nullptr, Command::Read, 0x10},
      {vornsim::MakeFrame(0, 7, "4110"), false, 0, 7, nullptr, nullptr, Command::Read, 0x110},
      {vornsim::MakeFrame(-1, 0, "\x05"), true, '@', 0, nullptr, nullptr, Command::Type, 0},
      {vornsim::MakeFrame(0, 7, "0010L3", "PX1", "Pump"), false, 0, 7, "PX1", "Pump", Command::BlockRead,
       0x10},
      // A type of one or two characters: the longest that leaves a known command.
      {vornsim::MakeFrame(0, 7, "80101234", "P"), false, 0, 7, "P", nullptr, Command::Write, 0x10},
      {vornsim::MakeFrame(-1, 0, "QE\x09"), true, '@', 0, nullptr, nullptr, Command::Seq, 0},
      // A command the modules do not know is read: they refuse it.
      {vornsim::MakeFrame(0, 7, "ZZ"), false, 0, 7, nullptr, nullptr, Command::Unknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vornsim::HexBytes(c.frame));
    DecodedFrame d;
    std::string why;
    ASSERT_TRUE(vornsim::DecodeFrame(c.frame, d, why)) << why;
    EXPECT_EQ(d.groupChar, c.groupChar);
    if (c.groupChar) {
      EXPECT_EQ(d.groupByte, c.groupByte);
    }
    EXPECT_EQ(d.station, c.station);
    EXPECT_EQ(d.hasType, c.type != nullptr);
    if (c.type) {
      EXPECT_EQ(d.type, c.type);
    }
    EXPECT_EQ(d.hasItem, c.item != nullptr);
    if (c.item) {
      EXPECT_EQ(d.item, c.item);
    }
    EXPECT_EQ(d.cmd.kind, c.kind);
    EXPECT_EQ(d.cmd.param, c.param);
  }
}

TEST(SimFrame, UnreadableFramesSayWhy) {
  std::vector<uint8_t> badSum = vornsim::MakeFrame(5, 12, "0010");
  badSum.back() ^= 1;
  std::vector<uint8_t> noStart = vornsim::MakeFrame(5, 12, "0010");
  noStart[0] = 0xC1;
  std::vector<uint8_t> trailer = vornsim::MakeFrame(5, 12, "0010");
  trailer.push_back(0x30);
  const struct {
    const char* name;
    std::vector<uint8_t> frame;
    const char* why;
  } cases[] = {
      {"wrong checksum", badSum, "bad checksum"},
      {"no start byte", noStart, "bad checksum"},
      {"bytes after the checksum", trailer, "bad checksum"},
      {"too short", {0xC0, 0xBC, 0x43}, "bad checksum"},
      {"station above 63", vornsim::MakeFrame(5, 0x50, "0010"), "bad address"},
      {"group character only", vornsim::MakeFrame(0, 0x45, ""), "bad address"},
      {"item filter without its end", vornsim::MakeFrame(0, 7, "IPump"), "bad address"},
  };
  for (const auto& c : cases) {
    DecodedFrame d;
    std::string why;
    EXPECT_FALSE(vornsim::DecodeFrame(c.frame, d, why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

// Every frame of the shared vectors reads, and the bus answers a frame it
// cannot read with silence and the reason in the trace.
TEST(SimFrame, SharedVectorsReadAndABadFrameIsNotAnswered) {
  for (const FrameVector& v : FrameVectors()) {
    const std::vector<uint8_t> b = HexToBytes(v.hex);
    if (b.size() < 4 || b[0] != 0xC0) continue;
    DecodedFrame d;
    std::string why;
    EXPECT_TRUE(vornsim::DecodeFrame(b, d, why)) << v.hex << ": " << why;
    EXPECT_NE(d.cmd.kind, Command::Unknown) << v.hex;
  }
  vornsim::Bus bus;
  vornsim::ModuleConfig m;
  m.station = 12;
  m.group = 5;
  bus.add(m);
  std::vector<uint8_t> f = vornsim::MakeFrame(5, 12, "0010");
  vornsim::TraceEntry good;
  EXPECT_FALSE(bus.handle(f, vornsim::PortKind::Direct, 0, good).reply.empty());
  EXPECT_EQ(good.answered, std::vector<int>{1});
  f.back() ^= 1;
  vornsim::TraceEntry bad;
  EXPECT_TRUE(bus.handle(f, vornsim::PortKind::Direct, 0, bad).reply.empty());
  EXPECT_EQ(bad.note, "bad checksum");
  EXPECT_TRUE(bad.answered.empty());
}

}  // namespace
