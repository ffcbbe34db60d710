// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the COM-name map (serialcomm.ini): resolving a name never
// fails unsafely, and a name registered over the file resolves to its device
// afterwards while every other entry resolves as before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/PortMap.h"

namespace {

const std::string& Map() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/vorn-fuzz-map-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    const std::string d(dir);
    ::mkdir((d + "/sys").c_str(), 0700);
    ::mkdir((d + "/dev").c_str(), 0700);
    ::setenv("VORN_SYSFS_ROOT", (d + "/sys").c_str(), 1);
    ::setenv("VORN_DEV_ROOT", (d + "/dev").c_str(), 1);
    ::setenv("VORN_SERIALCOMM", (d + "/serialcomm.ini").c_str(), 1);
    return d + "/serialcomm.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& map = Map();
  {
    std::ofstream f(map, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string before[17];
  for (int n = 1; n <= 16; ++n) before[n] = vornport::ResolveComName("COM" + std::to_string(n));
  (void)vornport::ResolveComName("com1");
  (void)vornport::ResolveComName("COM0");
  (void)vornport::ResolveComName("COM256");
  if (!vornport::RegisterPort("COM7", "/dev/fuzz-target")) std::abort();
  if (vornport::ResolveComName("COM7") != "/dev/fuzz-target") std::abort();
  for (int n = 1; n <= 16; ++n)
    if (n != 7 && vornport::ResolveComName("COM" + std::to_string(n)) != before[n]) std::abort();
  return 0;
}
