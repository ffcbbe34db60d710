// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the send history file: the lines kept are at most
// MaxEntries, each at most MaxLineLength characters, none empty or holding a
// control character, and the file written from them reads back as the same
// lines.
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "tools/sendchar/model/SendHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QStringList lines =
      TSendHistory::Parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (lines.size() > TSendHistory::MaxEntries) std::abort();
  QByteArray written;
  for (const QString& l : lines) {
    if (l.size() > TSendHistory::MaxLineLength || l.trimmed().isEmpty()) std::abort();
    for (QChar c : l)
      if (c.unicode() < 32 || c.unicode() == 127) std::abort();
    written += l.toUtf8() + '\n';
  }
  if (TSendHistory::Parse(written) != lines) std::abort();
  return 0;
}
