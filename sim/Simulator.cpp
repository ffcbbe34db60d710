// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Simulator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>

#include "sim/Ports.h"

namespace vornsim {

using Clock = std::chrono::steady_clock;

// Holds all the state behind the public class and serves the ports as their PortHost. Frames from
// the ports and from exchange() both go through handle(), which runs the bus and records a trace
// entry. The public methods reach modules through locked(), edit() and read(), which hold m for
// the whole callback.
struct Simulator::Impl final : PortHost {
  mutable std::mutex m;  // guards bus
  // The trace has a lock of its own, taken after m when both are held, so
  // that a copy of the trace never holds up the bus.
  mutable std::mutex tm;
  // Belongs to tm, not m, so a thread in waitForTrace() does not keep frames from being handled
  // while it waits. It is mutable because waitForTrace() is const.
  mutable std::condition_variable traceCv;
  // Zero point of the trace times. The steady clock keeps them from jumping when the wall clock is
  // set.
  const Clock::time_point t0 = Clock::now();
  Bus bus;
  std::deque<std::shared_ptr<const TraceEntry>> traceLog;
  size_t traceCap = kDefaultTraceCapacity;
  uint64_t traceNext = 0;        // number of the next frame
  uint64_t traceSinceClear = 0;  // frames since the last clear

  // The held entries from the index'th, copied outside the lock.
  std::vector<TraceEntry> copyFrom(size_t index) const {
    // Only pointers are copied under tm, and the texts and bytes are copied after it is released.
    // Shared ownership keeps an entry alive even if the ring drops it meanwhile, and entries are
    // const once logged, so reading them needs no lock.
    std::vector<std::shared_ptr<const TraceEntry>> held;
    {
      std::lock_guard<std::mutex> lk(tm);
      // An index past the end gives an empty result, which also covers a clearTrace() that came
      // after the caller worked out its index.
      if (index < traceLog.size())
        held.assign(traceLog.begin() + static_cast<std::ptrdiff_t>(index), traceLog.end());
    }
    std::vector<TraceEntry> out;
    out.reserve(held.size());
    for (const auto& e : held) out.push_back(*e);
    return out;
  }
  // Set by the Simulator constructor once Impl exists. command() goes back through it, so it must
  // be set before a control port can serve.
  Simulator* owner = nullptr;
  Ports ports{*this};  // last: its threads end before the rest goes

  // f(bus) under the lock.
  template <class F>
  auto locked(F f) const {
    std::lock_guard<std::mutex> lk(m);
    return f(bus);
  }
  template <class F>
  auto locked(F f) {
    // The mutex is not recursive, so f must not call a Simulator method that locks m again. The
    // plain auto return type hands back a copy, never a reference into the bus.
    std::lock_guard<std::mutex> lk(m);
    return f(bus);
  }

  // f(module) under the lock; false when there is no module id or f (when it
  // answers a bool) refuses.
  template <class F>
  bool edit(int id, F f) {
    std::lock_guard<std::mutex> lk(m);
    Module* mod = bus.find(id);
    if (!mod) return false;
    // A callback that returns nothing cannot refuse, so finding the module counts as success. The
    // choice is made at compile time because returning a void call from a bool function would not
    // compile.
    if constexpr (std::is_void_v<std::invoke_result_t<F, Module&>>) {
      f(*mod);
      return true;
    } else {
      return f(*mod);
    }
  }
  // f(module) under the lock, or none when there is no module id.
  template <class R, class F>
  R read(int id, R none, F f) const {
    // The result is copied out by value before the lock goes, so callers never hold a pointer to a
    // module that another thread may remove.
    std::lock_guard<std::mutex> lk(m);
    const Module* mod = bus.find(id);
    return mod ? f(*mod) : none;
  }

  int64_t nowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  }

  Outcome handle(const std::vector<uint8_t>& f, PortKind port, int baud) {
    // m is held from the time stamp to the push into the log, so entries stand in the order the
    // bus handled them and their times never run backwards.
    std::lock_guard<std::mutex> lk(m);
    TraceEntry e;
    e.timeUs = nowUs();
    e.port = port;
    e.baud = baud;
    e.in = f;
    // The bus gets the entry as well, to fill in what handle() does not know, such as the reply
    // sent and the modules that answered. The entry may be moved into the log only after this
    // call.
    Outcome out = bus.handle(f, port, baud, e);
    auto entry = std::make_shared<const TraceEntry>(std::move(e));
    {
      // Taken while m is held, which sets the lock order: code that holds tm must not then ask for
      // m.
      std::lock_guard<std::mutex> tl(tm);
      traceLog.push_back(std::move(entry));
      while (traceLog.size() > traceCap) traceLog.pop_front();
      // Both counters advance with each frame, but clearTrace() resets only the second, so frame
      // numbers stay unique across clears.
      ++traceNext;
      ++traceSinceClear;
    }
    traceCv.notify_all();
    return out;
  }

