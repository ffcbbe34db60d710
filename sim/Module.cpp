// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Module.h"

#include <cstdio>

namespace vornsim {

namespace {

int hexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads four bytes without a length, so the caller must have checked that they are there. out is
// written only when all four are hex digits.
bool hex4(const uint8_t* p, uint16_t& out) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hexDigit(p[i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<uint16_t>(v);
  return true;
}

// Four upper-case hex digits; on every read answer, so no printf.
void put4(std::string& s, unsigned v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char d[4] = {kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
  s.append(d, 4);
}

constexpr uint8_t kOk = 0xBC;
constexpr uint8_t kRefused = 0xBF;

}  // namespace

// Tells the commands apart by their first byte and exact length; whatever fits no form stays
// Unknown. Other fields may be filled by then, so kind has to be looked at first.
Command ParseCommand(const uint8_t* p, size_t n) {
  Command c;
  if (n == 0) return c;
  if (p[0] == 0x05) {
    if (n == 1) {
      c.kind = Command::Type;
    } else if (n == 5 && hex4(p + 1, c.param)) {
      c.kind = Command::Help;
    }
    return c;
  }
  if (p[0] == 'Q') {
    if (n == 2 && p[1] <= 63) {
      c.kind = Command::Seq;
      c.station = p[1];
    } else if (n == 3 && p[1] >= 64 && p[1] <= 127 && p[2] <= 63) {
      // Q, 'C', 5 sets group 3 and station 5; '@' gives group 0.
      c.kind = Command::Seq;
      c.seqGroup = true;
      c.group = p[1] - 64;
      c.station = p[2];
    }
    return c;
  }
  uint16_t field;
  if (n < 4 || !hex4(p, field)) return c;
  // The top two bits choose memory and direction: 0 reads RAM, 1 reads EEPROM, 2 writes RAM, 3
  // writes EEPROM. "C010" is thus a write to EEPROM word $10.
  const int mode = field >> 14;
  c.param = field & 0x3FFF;
  c.eeprom = (mode & 1) != 0;
  const bool write = mode >= 2;
  if (n == 4 && !write) {
    c.kind = Command::Read;
  } else if (n == 6 && !write && p[4] == 'L' && hexDigit(p[5]) >= 0) {
    c.kind = Command::BlockRead;
    // The digit is one less than the count: L0 asks for one word, LF for sixteen.
    c.count = hexDigit(p[5]) + 1;
  } else if (n == 8 && write && hex4(p + 4, c.value)) {
    c.kind = Command::Write;
  } else if (n == 6 && write && (p[4] == 'S' || p[4] == 'R') && hexDigit(p[5]) >= 0) {
    c.kind = Command::BitWrite;
    c.set = p[4] == 'S';
    c.bit = hexDigit(p[5]);
  }
  return c;
}

// Stops at the first zero byte, after maxLen characters or at the end of the memory; a negative
// param gives an empty text.
std::string ReadText(const std::vector<uint16_t>& mem, int param, int maxLen) {
  std::string s;
  for (int p = param; p >= 0 && p < static_cast<int>(mem.size()) && static_cast<int>(s.size()) < maxLen;
       ++p) {
    const char hi = static_cast<char>(mem[p] >> 8), lo = static_cast<char>(mem[p] & 0xFF);
    if (!hi) break;
    s += hi;
    if (static_cast<int>(s.size()) >= maxLen || !lo) break;
    s += lo;
  }
  return s;
}

// Fills all the words given, with zeros after the text, so nothing of a longer old text remains
// for ReadText(). "ABC" in two words becomes 4142 4300; text beyond two characters a word is cut
// off.
void WriteText(std::vector<uint16_t>& mem, int param, const std::string& s, int words) {
  for (int i = 0; i < words; ++i) {
    const int p = param + i;
    if (p < 0 || p >= static_cast<int>(mem.size())) break;
    const size_t k = static_cast<size_t>(i) * 2;
    const uint8_t hi = k < s.size() ? static_cast<uint8_t>(s[k]) : 0;
    const uint8_t lo = k + 1 < s.size() ? static_cast<uint8_t>(s[k + 1]) : 0;
    mem[p] = static_cast<uint16_t>(hi << 8 | lo);
  }
}

// The order matters: words derived from the settings come first, explicit EEPROM words override
// them, RAM words 0..2 are copied from the result, and explicit RAM words have the last say.
Module::Module(int id_, const ModuleConfig& c, int defaultBaud) : id(id_), cfg(c) {
  if (cfg.baud == 0) cfg.baud = defaultBaud;
  const int group = cfg.group >= 1 && cfg.group <= 63 ? cfg.group : 0;
  // The rate code sits in bits 8..11 and the group in the low byte; a group outside 1..63 is
  // stored as 0.
  eeprom[0] = static_cast<uint16_t>((BaudCode(cfg.baud) & 0xF) << 8 | group);
  eeprom[1] = static_cast<uint16_t>((cfg.station & 0xFF) << 8);
  // Bit $0800 is what hasGroup() tests.
  eeprom[2] = group ? 0x0800 : 0;
  WriteText(eeprom, kPlcNameParam, cfg.plcName, 16);
  WriteText(eeprom, kItemParam, cfg.item, 16);
  WriteText(eeprom, kFreeTextParam, cfg.text, 64);
  for (const auto& [p, v] : cfg.eeprom) eeprom[p] = v;
  for (int i = 0; i < 3; ++i) ram[i] = eeprom[i];
  if (cfg.groupMaster) ram[4] |= 0x0020;
  for (const auto& [p, v] : cfg.ram) ram[p] = v;
  cfg.ram.clear();
  cfg.eeprom.clear();
}

// RAM words above 2 keep their values. A write to RAM words 0..2 that never reached EEPROM is
// undone here.
void Module::restart() {
  for (int i = 0; i < 3; ++i) ram[i] = eeprom[i];
  const int code = eeprom[0] >> 8 & 0xF;
  // Code 0 clears the fixed rate; a code that BaudFromCode() does not know leaves the present one.
  if (code == 0)
    cfg.baud = 0;
  else if (BaudFromCode(code))
    cfg.baud = BaudFromCode(code);
  cfg.button = false;
}

void Module::write(bool toEeprom, int param, uint16_t value) {
  if (param < 0 || param >= kWords) return;
  if (toEeprom) {
    eeprom[param] = value;
    if (param <= 2) ram[param] = value;  // the module answers at its new address at once
  } else {
    ram[param] = value;
  }
}

// A case that returns has been accepted; one that breaks falls to the end, where the data is
// emptied and the refusing sign-off set.
void Module::answer(const Command& c, std::string& data, uint8_t& signOff, bool& restartAfter) {
  data.clear();
  signOff = kOk;
  restartAfter = false;
  const std::vector<uint16_t>& mem = c.eeprom ? eeprom : ram;
  switch (c.kind) {
    case Command::Read:
      put4(data, mem[c.param]);
      return;
    case Command::BlockRead:
      if (!cfg.blockReads || c.param + c.count > kWords) break;
      data.reserve(4 * static_cast<size_t>(c.count));
      for (int i = 0; i < c.count; ++i) put4(data, mem[c.param + i]);
      return;
    case Command::Write:
      if (cfg.readOnly.count(c.param)) break;
      // The value is not stored. The restart itself is left to the caller, so that the reply can
      // go out first.
      if (!c.eeprom && c.param == 0 && c.value == 0xFFFF) {
        restartAfter = true;
        return;
      }
      // A word in forgets is acknowledged like any other but keeps its old value.
      if (!cfg.forgets.count(c.param)) write(c.eeprom, c.param, c.value);
      return;
    case Command::BitWrite: {
      if (cfg.readOnly.count(c.param)) break;
      const uint16_t mask = static_cast<uint16_t>(1u << c.bit);
      const uint16_t old = mem[c.param];
      write(c.eeprom, c.param,
            c.set ? static_cast<uint16_t>(old | mask) : static_cast<uint16_t>(old & ~mask));
      return;
    }
    case Command::Type:
      data = cfg.type;
      return;
    case Command::Help: {
      if (c.param >= 0x8000) break;
      // Bit $4000 selects the second text and the low 14 bits the entry: $4012 gives text2 of
      // entry $12. An entry that does not exist is answered with empty data, not refused.
      const auto it = cfg.help.find(static_cast<uint16_t>(c.param & 0x3FFF));
      if (it != cfg.help.end()) data = c.param < 0x4000 ? it->second.text1 : it->second.text2;
      return;
    }
    case Command::Seq: {
      // Starts from the EEPROM words and writes through write(), so RAM follows at once. The rate
      // code in word 0 and the low byte of word 1 are kept: with group 3, a word 0 of $0B05
      // becomes $0B03. Without a group only the station changes.
      for (int i : {0, 1, 2}) {
        uint16_t w = eeprom[i];
        if (i == 0 && c.seqGroup) w = static_cast<uint16_t>((w & 0xFF00) | c.group);
        if (i == 1) w = static_cast<uint16_t>((w & 0x00FF) | c.station << 8);
        if (i == 2 && c.seqGroup) w = static_cast<uint16_t>((w & ~0x0F00) | (c.group > 0 ? 0x0800 : 0));
        write(true, i, w);
      }
      cfg.button = false;
      return;
    }
    case Command::Unknown:
      break;
  }
  data.clear();
  signOff = kRefused;
}

}  // namespace vornsim
