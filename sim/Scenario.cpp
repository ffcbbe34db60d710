// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Scenario.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornsim {

namespace {

// Turns the text that describes a simulated bus and its modules into a Scenario, and writes a
// Scenario back as text in the same form. LoadScenarioFile checks and reads a file and hands its
// text to ParseScenario, which walks it line by line and sends each key to applyBusKey or
// ApplyModuleKey according to the section it stands in. The small parsers above them return false
// for bad input, and the reason gains the line number and then the path on its way up.
// FormatScenario goes the other way, so a new key has to be added both there and in the function
// that applies it.
constexpr int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
// Checked before a module is added, so the 1024th section is accepted and the next one refused.
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxTypeLen = 78;
constexpr size_t kMaxFreeText = 127;
constexpr size_t kMaxHelpLen = 255;
// In bytes: 16 MiB, or 16777216. A file of exactly this size still loads.
constexpr uintmax_t kMaxFileSize = 16u << 20;

// Text of nothing but blanks gives an empty string: the first loop runs b up to e and the second
// then has nothing to do. The casts matter because isspace is undefined for negative char values.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value in double quotes keeps its blanks.
std::string unquote(const std::string& v) {
  // The length test keeps a lone quote from counting as both ends. Only the outer pair goes and
  // there are no escapes, so ""a"" becomes "a" with its quotes, which is what the quoting in
  // FormatScenario relies on.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// Returning false lets a caller report and leave in one statement. A null error just drops the
// reason.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Accepts an optional minus and digits, nothing else, within lo to hi inclusive. out is written
// only on success.
bool parseDec(const std::string& s, long lo, long hi, long& out) {
  // Twelve characters at most keep the sum far inside a 64-bit long, so the range test below sees
  // the true value.
  if (s.empty() || s.size() > 12) return false;
  long v = 0;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
    if (s.size() == 1) return false;
  }
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Takes 3F, $3F or 0x3F, each giving 63. There is no sign, so only an upper limit is needed; out
// keeps its value on failure.
bool parseHex(std::string s, long hi, long& out) {
  if (!s.empty() && s[0] == '$')
    s.erase(0, 1);
  else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    s.erase(0, 2);
  // Also catches a lone $, which is empty by now. A bare 0x is too short to lose its prefix and
  // fails at the x instead.
  if (s.empty() || s.size() > 8) return false;
  long v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + d;
  }
  if (v > hi) return false;
  out = v;
  return true;
}

bool parseBool(const std::string& s, bool& out) {
  const std::string l = lower(s);
  if (l == "yes" || l == "on" || l == "true" || l == "1") return out = true, true;
  if (l == "no" || l == "off" || l == "false" || l == "0") return out = false, true;
  return false;
}

// Both "any" and 0 give 0, meaning no fixed rate. Any other number must be in kRates, which
// BaudCode tells by a nonzero code: 9600 passes, 9601 does not.
bool parseBaud(const std::string& s, int& out) {
  if (lower(s) == "any") return out = 0, true;
  long v;
  if (!parseDec(s, 0, 19200, v)) return false;
  if (v != 0 && BaudCode(static_cast<int>(v)) == 0) return false;
  out = static_cast<int>(v);
  return true;
}

// Texts go out in replies and frames: printable 7-bit characters only, so that
// none can be taken for a start, sign-off or NUL byte.
bool plainText(const std::string& s, size_t maxLen) {
  if (s.size() > maxLen) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Runs of commas and blanks count as one separator, so "1, 2,,3" gives three words and a blank
// value gives none.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Four digits and the terminator fit the buffer because the mask leaves no more than 16 bits.
std::string paramHex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
  return b;
}

// Compares the key as it stands, so the caller must pass it in lower case.
bool applyBusKey(BusConfig& b, const std::string& key, const std::string& value, std::string* error) {
  long v;
  if (key == "baud") {
    if (!parseBaud(value, b.defaultBaud)) return fail(error, "bad baud rate '" + value + "'");
  } else if (key == "gateway_baud") {
    // Parsed into a local first: "any" is valid for parseBaud but not here, and the 0 it yields
    // must not reach the configuration.
    int r;
    if (!parseBaud(value, r) || r == 0) return fail(error, "bad gateway baud rate '" + value + "'");
    b.gatewayBaud = r;
  } else if (key == "turnaround_us") {
    if (!parseDec(value, 0, 1000000, v)) return fail(error, "bad turnaround '" + value + "'");
    b.turnaroundUs = static_cast<int>(v);
  } else if (key == "fault") {
    const std::string l = lower(value);
    if (l == "none")
      b.fault = BusFault::None;
    else if (l == "nobus")
      b.fault = BusFault::NoBus;
    else if (l == "shorted")
      b.fault = BusFault::Shorted;
    else
      return fail(error, "bad bus fault '" + value + "' (none, nobus, shorted)");
  } else if (key == "noise") {
    double d = -1;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), d);
    // The whole value must be consumed, so "0.5x" fails. The range test is written as a negation
    // because from_chars also reads "nan", for which every comparison is false.
    if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() ||
        !(d >= 0.0 && d <= 1.0))
      return fail(error, "bad noise '" + value + "' (0 to 1)");
    b.noise = d;
  } else if (key == "traffic") {
    // A plain count is stored as it is and saturate as -1. "40%" fails the plain number test at
    // its last character, then loses the sign and goes to trafficShare as 40, with the count set
    // to 0.
    const std::string l = lower(value);
    if (l == "off")
      b.traffic = 0;
    else if (l == "saturate")
      b.traffic = -1;
    else if (parseDec(value, 0, 100000, v))
      b.traffic = static_cast<int>(v);
    else if (l.size() > 1 && l.back() == '%' && parseDec(l.substr(0, l.size() - 1), 1, 90, v))
      b.traffic = 0, b.trafficShare = static_cast<int>(v);
    else
      return fail(error, "bad traffic '" + value + "' (N, P% of the line up to 90%, saturate, off)");
  } else if (key == "realtime") {
    if (!parseBool(value, b.realTime)) return fail(error, "bad yes/no '" + value + "'");
  } else {
    return fail(error, "unknown bus key '" + key + "'");
  }
  return true;
}

}  // namespace

