// SPDX-License-Identifier: GPL-3.0-or-later
// Any typed line of the send window: LineToBytes and ExpandLine never fail
// unsafely; a line taken gives bytes, a line refused gives none and a reason.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "tools/sendchar/model/SendCharLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString hex, why;
  const bool expanded = sendchar::ExpandLine(line, hex, &why);
  QByteArray bytes;
  why.clear();
  const bool ok = sendchar::LineToBytes(line, bytes, &why);
  if (ok && (bytes.isEmpty() || !expanded)) std::abort();
  if (!ok && (!bytes.isEmpty() || why.isEmpty())) std::abort();
  // The bytes taken are what their hex pairs say.
  if (ok) {
    QByteArray again;
    if (!sendchar::LineToBytes(QString::fromLatin1(bytes.toHex()), again) || again != bytes) std::abort();
    (void)sendchar::CorrectCheckSum(bytes);
  }
  return 0;
}
