// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted bus driver for the controller tests: records what it is asked,
// answers scripted replies, result codes and handles, and throws from an
// entry point on demand. The vnfake_* functions steer it (found by dlsym).
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/VnWin32.h"

namespace {

// One answer of VornGenMsg. failed goes out both through the pointer and as the return value,
// while result is held back until VornResult asks for it.
struct Reply {
  std::string bytes;
  int32_t failed = -1;
  int32_t result = 1;
  // Set on its own, it makes the reported length differ from what was copied: two bytes with a
  // claim of 500 copy two and report 500.
  int32_t claimedLen = -1;  // < 0: the length of bytes (cut to the room)
};

// One exchange as the caller made it. room is the value *replyLen had on entry, or 0 for a null
// pointer.
struct Sent {
  std::string bytes;
  int32_t busH = 0;
  int32_t wait = 0;
  int32_t room = 0;
};

// State shared by the entry points and the vnfake_* controls. Each of them holds m while touching
// it; enter and openHandle take no lock and rely on their caller's.
struct Fake {
  std::mutex m;
  std::deque<Reply> replies;
  Reply dflt;
  std::vector<Sent> sent;
  std::deque<int32_t> openResults;
  int32_t nextHandle = 1;
  int32_t lastResult = 0;
  std::map<std::string, int> calls;
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::string> texts;
  // Throws still owed per entry point name. The names must match the strings passed to enter.
  std::map<std::string, int> throwNext;
  std::deque<std::pair<int32_t, int64_t>> chars;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
Fake& fake() {
  static Fake f;
  return f;
}

// Exchanges in progress at once, and the most seen; "delay_us" makes each
// exchange take that long (outside the fake's own lock).
std::atomic<int> gInside{0};
std::atomic<int> gMaxInside{0};
std::atomic<int> gDelayUs{0};

// Lives for one whole exchange. The destructor also runs when enter throws, so a scripted fault
// does not leave the count too high.
struct InsideGuard {
  InsideGuard() {
    const int now = ++gInside;
    int seen = gMaxInside.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a higher
    // peak. With now 2 and seen 1, a rival storing 3 makes seen 3, and 3 stays.
    while (now > seen && !gMaxInside.compare_exchange_weak(seen, now)) {
    }
    if (const int d = gDelayUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(d));
  }
  ~InsideGuard() { --gInside; }
};

// Counts the call and throws when a throw was asked for this entry point.
void enter(Fake& f, const char* name) {
  // Counted before the throw, so a call that faults still shows up in vnfake_calls.
  ++f.calls[name];
  auto it = f.throwNext.find(name);
  if (it != f.throwNext.end() && it->second > 0) {
    --it->second;
    throw std::runtime_error(std::string("fake fault in ") + name);
  }
}

// Scripted handles come first and do not use up the counter: after pushing 0 on a fresh fake,
// three opens answer 0, 1 and 2.
int32_t openHandle(Fake& f) {
  if (!f.openResults.empty()) {
    const int32_t h = f.openResults.front();
    f.openResults.pop_front();
    return h;
  }
  return f.nextHandle++;
}

}  // namespace

extern "C" {

// One build above the oldest accepted version: 0x70 is 112, so this reads 3.0.112.1.
const VnVersionRecord VnWin32Version = {0x00030000u, 0x00700001u};

VNAPI int32_t InitVornBus(const char* port, int32_t baudrate) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "InitVornBus");
  // A null pointer is stored as an empty text, since a std::string cannot be assigned from null.
  f.texts["port"] = port ? port : "";
  f.ints["baud"] = baudrate;
  return openHandle(f);
}

VNAPI int32_t InitVornNet(const char* ip, int32_t port, int32_t netTimeout, const char* serialPort,
                          int32_t baudrate) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "InitVornNet");
  f.texts["ip"] = ip ? ip : "";
  f.texts["serialport"] = serialPort ? serialPort : "";
  f.ints["netport"] = port;
  f.ints["nettimeout"] = netTimeout;
  f.ints["baud"] = baudrate;
  return openHandle(f);
}

VNAPI void ExitVornBus(int32_t busH) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "ExitVornBus");
  f.ints["closed"] = busH;
}

