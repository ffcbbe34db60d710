// SPDX-License-Identifier: GPL-3.0-or-later
// With $VORN_PROBE_DEVICE set, this program is the "other program" of the
// exclusive-open test: it opens that device, prints the handle code and ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "DriverApi.h"

int main(int argc, char** argv) {
  if (const char* dev = std::getenv("VORN_PROBE_DEVICE")) {
    DriverApi& d = DriverApi::Get();
    if (!d.ok()) return 2;
    std::printf("PROBE=%d\n", d.InitVornBus(dev, 4800));
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
