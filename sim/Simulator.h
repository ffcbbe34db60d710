// SPDX-License-Identifier: GPL-3.0-or-later
// The bus simulator: modules with RAM, EEPROM and texts on one simulated bus,
// reached through a pseudo-terminal (with the bus echo) and a TCP gateway port
// (without it), with faults on demand and a trace of every frame.
// Every public operation is thread-safe. Standard library and POSIX only.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Bus.h"
#include "sim/Frame.h"
#include "sim/Scenario.h"

namespace vornsim {

// A module as it stands now (a copy).
struct ModuleInfo {
  int id = 0;
  std::string name;
  bool hasGroup = false;  // RAM word 2 bit 11
  int group = 0;          // low byte of RAM word 0 (0 without a group)
  int station = 0;        // high byte of RAM word 1
  std::string type;
  int baud = 0;  // 0 = every rate
  bool button = false;
  bool silent = false;
  int delayMs = 0;
  bool blockReads = true;
  bool behindMaster = false;
};

class Simulator {
 public:
  Simulator();
  ~Simulator();  // stops and closes every port
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Replaces the modules and the bus settings. False (and nothing changed)
  // when the text does not parse.
  bool loadScenario(const std::string& text, std::string* error = nullptr);
  bool loadScenarioFile(const std::string& path, std::string* error = nullptr);
  void applyScenario(const Scenario& s);
  Scenario scenario() const;  // the bus settings and the modules as they stand now

  // Modules. Ids are 1, 2, ... in the order of adding, never reused.
  int addModule(const ModuleConfig& cfg);
  bool removeModule(int id);
  void clearModules();
  std::vector<int> moduleIds() const;
  int moduleByName(const std::string& name) const;  // -1 when none
  // By the address they answer to now (group 0 = no group).
  std::vector<int> modulesAt(int group, int station) const;
  std::optional<ModuleInfo> info(int id) const;
  // A second module at the same address, as a copy of id; its type text is
  // typeText, or the original's with its last character changed, and its RAM
  // words from 3 on are the complement of the original's, so that the two
  // replies collide on the line (reads of the address words 0..2 do not:
  // both answer the same bytes). Answers the new id or -1.
  int cloneModule(int id, const std::string& typeText = "");

  // Memory (param 0..$3FFF). Writes here act as the module's own: the address
  // words of EEPROM are followed in RAM at once.
  uint16_t ram(int id, int param) const;
  uint16_t eeprom(int id, int param) const;
  bool setRam(int id, int param, uint16_t value);
  bool setEeprom(int id, int param, uint16_t value);
  // A text of EEPROM from param: up to the first NUL or maxLen characters.
  std::string eepromText(int id, int param, int maxLen) const;
  bool setEepromText(int id, int param, const std::string& text, int maxLen);
  std::string itemText(int id) const;
  std::string freeText(int id) const;
  std::string plcName(int id) const;
  bool setItemText(int id, const std::string& s);
  bool setFreeText(int id, const std::string& s);
  bool setPlcName(int id, const std::string& s);
  bool setTypeText(int id, const std::string& s);
  bool setHelp(int id, int param, const std::string& text1, const std::string& text2);
  bool setReadOnly(int id, int param, bool readOnly);
  // The parameter answers writes as done but keeps its old value.
  bool setForgets(int id, int param, bool forgets);
  bool setBlockReads(int id, bool on);
  // Restart from EEPROM, as a write of $FFFF to RAM word 0 does.
  bool restart(int id);

  // The addressing button; a module that takes an address releases it.
  bool setButton(int id, bool pressed);
  bool button(int id) const;

  // Module faults.
  bool setSilent(int id, bool silent);
  bool setDelayMs(int id, int ms);
  bool setBaud(int id, int baud);  // 0 = every rate

