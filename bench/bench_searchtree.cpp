// SPDX-License-Identifier: GPL-3.0-or-later
// The search result tree with ten thousand nodes: modules of 60 groups
// arriving in walk order as a search reports them, each row inserted at its
// sorted place; then a full sort, a scroll through every shown row as a view
// paints it (a page of 40 rows, every column's text and the image), a lookup
// of the last node, and the saved search written and read back.
//
// Usage: bench_searchtree [nodes]   (default 10000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/searchload/model/SearchTreeModel.h"

namespace {

double Ms(qint64 ns) {
  return double(ns) / 1e6;
}

// Every row a view would paint, in display order (all expanded).
void Shown(const TSearchTreeModel& m, const QModelIndex& parent, std::vector<QModelIndex>& out) {
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    out.push_back(i);
    Shown(m, i, out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int total = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;

  // 60 groups of 63 stations in walk order (1 .. 60), again with other
  // types until the count is reached: several installations' results in one
  // tree, so many siblings share their sort key.
  std::vector<TVNodeRec> recs;
  const char* types[] = {"PX1", "VL2", "TS4", "IO8"};
  for (int round = 0; int(recs.size()) < total; ++round) {
    for (int g = 1; g <= 60 && int(recs.size()) < total; ++g) {
      for (int s = 1; s <= 63 && int(recs.size()) < total; ++s) {
        TVNodeRec r;
        r.Group = g;
        r.StnAddr = s;
        r.Caption = QStringLiteral("%1").arg(s, 2, 10, QChar('0'));
        r.TypeId = QString::fromLatin1(types[round % 4]);
        r.Item = QStringLiteral("Item %1.%2").arg(g).arg(s);
        r.NodeType = tNode;
        recs.push_back(r);
      }
    }
  }

  TSearchTreeModel m;
  qint64 inserted = 0, resets = 0;
  QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });

  QElapsedTimer t;
  std::vector<qint64> each;
  each.reserve(recs.size());
  t.start();
  for (const TVNodeRec& r : recs) {
    const qint64 a = t.nsecsElapsed();
    m.CreateNode(r);
    each.push_back(t.nsecsElapsed() - a);
  }
  const qint64 fill = t.nsecsElapsed();
  std::vector<qint64> sorted = each;
  std::sort(sorted.begin(), sorted.end());

  t.restart();
  m.sort(0);
  const qint64 sortNs = t.nsecsElapsed();

  std::vector<QModelIndex> rows;
  Shown(m, QModelIndex(), rows);
  t.restart();
  qint64 worstPage = 0;
  size_t chars = 0;
  for (size_t first = 0; first < rows.size(); first += 40) {
    const qint64 a = t.nsecsElapsed();
    for (size_t r = first; r < std::min(rows.size(), first + 40); ++r) {
      for (int c = 0; c < SearchTreeColumns; ++c) {
        const QModelIndex i = m.index(rows[r].row(), c, rows[r].parent());
        chars += size_t(m.data(i).toString().size());
        chars += size_t(m.data(i, TSearchTreeModel::ImageIndexRole).toInt());
        (void)m.flags(i);
      }
    }
    worstPage = std::max(worstPage, t.nsecsElapsed() - a);
  }
  const qint64 scroll = t.nsecsElapsed();
  const size_t pages = (rows.size() + 39) / 40;

  t.restart();
  const TVNode* last = m.FindNode(recs.back().Group, recs.back().StnAddr, recs.back().TypeId);
  const qint64 find = t.nsecsElapsed();

  t.restart();
  const QByteArray cmp = m.SaveToStream();
  const qint64 save = t.nsecsElapsed();
  TSearchTreeModel back;
  t.restart();
  const bool ok = back.LoadFromStream(cmp);
  const qint64 load = t.nsecsElapsed();

  std::printf("search result tree, %zu nodes in %d groups (%lld rows inserted, %lld resets)\n", recs.size(),
              m.TopCount(), static_cast<long long>(inserted), static_cast<long long>(resets));
  std::printf(
      "  fill:   %8.2f ms   %6.2f us per inserted node (median %.2f us, 99%% %.2f us, worst %.2f us)\n",
      Ms(fill), Ms(fill) * 1000 / double(recs.size()), Ms(sorted[sorted.size() / 2]) * 1000,
      Ms(sorted[sorted.size() * 99 / 100]) * 1000, Ms(sorted.back()) * 1000);
  std::printf("  sort:   %8.2f ms   (the whole tree)\n", Ms(sortNs));
  std::printf("  scroll: %8.2f ms   %zu pages of 40 rows, %.3f ms per page, worst %.3f ms (%zu)\n",
              Ms(scroll), pages, Ms(scroll) / double(pages), Ms(worstPage), chars % 10);
  std::printf("  find:   %8.3f ms   (the last node, %s)\n", Ms(find), last ? "found" : "missing");
  std::printf("  .cmp:   %8.2f ms write, %.2f ms read, %lld bytes, %s\n", Ms(save), Ms(load),
              static_cast<long long>(cmp.size()),
              ok && back.AllNodes().size() == m.AllNodes().size() ? "same tree" : "DIFFERENT");
  // A frame is 16 ms: a stall would be one insertion or one page above it.
  const bool smooth = Ms(sorted.back()) < 16 && Ms(worstPage) < 16 && resets == 0;
  std::printf("  %s\n",
              smooth ? "no single step above one frame (16 ms)" : "A STEP TOOK LONGER THAN ONE FRAME");
  return smooth && ok ? 0 : 1;
}
