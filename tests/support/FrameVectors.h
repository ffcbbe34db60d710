// SPDX-License-Identifier: GPL-3.0-or-later
// Frames and replies with their checksums, one table for every checksum of
// the tree (the driver's, the controller's, the simulator's). A row is the
// bytes as they go on the line, the checksum last: after a leading C0 (a
// frame) or from the first byte (a reply). Header only, no library.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct FrameVector {
  const char* hex;  // "C0 45 0C 30 30 31 30 BC 31"
  const char* what;
};

inline void PrintTo(const FrameVector& v, std::ostream* os) {
  *os << v.hex << " (" << v.what << ")";
}

inline const std::vector<FrameVector>& FrameVectors() {
  static const std::vector<FrameVector> rows = {
      {"C0 45 0C 30 30 31 30 BC 31", "RAM read of $0010 at 05.12"},
      {"C0 40 00 05 BC 7E", "type enquiry of every group and station"},
      {"C0 0C 38 30 31 30 31 32 33 34 BC 24", "RAM write of $1234 to $0010 at 00.12"},
      {"C0 07 54 50 58 31 49 50 75 6D 70 00 30 30 31 30 4C 33 BC 64",
       "block read of 4 words from $0010 at 00.07, type PX1, item Pump"},
      {"C0 40 00 51 45 09 BC 64", "sequential addressing to 05.09"},
      {"31 32 33 34 BC 79", "reply 1234"},
      {"BF 40", "refused"},
      {"7F", "nothing: the checksum of no bytes"},
      {"FF FF FF 02", "the sum wraps at 256"},
      {"30 30 B8 30 30 BC 67", "stops after the first sign-off"},
      {"80 7F", "bit 7 of the result is always clear"},
      {"FF FF B8 49", "sign-off B8"},
  };
  return rows;
}

inline std::vector<uint8_t> HexToBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The row's name for a test: its bytes joined by "_".
inline std::string FrameVectorName(const FrameVector& v) {
  std::string s = v.hex;
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}
