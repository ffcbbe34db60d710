// SPDX-License-Identifier: GPL-3.0-or-later
// One simulated module: its memories, its live address and how it answers a
// command that reached it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Scenario.h"

namespace vornsim {

// A command as the modules read it (the part between the address and the
// sign-off).
struct Command {
  enum Kind { Unknown, Read, BlockRead, Write, BitWrite, Type, Help, Seq } kind = Unknown;
  bool eeprom = false;
  uint16_t param = 0;     // 0..$3FFF (Help: the full 16-bit field)
  int count = 1;          // BlockRead: 1..16
  uint16_t value = 0;     // Write
  bool set = false;       // BitWrite: S (true) or R
  int bit = 0;            // BitWrite: 0..15
  bool seqGroup = false;  // Seq: the command carries a group
  int group = 0;          // Seq: 0..63
  int station = 0;        // Seq
};

Command ParseCommand(const uint8_t* p, size_t n);

// Words of 16 bits; texts two characters a word, the first in the high byte.
std::string ReadText(const std::vector<uint16_t>& mem, int param, int maxLen);
void WriteText(std::vector<uint16_t>& mem, int param, const std::string& s, int words);

struct Module {
  int id = 0;
  ModuleConfig cfg;  // name, type, baud, flags, help, read-only set (memories live below)
  std::vector<uint16_t> ram = std::vector<uint16_t>(kWords, 0);
  std::vector<uint16_t> eeprom = std::vector<uint16_t>(kWords, 0);

  Module(int id, const ModuleConfig& c, int defaultBaud);

  bool hasGroup() const { return (ram[2] & 0x0800) != 0; }
  int group() const { return ram[0] & 0xFF; }
  int station() const { return ram[1] >> 8; }
  std::string itemText() const { return ReadText(eeprom, kItemParam, kTextMax); }

  // RAM words 0..2 and the line rate from EEPROM.
  void restart();
  // A write as the bus makes it: EEPROM address words are followed in RAM.
  void write(bool toEeprom, int param, uint16_t value);

  // The reply data and sign-off for a command addressed to it; restartAfter
  // is set when the module restarts once it has answered.
  void answer(const Command& c, std::string& data, uint8_t& signOff, bool& restartAfter);
};

}  // namespace vornsim
