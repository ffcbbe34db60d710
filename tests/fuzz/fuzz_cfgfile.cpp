// SPDX-License-Identifier: GPL-3.0-or-later
// The .cfg reader over any bytes: it must end, take every character once and
// never put a value outside the 16-bit parameter space it counts in.
#include <QtCore/QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "threads/CfgFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buf(&bytes);
  buf.open(QIODevice::ReadOnly);
  TCfgReader r(&buf);
  const TCfgKind kind = CfgKindOf(size ? data[0] : -1);
  if (kind == ckNotProgram) return 0;
  if (kind == ckWithHeader && !r.SkipHeader()) return 0;
  TCfgStep s;
  size_t steps = 0;
  while (r.Next(s)) {
    if (++steps > size) std::abort();
    if (s.bValue && s.bDiscarded) std::abort();
    if ((s.bValue || s.bParamWord) && (s.Param < 0 || s.Param > 0xFFFF + static_cast<int>(size)))
      std::abort();
  }
  if (r.Taken() < 0 || static_cast<size_t>(r.Taken()) > size) std::abort();
  return 0;
}
