// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's side of the line on any input: frames of any bytes and
// control commands of any text reach a small installation; nothing crashes,
// and every reply is data, one sign-off and its checksum.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/Simulator.h"

namespace {

const char* kInstallation = R"(
[module a]
station = 7
type = PX1
item = Pump
help.0010 = Help one
help2.0010 = Help two
read_only = 0011
[module b]
group = 5
station = 7
type = VL2
block_reads = no
button = yes
[module c]
group = 63
station = 1
type = Q58
master = yes
behind_master = yes
)";

// One module's reply, unless noise changed it: data without a sign-off, one
// sign-off, its checksum. Several at once are ANDed and may be anything short.
void checkReply(vornsim::Simulator& sim, const std::vector<uint8_t>& r) {
  if (r.size() > 300) std::abort();
  const auto t = sim.trace();
  if (t.empty() || t.back().out != r) std::abort();
  if (r.empty() || t.back().answered.size() != 1 || t.back().note == "noise") return;
  if (r.size() < 2 || !vornsim::IsSignOff(r[r.size() - 2])) std::abort();
  for (size_t i = 0; i + 2 < r.size(); ++i)
    if (vornsim::IsSignOff(r[i])) std::abort();
  if (vornsim::CalcCS(r.data(), r.size() - 1) != r.back()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vornsim::Simulator* sim = [] {
    auto* s = new vornsim::Simulator;
    if (!s->loadScenario(kInstallation)) std::abort();
    return s;
  }();
  if (size == 0) return 0;
  sim->clearTrace();
  const uint8_t mode = data[0];
  const std::vector<uint8_t> rest(data + 1, data + size);
  if (mode & 1) {
    // Control commands, one a line.
    std::string text(rest.begin(), rest.end());
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      const std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      // No file access; save is slow with cloned modules and has its own tests.
      if (line.find("load") != std::string::npos || line.find("save") != std::string::npos) continue;
      const std::string a = sim->command(line);
      if (a.find("OK") == std::string::npos && a.find("ERR") == std::string::npos) std::abort();
    }
  } else {
    // A frame as sent, and the same bytes made into a well-formed frame.
    checkReply(*sim, sim->exchange(rest, (mode >> 1) & 1 ? 4800 : 0));
    std::string cmd(rest.begin(), rest.end());
    for (char& c : cmd)
      if (static_cast<uint8_t>(c) >= 0xB8 && static_cast<uint8_t>(c) <= 0xBF) c = '0';
    const int group = mode >> 2 & 0x3F;
    const auto reply = sim->exchange(vornsim::MakeFrame(group == 0x3F ? -1 : group, mode >> 4, cmd));
    checkReply(*sim, reply);
  }
  if (sim->moduleIds().size() > 8) sim->loadScenario(kInstallation);  // keeps save cheap
  return 0;
}
