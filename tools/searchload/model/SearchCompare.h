// The comparison of a search with a saved one: identical, new and lost
// modules by their key (group, caption and, unless ignored, type), and the
// read-only two-level tree the Compare tab shows.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>

#include "SearchTreeModel.h"

struct TCompareResult {
  QStringList Identical;  // saved modules also in the new search, in saved order
  QStringList New;        // new modules not in the saved search
  QStringList Lost;       // saved modules not in the new search
};

// "5:07:XYZ", or "5:07" when the type is ignored.
QString CompareKey(const TVNodeRec& node, bool ignoreType);
// An entry of the lists: "5:07".
QString CompareEntry(const TVNodeRec& node);
TCompareResult CompareSearches(const TSearchTreeModel& current, const TSearchTreeModel& saved,
                               bool ignoreType);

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