  // PortHost
  Line line() override {
    // One lock for all the fields, so a port sees settings that belong together.
    std::lock_guard<std::mutex> lk(m);
    return {bus.config.realTime, bus.config.turnaroundUs, bus.config.fault, bus.gatewayDown,
            bus.config.gatewayBaud};
  }
  Outcome frame(const std::vector<uint8_t>& f, PortKind port, int baud) override {
    return handle(f, port, baud);
  }
  std::vector<uint8_t> otherMaster() override {
    // Does not pass through handle(), so this traffic adds no trace entry and does not wake
    // waitForTrace().
    return locked([](Bus& b) { return b.otherMasterExchange(); });
  }
  std::string command(const std::string& line) override { return owner->command(line); }
};

Simulator::Simulator() : d(std::make_unique<Impl>()) {
  d->owner = this;
}

Simulator::~Simulator() {
  // Ends the port threads while Impl is still whole, since they call back into it for frames, line
  // settings and commands.
  stop();
}

bool Simulator::loadScenario(const std::string& text, std::string* error) {
  // Parsed into a local first because a failed parse leaves its output unspecified; the running
  // bus is touched only after success.
  Scenario s;
  if (!ParseScenario(text, s, error)) return false;
  applyScenario(s);
  return true;
}

bool Simulator::loadScenarioFile(const std::string& path, std::string* error) {
  Scenario s;
  if (!LoadScenarioFile(path, s, error)) return false;
  applyScenario(s);
  return true;
}

void Simulator::applyScenario(const Scenario& s) {
  // Held across the whole change, so no frame is handled between the old installation and the new.
  // A share above 0 wins over a rate: with trafficShare 30 and traffic 5, only the share is set.
  std::lock_guard<std::mutex> lk(d->m);
  d->bus.load(s);
  if (s.bus.trafficShare > 0)
    d->ports.setTrafficShare(s.bus.trafficShare);
  else
    d->ports.setTraffic(s.bus.traffic);
}

Scenario Simulator::scenario() const {
  Scenario s = d->locked([](const Bus& b) { return b.scenario(); });
  // The traffic setters change the ports and not bus.config, so the values in the bus copy may be
  // out of date and are replaced here.
  s.bus.traffic = d->ports.traffic();
  s.bus.trafficShare = d->ports.trafficShare();
  return s;
}

int Simulator::addModule(const ModuleConfig& cfg) {
  return d->locked([&](Bus& b) { return b.add(cfg); });
}

bool Simulator::removeModule(int id) {
  return d->locked([&](Bus& b) { return b.modules.erase(id) > 0; });
}

void Simulator::clearModules() {
  d->locked([](Bus& b) { b.modules.clear(); });
}

std::vector<int> Simulator::moduleIds() const {
  return d->locked([](const Bus& b) {
    std::vector<int> ids;
    for (const auto& [id, mod] : b.modules) ids.push_back(id);
    return ids;
  });
}

int Simulator::moduleByName(const std::string& name) const {
  // Names are not required to be unique here: the first match in the order of the map is answered.
  // An empty name matches the first module that has none.
  return d->locked([&](const Bus& b) {
    for (const auto& [id, mod] : b.modules)
      if (mod.cfg.name == name) return id;
    return -1;
  });
}

std::vector<int> Simulator::modulesAt(int group, int station) const {
  return d->locked([&](const Bus& b) {
    std::vector<int> ids;
    for (const auto& [id, mod] : b.modules) {
      // The group flag decides, not the number alone. A module whose group byte is 5 but whose
      // flag is off is found under group 0, not under group 5.
      const bool g = group == 0 ? !mod.hasGroup() : (mod.hasGroup() && mod.group() == group);
      if (g && mod.station() == station) ids.push_back(id);
    }
    return ids;
  });
}

std::optional<ModuleInfo> Simulator::info(int id) const {
  return d->read(id, std::optional<ModuleInfo>(), [&](const Module& mod) {
    ModuleInfo i;
    i.id = id;
    i.name = mod.cfg.name;
    i.hasGroup = mod.hasGroup();
    // Without the flag the group byte may still hold a number, so it is reported as 0.
    i.group = i.hasGroup ? mod.group() : 0;
    i.station = mod.station();
    i.type = mod.cfg.type;
    i.baud = mod.cfg.baud;
    i.button = mod.cfg.button;
    i.silent = mod.cfg.silent;
    i.delayMs = mod.cfg.delayMs;
    i.blockReads = mod.cfg.blockReads;
    i.behindMaster = mod.cfg.behindMaster;
    return std::optional<ModuleInfo>(i);
  });
}

