// SPDX-License-Identifier: GPL-3.0-or-later
// Sequential addressing, the one-module test and the bus test on the wire.
#include <gtest/gtest.h>

#include "BusE2E.h"

namespace {

// Checks the controller calls that address or count modules, by their results and by the frames
// the simulated modules saw. BusSeq starts two modules at the same address and gives each a
// station by pressing its button; BusProbe swaps the module set for each case and asks whether
// one, several or no modules answer; BusFaults repeats the communication check on a broken serial
// line. The trace is cleared before a call whose frames are compared, because the comparison
// starts at its first entry.
const char* kNew = R"([module new1]
station = 63
type = PX1

[module new2]
station = 63
type = VL2
)";

class BusSeq : public BusE2E {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(kNew));
    new1 = id("new1");
    new2 = id("new2");
  }
  int new1 = -1, new2 = -1;
};

TEST_P(BusSeq, OnlyThePressedModuleTakesTheAddress) {
  const TSel sel(0, 0);
  // Nobody pressed: nobody answers.
  EXPECT_EQ(ctrl->SeqAddr(&sel, 5, 12), tSILENT);
  ASSERT_TRUE(sim().setButton(new2, true));
  // Drops the unanswered attempt above from the trace, which ExpectFrames compares as a whole.
  sim().clearTrace();
  EXPECT_EQ(ctrl->SeqAddr(&sel, 5, 12), tOK);
  // The group travels as a letter, 5 as E, and the station as one raw byte, 12 as 0x0C.
  ExpectFrames({{0, 0, "QE\x0C"}});
  auto i2 = sim().info(new2);
  ASSERT_TRUE(i2);
  EXPECT_TRUE(i2->hasGroup);
  EXPECT_EQ(i2->group, 5);
  EXPECT_EQ(i2->station, 12);
  EXPECT_FALSE(i2->button);  // released once it took the address
  auto i1 = sim().info(new1);
  EXPECT_FALSE(i1->hasGroup);
  EXPECT_EQ(i1->station, 63);
  // Without a group: only the station changes.
  ASSERT_TRUE(sim().setButton(new1, true));
  sim().clearTrace();
  EXPECT_EQ(ctrl->SeqAddr(&sel, -1, 13), tOK);
  ExpectFrames({{0, 0, "Q\x0D"}});
  i1 = sim().info(new1);
  EXPECT_FALSE(i1->hasGroup);
  EXPECT_EQ(i1->station, 13);
  // Both now answer at their new addresses.
  quint16 v = 0;
  const TSel at1(0, 13), at2(5, 12);
  // The high byte of parameter 1 carries the module's station, so the value shows which module
  // answered.
  EXPECT_EQ(ctrl->RamRead(&at1, 1, v), tOK);
  EXPECT_EQ(v >> 8, 13);
  EXPECT_EQ(ctrl->RamRead(&at2, 1, v), tOK);
  EXPECT_EQ(v >> 8, 12);
}

INSTANTIATE_TEST_SUITE_P(Both, BusSeq, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

class BusProbe : public BusE2E {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start("")); }
  // Swaps the module set while the controller stays open. The trace is cleared last, so that a
  // case sees no frames of the one before.
  void put(std::initializer_list<std::pair<int, int>> modules) {
    sim().clearModules();
    int n = 0;
    for (const auto& [g, s] : modules) {
      vornsim::ModuleConfig c;
      c.name = "m" + std::to_string(++n);
      c.group = g;
      c.station = s;
      c.type = "PX" + std::to_string(n);
      sim().addModule(c);
    }
    sim().clearTrace();
  }
};

TEST_P(BusProbe, OnlyOneModule) {
  const struct {
    const char* name;
    // The lists are initialised in place, so their backing arrays live as long as cases; a list
    // copied out of here would not keep its elements alive.
    std::initializer_list<std::pair<int, int>> modules;
    bool one;
    int group, station;
  } cases[] = {
      {"one without group", {{0, 7}}, true, 0, 7},          {"one in a group", {{5, 9}}, true, 5, 9},
      {"two without group", {{0, 7}, {0, 8}}, false, 0, 0}, {"one of each", {{0, 7}, {5, 9}}, false, 0, 0},
      {"two in groups", {{5, 9}, {6, 9}}, false, 0, 0},     {"silent bus", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.modules);
    int g = -1, s = -1;
    EXPECT_EQ(ctrl->OnlyOneModule(g, s), c.one);
    if (c.one) {
      EXPECT_EQ(g, c.group);
      EXPECT_EQ(s, c.station);
    }
    const auto fs = Frames(sim());
    // Only the first two frames are fixed, as more may follow them: parameter 1 is read with group
    // 0, then with group -1.
    ASSERT_GE(fs.size(), 2u);
    EXPECT_EQ(fs[0], (Want{0, 0, "0001"}.frame()));
    EXPECT_EQ(fs[1], (Want{-1, 0, "0001"}.frame()));
  }
}

TEST_P(BusProbe, TryToCom) {
  const struct {
    const char* name;
    std::initializer_list<std::pair<int, int>> modules;
    TVornStatus st;
  } cases[] = {
      {"one module", {{0, 7}}, tOK},
      {"one in a group", {{5, 9}}, tOK},
      {"several", {{0, 7}, {0, 8}, {5, 9}, {6, 9}}, tOK},
      {"silent bus", {}, tSILENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.modules);
    qint64 ms = -1;
    EXPECT_EQ(ctrl->TryToCom(ms), c.st);
    EXPECT_GE(ms, 0);
    ExpectFrames({{0, 0, "0000"}, {-1, 0, "0000"}});
  }
}

INSTANTIATE_TEST_SUITE_P(Both, BusProbe, ::testing::Values(Via::Pty, Via::Tcp), ParamName);

// Line faults show only on the serial line (the gateway hides its own line).
class BusFaults : public BusProbe {
 protected:
  // TEST_F supplies no parameter, so the base's GetParam() must not be reached.
  Via via() const override { return Via::Pty; }
};

TEST_F(BusFaults, TryToComOnABrokenLine) {
  put({{0, 7}});
  const struct {
    vornsim::BusFault fault;
    TVornStatus st;
  } cases[] = {{vornsim::BusFault::NoBus, tBUSFAIL},
               {vornsim::BusFault::Shorted, tSHORTED},
               {vornsim::BusFault::None, tOK}};
  for (const auto& c : cases) {
    sim().setBusFault(c.fault);
    qint64 ms = -1;
    EXPECT_EQ(ctrl->TryToCom(ms), c.st) << int(c.fault);
  }
  ctrl->ExitVornBus();
  qint64 ms = -1;
  EXPECT_EQ(ctrl->TryToCom(ms), tBUSFAIL);  // closed
}

}  // namespace
