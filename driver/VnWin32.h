// SPDX-License-Identifier: LGPL-2.1-or-later
// The bus driver library's C interface. A bus maker's library with the same
// entry points can replace ours; the program binds these by name at run time.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VNAPI __attribute__((visibility("default")))

// The file version, laid out as dwFileVersionMS (major << 16 | minor) and
// dwFileVersionLS (build << 16 | revision).
typedef struct VnVersionRecord {
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
} VnVersionRecord;

VNAPI extern const VnVersionRecord VnWin32Version;

// Bus handle codes below 1 (the program's bus handle error texts match them).
enum {
  VN_ERR_INVALID_DEVICE = -1,  // no such device, or an unknown COM name
  VN_ERR_ALREADY_OPEN = -2,    // another program holds the device
  VN_ERR_NOT_OPEN = -3,
  VN_ERR_QUEUES = -4,
  VN_ERR_DEFAULT_PARAMS = -5,  // the line could not be configured
  VN_ERR_HARDWARE = -10,       // the gateway cannot be reached
  VN_ERR_BAUDRATE = -12,
  VN_ERR_PERMISSION = -13  // the user may not open the device
};

// Result codes of the last exchange (VornResult).
enum {
  VN_OK = 0,
  VN_SILENT = 1,
  VN_BUSFAIL = 2,
  VN_BADBUSHANDLE = 3,
  VN_NOTSUPPORTED = 4,
  VN_SHORTED = 5,
  VN_ERROR = 6,
  VN_DBL_ADDR = 7,
  // Another master kept the line busy for the whole of the exchange's wait
  // (our addition; a caller that knows only 0..7 takes it for a line failure).
  VN_BUSY = 8
};

// Time-outs are in milliseconds.
VNAPI int32_t InitVornBus(const char* port, int32_t baudrate);
VNAPI int32_t InitVornNet(const char* ipAddress, int32_t port, int32_t netTimeout, const char* serialPort,
                          int32_t baudrate);
VNAPI void ExitVornBus(int32_t busH);
VNAPI void SetVornTimeout(int32_t busH, int32_t timeout);
VNAPI void SetNrOfRepeats(int32_t busH, int32_t repeats);
// replyLen: in the room of reply, out the characters received. waitReply: -1
// wait for a reply, 0 do not. failed: preset to -1 by the caller, 0 after a
// good exchange. Answers the value left in failed.
VNAPI int32_t VornGenMsg(int32_t busH, const char* msg, char* reply, int32_t msgLen, int32_t* replyLen,
                         int32_t waitReply, int32_t* failed);
VNAPI int32_t VornResult(int32_t busH);
VNAPI void SendChar(int32_t busH, int32_t ch);
VNAPI int32_t CharReceived(int32_t busH);
VNAPI int32_t GetChar(int32_t busH, int32_t* error);
// timeStamp: microseconds of a monotonic clock, taken when the byte arrived.
VNAPI int32_t GetCharEx(int32_t busH, int32_t* ch, int32_t* lineStatus, int32_t* modemStatus, int32_t overrun,
                        int64_t* timeStamp);
VNAPI void FlushChars(int32_t busH);
VNAPI int32_t VornExists(int32_t busH, int32_t groupAddr);
VNAPI uint32_t GetVornVersionEx(void);
VNAPI void InitVornBusErrorMsg(int32_t busH, const char* text);

#ifdef __cplusplus
}
#endif