VNAPI void SetVornTimeout(int32_t busH, int32_t timeout) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "SetVornTimeout");
  f.ints["timeout"] = timeout;
}

VNAPI void SetNrOfRepeats(int32_t busH, int32_t repeats) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "SetNrOfRepeats");
  f.ints["repeats"] = repeats;
}

VNAPI int32_t VornGenMsg(int32_t busH, const char* msg, char* reply, int32_t msgLen, int32_t* replyLen,
                         int32_t waitReply, int32_t* failed) {
  // Must come before the lock. The delay then runs unlocked and overlapping callers are counted;
  // behind the lock they would queue and the peak would stay at 1.
  InsideGuard inside;
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  // A throw here leaves before the message is recorded or a scripted reply is taken, so that reply
  // serves the next exchange.
  enter(f, "VornGenMsg");
  const int32_t room = replyLen ? *replyLen : 0;
  // Built with an explicit length, so NUL bytes inside the message are kept.
  f.sent.push_back({std::string(msg ? msg : "", msg ? size_t(msgLen) : 0), busH, waitReply, room});
  Reply r = f.dflt;
  if (!f.replies.empty()) {
    r = f.replies.front();
    f.replies.pop_front();
  }
  // "station_result" on: a failed exchange whose result code is the station
  // byte of a message without a group (C0, station, ...).
  const auto byStation = f.ints.find("station_result");
  // Overrides the reply chosen above, which has already left the queue. The cast to uint8_t keeps
  // high bytes positive; a message starting C0 0C gives result 12.
  if (byStation != f.ints.end() && byStation->second && msg && msgLen >= 2)
    r = Reply{std::string(), -1, int32_t(uint8_t(msg[1])), -1};
  // Never copies more than the caller's room, and a negative room counts as 0.
  const size_t n = std::min(r.bytes.size(), size_t(room > 0 ? room : 0));
  if (reply && n) std::memcpy(reply, r.bytes.data(), n);
  if (replyLen) *replyLen = r.claimedLen >= 0 ? r.claimedLen : int32_t(n);
  if (failed) *failed = r.failed;
  // One value for all handles: VornResult ignores its handle and answers for the latest exchange,
  // whichever thread made it.
  f.lastResult = r.result;
  return r.failed;
}

VNAPI int32_t VornResult(int32_t) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "VornResult");
  return f.lastResult;
}

VNAPI void SendChar(int32_t, int32_t ch) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "SendChar");
  f.ints["char"] = ch;
}

VNAPI int32_t CharReceived(int32_t) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "CharReceived");
  return f.chars.empty() ? 0 : 1;
}

// Takes the oldest queued character and drops its time stamp. An empty queue gives -1 with *error
// still set to 0.
VNAPI int32_t GetChar(int32_t, int32_t* error) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "GetChar");
  if (error) *error = 0;
  if (f.chars.empty()) return -1;
  const int32_t c = f.chars.front().first;
  f.chars.pop_front();
  return c;
}

VNAPI int32_t GetCharEx(int32_t, int32_t* ch, int32_t* lineStatus, int32_t* modemStatus, int32_t,
                        int64_t* timeStamp) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "GetCharEx");
  // With nothing queued the caller's outputs stay untouched, and only the return value tells.
  if (f.chars.empty()) return 0;
  if (ch) *ch = f.chars.front().first;
  if (timeStamp) *timeStamp = f.chars.front().second;
  if (lineStatus) *lineStatus = 0x60;
  if (modemStatus) *modemStatus = 0;
  f.chars.pop_front();
  return 1;
}

VNAPI void FlushChars(int32_t) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "FlushChars");
  f.chars.clear();
}

VNAPI int32_t VornExists(int32_t, int32_t groupAddr) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "VornExists");
  // Until "exists" is set the lookup creates it as 0, so group address 0 is then the one reported
  // present.
  return groupAddr == f.ints["exists"] ? 1 : 0;
}

VNAPI uint32_t GetVornVersionEx(void) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "GetVornVersionEx");
  return 0x00030070u;
}

VNAPI void InitVornBusErrorMsg(int32_t, const char* text) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  enter(f, "InitVornBusErrorMsg");
  f.texts["errormsg"] = text ? text : "";
}

