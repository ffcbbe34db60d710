// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated bus without its ports: the modules, the bus settings and what
// one frame does on the line (who answers, the wired AND of their replies,
// noise, gateway drops). Pure logic, no locks, no I/O: the simulator guards
// it with its lock, and the fuzz target drives it on its own.
#pragma once
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim/Frame.h"
#include "sim/Module.h"
#include "sim/Scenario.h"

namespace vornsim {

enum class PortKind { Direct, Pty, Tcp };
const char* PortKindName(PortKind k);

// One frame the simulator saw and what went back after it.
struct TraceEntry {
  int64_t timeUs = 0;  // when the frame was complete, since the simulator was made
  PortKind port = PortKind::Direct;
  int baud = 0;               // the line rate the frame came at (0 = not known)
  std::vector<uint8_t> in;    // C0 .. checksum
  std::vector<uint8_t> out;   // the (combined) reply; empty when nobody answered
  std::vector<int> answered;  // ids of the modules that answered
  std::string note;           // why nobody answered ("bad checksum", "no bus", ...), or empty
};

// The result of one frame on the bus; the port sends the reply after delayMs.
struct Outcome {
  std::vector<uint8_t> reply;
  int delayMs = 0;
  bool dropConnection = false;  // the gateway closes the connection, unanswered
};

struct Bus {
  std::map<int, Module> modules;  // by id: 1, 2, ... in the order of adding
  int nextId = 1;
  BusConfig config;
  std::mt19937 rng{1};
  int dropAfter = -1;  // gateway: frames still answered before a drop (-1 = never)
  bool gatewayDown = false;
  int trafficModule = 0;  // the other master's last module
  uint64_t trafficCount = 0;

  Module* find(int id);
  const Module* find(int id) const;
  int add(const ModuleConfig& cfg);
  void load(const Scenario& s);                    // replaces the modules and the settings
  Scenario scenario() const;                       // as they stand now (traffic as in the settings)
  int clone(int id, const std::string& typeText);  // see Simulator::cloneModule

  // Everything one frame does on the bus. e gets the answering modules, the
  // reply and the note; its time, port and input are the caller's.
  Outcome handle(const std::vector<uint8_t>& f, PortKind port, int baud, TraceEntry& e);
  // The next exchange of another master: a RAM read of the next module and
  // its reply. Empty while the bus has a fault.
  std::vector<uint8_t> otherMasterExchange();
};

}  // namespace vornsim
