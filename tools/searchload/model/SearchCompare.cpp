// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchCompare.h"

#include <QHash>
#include <QSet>

// The colon keeps group and caption apart: group 1 with caption "23" gives "1:23", group 12 with
// caption "3" gives "12:3".
QString CompareEntry(const TVNodeRec& node) {
  return QString::number(node.Group) + QLatin1Char(':') + node.Caption;
}

QString CompareKey(const TVNodeRec& node, bool ignoreType) {
  QString k = CompareEntry(node);
  if (!ignoreType) k += QLatin1Char(':') + node.TypeId;
  return k;
}

QString TCompareModule::Text() const {
  QString t = At;
  for (const QString& part : {Type, Item})
    if (!part.isEmpty()) t += QStringLiteral("  ") + part;
  return t;
}

QString TCompareMove::Text() const {
  // Starts from the new module, whose type and item equal the old one's by the pairing rule, and
  // replaces only the address.
  TCompareModule m = To;
  m.At = From.At + QStringLiteral(" to ") + To.At;
  return m.Text();
}

TCompareResult CompareSearches(const TSearchTreeModel& current, const TSearchTreeModel& saved,
                               bool ignoreType, const std::function<bool(int, int)>& unasked) {
  const QList<TVNode*> now = current.Modules();
  const QList<TVNode*> before = saved.Modules();
  // An identical module is shown as it is now (its type may differ when
  // the type is ignored).
  QHash<QString, const TVNode*> nowKeys;
  QSet<QString> beforeKeys;
  // A repeated key overwrites the earlier node, so the last such module of the current search is
  // the one shown as identical.
  for (const TVNode* n : now) nowKeys.insert(CompareKey(n->Data, ignoreType), n);
  for (const TVNode* n : before) beforeKeys.insert(CompareKey(n->Data, ignoreType));
  auto module = [](const TVNodeRec& d) { return TCompareModule{CompareEntry(d), d.TypeId, d.Item}; };
  TCompareResult r;
  QList<TCompareModule> lost, added;
  for (const TVNode* n : before) {
    // A missing key yields a null pointer. The match comes first, so unasked decides only about
    // saved modules that were not found.
    if (const TVNode* same = nowKeys.value(CompareKey(n->Data, ignoreType)))
      r.IdenticalModules << module(same->Data);
    else if (!unasked || !unasked(n->Data.Group, n->Data.StnAddr))
      lost << module(n->Data);
  }
  for (const TVNode* n : now)
    if (!beforeKeys.contains(CompareKey(n->Data, ignoreType))) added << module(n->Data);

  // Moves: one lost and one new module share a type and item no other has.
  auto key = [](const TCompareModule& m) { return m.Type + QChar(0) + m.Item; };
  // Counts how often each type and item occurs on either side. With two lost "PX1 Pump" and one
  // new, the counts are 2 and 1: which one moved is unclear, so all three stay lost or new.
  QHash<QString, int> lostCount, newCount;
  for (const TCompareModule& m : lost) ++lostCount[key(m)];
  for (const TCompareModule& m : added) ++newCount[key(m)];
  QSet<QString> paired;
  for (const TCompareModule& m : lost) {
    const QString k = key(m);
    // Both counts being 1 means the inner loop appends exactly one move. An empty item does not
    // prevent pairing, an empty type does.
    if (m.Type.isEmpty() || lostCount.value(k) != 1 || newCount.value(k) != 1) continue;
    for (const TCompareModule& to : added)
      if (key(to) == k) r.Moved << TCompareMove{m, to};
    paired.insert(k);
  }
  for (const TCompareModule& m : lost)
    if (!paired.contains(key(m))) r.LostModules << m;
  for (const TCompareModule& m : added)
    if (!paired.contains(key(m))) r.NewModules << m;
  // The address lists are filled last, from the filtered module lists, so both forms hold the same
  // modules in the same order.
  for (const TCompareModule& m : std::as_const(r.IdenticalModules)) r.Identical << m.At;
  for (const TCompareModule& m : std::as_const(r.NewModules)) r.New << m.At;
  for (const TCompareModule& m : std::as_const(r.LostModules)) r.Lost << m.At;
  return r;
}

