// SPDX-License-Identifier: GPL-3.0-or-later
// The spy log reader over any bytes: it must end, keep every row within its
// bounds, and what it read must write back and read again to the same rows.
// The details decoder runs over every row it read.
#include <QtCore/QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/spy/model/SpyVTrees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buf(&bytes);
  buf.open(QIODevice::ReadOnly);
  TVSpyTree list;
  list.ReadFromFile(buf);
  for (int r = 0; r < list.RowCount(); ++r) {
    if (list.Count(r) < 0 || list.Count(r) > TVSpyTree::MaxMsg) std::abort();
    if (list.Bytes(r).size() != list.Count(r)) std::abort();
    const int img = TVSpyTree::ImageOf(list.Status(r));
    if (img < 1 || img > 3) std::abort();
    (void)list.Details(r);
  }
  // Info texts with a tab or a line end do not survive the line format; the
  // rest must come back as it was.
  QByteArray again = list.LogText();
  QBuffer buf2(&again);
  buf2.open(QIODevice::ReadOnly);
  TVSpyTree back;
  const QString err = back.ReadFromFile(buf2);
  bool plain = true;
  for (int r = 0; r < list.RowCount(); ++r)
    if (list.Info(r).contains(QLatin1Char('\t')) || list.Info(r).contains(QLatin1Char('\n')) ||
        list.Info(r).contains(QLatin1Char('\r')))
      plain = false;
  if (plain) {
    if (!err.isEmpty() || back.RowCount() != list.RowCount()) std::abort();
    for (int r = 0; r < list.RowCount(); ++r)
      if (back.Bytes(r) != list.Bytes(r) || back.Time(r) != list.Time(r) || back.No(r) != list.No(r))
        std::abort();
  }
  list.SortByColumn(TVSpyTree::colMessage);
  list.SortByColumn(TVSpyTree::colTime);
  return 0;
}
