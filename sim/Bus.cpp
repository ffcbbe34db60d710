// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Bus.h"

#include <algorithm>
#include <cstdio>

namespace vornsim {

// Keeps simulated modules in a map by id and plays the bus between them and the sender of a frame.
// A scenario fills the map through load, and scenario() turns the present state back into one. For
// each frame, handle picks the modules it addresses, collects their answers and merges them into
// one reply, while otherMasterExchange makes up the traffic of a second master. Loading does not
// reset nextId, so ids from before a load are not handed out again by it.
const char* PortKindName(PortKind k) {
  switch (k) {
    case PortKind::Pty:
      return "pty";
    case PortKind::Tcp:
      return "tcp";
    default:
      return "direct";
  }
}

// Null for an unknown id. The pointer leads into the map itself, so it must not be kept across
// load, which clears the map.
Module* Bus::find(int id) {
  auto it = modules.find(id);
  return it == modules.end() ? nullptr : &it->second;
}

const Module* Bus::find(int id) const {
  auto it = modules.find(id);
  return it == modules.end() ? nullptr : &it->second;
}

int Bus::add(const ModuleConfig& cfg) {
  const int id = nextId++;
  modules.emplace(id, Module(id, cfg, config.defaultBaud));
  return id;
}

void Bus::load(const Scenario& s) {
  modules.clear();
  // Must come before the modules are added, because add hands config.defaultBaud to each of them.
  config = s.bus;
  for (const ModuleConfig& c : s.modules) add(c);
}

// Starts from the configuration of each module, overwrites the keys with its present state, then
// builds a fresh module from those keys to find what they do not express.
Scenario Bus::scenario() const {
  Scenario s;
  s.bus = config;
  for (const auto& [id, mod] : modules) {
    ModuleConfig c = mod.cfg;
    c.group = mod.hasGroup() ? mod.group() : 0;
    c.station = mod.station();
    // Texts the scenario keys cannot carry stay in the words below.
    auto printable = [](const std::string& t) {
      return std::all_of(t.begin(), t.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; })
                 ? t
                 : std::string();
    };
    c.item = printable(mod.itemText());
    c.text = printable(ReadText(mod.eeprom, kFreeTextParam, 127));
    c.plcName = printable(ReadText(mod.eeprom, kPlcNameParam, kTextMax));
    c.groupMaster = false;
    // Words that differ from what the keys above give are kept as words.
    const Module fresh(0, c, 0);
    // Only differences are stored. A text that was not printable left its key empty above, so its
    // words differ from the fresh module's and are kept here.
    for (int p = 0; p < kWords; ++p) {
      if (mod.eeprom[p] != fresh.eeprom[p]) c.eeprom[static_cast<uint16_t>(p)] = mod.eeprom[p];
      if (mod.ram[p] != fresh.ram[p]) c.ram[static_cast<uint16_t>(p)] = mod.ram[p];
    }
    s.modules.push_back(std::move(c));
  }
  return s;
}

// The twin keeps group and station, so both modules answer the same address. Returns the new id,
// or -1 when there is no module to copy.
int Bus::clone(int id, const std::string& typeText) {
  const Module* mod = find(id);
  if (!mod) return -1;
  Module twin = *mod;
  twin.id = nextId++;
  twin.cfg.name.clear();
  if (!typeText.empty()) {
    twin.cfg.type = typeText;
  } else if (!twin.cfg.type.empty()) {
    char& last = twin.cfg.type.back();
    // Changes the last character so that a frame giving the full type can tell the two apart: "A"
    // becomes "B", and "~" goes round to "!" to stay printable.
    last = last == '~' ? '!' : static_cast<char>(last + 1);
  } else {
    twin.cfg.type = "?";
  }
  // Its own data, so that reads collide too; the address words stay equal.
  for (int p = 3; p < kWords; ++p) twin.ram[p] = static_cast<uint16_t>(~twin.ram[p]);
  const int nid = twin.id;
  modules.emplace(nid, std::move(twin));
  return nid;
}

