// SPDX-License-Identifier: LGPL-2.1-or-later
// The entry points. Nothing raises across them: every fault ends in a code.
#include "driver/VnWin32.h"

#include <string.h>

#include <string>

#include "driver/Bus.h"
#include "driver/Frame.h"
#include "driver/PortMap.h"

using vndrv::FindHandle;

namespace {

// GetVornVersionEx gives the major and minor numbers eight bits each and the build sixteen, so a
// minor above 255 or a build above 65535 would spill into the field above it.
constexpr uint32_t kMajor = 3, kMinor = 0, kBuild = 120, kRevision = 0;
constexpr int32_t kMaxMsgLen = 4096;

// Runs f and turns anything it throws into the fallback, since an exception must not unwind into a
// C caller. R is named at each call because the lambda's own type may differ from it.
template <typename R, typename F>
R Guard(R fallback, F&& f) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

extern "C" {

// Two 16-bit halves per word: 3.0 becomes 0x00030000 and build 120, revision 0 becomes 0x00780000.
const VnVersionRecord VnWin32Version = {(kMajor << 16) | kMinor, (kBuild << 16) | kRevision};

int32_t InitVornBus(const char* port, int32_t baudrate) {
  return Guard<int32_t>(VN_ERR_QUEUES, [&]() -> int32_t {
    if (port == nullptr || port[0] == '\0') return VN_ERR_INVALID_DEVICE;
    if (!vndrv::ValidBaud(baudrate)) return VN_ERR_BAUDRATE;
    // A leading slash means a device path and bypasses the map; anything else is looked up as a
    // COM name, and an unknown one comes back empty.
    std::string device = port[0] == '/' ? std::string(port) : vornport::ResolveComName(port);
    if (device.empty()) return VN_ERR_INVALID_DEVICE;
    return vndrv::OpenSerialHandle(device, baudrate);
  });
}

int32_t InitVornNet(const char* ipAddress, int32_t port, int32_t netTimeout, const char* serialPort,
                    int32_t baudrate) {
  return Guard<int32_t>(VN_ERR_QUEUES,
                        [&]() -> int32_t { return vndrv::OpenNetHandle(ipAddress, port, netTimeout); });
}

void ExitVornBus(int32_t busH) {
  // Guard has to return something, so void entry points use a dummy 0.
  Guard<int>(0, [&] {
    vndrv::CloseHandle(busH);
    return 0;
  });
}

void SetVornTimeout(int32_t busH, int32_t timeout) {
  if (auto h = FindHandle(busH)) h->timeoutMs = timeout < 1 ? 1 : timeout;
}

void SetNrOfRepeats(int32_t busH, int32_t repeats) {
  if (auto h = FindHandle(busH)) h->repeats = repeats;
}

// replyLen works both ways: the room in reply on entry, the bytes received on return. The return
// value says only 0 or -1; the detailed code stays in the handle for VornResult.
int32_t VornGenMsg(int32_t busH, const char* msg, char* reply, int32_t msgLen, int32_t* replyLen,
                   int32_t waitReply, int32_t* failed) {
  return Guard<int32_t>(-1, [&]() -> int32_t {
    int32_t room = replyLen != nullptr ? *replyLen : 0;
    int32_t got = 0;
    // Stands when msg is null or msgLen lies outside 1 to 4096; nothing is sent then.
    int32_t result = VN_ERROR;
    auto h = FindHandle(busH);
    if (!h) {
      result = VN_BADBUSHANDLE;
    } else if (msg != nullptr && msgLen > 0 && msgLen <= kMaxMsgLen) {
      result = vndrv::Exchange(*h, reinterpret_cast<const uint8_t*>(msg), static_cast<size_t>(msgLen),
                               reinterpret_cast<uint8_t*>(reply), room, &got, waitReply != 0);
    }
    if (h) h->result = result;
    if (replyLen != nullptr) *replyLen = got;
    int32_t f = result == VN_OK ? 0 : -1;
    if (failed != nullptr) *failed = f;
    return f;
  });
}

int32_t VornResult(int32_t busH) {
  auto h = FindHandle(busH);
  return h ? h->result.load() : VN_BADBUSHANDLE;
}

void SendChar(int32_t busH, int32_t ch) {
  Guard<int>(0, [&] {
    if (auto h = FindHandle(busH)) vndrv::SendByte(*h, static_cast<uint8_t>(ch));
    return 0;
  });
}

int32_t CharReceived(int32_t busH) {
  auto h = FindHandle(busH);
  if (!h) return 0;
  std::lock_guard<std::mutex> g(h->line->rx);
  return h->queue.empty() ? 0 : 1;
}

// A byte comes back as 0 to 255, so 0xFF is 255 and never mistaken for -1. On -1, *error tells an
// empty queue (0) from a bad handle.
int32_t GetChar(int32_t busH, int32_t* error) {
  auto h = FindHandle(busH);
  if (!h) {
    if (error != nullptr) *error = VN_BADBUSHANDLE;
    return -1;
  }
  std::lock_guard<std::mutex> g(h->line->rx);
  if (h->queue.empty()) {
    if (error != nullptr) *error = 0;
    return -1;
  }
  vndrv::RxByte b = h->queue.front();
  h->queue.pop_front();
  if (error != nullptr) *error = b.status;
  return b.ch;
}

int32_t GetCharEx(int32_t busH, int32_t* ch, int32_t* lineStatus, int32_t* modemStatus, int32_t overrun,
                  int64_t* timeStamp) {
  auto h = FindHandle(busH);
  if (!h) return 0;
  vndrv::RxByte b;
  {
    std::lock_guard<std::mutex> g(h->line->rx);
    if (h->queue.empty()) return 0;
    b = h->queue.front();
    h->queue.pop_front();
  }
  // The byte was copied out under the lock, so the caller's memory is written after its release.
  // When 0 is returned, no output is touched.
  if (ch != nullptr) *ch = b.ch;
  if (lineStatus != nullptr) *lineStatus = b.status;
  if (modemStatus != nullptr) *modemStatus = 0;
  if (timeStamp != nullptr) *timeStamp = b.stampUs;
  return 1;
}

void FlushChars(int32_t busH) {
  auto h = FindHandle(busH);
  if (!h) return;
  std::lock_guard<std::mutex> g(h->line->rx);
  h->queue.clear();
  h->lost = false;
}

int32_t VornExists(int32_t busH, int32_t groupAddr) {
  return Guard<int32_t>(0, [&]() -> int32_t {
    auto h = FindHandle(busH);
    if (!h) return 0;
    uint8_t msg[16];
    size_t n = 0;
    msg[n++] = vndrv::kStart;
    // Group 5 gives 0x45; a negative group or 64 gives 0x40. Group 0 adds no byte, which makes the
    // message one shorter.
    if (groupAddr < 0 || groupAddr == 64)
      msg[n++] = 0x40;
    else if (groupAddr >= 1 && groupAddr <= 63)
      msg[n++] = static_cast<uint8_t>(groupAddr + 64);
    msg[n++] = 0x00;  // all stations
    for (char c : {'0', '0', '0', '0'}) msg[n++] = static_cast<uint8_t>(c);
    msg[n++] = 0xBC;
    // The checksum covers everything after the start byte: with a group byte n is 8 here, so 7
    // bytes are summed up.
    msg[n] = vndrv::CalcCS(msg + 1, n - 1);
    ++n;
    uint8_t reply[80];
    int32_t got = 0;
    int r = vndrv::Exchange(*h, msg, n, reply, sizeof reply, &got, true);
    h->result = r;
    if (r == VN_OK || r == VN_DBL_ADDR || r == VN_ERROR) return 1;
    // Silence still counts as present if some bytes arrived.
    return (r == VN_SILENT && got > 0) ? 1 : 0;
  });
}

uint32_t GetVornVersionEx(void) {
  // Packed unlike VnWin32Version: 3.0 build 120 gives 0x03000078.
  return (kMajor << 24) | (kMinor << 16) | kBuild;
}

void InitVornBusErrorMsg(int32_t busH, const char* text) {
  Guard<int>(0, [&] {
    if (auto h = FindHandle(busH)) {
      std::lock_guard<std::mutex> g(h->textMx);
      // Keeps its own copy of at most 1024 bytes, so text may go away after the call; null clears
      // the message.
      h->errorText = text != nullptr ? std::string(text, strnlen(text, 1024)) : std::string();
    }
    return 0;
  });
}

}  // extern "C"
