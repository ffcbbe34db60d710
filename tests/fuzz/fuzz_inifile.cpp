// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as an ini file: parsing never fails, and what we write back reads
// as the same content (a second write gives the same bytes).
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "settings/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniFile ini;
  ini.loadFromData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  for (const QString& s : ini.sections()) {
    for (const QString& k : ini.keys(s)) {
      (void)ini.readString(s, k);
      (void)ini.readInt(s, k, -1);
      (void)ini.readBool(s, k, false);
    }
  }
  const QByteArray once = ini.toData();
  IniFile again;
  again.loadFromData(once);
  if (again.toData() != once) std::abort();
  if (again.sections() != ini.sections()) std::abort();
  for (const QString& s : ini.sections()) {
    if (again.keys(s) != ini.keys(s)) std::abort();
    for (const QString& k : ini.keys(s))
      if (again.readString(s, k) != ini.readString(s, k)) std::abort();
  }

  // Writing a key read from the input must keep the file readable.
  if (!ini.sections().isEmpty()) {
    const QString s = ini.sections().first();
    ini.writeString(s, QStringLiteral("FUZZ_KEY"), QString::fromLatin1(once.left(40)));
    IniFile third;
    third.loadFromData(ini.toData());
    if (third.readString(s, QStringLiteral("FUZZ_KEY")) != ini.readString(s, QStringLiteral("FUZZ_KEY")))
      std::abort();
  }
  return 0;
}