// The code is the position in kRates plus 3: 300 gives 3 and 19200 gives 9. 0 means the rate is
// unknown and cannot collide with a real code. BaudFromCode undoes this, so both depend on the
// order and length of the table.
int BaudCode(int baud) {
  for (int i = 0; i < 7; ++i)
    if (kRates[i] == baud) return i + 3;
  return 0;
}

int BaudFromCode(int code) {
  return code >= 3 && code <= 9 ? kRates[code - 3] : 0;
}

// Lowers the key itself, so callers other than ParseScenario may pass any case. Values lose their
// outer quotes before they are checked.
bool ApplyModuleKey(ModuleConfig& m, const std::string& keyIn, const std::string& rawValue,
                    std::string* error) {
  const std::string key = lower(keyIn);
  const std::string value = unquote(rawValue);
  long v;
  bool b;
  if (key == "name") {
    if (value.empty() || !plainText(value, 64) || value.find(' ') != std::string::npos)
      return fail(error, "bad module name '" + value + "'");
    m.name = value;
  } else if (key == "group") {
    if (!parseDec(value, 0, 63, v)) return fail(error, "bad group '" + value + "' (0 to 63)");
    m.group = static_cast<int>(v);
  } else if (key == "station") {
    if (!parseDec(value, 0, 63, v)) return fail(error, "bad station '" + value + "' (0 to 63)");
    m.station = static_cast<int>(v);
  } else if (key == "type") {
    if (!plainText(value, kMaxTypeLen)) return fail(error, "bad type text");
    m.type = value;
  } else if (key == "item") {
    if (!plainText(value, kTextMax)) return fail(error, "bad item text (at most 31 characters)");
    m.item = value;
  } else if (key == "text") {
    if (!plainText(value, kMaxFreeText)) return fail(error, "bad free text (at most 127 characters)");
    m.text = value;
  } else if (key == "plc") {
    if (!plainText(value, kTextMax)) return fail(error, "bad PLC name (at most 31 characters)");
    m.plcName = value;
  } else if (key == "baud") {
    if (!parseBaud(value, m.baud)) return fail(error, "bad baud rate '" + value + "'");
  } else if (key == "block_reads" || key == "master" || key == "button" || key == "silent" ||
             key == "behind_master" || key == "no_enquiry") {
    if (!parseBool(value, b)) return fail(error, "bad yes/no '" + value + "'");
    if (key == "block_reads")
      m.blockReads = b;
    else if (key == "master")
      m.groupMaster = b;
    else if (key == "behind_master")
      m.behindMaster = b;
    else if (key == "button")
      m.button = b;
    else if (key == "no_enquiry")
      m.noEnquiry = b;
    else
      m.silent = b;
  } else if (key == "delay_ms") {
    if (!parseDec(value, 0, 60000, v)) return fail(error, "bad delay '" + value + "' (0 to 60000)");
    m.delayMs = static_cast<int>(v);
  } else if (key == "read_only" || key == "forgets") {
    // Each word is one hex parameter or an inclusive range: 10-1F adds the sixteen from $10 to
    // $1F. Blanks around the dash would split the range into separate words, and the bare dash is
    // then refused. Repeated lines add to the set.
    for (const std::string& w : words(value)) {
      long lo, hi;
      const size_t dash = w.find('-');
      if (dash == std::string::npos) {
        if (!parseHex(w, kWords - 1, lo)) return fail(error, "bad parameter '" + w + "'");
        hi = lo;
      } else if (!parseHex(w.substr(0, dash), kWords - 1, lo) ||
                 !parseHex(w.substr(dash + 1), kWords - 1, hi) || hi < lo) {
        return fail(error, "bad parameter range '" + w + "'");
      }
      for (long p = lo; p <= hi; ++p)
        (key == "forgets" ? m.forgets : m.readOnly).insert(static_cast<uint16_t>(p));
    }
  } else if (key.rfind("help.", 0) == 0 || key.rfind("help2.", 0) == 0) {
    // The character after "help" is either the dot or the 2, which also decides how long the
    // prefix is.
    const bool second = key[4] == '2';
    const std::string p = key.substr(second ? 6 : 5);
    if (!parseHex(p, kWords - 1, v)) return fail(error, "bad parameter '" + p + "'");
    if (!plainText(value, kMaxHelpLen)) return fail(error, "bad help text (at most 255 characters)");
    // Looked up only after both checks, so a refused line leaves no empty entry. The parameter's
    // other text stays as it was.
    HelpText& h = m.help[static_cast<uint16_t>(v)];
    (second ? h.text2 : h.text1) = value;
  } else if (key.rfind("ram.", 0) == 0 || key.rfind("eeprom.", 0) == 0) {
    const bool ram = key[0] == 'r';
    const std::string p = key.substr(ram ? 4 : 7);
    long start;
    if (!parseHex(p, kWords - 1, start)) return fail(error, "bad parameter '" + p + "'");
    const std::vector<std::string> ws = words(value);
    if (ws.empty()) return fail(error, "no value for '" + keyIn + "'");
    // Checked before anything is stored. A single word at $3FFF still fits; two words starting
    // there do not.
    if (start + static_cast<long>(ws.size()) > kWords) return fail(error, "words past $3FFF");
    auto& mem = ram ? m.ram : m.eeprom;
    for (size_t i = 0; i < ws.size(); ++i) {
      if (!parseHex(ws[i], 0xFFFF, v)) return fail(error, "bad word '" + ws[i] + "'");
      // Words go to consecutive addresses: "ram.0100 = 1 2 3" fills $0100 to $0102. A bad word
      // ends the call with those before it already stored.
      mem[static_cast<uint16_t>(start + static_cast<long>(i))] = static_cast<uint16_t>(v);
    }
  } else {
    return fail(error, "unknown module key '" + keyIn + "'");
  }
  return true;
}

