// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/seqaddr/model/SeqVTrees.h"

#include <QLocale>

#include "common/ListExport.h"
#include "tools/seqaddr/model/SeqAddrThreads.h"

namespace {

ListExport::TView TextColumns() {
  ListExport::TView v;
  v.columns = {TSeqListModel::colGroup, TSeqListModel::colStation, TSeqListModel::colModule,
               TSeqListModel::colTimestamp};
  return v;
}

}  // namespace

TSeqListModel::TSeqListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TSeqListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(fRows.size());
}

int TSeqListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

// The precision is a minimum of two digits: group 3 gives "03" and 61 stays "61".
QString TSeqListModel::GroupText(int group) {
  return group == 0 ? QStringLiteral("00") : QString::asprintf("%.2d", group);
}

QString TSeqListModel::StationText(int station) {
  return QString::asprintf("%.2d", station);
}

QString TSeqListModel::TimeText(const QDateTime& dt) {
  return QLocale::system().toString(dt, QLocale::ShortFormat);
}

// The double address is tested first because such a row can also carry a status other than tOK,
// and the collision is the more useful text. Group 3, station 5 is written as "03.05".
QString TSeqListModel::ProblemText(const TSeqNodeRec& row) {
  const QString at = GroupText(row.Group) + '.' + StationText(row.StnAddr);
  if (row.bDouble)
    return QStringLiteral(
               "Double address %1: more than one module took it. "
               "Give one of them a new address (search and load), or search the bus.")
        .arg(at);
  if (row.EnqStatus != tOK)
    return QStringLiteral("The module at %1 took its address but did not answer the type enquiry.").arg(at);
  return QString();
}

QVariant TSeqListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= fRows.size()) return {};
  const TSeqNodeRec& r = fRows.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case colGroup:
          return GroupText(r.Group);
        case colStation:
          return StationText(r.StnAddr);
        case colModule:
          return r._Type;
        case colTimestamp:
          return TimeText(r.DateTime);
        default:
          return QString();
      }
    // A plain row answers an invalid QVariant, so the view has no tooltip to show, whereas
    // ProblemRole answers an empty string.
    case Qt::ToolTipRole: {
      const QString p = ProblemText(r);
      return p.isEmpty() ? QVariant() : QVariant(p);
    }
    case DoubleAddrRole:
      return r.bDouble;
    case ProblemRole:
      return ProblemText(r);
    default:
      return {};
  }
}

QVariant TSeqListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colGroup:
      return QStringLiteral("Group Addr");
    case colStation:
      return QStringLiteral("Station Addr");
    case colModule:
      return QStringLiteral("Module");
    case colTimestamp:
      return QStringLiteral("Timestamp");
    default:
      return QString();
  }
}

void TSeqListModel::Add(const TSeqNodeRec& row) {
  TSeqNodeRec r = row;
  r.bDouble = r.bDouble || r.EnqStatus == tDBL_ADDR;
  // The whole list is searched. If 3.5 comes three times, the second marks the first and itself,
  // and the third finds both marked and signals no change for them.
  for (qsizetype i = 0; i < fRows.size(); ++i) {
    TSeqNodeRec& o = fRows[i];
    if (o.Group != r.Group || o.StnAddr != r.StnAddr) continue;
    r.bDouble = true;
    if (!o.bDouble) {
      o.bDouble = true;
      emit dataChanged(index(int(i), 0), index(int(i), colCount - 1));
    }
  }
  const int n = int(fRows.size());
  // The new row's index is the old size, taken before the append; views rely on the list changing
  // between the begin and end calls.
  beginInsertRows(QModelIndex(), n, n);
  fRows.append(r);
  endInsertRows();
}

void TSeqListModel::Add(const tSeqDataRec& rec) {
  TSeqNodeRec r;
  r.Group = rec.Group;
  r.StnAddr = rec.StnAddr;
  r._Type = rec._Type.str();
  r.DateTime = DaysToDateTime(rec.DateTime);
  // The record carries a plain integer, so a value outside the range becomes tERROR before it is
  // stored as an enum.
  r.EnqStatus = rec.EnqStatus >= tOK && rec.EnqStatus <= tNOT_DEFINED ? TVornStatus(rec.EnqStatus) : tERROR;
  Add(r);
}

void TSeqListModel::Clear() {
  if (fRows.isEmpty()) return;
  beginResetModel();
  fRows.clear();
  endResetModel();
}

// Counts rows, not addresses: two modules at 3.5 count as 2.
int TSeqListModel::DoubleCount() const {
  int n = 0;
  for (const TSeqNodeRec& r : fRows) n += r.bDouble ? 1 : 0;
  return n;
}

QByteArray TSeqListModel::ExportHtml() const {
  return ListExport::Html(*this, QLatin1String(ExportTitle), TextColumns());
}

QByteArray TSeqListModel::ExportText() const {
  return ListExport::Text(*this, TextColumns());
}

QByteArray TSeqListModel::ExportCsv() const {
  return ListExport::Csv(*this, TextColumns());
}
