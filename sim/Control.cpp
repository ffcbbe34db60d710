// SPDX-License-Identifier: GPL-3.0-or-later
// The control channel: one text command a line, as typed on the simulator's
// standard input or sent to its control socket.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/Simulator.h"

namespace vornsim {

namespace {

// The text carries no newline at its end, because command() adds "\nOK" itself. Nothing ties it to
// the code that reads the commands: a new command or a changed range must be entered here by hand.
const char* kHelp =
    "Modules are named by id or by name.\n"
    "  list                         the modules: id, name, address, type, rate, state\n"
    "  press M | release M          the addressing button\n"
    "  add KEY=VALUE ...            a new module (scenario keys: group= station= type= item= ...)\n"
    "  remove M\n"
    "  clone M [TYPE]               a second module at M's address (double address)\n"
    "  silent M on|off              the module stops / starts answering\n"
    "  slow M MS                    the module answers MS milliseconds late (0: on time)\n"
    "  baud M RATE|any              the module's own line rate\n"
    "  restart M                    restart from EEPROM (as writing $FFFF to RAM word 0)\n"
    "  ram M PARAM [VALUE]          read or write a RAM word (hex)\n"
    "  eeprom M PARAM [VALUE]       read or write an EEPROM word (hex)\n"
    "  item|text|plc|type M [TEXT]  read or write the item text, free text, PLC name, type text\n"
    "  bus ok|nobus|shorted         bus faults\n"
    "  noise P [SEED]               corrupt each reply with chance P (0..1)\n"
    "  gateway drop                 close the gateway's connections now\n"
    "  gateway drop-after N         answer N more frames, then close on the next\n"
    "  gateway down|up              refuse / accept connections\n"
    "  gateway baud RATE            the gateway's line rate\n"
    "  traffic N|P%|saturate|off    another master on the serial line: N exchanges a second,\n"
    "                               P% of the line's time as a polling controller (1..90),\n"
    "                               or back to back at wire speed\n"
    "  realtime on|off              wire timing of every byte\n"
    "  turnaround US                pause before a reply in real time (microseconds)\n"
    "  trace [N]                    the last N frames (all when N is missing)\n"
    "  trace clear\n"
    "  save                         the installation as scenario text\n"
    "  load FILE                    replace the installation with a scenario file\n"
    "Every answer ends with a line that starts with OK or ERR.";

// Cuts a line at blanks outside double quotes. The quotes themselves are dropped and may open in
// the middle of a word: item="a b" gives the single word item=a b. There is no escape for a quote
// character, and an unclosed quote runs to the end of the line.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Marks a word as begun even when nothing stands between the quotes, so that "" yields an
      // empty word instead of vanishing.
      have = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (have) out.push_back(cur), cur.clear(), have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

// Reads a whole word as a number and answers false for anything left over. In base 16 one leading
// $ is taken off first, so $1F and 1F are the same. A minus sign passes, so callers check the
// lower bound themselves.
bool num(const std::string& s, long& v, int base) {
  std::string t = s;
  if (base == 16 && !t.empty() && t[0] == '$') t.erase(0, 1);
  if (t.empty() || t.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(t.c_str(), &end, base);
  // Text after the digits ("12x") leaves end short of the terminator, and a value too big for long
  // sets errno; both are refused.
  return end && !*end && errno == 0;
}

// Leaves b untouched when the word is neither, so callers must test the result before they use b.
// The words are case-sensitive.
bool onOff(const std::string& s, bool& b) {
  if (s == "on" || s == "yes" || s == "1") return b = true, true;
  if (s == "off" || s == "no" || s == "0") return b = false, true;
  return false;
}

// The mask holds the result to four digits, which also keeps it within the buffer.
std::string word4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
  return b;
}

}  // namespace

// Tries the commands for the whole simulator first, then those that name a module, which share one
// lookup of the id. The answer has no newline at its end; ctlLoop() adds it before sending. An
// empty line is answered with a plain OK.
std::string Simulator::command(const std::string& line) {
  const std::vector<std::string> a = split(line);
  if (a.empty()) return "OK";
  const std::string& cmd = a[0];
  auto err = [](const std::string& s) { return "ERR " + s; };
  // Finds the module named by word i, or gives -1 when that word is missing. A number counts as an
  // id only if info() knows it, otherwise it is tried as a name: a module named "7" is reached by
  // that name only while no module has id 7.
  auto mod = [&](size_t i) -> int {
    if (a.size() <= i) return -1;
    long v;
    if (num(a[i], v, 10) && info(static_cast<int>(v))) return static_cast<int>(v);
    return moduleByName(a[i]);
  };
  // Joins the words from i on with one space each, so free text needs no quotes unless it holds
  // several blanks in a row.
  auto rest = [&](size_t i) {
    std::string s;
    for (size_t k = i; k < a.size(); ++k) s += (k > i ? " " : "") + a[k];
    return s;
  };

  if (cmd == "help") return std::string(kHelp) + "\nOK";
  if (cmd == "list") {
    std::ostringstream o;
    // The ids and the details come from separate calls, so an id for which info() has nothing is
    // passed over.
    for (int id : moduleIds()) {
      const auto i = info(id);
      if (!i) continue;
      o << id << " " << (i->name.empty() ? "-" : i->name) << " "
        << (i->hasGroup ? std::to_string(i->group) : std::string("none")) << "." << i->station << " \""
        << i->type << "\" " << (i->baud ? std::to_string(i->baud) : std::string("any"))
        << (i->button ? " button" : "") << (i->silent ? " silent" : "")
        << (i->delayMs ? " slow=" + std::to_string(i->delayMs) : std::string("")) << "\n";
    }
    return o.str() + "OK " + std::to_string(moduleIds().size()) + " modules";
  }
  // The keys are collected in a local configuration and the module is added only after the last
  // one was accepted; a bad key therefore leaves the installation as it was.
  if (cmd == "add") {
    ModuleConfig c;
    for (size_t k = 1; k < a.size(); ++k) {
      // Only the first '=' separates, so the value may contain more of them: item=a=b sets item to
      // a=b.
      const size_t eq = a[k].find('=');
      if (eq == std::string::npos) return err("expected KEY=VALUE: " + a[k]);
      std::string why;
      if (!ApplyModuleKey(c, a[k].substr(0, eq), a[k].substr(eq + 1), &why)) return err(why);
    }
    return "OK " + std::to_string(addModule(c));
  }
  if (cmd == "bus") {
    if (a.size() != 2) return err("bus ok|nobus|shorted");
    if (a[1] == "ok")
      setBusFault(BusFault::None);
    else if (a[1] == "nobus")
      setBusFault(BusFault::NoBus);
    else if (a[1] == "shorted")
      setBusFault(BusFault::Shorted);
    else
      return err("bus ok|nobus|shorted");
    return "OK";
  }
  if (cmd == "noise") {
    double p = -1;
    bool whole = false;
    if (a.size() >= 2) {
      // from_chars takes a decimal point whatever the locale is. The comparison of r.ptr with the
      // end refuses a number with something after it, such as 0.5x.
      const auto r = std::from_chars(a[1].data(), a[1].data() + a[1].size(), p);
      whole = r.ec == std::errc() && r.ptr == a[1].data() + a[1].size();
    }
    long seed = 1;
    // The range is tested as !(p >= 0 && p <= 1) because from_chars also reads "nan", which p < 0
    // || p > 1 would let through. Without a SEED the seed is 1, so repeated runs start alike.
    if (a.size() < 2 || a.size() > 3 || !whole || !(p >= 0 && p <= 1) ||
        (a.size() > 2 && !num(a[2], seed, 10)))
      return err("noise P [SEED]");
    setNoise(p, static_cast<uint32_t>(seed));
    return "OK";
  }
  if (cmd == "gateway") {
    long n;
    if (a.size() == 2 && a[1] == "drop") return dropGatewayConnections(), "OK";
    if (a.size() == 2 && a[1] == "down") return setGatewayDown(true), "OK";
    if (a.size() == 2 && a[1] == "up") return setGatewayDown(false), "OK";
    // Zero is allowed and means that the very next frame closes the connection. Negative numbers
    // are refused, since -1 stands for "never" in Bus::dropAfter.
    if (a.size() == 3 && a[1] == "drop-after" && num(a[2], n, 10) && n >= 0)
      return setGatewayDropAfter(static_cast<int>(n)), "OK";
    // BaudCode() serves as the test for a usable rate: a result of zero refuses it.
    if (a.size() == 3 && a[1] == "baud" && num(a[2], n, 10) && BaudCode(static_cast<int>(n)))
      return setGatewayBaud(static_cast<int>(n)), "OK";
    return err("gateway drop|drop-after N|down|up|baud RATE");
  }
  if (cmd == "traffic") {
    long n;
    // Back to back is passed on as the rate -1. The plain number below must be at least 0, so this
    // mode is reached only by its word.
    if (a.size() == 2 && a[1] == "saturate") return setTraffic(-1), "OK";
    if (a.size() == 2 && a[1] == "off") return setTraffic(0), "OK";
    if (a.size() == 2 && num(a[1], n, 10) && n >= 0 && n <= 100000)
      return setTraffic(static_cast<int>(n)), "OK";
    // "50" was taken above as 50 exchanges a second; "50%" fails there because num() wants the
    // whole word, and arrives here. The size test makes sure something stands before the percent
    // sign.
    if (a.size() == 2 && a[1].size() > 1 && a[1].back() == '%' &&
        num(a[1].substr(0, a[1].size() - 1), n, 10) && n >= 1 && n <= 90)
      return setTrafficShare(static_cast<int>(n)), "OK";
    if (a.size() == 1) {
      // Share and rate exclude each other: Ports clears one when it sets the other. The share is
      // asked first, and the rate is shown only when there is none.
      const std::string mode =
          trafficShare() > 0 ? std::to_string(trafficShare()) + "%" : std::to_string(traffic());
      return "OK " + mode + " " + std::to_string(trafficBytes()) + " bytes";
    }
    return err("traffic N|P%|saturate|off");
  }
  if (cmd == "realtime") {
    bool b;
    if (a.size() != 2 || !onOff(a[1], b)) return err("realtime on|off");
    setRealTime(b);
    return "OK";
  }
  if (cmd == "turnaround") {
    long us;
    if (a.size() != 2 || !num(a[1], us, 10) || us < 0 || us > 1000000) return err("turnaround US");
    setTurnaroundUs(static_cast<int>(us));
    return "OK";
  }
  if (cmd == "trace") {
    if (a.size() == 2 && a[1] == "clear") return clearTrace(), "OK";
    // -1 means that no number was typed and the whole trace is wanted. A typed negative number is
    // refused, so the two cannot be confused.
    long n = -1;
    if (a.size() > 2 || (a.size() == 2 && (!num(a[1], n, 10) || n < 0)))
      return err("trace [N] | trace clear");
    const auto t = n < 0 ? trace() : trace(static_cast<size_t>(n));
    std::string s;
    for (const auto& e : t) s += FormatTrace(e) + "\n";
    return s + "OK " + std::to_string(t.size()) + " frames";
  }
  // OK is appended directly, so it stands on a line of its own only as long as FormatScenario()
  // ends its text with a newline.
  if (cmd == "save") return FormatScenario(scenario()) + "OK";
  if (cmd == "load") {
    std::string why;
    if (a.size() != 2) return err("load FILE");
    if (!loadScenarioFile(a[1], &why)) return err(why);
    return "OK";
  }

  // The rest name a module.
  static const char* const kModuleCmds[] = {"press",  "release", "remove", "restart", "clone",
                                            "silent", "slow",    "baud",   "ram",     "eeprom",
                                            "item",   "text",    "plc",    "type"};
  // The command is checked before the module, so a mistyped command is reported as unknown and not
  // as a missing module.
  bool known = false;
  for (const char* k : kModuleCmds) known |= cmd == k;
  if (!known) return err("unknown command '" + cmd + "' (help lists them)");
  const int id = mod(1);
  if (id < 0) return err(a.size() > 1 ? "no module " + a[1] : "which module?");
  if (cmd == "press" || cmd == "release") return setButton(id, cmd == "press"), "OK";
  if (cmd == "remove") return removeModule(id), "OK";
  if (cmd == "restart") return restart(id), "OK";
  if (cmd == "clone") {
    // The type may be several words without quotes; when it is left out, cloneModule() gets an
    // empty text.
    const int n = cloneModule(id, a.size() > 2 ? rest(2) : "");
    return n < 0 ? err("clone failed") : "OK " + std::to_string(n);
  }
  if (cmd == "silent") {
    bool b;
    if (a.size() != 3 || !onOff(a[2], b)) return err("silent M on|off");
    return setSilent(id, b), "OK";
  }
  if (cmd == "slow") {
    long ms;
    if (a.size() != 3 || !num(a[2], ms, 10) || ms < 0 || ms > 60000) return err("slow M MS");
    return setDelayMs(id, static_cast<int>(ms)), "OK";
  }
  if (cmd == "baud") {
    // Stays 0 for "any", the value that list shows as "any". setBaud() runs last in the condition,
    // so it is called only with arguments that were read, and its own refusal gives the same
    // error.
    long r = 0;
    if (a.size() != 3 || (a[2] != "any" && !num(a[2], r, 10)) || !setBaud(id, static_cast<int>(r)))
      return err("baud M RATE|any");
    return "OK";
  }
  // Both numbers are hexadecimal with or without $: "ram 1 10" reads word 16 of module 1.
  if (cmd == "ram" || cmd == "eeprom") {
    long p, v;
    if (a.size() < 3 || a.size() > 4 || !num(a[2], p, 16) || p < 0 || p >= kWords)
      return err(cmd + " M PARAM [VALUE]");
    if (a.size() == 4) {
      // num() lets a sign through, so -1 has to be refused here; the cast would otherwise store it
      // as $FFFF.
      if (!num(a[3], v, 16) || v < 0 || v > 0xFFFF) return err("bad value " + a[3]);
      cmd == "ram" ? setRam(id, static_cast<int>(p), static_cast<uint16_t>(v))
                   : setEeprom(id, static_cast<int>(p), static_cast<uint16_t>(v));
      return "OK";
    }
    return "OK " + word4(cmd == "ram" ? ram(id, static_cast<int>(p)) : eeprom(id, static_cast<int>(p)));
  }
  if (cmd == "item" || cmd == "text" || cmd == "plc" || cmd == "type") {
    // Only a missing text means reading. A quoted empty text ("") still counts as a word and goes
    // on to the write below.
    if (a.size() == 2) {
      const std::string s = cmd == "item"   ? itemText(id)
                            : cmd == "text" ? freeText(id)
                            : cmd == "plc"  ? plcName(id)
                                            : info(id)->type;
      return "OK " + s;
    }
    const std::string s = rest(2);
    // A throwaway configuration puts the text through the same check as a scenario key, so the
    // live module is touched only after the text has passed.
    ModuleConfig probe;
    std::string why;
    const std::string key = cmd == "plc" ? "plc" : cmd;
    if (!ApplyModuleKey(probe, key, s, &why)) return err(why);
    if (cmd == "item")
      setItemText(id, s);
    else if (cmd == "text")
      setFreeText(id, s);
    else if (cmd == "plc")
      setPlcName(id, s);
    else
      setTypeText(id, s);
    return "OK";
  }
  // Each name in kModuleCmds has returned by now; a name added there without a handler above would
  // end here.
  return err("unknown command '" + cmd + "'");
}

}  // namespace vornsim
