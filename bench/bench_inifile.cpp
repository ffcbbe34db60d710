// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving an ini file costs time in proportion to its size: a
// settings file that a tool or a technician let grow must not delay the start
// or the end of the program. Prints the time per key for files of 1,000 to
// 100,000 keys; the last column stays flat when the cost is linear.
#include <QByteArray>
#include <QElapsedTimer>
#include <cstdio>

#include "settings/IniFile.h"

namespace {

QByteArray MakeFile(int keys) {
  QByteArray b;
  const int perSection = 100;
  for (int k = 0; k < keys; ++k) {
    if (k % perSection == 0) b += "[SECTION_" + QByteArray::number(k / perSection) + "]\r\n";
    b += "KEY_" + QByteArray::number(k) + "=value number " + QByteArray::number(k) + "\r\n";
  }
  return b;
}

}  // namespace

int main() {
  std::printf("%10s %10s %12s %12s %14s\n", "keys", "bytes", "load ms", "read ms", "us per key");
  for (int keys : {1000, 10000, 100000}) {
    const QByteArray data = MakeFile(keys);
    QElapsedTimer t;
    t.start();
    IniFile ini;
    ini.loadFromData(data);
    const double loadMs = t.nsecsElapsed() / 1e6;
    t.restart();
    qint64 sum = 0;
    for (int k = 0; k < keys; k += 7)
      sum +=
          ini.readString(QStringLiteral("SECTION_%1").arg(k / 100), QStringLiteral("KEY_%1").arg(k)).size();
    ini.writeString("SECTION_0", "NEW_KEY", "x");
    const QByteArray out = ini.toData();
    const double readMs = t.nsecsElapsed() / 1e6;
    std::printf("%10d %10lld %12.2f %12.2f %14.3f%s\n", keys, static_cast<long long>(data.size()), loadMs,
                readMs, (loadMs + readMs) * 1000.0 / keys,
                sum > 0 && out.size() > data.size() ? "" : "  (wrong result)");
  }
  return 0;
}
