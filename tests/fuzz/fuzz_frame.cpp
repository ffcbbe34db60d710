// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's byte rules see whatever the line brings. Each rule is checked
// against a plain restatement of it, so a wrong answer fails as surely as a
// crash. The first byte picks where the input splits into what was sent and
// what came back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/Frame.h"

using namespace vndrv;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_frame: %s\n", what);
    std::abort();
  }
}

// The end of a reply: the byte after the first sign-off.
void CheckReply(const uint8_t* p, size_t n) {
  size_t signOff = n;
  for (size_t i = 0; i < n; ++i)
    if (IsSignOff(p[i])) {
      signOff = i;
      break;
    }
  const bool complete = signOff + 1 < n;
  const size_t length = complete ? signOff + 2 : n;

  ReplyFramer f;
  for (size_t i = 0; i < n; ++i) {
    const bool ended = f.Feed(p[i]);
    Check(ended == (complete && i + 1 >= length), "reply end at the wrong byte");
  }
  Check(f.Done() == complete, "reply done");
  Check(f.Count() == length, "reply length");
  using V = ReplyFramer::Verdict;
  V want;
  if (n == 0)
    want = V::Silent;
  else if (!complete)
    want = V::Incomplete;
  else if (p[signOff + 1] != CalcCS(p, signOff + 1))
    want = V::BadChecksum;
  else
    want = p[signOff] == kRefused ? V::Refused : V::Good;
  Check(f.Judge() == want, "reply verdict");
  if (complete) {
    Check(f.SignOff() == p[signOff], "sign-off");
    Check(CalcCS(p, n) == CalcCS(p, length), "checksum stops at the first sign-off");
  }
  Check(CalcCS(p, n) <= 0x7F, "checksum has bit 7 set");
}

// The echo must be the message, byte for byte, without marks.
void CheckEcho(const uint8_t* sent, size_t ns, const uint8_t* back, size_t nb, uint8_t statusSeed) {
  EchoChecker e(sent, ns);
  size_t same = 0;
  bool bad = false;
  for (size_t i = 0; i < nb; ++i) {
    // Most bytes come clean; some carry a mark.
    const uint8_t status = ((back[i] ^ statusSeed) & 0x0F) == 0 ? static_cast<uint8_t>(statusSeed & 0x1A) : 0;
    e.Feed(back[i], status);
    if (bad || same == ns) continue;
    if (back[i] == sent[same] && (status & (kLsBreak | kLsFraming)) == 0)
      ++same;
    else
      bad = true;
  }
  using S = EchoChecker::State;
  const S want = bad ? S::Mismatch : (same == ns ? S::Match : S::Pending);
  Check(e.GetState() == want, "echo state");
  Check(e.Matched() == same, "echo matched count");
}

// What the serial line marks, unmarked again: a mix of data bytes, breaks
// and framing errors goes through the marking and back unchanged.
void CheckMarks(const uint8_t* p, size_t n) {
  struct Out {
    uint8_t c, status;
  };
  std::vector<Out> want;
  std::vector<uint8_t> raw;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const uint8_t kind = p[i] % 8, c = p[i + 1];
    if (kind == 0) {
      want.push_back({0, kLsBreak});
      raw.insert(raw.end(), {0xFF, 0x00, 0x00});
    } else if (kind == 1 && c != 0) {
      want.push_back({c, kLsFraming});
      raw.insert(raw.end(), {0xFF, 0x00, c});
    } else {
      want.push_back({c, 0});
      if (c == 0xFF) raw.push_back(0xFF);
      raw.push_back(c);
    }
  }
  MarkDecoder d;
  std::vector<Out> got;
  for (uint8_t r : raw) {
    Out o{};
    if (d.Feed(r, &o.c, &o.status)) got.push_back(o);
  }
  Check(got.size() == want.size(), "marked line: byte count");
  for (size_t i = 0; i < got.size(); ++i)
    Check(got[i].c == want[i].c && got[i].status == want[i].status, "marked line: byte or status");

  // Whatever the raw line holds: never more bytes out than in.
  MarkDecoder any;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c, s;
    if (any.Feed(p[i], &c, &s)) {
      ++out;
      Check(s == 0 || s == kLsBreak || s == kLsFraming, "marked line: status bits");
    }
  }
  Check(out <= n, "marked line: bytes out of nothing");
}

// Dotted decimal, blanks around it, leading zeros read as decimal.
bool ReferenceIPv4(const std::string& text, uint32_t* addr) {
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  const std::string s = text.substr(b, e - b + 1);
  uint32_t v = 0;
  int parts = 0;
  size_t i = 0;
  for (;;) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i || j - i > 3) return false;
    const unsigned part = static_cast<unsigned>(std::stoul(s.substr(i, j - i)));
    if (part > 255) return false;
    v = (v << 8) | part;
    ++parts;
    if (j == s.size()) break;
    if (s[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
  if (parts != 4) return false;
  *addr = v;
  return true;
}

void CheckAddress(const uint8_t* p, size_t n) {
  // A C text ends at its first NUL.
  std::string text(reinterpret_cast<const char*>(p), n);
  text = text.substr(0, text.find('\0'));
  uint32_t got = 0, want = 0;
  const bool ok = ParseIPv4(text.c_str(), &got);
  Check(ok == ReferenceIPv4(text, &want), "address accepted or refused wrongly");
  if (!ok) return;
  Check(got == want, "address value");
  char again[32];
  std::snprintf(again, sizeof again, "%u.%u.%u.%u", got >> 24, (got >> 16) & 0xFF, (got >> 8) & 0xFF,
                got & 0xFF);
  uint32_t round = 0;
  Check(ParseIPv4(again, &round) && round == got, "address does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    CheckReply(data, 0);
    return 0;
  }
  const uint8_t steer = data[0];
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  CheckReply(p, n);
  CheckMarks(p, n);
  CheckAddress(p, n);
  // Sent and echoed: split where the first byte says; often the echo starts
  // as a copy of what was sent, so that long matches are tried too.
  const size_t split = n == 0 ? 0 : steer % (n + 1);
  CheckEcho(p, split, p + split, n - split, steer);
  if (steer & 1) {
    std::vector<uint8_t> back(p, p + split);
    back.insert(back.end(), p + split, p + n);
    CheckEcho(p, split, back.data(), back.size(), steer);
  }
  return 0;
}
