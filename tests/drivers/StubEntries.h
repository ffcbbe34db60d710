// SPDX-License-Identifier: GPL-3.0-or-later
// Do-nothing entry points for the binding tests' libraries. Define
// VN_STUB_OMIT_<name> before including to leave one out.
#pragma once
#include "driver/VnWin32.h"

extern "C" {
VNAPI int32_t InitVornBus(const char*, int32_t) {
  return 1;
}
VNAPI int32_t InitVornNet(const char*, int32_t, int32_t, const char*, int32_t) {
  return 1;
}
VNAPI void ExitVornBus(int32_t) {}
VNAPI void SetVornTimeout(int32_t, int32_t) {}
VNAPI void SetNrOfRepeats(int32_t, int32_t) {}
// Leaves the reply buffer alone and reports length 0. The value returned is whatever the caller
// had put in *failed, so 5 comes back as 5, and a null pointer gives -1.
VNAPI int32_t VornGenMsg(int32_t, const char*, char*, int32_t, int32_t* replyLen, int32_t, int32_t* failed) {
  if (replyLen) *replyLen = 0;
  return failed ? *failed : -1;
}
VNAPI int32_t VornResult(int32_t) {
  return 1;
}
VNAPI void SendChar(int32_t, int32_t) {}
VNAPI int32_t CharReceived(int32_t) {
  return 0;
}
// Answers -1 for no character, in line with CharReceived and GetCharEx, which both answer 0.
VNAPI int32_t GetChar(int32_t, int32_t*) {
  return -1;
}
VNAPI int32_t GetCharEx(int32_t, int32_t*, int32_t*, int32_t*, int32_t, int64_t*) {
  return 0;
}
VNAPI void FlushChars(int32_t) {}
#ifndef VN_STUB_OMIT_VornExists
// Left out when the omit macro is defined, so a library can lack this symbol.
VNAPI int32_t VornExists(int32_t, int32_t) {
  return 0;
}
#endif
VNAPI uint32_t GetVornVersionEx(void) {
  return 0x0300;
}
VNAPI void InitVornBusErrorMsg(int32_t, const char*) {}
}
