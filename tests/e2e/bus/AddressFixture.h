// SPDX-License-Identifier: GPL-3.0-or-later
// Three modules for address changes: pump is moved; tank and valve sit on
// the in-between addresses of a move to 7.20, so that move goes through the
// temporary item.
#pragma once

#include <utility>

#include "BusE2E.h"

inline const char* kThree = R"([module pump]
group = 5
station = 12
type = PX1
item = Pump

[module tank]
group = 5
station = 20
type = TK1
item = Tank

[module valve]
group = 7
station = 12
type = VL2
item = Valve
)";

class AddressFixture : public BusE2E {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(kThree));
    pump = id("pump");
  }
  // Where a module answers now: group (0 = none) and station.
  std::pair<int, int> at(int m) {
    const auto i = sim().info(m);
    if (!i) return {-99, -99};
    return {i->hasGroup ? i->group : 0, i->station};
  }
  int pump = -1;
};