bool ParseScenario(const std::string& text, Scenario& out, std::string* error) {
  // Nothing of the caller's old scenario survives, even if the text fails. After a failure out
  // holds whatever was read up to the bad line.
  out = Scenario{};
  enum class Sec { None, Bus, Module } sec = Sec::None;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // Captures n by reference, so the message carries the line being read at that moment. Blank and
  // comment lines are counted too.
  auto at = [&](const std::string& why) { return fail(error, "line " + std::to_string(n) + ": " + why); };
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    // Comments are recognised only at the start of a line; a # further on belongs to the value.
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      // A lone [ is refused here too, so the text is at least two characters long when the
      // brackets are cut off below.
      if (t.back() != ']') return at("section without ']'");
      const std::string inner = trim(t.substr(1, t.size() - 2));
      const std::string head = lower(inner.substr(0, inner.find(' ')));
      if (head == "bus" && inner.size() == 3) {
        sec = Sec::Bus;
      } else if (head == "module") {
        if (out.modules.size() >= kMaxModules) return at("too many modules");
        // The section's keys go to the last module, so it must exist before sec changes. This
        // keeps every later use of back() valid.
        out.modules.emplace_back();
        sec = Sec::Module;
        const std::string name = trim(inner.substr(6));
        std::string why;
        if (!name.empty() && !ApplyModuleKey(out.modules.back(), "name", name, &why)) return at(why);
      } else {
        return at("unknown section '" + inner + "'");
      }
      continue;
    }
    // Splits at the first equals sign, so a value may contain others.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return at("expected key = value");
    const std::string key = lower(trim(t.substr(0, eq)));
    const std::string value = trim(t.substr(eq + 1));
    // Collected apart from error, which may be null, so that at() can put the line number in
    // front.
    std::string why;
    if (sec == Sec::Bus) {
      if (!applyBusKey(out.bus, key, value, &why)) return at(why);
    } else if (sec == Sec::Module) {
      if (!ApplyModuleKey(out.modules.back(), key, value, &why)) return at(why);
    } else {
      return at("key outside a section");
    }
  }
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string* error) {
  // A regular file of sane size: a device or a pipe could be read for ever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail(error, "cannot read " + path + ": not a file");
  // When the size cannot be read, file_size returns the largest uintmax_t and sets ec, so that
  // case is refused as well.
  if (std::filesystem::file_size(path, ec) > kMaxFileSize || ec) return fail(error, path + ": too large");
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail(error, "cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!ParseScenario(ss.str(), out, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::string FormatScenario(const Scenario& s) {
  std::ostringstream o;
  auto yn = [](bool b) { return b ? "yes" : "no"; };
  // Quotes a value that trim or unquote would otherwise change on reading: one with a blank at
  // either end or a quote in front. The empty test must come first, since front() needs a
  // character.
  auto q = [](const std::string& v) {
    return (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.front() == '"')) ? "\"" + v + "\"" : v;
  };
  o << "[bus]\n";
  o << "baud = " << (s.bus.defaultBaud ? std::to_string(s.bus.defaultBaud) : "any") << "\n";
  o << "gateway_baud = " << s.bus.gatewayBaud << "\n";
  o << "turnaround_us = " << s.bus.turnaroundUs << "\n";
  o << "fault = "
    << (s.bus.fault == BusFault::None    ? "none"
        : s.bus.fault == BusFault::NoBus ? "nobus"
                                         : "shorted")
    << "\n";
  // Seventeen significant digits are enough to read the same double back, at the price of 0.1
  // appearing as 0.10000000000000001.
  o.precision(17);
  o << "noise = " << s.bus.noise << "\n";
  o << "realtime = " << yn(s.bus.realTime) << "\n";
  // One traffic line at most: a nonzero count takes precedence over the share, and with neither
  // the key is left out.
  if (s.bus.traffic)
    o << "traffic = " << (s.bus.traffic < 0 ? "saturate" : std::to_string(s.bus.traffic)) << "\n";
  else if (s.bus.trafficShare)
    o << "traffic = " << s.bus.trafficShare << "%\n";
  for (const ModuleConfig& m : s.modules) {
    o << "\n[module" << (m.name.empty() ? "" : " " + m.name) << "]\n";
    o << "group = " << m.group << "\nstation = " << m.station << "\n";
    o << "type = " << q(m.type) << "\n";
    if (!m.item.empty()) o << "item = " << q(m.item) << "\n";
    if (!m.text.empty()) o << "text = " << q(m.text) << "\n";
    if (!m.plcName.empty()) o << "plc = " << q(m.plcName) << "\n";
    o << "baud = " << (m.baud ? std::to_string(m.baud) : "any") << "\n";
    o << "block_reads = " << yn(m.blockReads) << "\nmaster = " << yn(m.groupMaster) << "\n";
    o << "button = " << yn(m.button) << "\nsilent = " << yn(m.silent) << "\n";
    if (m.behindMaster) o << "behind_master = yes\n";
    if (m.noEnquiry) o << "no_enquiry = yes\n";
    o << "delay_ms = " << m.delayMs << "\n";
    // Written one parameter at a time; a range read as 10-12 comes out as 0010 0011 0012.
    if (!m.readOnly.empty()) {
      o << "read_only =";
      for (uint16_t p : m.readOnly) o << " " << paramHex(p);
      o << "\n";
    }
    if (!m.forgets.empty()) {
      o << "forgets =";
      for (uint16_t p : m.forgets) o << " " << paramHex(p);
      o << "\n";
    }
    for (const auto& [p, h] : m.help) {
      if (!h.text1.empty()) o << "help." << paramHex(p) << " = " << q(h.text1) << "\n";
      if (!h.text2.empty()) o << "help2." << paramHex(p) << " = " << q(h.text2) << "\n";
    }
    // Runs of words, sixteen a line.
    auto wordLines = [&](const char* key, const std::map<uint16_t, uint16_t>& mem) {
      // next is the address that would continue the current line. Starting at -1 makes the first
      // word open a line even at address 0, and leaves an empty map without output.
      int next = -1, inLine = 0;
      for (const auto& [p, w] : mem) {
        // A gap in the addresses or a full line starts a new key. Words at $0010, $0011 and $0020
        // give one line for 0010 with two words and one for 0020. This needs the ascending order
        // of the map.
        if (p != next || inLine == 16) {
          if (next >= 0) o << "\n";
          o << key << "." << paramHex(p) << " =";
          inLine = 0;
        }
        o << " " << paramHex(w);
        next = p + 1;
        ++inLine;
      }
      if (next >= 0) o << "\n";
    };
    wordLines("ram", m.ram);
    wordLines("eeprom", m.eeprom);
  }
  return o.str();
}

}  // namespace vornsim