Outcome Bus::handle(const std::vector<uint8_t>& f, PortKind port, int baud, TraceEntry& e) {
  Outcome out;
  if (port == PortKind::Tcp) {
    // At 0 this frame is lost and the counter switches itself off with -1. A value of 2 lets two
    // TCP frames pass and drops the third; frames count even while the bus has a fault.
    if (dropAfter == 0) {
      dropAfter = -1;
      out.dropConnection = true;
      e.note = "gateway dropped the connection";
      return out;
    }
    if (dropAfter > 0) --dropAfter;
  }
  if (config.fault != BusFault::None) {
    e.note = config.fault == BusFault::NoBus ? "no bus" : "bus shorted";
    return out;
  }
  DecodedFrame a;
  if (!DecodeFrame(f, a, e.note)) return out;
  const Command& cmd = a.cmd;

  std::vector<std::vector<uint8_t>> replies;
  std::vector<int> restarts;
  for (auto& [id, mod] : modules) {
    if (mod.cfg.silent) continue;
    if (mod.cfg.noEnquiry && cmd.kind == Command::Type) continue;
    // A rate of 0 on either side skips the comparison.
    if (mod.cfg.baud && baud && mod.cfg.baud != baud) continue;  // cannot read the frame
    // Compares only as many characters as the frame gives, so the start of a type is enough to
    // match.
    if (a.hasType && mod.cfg.type.compare(0, a.type.size(), a.type) != 0) continue;
    if (a.hasItem && mod.itemText() != a.item) continue;
    // Behind a group master only frames for its own group get through.
    if (mod.cfg.behindMaster && !(a.groupChar && mod.hasGroup() && a.groupByte == 64 + mod.group())) continue;
    if (cmd.kind == Command::Seq) {
      // A pressed button arms the module for the next addressing command;
      // only a group given in the address part narrows it down.
      if (!mod.cfg.button) continue;
      if (a.groupChar && a.groupByte != 64 && !(mod.hasGroup() && mod.group() == a.groupByte - 64)) continue;
    } else {
      // The group byte is 64 plus the group number: 67 means group 3, and 64 alone fits any module
      // that has a group. A frame without a group is only for modules without one.
      if (!a.groupChar && mod.hasGroup()) continue;
      if (a.groupChar && !mod.hasGroup()) continue;
      if (a.groupChar && a.groupByte != 64 && mod.group() != a.groupByte - 64) continue;
      // Station 0 in the frame addresses every station.
      if (a.station != 0 && mod.station() != a.station) continue;
    }
    std::string data;
    uint8_t signOff;
    bool restartAfter;
    mod.answer(cmd, data, signOff, restartAfter);
    replies.push_back(MakeReply(data, signOff));
    e.answered.push_back(id);
    // The slowest module that answers sets the delay of the merged reply.
    out.delayMs = std::max(out.delayMs, mod.cfg.delayMs);
    if (restartAfter) restarts.push_back(id);
  }
  // Restarts wait until the loop is done, so each one follows the answers of all modules to this
  // frame.
  for (int id : restarts) modules.at(id).restart();
  // Several modules at once: the line is a wired AND.
  for (const auto& r : replies) {
    // 0xFF changes nothing in an AND, so the tail of a longer reply survives. Where replies
    // overlap, 0x41 and 0x42 give 0x40.
    if (out.reply.size() < r.size()) out.reply.resize(r.size(), 0xFF);
    for (size_t i = 0; i < r.size(); ++i) out.reply[i] &= r[i];
  }
  if (!out.reply.empty() && config.noise > 0.0) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (u(rng) < config.noise) {
      const size_t i = std::uniform_int_distribution<size_t>(0, out.reply.size() - 1)(rng);
      // The mask is never 0, so at least one bit flips; the top bit stays as it was.
      out.reply[i] ^= static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 0x7F)(rng));
      e.note = "noise";
    }
  }
  if (e.answered.empty()) e.note = "nobody answered";
  e.out = out.reply;
  return out;
}

// Each call plays one exchange and moves on to the module with the next higher id, going back to
// the first after the last. With a bus fault there is no traffic at all.
std::vector<uint8_t> Bus::otherMasterExchange() {
  if (config.fault != BusFault::None) return {};
  auto it = modules.upper_bound(trafficModule);
  if (it == modules.end()) it = modules.begin();
  // Runs from 0 to 15 and starts over, one step per call whichever module is asked.
  const int word = static_cast<int>(trafficCount++ % 16);
  char cmd[8];
  std::snprintf(cmd, sizeof cmd, "%04X", word);
  // Still at the end after going back to the first means the map is empty: the other master then
  // asks station 1 and gets no reply.
  if (it == modules.end()) return MakeFrame(0, 1, cmd);
  Module& mod = it->second;
  trafficModule = it->first;
  std::vector<uint8_t> bytes = MakeFrame(mod.hasGroup() ? mod.group() : 0, mod.station(), cmd);
  // A silent module leaves the command without a reply; otherwise both follow each other in one
  // run of bytes.
  if (!mod.cfg.silent) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", mod.ram[word] & 0xFFFFu);
    const auto reply = MakeReply(hex, 0xBC);
    bytes.insert(bytes.end(), reply.begin(), reply.end());
  }
  return bytes;
}

}  // namespace vornsim
