// SPDX-License-Identifier: GPL-3.0-or-later
// An installation for the simulator: the bus settings and the modules on it,
// read from a small ini-like text. Pure data and a parser, no I/O besides
// reading a file; the fuzz target builds this file on its own.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vornsim {

// The two help texts of a parameter (ENQ + P and ENQ + P+$4000).
struct HelpText {
  std::string text1;
  std::string text2;
};

// How a module starts. Its live state (memory, address, button) is kept by the
// simulator; this is what a scenario or a control command describes.
struct ModuleConfig {
  std::string name;          // optional, for the control channel ("pump1")
  int group = 0;             // 0 = no group, 1..63
  int station = 1;           // 1..63
  std::string type = "VRN";  // what the type enquiry answers
  std::string item;          // EEPROM $110..$11F, at most 31 characters
  std::string text;          // free text, EEPROM from $120
  std::string plcName;       // PLC program name, EEPROM $100..$10F
  int baud = 0;              // its line rate; 0 = understands every rate
  bool blockReads = true;    // answers the "L" form
  bool groupMaster = false;  // RAM word 4 bit 5
  bool button = false;       // addressing button pressed at start
  // On the line behind the group master of its group: it hears only frames
  // that carry its own group character (never "@" or the no-group form).
  bool behindMaster = false;
  bool silent = false;  // fault: never answers
  int delayMs = 0;      // fault: answers this much later
  // Fault: ignores the type enquiry (ENQ) and answers every other command,
  // as a unit that takes its address but does not tell its type.
  bool noEnquiry = false;
  std::map<uint16_t, HelpText> help;
  std::set<uint16_t> readOnly;       // writes refused with $BF
  std::set<uint16_t> forgets;        // writes answered as done but not kept (a worn cell)
  std::map<uint16_t, uint16_t> ram;  // words set after the defaults
  std::map<uint16_t, uint16_t> eeprom;
};

enum class BusFault { None, NoBus, Shorted };

struct BusConfig {
  int defaultBaud = 0;      // rate of modules that give none (0 = every rate)
  int gatewayBaud = 4800;   // the gateway's own line rate (timing, matching)
  int turnaroundUs = 2000;  // real-time mode: pause before a reply
  BusFault fault = BusFault::None;
  double noise = 0.0;  // chance that a reply is corrupted
  bool realTime = false;
  int traffic = 0;  // another master's exchanges a second; -1 = back to back
  // Or (traffic 0) another master that polls with this share of the line's
  // time in percent, leaving the line alone while an exchange is under way.
  int trafficShare = 0;
};

struct Scenario {
  BusConfig bus;
  std::vector<ModuleConfig> modules;
};

// Memory layout shared by the modules and the tools.
inline constexpr int kWords = 16384;
inline constexpr uint16_t kPlcNameParam = 0x100;  // 31 characters and a NUL
inline constexpr uint16_t kItemParam = 0x110;     // 31 characters and a NUL
inline constexpr uint16_t kFreeTextParam = 0x120;
inline constexpr int kTextMax = 31;

// Baud rate codes of EEPROM word 0 bits 8..11: 3 = 300 .. 9 = 19200; 0 when
// the rate is not one of the seven.
int BaudCode(int baud);
int BaudFromCode(int code);  // 0 for a code outside 3..9

// Parses a scenario. On failure answers false and says why (with the line
// number) in *error; out is then unspecified.
bool ParseScenario(const std::string& text, Scenario& out, std::string* error = nullptr);
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string* error = nullptr);

// Applies one "key = value" of a module section; used by the parser and by the
// control channel's add command. False with a reason for an unknown key or a
// bad value.
bool ApplyModuleKey(ModuleConfig& m, const std::string& key, const std::string& value,
                    std::string* error = nullptr);

// Writes a scenario back as text that ParseScenario reads to the same data.
std::string FormatScenario(const Scenario& s);

}  // namespace vornsim
