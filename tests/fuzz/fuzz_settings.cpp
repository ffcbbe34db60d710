// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as "VORNBus.ini", through Load and its validators: the values
// taken are always in their ranges, and what Save writes loads back to the
// same file (a second save gives the same bytes). The settings folder, the
// port map and the device tree are private to the run.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "settings/VornCheckData.h"
#include "settings/VornNetData.h"
#include "settings/VornSerialData.h"
#include "settings/VornSettings.h"

namespace {

const QString& Dir() {
  static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                               ? QStringLiteral("/dev/shm/vorn-fuzz-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/vorn-fuzz-XXXXXX"));
  static const QString path = [] {
    if (!dir.isValid()) std::abort();
    const QString p = dir.path();
    for (const char* d : {"cfg", "sys/class/tty", "dev", "ports"}) QDir().mkpath(p + '/' + d);
    QByteArray map;
    for (const char* com : {"COM1", "COM3", "COM12"}) {
      const QString dev = p + "/ports/" + QString::fromLatin1(com).toLower();
      QFile(dev).open(QIODevice::WriteOnly);
      map += QByteArray(com) + '=' + dev.toLocal8Bit() + '\n';
    }
    QFile m(p + "/cfg/serialcomm.ini");
    if (!m.open(QIODevice::WriteOnly) || m.write(map) != map.size()) std::abort();
    qputenv("VORN_CONFIG_DIR", (p + "/cfg").toLocal8Bit());
    qputenv("VORN_SERIALCOMM", (p + "/cfg/serialcomm.ini").toLocal8Bit());
    qputenv("VORN_SYSFS_ROOT", (p + "/sys").toLocal8Bit());
    qputenv("VORN_DEV_ROOT", (p + "/dev").toLocal8Bit());
    return p;
  }();
  return path;
}

QByteArray Read(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Check(const TSettings& s) {
  const int baud = s.SerialData()->Baudrate();
  if (std::find(std::begin(TVornCheckData::kBaudrates), std::end(TVornCheckData::kBaudrates), baud) ==
      std::end(TVornCheckData::kBaudrates))
    std::abort();
  if (s.NetData()->PortNumber() < 1024 || s.NetData()->PortNumber() > 9999) std::abort();
  if (s.NetData()->IPAddressList().size() != kIPAddressListSize) std::abort();
  (void)s.ToString(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString file = Dir() + "/cfg/VORNBus.ini";
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  TSettings s(file);
  if (!s.Load()) return 0;  // refused (too big): nothing to check
  Check(s);
  if (!s.Save()) std::abort();
  const QByteArray once = Read(file);
  TSettings again(file);
  if (!again.Load()) std::abort();
  Check(again);
  if (!again.Save() || Read(file) != once) std::abort();
  return 0;
}