  // Bus faults and line.
  void setBusFault(BusFault f);
  BusFault busFault() const;
  // Each reply is corrupted (one byte changed) with this chance; seeded so a
  // test sees the same run every time.
  void setNoise(double probability, uint32_t seed = 1);
  void setGatewayBaud(int baud);
  int gatewayBaud() const;
  void setTurnaroundUs(int us);
  int turnaroundUs() const;
  // Real time: every byte takes its wire time (10 bits) at the line's rate,
  // and a reply starts after the turnaround. Off: no delays but the slow
  // modules' own.
  void setRealTime(bool on);
  bool realTime() const;

  // Gateway faults: close the open connections now; answer n more frames and
  // close the connection that brings the next one, unanswered (-1 = never);
  // while down, connections are closed as soon as they are made.
  void dropGatewayConnections();
  void setGatewayDropAfter(int frames);
  void setGatewayDown(bool down);
  int gatewayConnections() const;

  // Another master on the serial line (the pseudo-terminal only): RAM reads
  // of the modules in turn with their replies, which the computer receives
  // like any byte on the bus (not traced). framesPerSecond > 0: that many
  // exchanges a second; -1: back to back at the line's wire speed, whatever
  // the timing mode (a saturated bus); 0: off.
  void setTraffic(int framesPerSecond);
  int traffic() const;
  // Another master as a building controller is one: it polls the modules in
  // turn, byte by byte at the line's rate whatever the timing mode, taking
  // percent of the line's time (1..90; 0 off; replaces setTraffic). It
  // listens before it talks: it waits while the computer's frame is on the
  // line and, after it, for the reply or an answer window when none comes.
  void setTrafficShare(int percent);
  int trafficShare() const;
  uint64_t trafficBytes() const;  // bytes it has put on the line so far

  // Ports. openPty makes a pseudo-terminal, links linkPath to its slave (when
  // given) and registers comName for it in the port map (when given; mapFile
  // non-empty sets $VORN_SERIALCOMM to it first). listenTcp listens on
  // 127.0.0.1 (port 0: any free port) and answers the port, -1 on failure.
  // Ports opened before start() serve from start(); opened later, at once.
  bool openPty(const std::string& linkPath = "", const std::string& comName = "",
               const std::string& mapFile = "", std::string* error = nullptr);
  std::string ptyDevice() const;  // /dev/pts/N, or empty
  std::string ptyLink() const;
  int listenTcp(int port = 0, std::string* error = nullptr);
  int tcpPort() const;  // -1 when not listening
  // A local (unix) socket for control commands, one per line, one answer each.
  bool listenControl(const std::string& socketPath, std::string* error = nullptr);

  bool start();
  void stop();  // ends the port threads, closes the ports, removes the link
  bool running() const;

  // One frame handled as if it came on a line of that rate, without a port:
  // answers what would go back (the reply, without echo). Traced as Direct.
  std::vector<uint8_t> exchange(const std::vector<uint8_t>& frame, int baud = 0);

  // A control command ("help" lists them); the answer text, "OK ..." or "ERR ...".
  std::string command(const std::string& line);

  // Trace: the last traceCapacity() frames (a ring, so a simulator that runs
  // for days keeps its memory). Copies are made outside the bus lock.
  static constexpr size_t kDefaultTraceCapacity = 100000;
  void setTraceCapacity(size_t frames);  // at least 1; older frames go first
  size_t traceCapacity() const;
  std::vector<TraceEntry> trace() const;
  std::vector<TraceEntry> trace(size_t lastN) const;
  // The frames numbered seq and later that the ring still holds (frames are
  // numbered from 0 as they come, across clears); seq becomes the number of
  // the next frame.
  std::vector<TraceEntry> traceFrom(uint64_t& seq) const;
  size_t traceSize() const;
  void clearTrace();
  // Waits until at least count frames came since the last clear; false on
  // time-out.
  bool waitForTrace(size_t count, int timeoutMs) const;
  static std::string FormatTrace(const TraceEntry& e);

  struct Impl;

 private:
  std::unique_ptr<Impl> d;
};

}  // namespace vornsim
