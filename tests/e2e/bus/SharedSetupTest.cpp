// SPDX-License-Identifier: GPL-3.0-or-later
// A controller shared by threads: starting a job on an open bus must not
// wait for the exchange another thread has in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e/search/BusJobFixture.h"

using namespace busjob;

namespace {

class SharedSetup : public BusJobTest {};

TEST_F(SharedSetup, SetupOnAnOpenBusDoesNotWaitForAnotherThreadsExchange) {
  // A silent module and a long time-out: the other thread's read holds the
  // exchange for 1.5 s.
  ASSERT_NO_FATAL_FAILURE(StartBus({Module(2, 3)}, 1500));
  sim().setSilent(ids[0], true);
  std::atomic<bool> done{false};
  std::thread other([&] {
    const TSel sel(2, 3);
    quint16 w = 0;
    ctrl->RamRead(&sel, 0, w);
    done = true;
  });
  ASSERT_TRUE(sim().waitForTrace(1, 5000)) << "the read did not reach the line";
  EXPECT_TRUE(ctrl->Setup());
  EXPECT_FALSE(done.load()) << "Setup waited for the other thread's exchange to end";
  other.join();
}

}  // namespace
