// SPDX-License-Identifier: GPL-3.0-or-later
// The search tree as text: one line per node, two blanks per level, so that
// a test compares the whole shape at once.
#pragma once

#include <QModelIndex>
#include <QString>
#include <functional>

#include "tools/searchload/model/SearchTreeModel.h"

inline QString Shape(const TSearchTreeModel& m) {
  QString out;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& p, int depth) {
    for (int r = 0; r < m.rowCount(p); ++r) {
      const QModelIndex i = m.index(r, 0, p);
      out += QString(depth * 2, ' ') + m.data(i).toString() + '\n';
      walk(i, depth + 1);
    }
  };
  walk(QModelIndex(), 0);
  return out;
}
