// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time binding of the bus driver library (libVnWin32.so). The library is
// looked for at $VORN_DRIVER, then beside the program and in ../lib, then on
// the system's library path. It is bound once, never unloaded.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "driver/VnWin32.h"

// Binding results.
enum { VORN_BIND_OK = 0, VORN_BIND_NO_LIBRARY = -1, VORN_BIND_TOO_OLD = -2, VORN_BIND_NO_FUNCTION = -3 };

// The oldest library version accepted: 3.0.112.0.
constexpr uint32_t VornMinVersionMS = 0x00030000u;
constexpr uint32_t VornMinVersionLS = 0x00700000u;

// One bound library: its entry points and what the binding found.
struct TVornDriver {
  using InitVornBusFn = int32_t (*)(const char*, int32_t);
  using InitVornNetFn = int32_t (*)(const char*, int32_t, int32_t, const char*, int32_t);
  using ExitVornBusFn = void (*)(int32_t);
  using SetVornTimeoutFn = void (*)(int32_t, int32_t);
  using SetNrOfRepeatsFn = void (*)(int32_t, int32_t);
  using VornGenMsgFn = int32_t (*)(int32_t, const char*, char*, int32_t, int32_t*, int32_t, int32_t*);
  using VornResultFn = int32_t (*)(int32_t);
  using SendCharFn = void (*)(int32_t, int32_t);
  using CharReceivedFn = int32_t (*)(int32_t);
  using GetCharFn = int32_t (*)(int32_t, int32_t*);
  using GetCharExFn = int32_t (*)(int32_t, int32_t*, int32_t*, int32_t*, int32_t, int64_t*);
  using FlushCharsFn = void (*)(int32_t);
  using VornExistsFn = int32_t (*)(int32_t, int32_t);
  using GetVornVersionExFn = uint32_t (*)(void);
  using InitVornBusErrorMsgFn = void (*)(int32_t, const char*);

  int result = VORN_BIND_NO_LIBRARY;  // VORN_BIND_*
  QString path;                       // the file that was looked for / loaded
  void* handle = nullptr;             // dlopen handle, never closed
  bool hasVersion = false;
  uint32_t versionMS = 0;
  uint32_t versionLS = 0;

  InitVornBusFn InitVornBus = nullptr;
  InitVornNetFn InitVornNet = nullptr;
  ExitVornBusFn ExitVornBus = nullptr;
  SetVornTimeoutFn SetVornTimeout = nullptr;
  SetNrOfRepeatsFn SetNrOfRepeats = nullptr;
  VornGenMsgFn VornGenMsg = nullptr;
  VornResultFn VornResult = nullptr;
  SendCharFn SendChar = nullptr;
  CharReceivedFn CharReceived = nullptr;
  GetCharFn GetChar = nullptr;
  GetCharExFn GetCharEx = nullptr;
  FlushCharsFn FlushChars = nullptr;
  VornExistsFn VornExists = nullptr;
  GetVornVersionExFn GetVornVersionEx = nullptr;
  InitVornBusErrorMsgFn InitVornBusErrorMsg = nullptr;

  bool bound() const { return result == VORN_BIND_OK; }
};

// "libVnWin32.so".
QString DriverFileName();
// The name the runtime package installs the driver under.
QString DriverSoname();

// Where the binding looks, in order: $VORN_DRIVER (when set), the soname
// libVnWin32.so.3 on the system's path, the program's folder, ../lib beside
// it, the installed libdir below the program's prefix, then the plain file
// name for the system's path.
QStringList DriverSearchPaths();

// Loads the library at path (a full path or a plain name for the system's
// path) into table and answers the binding result. The version record is
// checked first (none or older than 3.0.112.0: -2), then the entry points
// (-3). A library that fails the checks stays loaded.
int BindDriverLibraryAt(const QString& path, TVornDriver& table);

// The program-wide binding: done once (later calls answer the kept result).
int BindDriverLibrary();

// The program-wide binding, bound on first use; check result before use.
const TVornDriver& VornDriver();

// The text that ends the start-up messages: where the library can be had.
// $VORN_DRIVER_URL overrides the default.
QString DriverDownloadLocation();
