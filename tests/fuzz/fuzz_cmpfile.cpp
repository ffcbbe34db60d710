// SPDX-License-Identifier: GPL-3.0-or-later
// The saved search reader over any bytes: it ends, a file it accepts writes
// back to a stream it reads again to the same tree, and a refused file
// leaves the tree empty with one of its three messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/searchload/model/SearchTreeModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TSearchTreeModel m;
  QString err;
  if (!m.LoadFromStream(bytes, &err)) {
    if (!m.IsEmpty()) std::abort();
    if (err != TSearchTreeModel::ErrNotEnoughData && err != TSearchTreeModel::ErrWrongFormat &&
        err != TSearchTreeModel::ErrUnknownVersion)
      std::abort();
    return 0;
  }
  const QByteArray again = m.SaveToStream();
  TSearchTreeModel n;
  if (!n.LoadFromStream(again, &err)) std::abort();
  if (n.SaveToStream() != again) std::abort();
  if (n.AllNodes().size() != m.AllNodes().size()) std::abort();
  return 0;
}