int Simulator::cloneModule(int id, const std::string& typeText) {
  return d->locked([&](Bus& b) { return b.clone(id, typeText); });
}

static bool validParam(int param) {
  // Guards the array index, and also the casts to uint16_t below: 0..16383 fits, while an
  // unchecked 65536 would wrap to parameter 0.
  return param >= 0 && param < kWords;
}

uint16_t Simulator::ram(int id, int param) const {
  // The typed zero fixes the return type of read(). A missing module and a parameter out of range
  // both read as 0, the same as a stored 0; use info() to tell whether the module exists.
  return d->read(id, uint16_t(0), [&](const Module& mod) { return validParam(param) ? mod.ram[param] : 0; });
}

uint16_t Simulator::eeprom(int id, int param) const {
  return d->read(id, uint16_t(0),
                 [&](const Module& mod) { return validParam(param) ? mod.eeprom[param] : 0; });
}

bool Simulator::setRam(int id, int param, uint16_t value) {
  return d->edit(id, [&](Module& mod) {
    if (!validParam(param)) return false;
    // $FFFF in word 0 is a restart command and not a value to store. Everything else goes through
    // the module's own write, where the first argument selects RAM (false) or EEPROM (true).
    if (param == 0 && value == 0xFFFF)
      mod.restart();
    else
      mod.write(false, param, value);
    return true;
  });
}

bool Simulator::setEeprom(int id, int param, uint16_t value) {
  return d->edit(id, [&](Module& mod) {
    if (!validParam(param)) return false;
    mod.write(true, param, value);
    return true;
  });
}

std::string Simulator::eepromText(int id, int param, int maxLen) const {
  return d->read(id, std::string(), [&](const Module& mod) { return ReadText(mod.eeprom, param, maxLen); });
}

bool Simulator::setEepromText(int id, int param, const std::string& text, int maxLen) {
  return d->edit(id, [&](Module& mod) {
    if (!validParam(param) || maxLen < 0) return false;
    // The word count leaves room for the closing NUL at two characters a word: 31 characters give
    // 31 / 2 + 1 = 16 words, so a PLC name fills $100..$10F and stops short of the item text at
    // $110. A negative maxLen is refused above because the cast to size_t would turn it into a
    // huge length.
    WriteText(mod.eeprom, param, text.substr(0, static_cast<size_t>(maxLen)), maxLen / 2 + 1);
    return true;
  });
}

std::string Simulator::itemText(int id) const {
  return eepromText(id, kItemParam, kTextMax);
}
std::string Simulator::freeText(int id) const {
  return eepromText(id, kFreeTextParam, 127);
}
std::string Simulator::plcName(int id) const {
  return eepromText(id, kPlcNameParam, kTextMax);
}
bool Simulator::setItemText(int id, const std::string& s) {
  return setEepromText(id, kItemParam, s, kTextMax);
}
bool Simulator::setFreeText(int id, const std::string& s) {
  return setEepromText(id, kFreeTextParam, s, 127);
}
bool Simulator::setPlcName(int id, const std::string& s) {
  return setEepromText(id, kPlcNameParam, s, kTextMax);
}

bool Simulator::setTypeText(int id, const std::string& s) {
  return d->edit(id, [&](Module& mod) { mod.cfg.type = s; });
}

bool Simulator::setHelp(int id, int param, const std::string& text1, const std::string& text2) {
  return d->edit(id, [&](Module& mod) {
    if (!validParam(param)) return false;
    // Replaces both texts together, so a caller that wants to change one must pass the other
    // again.
    mod.cfg.help[static_cast<uint16_t>(param)] = {text1, text2};
    return true;
  });
}

bool Simulator::setForgets(int id, int param, bool forgets) {
  return d->edit(id, [&](Module& mod) {
    if (!validParam(param)) return false;
    // Adding a parameter twice or erasing one that is not in the set changes nothing and still
    // answers true.
    if (forgets)
      mod.cfg.forgets.insert(static_cast<uint16_t>(param));
    else
      mod.cfg.forgets.erase(static_cast<uint16_t>(param));
    return true;
  });
}

bool Simulator::setReadOnly(int id, int param, bool readOnly) {
  return d->edit(id, [&](Module& mod) {
    if (!validParam(param)) return false;
    if (readOnly)
      mod.cfg.readOnly.insert(static_cast<uint16_t>(param));
    else
      mod.cfg.readOnly.erase(static_cast<uint16_t>(param));
    return true;
  });
}

