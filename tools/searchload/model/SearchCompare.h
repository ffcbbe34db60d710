// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison of a search with a saved one: identical, new and lost
// modules by their key (group, caption and, unless ignored, type), and the
// read-only two-level tree the Compare tab shows.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <functional>

#include "SearchTreeModel.h"

// A module of a list with what tells it apart from the others.
struct TCompareModule {
  QString At;  // "5:07"
  QString Type;
  QString Item;
  // "5:07  PX1  Pump" (an empty type or item left out).
  QString Text() const;
};

// A lost module and a new one of the same type and item: moved.
struct TCompareMove {
  TCompareModule From, To;
  // "0:07 to 0:08  PX1  Pump"
  QString Text() const;
};

struct TCompareResult {
  QStringList Identical;  // saved modules also in the new search, in saved order
  QStringList New;        // new modules not in the saved search (nor moved)
  QStringList Lost;       // saved modules not in the new search (nor moved)
  // The same lists with the type and item of each module.
  QList<TCompareModule> IdenticalModules, NewModules, LostModules;
  QList<TCompareMove> Moved;
  bool Same() const { return New.isEmpty() && Lost.isEmpty() && Moved.isEmpty(); }
};

// "5:07:XYZ", or "5:07" when the type is ignored.
QString CompareKey(const TVNodeRec& node, bool ignoreType);
// An entry of the lists: "5:07".
QString CompareEntry(const TVNodeRec& node);
// A lost and a new module are paired as moved when their type (not empty)
// and item are the same and no other lost or new module has them.
// unasked: saved modules at addresses the new search did not ask (its range
// ended inside a master's group) are neither lost nor identical.
TCompareResult CompareSearches(const TSearchTreeModel& current, const TSearchTreeModel& saved,
                               bool ignoreType,
                               const std::function<bool(int group, int station)>& unasked = {});

// Stations From..To of a group that a range search did not ask.
struct TUnaskedRange {
  int Group = 0;
  int From = 1;
  int To = 63;
};

// A range search whose last group is mastered by a group master it found in
// group 0 ends at the end of that master's group, inside the descent: the
// rest of group 0 and the groups after it in the walk are not asked. The
// range as the search was given it (groupFrom -1: all groups; stationFrom
// 0: all stations); empty when every address was asked. master: the
// master's station (the last group), or -1.
QList<TUnaskedRange> UnaskedAddresses(const TSearchTreeModel& found, int groupFrom, int groupTo,
                                      int stationFrom, int stationTo, int* master = nullptr);
// "00.06-63, 61.01-63"
QString UnaskedText(const QList<TUnaskedRange>& list);
bool IsUnasked(const QList<TUnaskedRange>& list, int group, int station);

class TCompareModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TCompareModel(QObject* parent = nullptr);

  // Three top-level entries with their lists (or their "none found" line).
  void SetResult(const TCompareResult& r);
  void Clear();
  bool IsEmpty() const { return fTops.isEmpty(); }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct TTop {
    QString caption;
    QStringList entries;
  };
  QList<TTop> fTops;
};
