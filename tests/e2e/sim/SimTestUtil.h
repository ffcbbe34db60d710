// SPDX-License-Identifier: GPL-3.0-or-later
// Shared bits of the simulator tests: the transports and reply helpers.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RawLine.h"
#include "sim/Simulator.h"
#include "support/SimHarness.h"

inline std::unique_ptr<RawLine> OpenLine(SimHarness& h, Via via, int baud = 4800) {
  return via == Via::Pty ? RawLine::Pty(h.devicePath(), baud) : RawLine::Tcp(h.tcpPort());
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// What a single module answers: data, $BC or $BF, checksum.
inline std::vector<uint8_t> Ok(const std::string& data) {
  return vornsim::MakeReply(data, 0xBC);
}
inline std::vector<uint8_t> Refused() {
  return vornsim::MakeReply("", 0xBF);
}
inline std::vector<uint8_t> Silent() {
  return {};
}

// Several replies on one line: bitwise AND per position, the longer tail as is.
inline std::vector<uint8_t> WiredAnd(const std::vector<std::vector<uint8_t>>& rs) {
  std::vector<uint8_t> out;
  for (const auto& r : rs) {
    if (out.size() < r.size()) out.resize(r.size(), 0xFF);
    for (size_t i = 0; i < r.size(); ++i) out[i] &= r[i];
  }
  return out;
}