bool Simulator::setBlockReads(int id, bool on) {
  return d->edit(id, [&](Module& mod) { mod.cfg.blockReads = on; });
}

bool Simulator::restart(int id) {
  return d->edit(id, [](Module& mod) { mod.restart(); });
}

bool Simulator::setButton(int id, bool pressed) {
  return d->edit(id, [&](Module& mod) { mod.cfg.button = pressed; });
}

bool Simulator::button(int id) const {
  return d->read(id, false, [](const Module& mod) { return mod.cfg.button; });
}

bool Simulator::setSilent(int id, bool silent) {
  return d->edit(id, [&](Module& mod) { mod.cfg.silent = silent; });
}

bool Simulator::setDelayMs(int id, int ms) {
  return d->edit(id, [&](Module& mod) {
    // 0 is accepted and takes the delay away.
    if (ms < 0) return false;
    mod.cfg.delayMs = ms;
    return true;
  });
}

bool Simulator::setBaud(int id, int baud) {
  return d->edit(id, [&](Module& mod) {
    // 0 needs its own test because BaudCode() answers 0 both for it and for an unknown rate. So 0
    // and 9600 are accepted and 9000 is refused.
    if (baud != 0 && BaudCode(baud) == 0) return false;
    mod.cfg.baud = baud;
    return true;
  });
}

void Simulator::setBusFault(BusFault f) {
  d->locked([&](Bus& b) { b.config.fault = f; });
}

BusFault Simulator::busFault() const {
  return d->locked([](const Bus& b) { return b.config.fault; });
}

void Simulator::setNoise(double probability, uint32_t seed) {
  d->locked([&](Bus& b) {
    b.config.noise = std::clamp(probability, 0.0, 1.0);
    // Reseeds on every call, so setting the same chance and seed again restarts the random
    // sequence from its beginning.
    b.rng.seed(seed);
  });
}

void Simulator::setGatewayBaud(int baud) {
  d->locked([&](Bus& b) {
    // Unlike a module, the gateway needs a real rate, so 0 is ignored along with unknown rates and
    // the old rate stays. Nothing is reported; gatewayBaud() shows what is in force.
    if (BaudCode(baud)) b.config.gatewayBaud = baud;
  });
}

int Simulator::gatewayBaud() const {
  return d->locked([](const Bus& b) { return b.config.gatewayBaud; });
}

void Simulator::setTurnaroundUs(int us) {
  d->locked([&](Bus& b) { b.config.turnaroundUs = std::max(0, us); });
}

int Simulator::turnaroundUs() const {
  return d->locked([](const Bus& b) { return b.config.turnaroundUs; });
}

void Simulator::setRealTime(bool on) {
  d->locked([&](Bus& b) { b.config.realTime = on; });
}

bool Simulator::realTime() const {
  return d->locked([](const Bus& b) { return b.config.realTime; });
}

void Simulator::dropGatewayConnections() {
  d->ports.dropGatewayConnections();
}

void Simulator::setGatewayDropAfter(int frames) {
  // Every negative count is stored as -1, the one value for never. 0 is a real setting: the very
  // next frame closes its connection.
  d->locked([&](Bus& b) { b.dropAfter = frames < 0 ? -1 : frames; });
}

void Simulator::setGatewayDown(bool down) {
  // The flag is stored before the ports are told, so a port that asks line() afterwards sees the
  // new state. m is free again by then, which line() needs.
  d->locked([&](Bus& b) { b.gatewayDown = down; });
  d->ports.gatewayChanged();
}

int Simulator::gatewayConnections() const {
  return d->ports.gatewayConnections();
}

void Simulator::setTraffic(int framesPerSecond) {
  d->ports.setTraffic(framesPerSecond);
}

int Simulator::traffic() const {
  return d->ports.traffic();
}

void Simulator::setTrafficShare(int percent) {
  d->ports.setTrafficShare(percent);
}

int Simulator::trafficShare() const {
  return d->ports.trafficShare();
}

uint64_t Simulator::trafficBytes() const {
  return d->ports.trafficBytes();
}

bool Simulator::openPty(const std::string& linkPath, const std::string& comName, const std::string& mapFile,
                        std::string* error) {
  return d->ports.openPty(linkPath, comName, mapFile, error);
}

std::string Simulator::ptyDevice() const {
  return d->ports.ptyDevice();
}

std::string Simulator::ptyLink() const {
  return d->ports.ptyLink();
}