// ---- control

VNAPI void vnfake_reset(void) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  f.replies.clear();
  f.dflt = Reply();
  f.sent.clear();
  f.openResults.clear();
  f.nextHandle = 1;
  f.lastResult = 0;
  f.calls.clear();
  f.ints.clear();
  f.texts.clear();
  f.throwNext.clear();
  f.chars.clear();
  // gInside is not reset with these, because exchanges still running will decrement it when they
  // end.
  gMaxInside = 0;
  gDelayUs = 0;
}

// The handles the next opens answer, in order (then counting on from 1).
VNAPI void vnfake_push_open_result(int32_t h) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  f.openResults.push_back(h);
}

// A negative claimedLen reports the real length. The bytes are copied with len, so they may
// contain NULs and the caller keeps its buffer.
VNAPI void vnfake_push_reply(const char* bytes, int32_t len, int32_t failed, int32_t result,
                             int32_t claimedLen) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  f.replies.push_back({std::string(bytes ? bytes : "", bytes ? size_t(len) : 0), failed, result, claimedLen});
}

// What every exchange answers once the scripted replies are used up.
VNAPI void vnfake_set_default_reply(const char* bytes, int32_t len, int32_t failed, int32_t result) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  f.dflt = {std::string(bytes ? bytes : "", bytes ? size_t(len) : 0), failed, result, -1};
}

VNAPI void vnfake_throw_next(const char* entry) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  // Adds up: two calls for one entry point make its next two calls throw.
  ++f.throwNext[entry];
}

VNAPI int32_t vnfake_sent_count(void) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  return int32_t(f.sent.size());
}

// Bytes of message i into buf; answers the message's length (-1: none).
VNAPI int32_t vnfake_sent(int32_t i, char* buf, int32_t room) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  if (i < 0 || size_t(i) >= f.sent.size()) return -1;
  const std::string& s = f.sent[size_t(i)].bytes;
  // Copies at most room bytes and adds no terminator. The full length is answered either way, so a
  // null buf can be used to ask for the size.
  if (buf) std::memcpy(buf, s.data(), std::min(s.size(), size_t(room > 0 ? room : 0)));
  return int32_t(s.size());
}

// "wait", "room" or "busH" of message i.
VNAPI int32_t vnfake_sent_info(int32_t i, const char* key) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  // Not -1, which a recorded field could hold.
  if (i < 0 || size_t(i) >= f.sent.size()) return -9999;
  const Sent& s = f.sent[size_t(i)];
  const std::string k = key;
  if (k == "wait") return s.wait;
  if (k == "room") return s.room;
  return s.busH;
}

VNAPI int32_t vnfake_calls(const char* entry) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  auto it = f.calls.find(entry);
  return it == f.calls.end() ? 0 : it->second;
}

VNAPI int32_t vnfake_int(const char* key) {
  // Kept in an atomic outside the map, so it is answered without the lock.
  if (std::string(key) == "max_inside") return gMaxInside.load();
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  auto it = f.ints.find(key);
  return it == f.ints.end() ? -9999 : it->second;
}

VNAPI void vnfake_set_int(const char* key, int32_t v) {
  // Goes to the atomic only; reading "delay_us" back through vnfake_int does not find it.
  if (std::string(key) == "delay_us") {
    gDelayUs = v;
    return;
  }
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  f.ints[key] = v;
}

VNAPI int32_t vnfake_text(const char* key, char* buf, int32_t room) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  auto it = f.texts.find(key);
  if (it == f.texts.end()) return -1;
  if (buf && room > 0) {
    // Keeps one byte for the terminator: with room 5, "abcdefg" is stored as "abcd" plus NUL, and
    // 7 is answered.
    const size_t n = std::min(it->second.size(), size_t(room - 1));
    std::memcpy(buf, it->second.data(), n);
    buf[n] = 0;
  }
  return int32_t(it->second.size());
}

// Joins the end of the queue that GetChar and GetCharEx both take from; only GetCharEx hands out
// ts.
VNAPI void vnfake_push_char(int32_t ch, int64_t ts) {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.m);
  f.chars.emplace_back(ch, ts);
}
}
