// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's bus logic on its own, without ports or threads: any byte
// stream is cut into frames and each frame reaches a small installation.
// Nothing crashes, a frame that cannot be read gets no reply, and a reply of
// one module is data, one sign-off and its checksum.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/Bus.h"

namespace {

vornsim::Bus makeBus() {
  vornsim::Scenario s;
  if (!vornsim::ParseScenario(R"(
[module a]
station = 7
type = PX1
item = Pump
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
behind_master = yes
)",
                              s))
    std::abort();
  vornsim::Bus b;
  b.load(s);
  return b;
}

void check(const std::vector<uint8_t>& f, const vornsim::Outcome& o, const vornsim::TraceEntry& e) {
  vornsim::DecodedFrame a;
  std::string why;
  const bool readable = vornsim::DecodeFrame(f, a, why);
  if (!readable && !o.reply.empty()) std::abort();
  if (o.reply != e.out || o.reply.size() > 300) std::abort();
  if (e.answered.size() != 1) return;
  const auto& r = o.reply;
  if (r.size() < 2 || !vornsim::IsSignOff(r[r.size() - 2])) std::abort();
  for (size_t i = 0; i + 2 < r.size(); ++i)
    if (vornsim::IsSignOff(r[i])) std::abort();
  if (vornsim::CalcCS(r.data(), r.size() - 1) != r.back()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vornsim::Bus bus = makeBus();
  vornsim::FrameAssembler fa;
  std::vector<uint8_t> frame;
  for (size_t i = 0; i < size; ++i) {
    if (!fa.feed(data[i], frame)) continue;
    vornsim::TraceEntry e;
    const vornsim::Outcome o = bus.handle(frame, vornsim::PortKind::Direct, 0, e);
    check(frame, o, e);
    // A frame of the same command, well formed, reaches every module.
    std::string cmd(frame.begin() + 1, frame.end() - 2);
    for (char& c : cmd)
      if (vornsim::IsSignOff(static_cast<uint8_t>(c))) c = '0';
    const auto g = vornsim::MakeFrame(-1, 0, cmd);
    vornsim::TraceEntry e2;
    check(g, bus.handle(g, vornsim::PortKind::Direct, 0, e2), e2);
  }
  if (bus.otherMasterExchange().empty()) std::abort();
  return 0;
}