int Simulator::listenTcp(int port, std::string* error) {
  return d->ports.listenTcp(port, error);
}

int Simulator::tcpPort() const {
  return d->ports.tcpPort();
}

bool Simulator::listenControl(const std::string& socketPath, std::string* error) {
  return d->ports.listenControl(socketPath, error);
}

bool Simulator::start() {
  return d->ports.start();
}

void Simulator::stop() {
  d->ports.stop();
}

bool Simulator::running() const {
  return d->ports.running();
}

std::vector<uint8_t> Simulator::exchange(const std::vector<uint8_t>& frame, int baud) {
  // Takes the same path as a frame from a port, so it is traced and counts for waitForTrace().
  // Only the reply is passed on from the outcome.
  return d->handle(frame, PortKind::Direct, baud).reply;
}

void Simulator::setTraceCapacity(size_t frames) {
  std::lock_guard<std::mutex> lk(d->tm);
  // At least one entry is kept. Shrinking drops the oldest at once and leaves traceNext alone, so
  // the number of the first held frame still follows from traceNext and the log size.
  d->traceCap = std::max<size_t>(frames, 1);
  while (d->traceLog.size() > d->traceCap) d->traceLog.pop_front();
}

size_t Simulator::traceCapacity() const {
  std::lock_guard<std::mutex> lk(d->tm);
  return d->traceCap;
}

std::vector<TraceEntry> Simulator::trace() const {
  return d->copyFrom(0);
}

std::vector<TraceEntry> Simulator::trace(size_t lastN) const {
  const size_t size = traceSize();
  // The comparison keeps the unsigned subtraction from wrapping when more is asked for than is
  // held. With 10 entries and lastN 3 the copy starts at index 7.
  return d->copyFrom(lastN >= size ? 0 : size - lastN);
}

std::vector<TraceEntry> Simulator::traceFrom(uint64_t& seq) const {
  std::vector<std::shared_ptr<const TraceEntry>> held;
  {
    std::lock_guard<std::mutex> lk(d->tm);
    // The ring holds the numbers traceNext - size up to traceNext - 1. With traceNext 150 and 100
    // entries held, first is 50: seq 20 is raised to 50 and the 30 lost frames are skipped, while
    // seq 120 starts at offset 70 and gives 30 frames.
    const uint64_t first = d->traceNext - d->traceLog.size();
    const uint64_t from = std::max(seq, first);
    if (from < d->traceNext)
      held.assign(d->traceLog.begin() + static_cast<std::ptrdiff_t>(from - first), d->traceLog.end());
    // Set under the same lock as the copy, so a caller that passes seq back each time gets no
    // frame twice and misses only those the ring has dropped.
    seq = d->traceNext;
  }
  std::vector<TraceEntry> out;
  out.reserve(held.size());
  for (const auto& e : held) out.push_back(*e);
  return out;
}

size_t Simulator::traceSize() const {
  std::lock_guard<std::mutex> lk(d->tm);
  return d->traceLog.size();
}

void Simulator::clearTrace() {
  std::lock_guard<std::mutex> lk(d->tm);
  d->traceLog.clear();
  // Restarts the count for waitForTrace(). traceNext keeps running, so a seq held by a traceFrom()
  // caller stays valid.
  d->traceSinceClear = 0;
}

bool Simulator::waitForTrace(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(d->tm);
  // The condition is tested before waiting and after each wake-up, so frames that came earlier
  // count too. It looks at the frames since the clear, not at the log size, so waiting for 50
  // works with a capacity of 10.
  return d->traceCv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                             [&] { return d->traceSinceClear >= count; });
}

std::string Simulator::FormatTrace(const TraceEntry& e) {
  char t[64];
  // Time in seconds, port and rate in fixed widths so that lines align; 1500000 us prints as
  // 1.500000 after two spaces.
  std::snprintf(t, sizeof t, "%10.6f %-6s %5d ", static_cast<double>(e.timeUs) / 1e6, PortKindName(e.port),
                e.baud);
  // A dash stands for no output, so a silent frame is still a complete line. The ids of the
  // modules that answered follow in brackets, as in [1,2], and then the note, each only when there
  // is one.
  std::string s = t + HexBytes(e.in) + " -> " + (e.out.empty() ? "-" : HexBytes(e.out));
  if (!e.answered.empty()) {
    s += " [";
    for (size_t i = 0; i < e.answered.size(); ++i) s += (i ? "," : "") + std::to_string(e.answered[i]);
    s += "]";
  }
  if (!e.note.empty()) s += " (" + e.note + ")";
  return s;
}

}  // namespace vornsim
