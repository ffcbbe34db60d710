// SPDX-License-Identifier: GPL-3.0-or-later
// The frame trace is a ring of a set size: a simulator serving clients for
// hours keeps its memory, and a look at the trace copies only what is asked.
#include <string>

#include "SimTestUtil.h"
#include "sim/Frame.h"

namespace {

using vornsim::Simulator;

TEST(SimTrace, KeepsTheLastFramesAndCountsThemAll) {
  Simulator sim;
  ASSERT_TRUE(sim.loadScenario("[module pump]\ngroup = 3\nstation = 4\ntype = PX1\n"));
  sim.setTraceCapacity(5);
  uint64_t seq = 0;
  for (int p = 0; p < 12; ++p) sim.exchange(vornsim::MakeFrame(3, 4, "R" + std::to_string(1000 + p)));
  EXPECT_EQ(sim.traceSize(), 5u);
  const auto all = sim.trace();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(std::string(all.front().in.begin() + 3, all.front().in.begin() + 8), "R1007")
      << "the oldest go first";
  EXPECT_EQ(std::string(all.back().in.begin() + 3, all.back().in.begin() + 8), "R1011");
  EXPECT_EQ(sim.trace(2).size(), 2u);
  EXPECT_TRUE(sim.waitForTrace(12, 0)) << "counted since the clear, not by what the ring holds";

  // Following the trace: only the frames since the last look, none twice.
  EXPECT_EQ(sim.traceFrom(seq).size(), 5u) << "what the ring still holds of frames 0..11";
  EXPECT_EQ(seq, 12u);
  EXPECT_TRUE(sim.traceFrom(seq).empty());
  sim.exchange(vornsim::MakeFrame(3, 4, "R2000"));
  const auto next = sim.traceFrom(seq);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(seq, 13u);

  sim.clearTrace();
  EXPECT_EQ(sim.traceSize(), 0u);
  EXPECT_FALSE(sim.waitForTrace(1, 0));
  EXPECT_TRUE(sim.command("trace 3").find("OK 0 frames") != std::string::npos);
}

}  // namespace
