// SPDX-License-Identifier: GPL-3.0-or-later
// Frames as the simulator's modules read them: checksum, building frames and
// replies, collecting the computer's bytes into frames, and taking a frame
// apart into its selector and command. Pure functions, no state, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Module.h"

namespace vornsim {

inline bool IsSignOff(uint8_t c) {
  return c >= 0xB8 && c <= 0xBF;
}

// Checksum of a frame or reply: sum up to and including the first sign-off,
// complemented, bit 7 cleared.
uint8_t CalcCS(const uint8_t* p, size_t n);
// The address part: group -1 = all groups ("@"), 0 = none, 1..63; station 0 = all.
std::string AddressPart(int group, int station, const std::string& type = "", const std::string& item = "");
// C0, address, command, BC, checksum.
std::vector<uint8_t> MakeFrame(int group, int station, const std::string& command,
                               const std::string& type = "", const std::string& item = "");
// data, sign-off, checksum.
std::vector<uint8_t> MakeReply(const std::string& data, uint8_t signOff = 0xBC);
std::string HexBytes(const std::vector<uint8_t>& b);  // "C0 45 0C"

// Collects the computer's bytes into frames: C0 starts one, the byte after
// the first sign-off ends it.
struct FrameAssembler {
  std::vector<uint8_t> buf;
  bool inFrame = false;
  bool haveSignOff = false;
  // True when b completes a frame, which is then in frame.
  bool feed(uint8_t b, std::vector<uint8_t>& frame);
};

// A frame taken apart: who it selects and what it asks.
struct DecodedFrame {
  bool groupChar = false;  // the address part starts with a group character
  int groupByte = 0;       // that character (64 = "@", 65..127 = group 1..63)
  int station = 0;         // 0 = every station
  bool hasType = false;
  std::string type;  // up to three characters
  bool hasItem = false;
  std::string item;
  Command cmd;
};

// Answers false with the reason ("bad checksum", "bad address") when the
// frame cannot be read. An unknown command is read (cmd.kind Unknown): the
// modules refuse it.
bool DecodeFrame(const std::vector<uint8_t>& f, DecodedFrame& out, std::string& why);

}  // namespace vornsim
