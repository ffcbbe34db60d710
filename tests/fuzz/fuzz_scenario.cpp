// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's scenario parser on any input: it never crashes, and what it
// accepts it writes back as a text that reads to the same installation.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vornsim::Scenario s;
  std::string err;
  if (!vornsim::ParseScenario(text, s, &err)) {
    if (err.empty()) std::abort();
    return 0;
  }
  const std::string once = vornsim::FormatScenario(s);
  vornsim::Scenario again;
  if (!vornsim::ParseScenario(once, again, &err)) std::abort();
  if (vornsim::FormatScenario(again) != once) std::abort();
  if (again.modules.size() != s.modules.size()) std::abort();
  return 0;
}
