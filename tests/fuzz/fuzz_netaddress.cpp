// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as the --net gateway "address:port": a form taken gives a port
// of 1024..9999 and an address that the net settings take, write back and
// step through without harm.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "settings/VornNetData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString address;
  int port = 0;
  if (!TVornNetData::ParseAddressPort(text, address, port)) return 0;
  if (port < 1024 || port > 9999 || address.isEmpty()) std::abort();
  TVornNetData net;
  net.SetIPAddress(address);
  net.SetPortNumber(port);
  if (net.PortNumber() != port) std::abort();
  const QString taken = net.IPAddress();
  if (net.IncIPAddress()) {
    if (!net.DecIPAddress()) std::abort();
  } else if (net.IPAddress() != taken) {
    std::abort();  // an address that cannot be stepped stays as it is
  }
  (void)net.ToString(false);
  return 0;
}
