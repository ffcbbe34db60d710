/*
 * Compares two search trees by text keys and presents the outcome as a tree of three headings.
 * CompareSearches sorts the modules into the three lists, and SetResult turns these into rows. The
 * nodes are not kept: everything shown is copied text, so both searches may change or go
 * afterwards.
 */
#include "SearchCompare.h"

#include <QSet>

QString CompareEntry(const TVNodeRec& node) {
  return QString::number(node.Group) + QLatin1Char(':') + node.Caption;
}

// Group 5, caption 07 and type XYZ give 5:07:XYZ, so a changed type at the same address counts as
// one lost and one new module.
QString CompareKey(const TVNodeRec& node, bool ignoreType) {
  QString k = CompareEntry(node);
  if (!ignoreType) k += QLatin1Char(':') + node.TypeId;
  return k;
}

TCompareResult CompareSearches(const TSearchTreeModel& current, const TSearchTreeModel& saved,
                               bool ignoreType) {
  const QList<TVNode*> now = current.Modules();
  const QList<TVNode*> before = saved.Modules();
  // The sets are only for lookup. The lists are filled from the modules themselves, so duplicates
  // stay and the order is kept.
  QSet<QString> nowKeys, beforeKeys;
  for (const TVNode* n : now) nowKeys.insert(CompareKey(n->Data, ignoreType));
  for (const TVNode* n : before) beforeKeys.insert(CompareKey(n->Data, ignoreType));
  TCompareResult r;
  for (const TVNode* n : before)
    (nowKeys.contains(CompareKey(n->Data, ignoreType)) ? r.Identical : r.Lost) << CompareEntry(n->Data);
  for (const TVNode* n : now)
    if (!beforeKeys.contains(CompareKey(n->Data, ignoreType))) r.New << CompareEntry(n->Data);
  return r;
}

// --- the comparison tree ----------------------------------------------------
//
// Top-level rows have the internal id 0; an entry's id is its top row + 1.

TCompareModel::TCompareModel(QObject* parent) : QAbstractItemModel(parent) {}

void TCompareModel::SetResult(const TCompareResult& r) {
  beginResetModel();
  fTops.clear();
  auto add = [this](const char* caption, const QStringList& list, const char* none) {
    // An empty list gets its message as a single entry, so each heading has at least one child.
    fTops.append(
        {QString::fromLatin1(caption), list.isEmpty() ? QStringList{QString::fromLatin1(none)} : list});
  };
  add("Identical modules", r.Identical, "No identical modules found");
  add("New modules", r.New, "No new modules found");
  add("Lost modules", r.Lost, "No lost modules found");
  endResetModel();
}

void TCompareModel::Clear() {
  beginResetModel();
  fTops.clear();
  endResetModel();
}

QModelIndex TCompareModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row < fTops.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
  if (parent.internalId() != 0 || parent.row() >= fTops.size()) return {};
  if (row >= fTops[parent.row()].entries.size()) return {};
  // A child of row 2 gets id 3. The added 1 keeps children of row 0 apart from the headings, whose
  // id is 0.
  return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex TCompareModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // Id 3 leads back to heading row 2.
  return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TCompareModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(fTops.size());
  if (parent.internalId() != 0 || parent.row() >= fTops.size()) return 0;
  return int(fTops[parent.row()].entries.size());
}

int TCompareModel::columnCount(const QModelIndex&) const {
  return 1;
}

QVariant TCompareModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  // value() returns an empty entry for a row outside the lists.
  if (index.internalId() == 0) return fTops.value(index.row()).caption;
  return fTops.value(int(index.internalId() - 1)).entries.value(index.row());
}

QVariant TCompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
    return QStringLiteral("Comparison");
  return {};
}
