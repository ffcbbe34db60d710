// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Frame.h"

#include <algorithm>
#include <cstdio>

namespace vornsim {

// Bytes 45 01 05 BC add up to $107, of which $07 is kept; inverted and without bit 7 that is $78.
// With bit 7 clear a checksum can be neither a C0 nor a sign-off, which FrameAssembler relies on.
// Without a sign-off all n bytes are summed.
uint8_t CalcCS(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum = static_cast<uint8_t>(sum + p[i]);
    if (IsSignOff(p[i])) break;
  }
  return static_cast<uint8_t>(~sum & 0x7F);
}

// Group 3 becomes 'C' (67), while 0 adds no character at all. The item text is closed by a zero
// byte, which DecodeFrame() needs to find where the command starts; the type text has no such end
// mark.
std::string AddressPart(int group, int station, const std::string& type, const std::string& item) {
  std::string s;
  if (group < 0 || group == 64)
    s += '@';
  else if (group >= 1 && group <= 63)
    s += static_cast<char>(group + 64);
  s += static_cast<char>(station & 0xFF);
  if (!type.empty()) s += "T" + type;
  if (!item.empty()) {
    s += "I" + item;
    s += '\0';
  }
  return s;
}

std::vector<uint8_t> MakeFrame(int group, int station, const std::string& command, const std::string& type,
                               const std::string& item) {
  const std::string body = AddressPart(group, station, type, item) + command + '\xBC';
  std::vector<uint8_t> f(body.size() + 2);
  f[0] = 0xC0;
  for (size_t i = 0; i < body.size(); ++i) f[i + 1] = static_cast<uint8_t>(body[i]);
  // The sum leaves out the C0 but takes in the sign-off, as DecodeFrame() checks it.
  f.back() = CalcCS(f.data() + 1, body.size());
  return f;
}

std::vector<uint8_t> MakeReply(const std::string& data, uint8_t signOff) {
  std::vector<uint8_t> r(data.begin(), data.end());
  r.push_back(signOff);
  r.push_back(CalcCS(r.data(), r.size()));
  return r;
}

std::string HexBytes(const std::vector<uint8_t>& b) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, "%02X", b[i]);
    if (i) s += ' ';
    s += t;
  }
  return s;
}

bool FrameAssembler::feed(uint8_t b, std::vector<uint8_t>& frame) {
  if (b == 0xC0) {
    // A C0 starts afresh in any state, so a frame cut short is dropped and the next one is still
    // read.
    buf.assign(1, b);
    inFrame = true;
    haveSignOff = false;
    return false;
  }
  if (!inFrame) return false;
  buf.push_back(b);
  if (haveSignOff) {
    // The swap hands the bytes over without copying and leaves the caller's old content in buf,
    // hence the clear.
    frame.swap(buf);
    buf.clear();
    inFrame = false;
    return true;
  }
  if (IsSignOff(b)) haveSignOff = true;
  // Keeps buf from growing without end when no sign-off comes; bytes are then ignored until the
  // next C0.
  if (buf.size() > 600) {
    buf.clear();
    inFrame = false;
  }
  return false;
}

bool DecodeFrame(const std::vector<uint8_t>& f, DecodedFrame& out, std::string& why) {
  out = DecodedFrame();
  // C0, body, sign-off, checksum; the first sign-off is the one before the checksum.
  size_t so = 0;
  for (size_t i = 1; i < f.size(); ++i)
    if (IsSignOff(f[i])) {
      so = i;
      break;
    }
  // so + 2 must equal the size: exactly one byte, the checksum, follows the first sign-off.
  if (f.size() < 4 || f[0] != 0xC0 || so == 0 || so + 2 != f.size() ||
      CalcCS(f.data() + 1, f.size() - 2) != f.back()) {
    why = "bad checksum";
    return false;
  }
  const uint8_t* b = f.data() + 1;
  const size_t n = so - 1;  // address and command
  size_t pos = 0;
  // Group characters start at 64 and stations end at 63, so the first byte alone tells whether a
  // group is given.
  if (pos < n && b[pos] >= 64 && b[pos] <= 127) {
    out.groupChar = true;
    out.groupByte = b[pos++];
  }
  if (pos >= n || b[pos] > 63) {
    why = "bad address";
    return false;
  }
  out.station = b[pos++];
  bool badAddress = false;
  // From p: an optional item filter, then the command.
  auto rest = [&](size_t p, Command& c, bool& itemSeen, std::string& it) {
    itemSeen = false;
    if (p < n && b[p] == 'I') {
      size_t z = p + 1;
      while (z < n && b[z] != 0) ++z;
      if (z >= n) return false;
      itemSeen = true;
      it.assign(reinterpret_cast<const char*>(b + p + 1), z - p - 1);
      p = z + 1;
    }
    c = ParseCommand(b + p, n - p);
    return c.kind != Command::Unknown;
  };
  if (pos < n && b[pos] == 'T') {
    out.hasType = true;
    bool found = false;
    // The type text has up to three characters: take the longest that
    // leaves a command the modules know.
    for (size_t k = 3; k >= 1 && !found; --k) {
      if (pos + 1 + k > n) continue;
      Command c;
      bool is;
      std::string it;
      if (rest(pos + 1 + k, c, is, it)) {
        found = true;
        out.type.assign(reinterpret_cast<const char*>(b + pos + 1), k);
        out.cmd = c;
        out.hasItem = is;
        out.item = it;
      }
    }
    if (!found) {
      // No split gave a known command: the frame is still read, with up to three characters as the
      // type and the command left Unknown.
      const size_t k = std::min<size_t>(3, n - pos - 1);
      out.type.assign(reinterpret_cast<const char*>(b + pos + 1), k);
      if (!rest(pos + 1 + k, out.cmd, out.hasItem, out.item) && pos + 1 + k < n && b[pos + 1 + k] == 'I' &&
          !out.hasItem)
        badAddress = true;
    }
  } else if (!rest(pos, out.cmd, out.hasItem, out.item) && pos < n && b[pos] == 'I' && !out.hasItem) {
    badAddress = true;
  }
  if (badAddress) {
    why = "bad address";
    return false;
  }
  return true;
}

}  // namespace vornsim