// Works out the gap from the masters found. A master's station in group 0 is also the number of
// the group it heads, which is why groupTo is compared with station numbers below.
QList<TUnaskedRange> UnaskedAddresses(const TSearchTreeModel& found, int groupFrom, int groupTo,
                                      int stationFrom, int stationTo, int* master) {
  if (master) *master = -1;
  const QList<quint8>& order = WalkGroupOrder();
  if (groupFrom < 0) {
    groupFrom = order.first();
    groupTo = order.last();
  }
  if (stationFrom == 0) {
    stationFrom = 1;
    stationTo = 63;
  }
  // indexOf gives -1 for a group outside the walk, so last <= first also catches an unknown
  // groupTo, besides a range that runs backwards or covers one group.
  const qsizetype first = order.indexOf(quint8(groupFrom)), last = order.indexOf(quint8(groupTo));
  // Only a walk through group 0 descends into a master's group.
  if (groupFrom != 0 || groupTo == 0 || first < 0 || last <= first) return {};
  QSet<int> masters;  // the masters of group 0 found
  for (const TVNode* n : found.AllNodes())
    if (n->Data.NodeType == tQ58Node && n->Data.Group == 0) masters.insert(n->Data.StnAddr);
  // Without a master for the last group, or with its station outside the range, there was no
  // descent to end in, and nothing counts as unasked.
  if (!masters.contains(groupTo) || groupTo < stationFrom || groupTo > stationTo) return {};
  if (master) *master = groupTo;
  QList<TUnaskedRange> out;
  // With groupTo 5 and stations 1 to 63, this reports group 0, stations 6 to 63. If the master
  // sits at the last station, nothing of group 0 is left over.
  if (groupTo < stationTo) out.append({0, groupTo + 1, stationTo});
  // Takes the groups strictly between first and last in walk order, not in numeric order. With
  // masters 3 and 5 and groupTo 5, group 3 is left out when stations start at 1, but reported when
  // they start at 4.
  for (qsizetype i = first + 1; i < last; ++i) {
    const int g = order[i];
    // Groups of the masters before it were walked in their descent.
    if (masters.contains(g) && g < groupTo && g >= stationFrom) continue;
    out.append({g, stationFrom, stationTo});
  }
  return out;
}

QString UnaskedText(const QList<TUnaskedRange>& list) {
  QStringList parts;
  auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  // A range of a single station is written without a dash: group 0, 63 to 63 becomes "00.63".
  for (const TUnaskedRange& r : list)
    parts << two(r.Group) + QLatin1Char('.') + two(r.From) +
                 (r.To > r.From ? QLatin1Char('-') + two(r.To) : QString());
  return parts.join(QStringLiteral(", "));
}

// Both ends belong to the range: for 6 to 63, stations 6 and 63 match and 5 does not.
bool IsUnasked(const QList<TUnaskedRange>& list, int group, int station) {
  for (const TUnaskedRange& r : list)
    if (r.Group == group && station >= r.From && station <= r.To) return true;
  return false;
}

// --- the comparison tree ----------------------------------------------------
//
// Top-level rows have the internal id 0; an entry's id is its top row + 1.

TCompareModel::TCompareModel(QObject* parent) : QAbstractItemModel(parent) {}

// The reset makes views drop their indexes, whose ids are derived from rows of fTops and would
// point to the wrong entries after the rebuild.
void TCompareModel::SetResult(const TCompareResult& r) {
  beginResetModel();
  fTops.clear();
  // An empty list gets its "none" line as sole entry, so each top-level row has at least one
  // child.
  auto add = [this](const char* caption, const QStringList& list, const char* none) {
    fTops.append(
        {QString::fromLatin1(caption), list.isEmpty() ? QStringList{QString::fromLatin1(none)} : list});
  };
  auto texts = [](const auto& list) {
    QStringList out;
    for (const auto& m : list) out << m.Text();
    return out;
  };
  add("Identical modules", texts(r.IdenticalModules), "No identical modules found");
  add("New modules", texts(r.NewModules), "No new modules found");
  add("Lost modules", texts(r.LostModules), "No lost modules found");
  // The fourth row appears only when there are moves, so its empty "none" text is never shown.
  if (!r.Moved.isEmpty()) add("Moved modules", texts(r.Moved), "");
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
  // Only top-level rows have children; a parent with a nonzero id is itself an entry.
  if (parent.internalId() != 0 || parent.row() >= fTops.size()) return {};
  if (row >= fTops[parent.row()].entries.size()) return {};
  return createIndex(row, 0, quintptr(parent.row() + 1));
}

// Undoes the id made in index(): an entry under top row 1 carries id 2, which leads back to row 1.
QModelIndex TCompareModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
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

// value() returns a default for a row out of range, so such an index shows an empty text instead
// of reading past the list.
QVariant TCompareModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  if (index.internalId() == 0) return fTops.value(index.row()).caption;
  return fTops.value(int(index.internalId() - 1)).entries.value(index.row());
}

QVariant TCompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
    return QStringLiteral("Comparison");
  return {};
}
