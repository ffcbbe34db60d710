// SPDX-License-Identifier: GPL-3.0-or-later
// The real driver library, loaded by file name as the program loads it, so the
// tests call exactly what the library exports.
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "driver/VnWin32.h"

// Loads the driver library at run time and offers its exports as typed function pointers, so that
// tests call the built library itself. Get loads it on first use and hands out the same instance
// from then on. A failed load leaves a text in error, so check ok() before calling through a
// pointer, as some may be null.
struct DriverApi {
  decltype(&::InitVornBus) InitVornBus = nullptr;
  decltype(&::InitVornNet) InitVornNet = nullptr;
  decltype(&::ExitVornBus) ExitVornBus = nullptr;
  decltype(&::SetVornTimeout) SetVornTimeout = nullptr;
  decltype(&::SetNrOfRepeats) SetNrOfRepeats = nullptr;
  decltype(&::VornGenMsg) VornGenMsg = nullptr;
  decltype(&::VornResult) VornResult = nullptr;
  decltype(&::SendChar) SendChar = nullptr;
  decltype(&::CharReceived) CharReceived = nullptr;
  decltype(&::GetChar) GetChar = nullptr;
  decltype(&::GetCharEx) GetCharEx = nullptr;
  decltype(&::FlushChars) FlushChars = nullptr;
  decltype(&::VornExists) VornExists = nullptr;
  decltype(&::GetVornVersionEx) GetVornVersionEx = nullptr;
  decltype(&::InitVornBusErrorMsg) InitVornBusErrorMsg = nullptr;
  const VnVersionRecord* version = nullptr;
  std::string error;

  // The one instance; loaded on first use and never unloaded.
  static DriverApi& Get() {
    // C++ runs this initialisation once, even with several threads; a failed load is kept too and
    // not tried again.
    static DriverApi api = Load();
    return api;
  }
  bool ok() const { return error.empty(); }

 private:
  static DriverApi Load() {
    DriverApi a;
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call.
    void* lib = dlopen(VORN_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      a.error = dlerror();
      return a;
    }
    // Takes the pointer type from the member it fills. Only the first missing name is reported,
    // but the rest are still looked up.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (fn == nullptr && a.error.empty()) a.error = std::string("missing ") + name;
    };
    bind(a.InitVornBus, "InitVornBus");
    bind(a.InitVornNet, "InitVornNet");
    bind(a.ExitVornBus, "ExitVornBus");
    bind(a.SetVornTimeout, "SetVornTimeout");
    bind(a.SetNrOfRepeats, "SetNrOfRepeats");
    bind(a.VornGenMsg, "VornGenMsg");
    bind(a.VornResult, "VornResult");
    bind(a.SendChar, "SendChar");
    bind(a.CharReceived, "CharReceived");
    bind(a.GetChar, "GetChar");
    bind(a.GetCharEx, "GetCharEx");
    bind(a.FlushChars, "FlushChars");
    bind(a.VornExists, "VornExists");
    bind(a.GetVornVersionEx, "GetVornVersionEx");
    bind(a.InitVornBusErrorMsg, "InitVornBusErrorMsg");
    // This export is data, not a function, so it is bound separately.
    a.version = static_cast<const VnVersionRecord*>(dlsym(lib, "VnWin32Version"));
    if (a.version == nullptr && a.error.empty()) a.error = "missing VnWin32Version";
    return a;
  }
};
