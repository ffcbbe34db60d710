// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/memsetup/model/TrendModel.h"

#include <QDateTime>

#include "threads/ToolsMessages.h"
#include "tools/memsetup/model/MemSetupThread.h"

// Keeps a time-ordered queue of polled values and serves it as a flat table of three columns.
// Reports enter through ToolsMessage and CopyData and reach AddValue, which stamps them with the
// clock's time, appends one row and trims old rows from the front. The pause flag governs this
// path: while it is set AddValue returns at once, and EndTimeMs stays at the moment of the pause,
// so that a changed span or cap measures age from there.
TTrendModel::TTrendModel(QObject* parent)
    : QAbstractTableModel(parent), fClock([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

void TTrendModel::SetSource(int param, TMemoryType memory) {
  if (param == iParam && memory == fMemory) return;
  // The points carry no parameter number, so a new source has to empty the trend or two parameters
  // would mix in one curve.
  iParam = param;
  fMemory = memory;
  Clear();
}

void TTrendModel::SetSpanMs(qint64 ms) {
  iSpanMs = qMax<qint64>(ms, 1000);
  Trim(EndTimeMs());
}

void TTrendModel::SetMaxPoints(int n) {
  iMaxPoints = qMax(n, 2);
  Trim(EndTimeMs());
}

void TTrendModel::SetClock(std::function<qint64()> clock) {
  if (clock) fClock = std::move(clock);
}

void TTrendModel::ToolsMessage(int code, qintptr lParam) {
  switch (code) {
    case tmMemCreated:
    case tmMemResumed:
      SetPaused(false);
      break;
    case tmMemPaused:
    case tmMemDestroyed:
      SetPaused(true);
      break;
    case tmMemReadFailed:
      if (lParam == iParam) AddValue(-1);
      break;
    default:
      break;
  }
}

void TTrendModel::CopyData(int id, const void* data, int size) {
  if (id != cdParamValues) return;
  TParamDataRec rec;
  if (!ParamDataRecFromCopyData(data, size, rec) || rec.IsText) return;
  // Place of the followed parameter in the block: parameter 20 in a block from 16 gives k = 4,
  // while a block from 21 gives -1 and is passed over.
  const int k = iParam - rec.ParamNr;
  if (k >= 0 && k < rec.ValueCount()) AddValue(rec.Value(k));
}

void TTrendModel::AddValue(int value) {
  if (bPaused) return;
  const qint64 now = fClock();
  // A clock set back (the system time changed) must not unsort the trend.
  const qint64 t = fPoints.empty() ? now : qMax(now, fPoints.back().timeMs);
  Append(t, value < 0 ? -1 : (value & 0xFFFF));
  Trim(t);
}

void TTrendModel::SetPaused(bool paused) {
  // Also keeps the first stop time when a pause (62) is followed by the thread's end (64).
  if (paused == bPaused) return;
  bPaused = paused;
  if (paused) iPausedAt = fClock();
  emit pausedChanged(paused);
}

void TTrendModel::Clear() {
  if (fPoints.empty()) return;
  beginResetModel();
  fPoints.clear();
  endResetModel();
}

qint64 TTrendModel::EndTimeMs() const {
  return bPaused ? iPausedAt : fClock();
}

void TTrendModel::Append(qint64 timeMs, int value) {
  // The row is taken before the push, because Qt must be told of an insertion before the container
  // changes.
  const int row = int(fPoints.size());
  beginInsertRows(QModelIndex(), row, row);
  fPoints.push_back({timeMs, value});
  endInsertRows();
}

void TTrendModel::Trim(qint64 nowMs) {
  size_t drop = 0;
  const qint64 oldest = nowMs - iSpanMs;
  while (drop < fPoints.size() && fPoints[drop].timeMs < oldest) ++drop;
  // The cap comes on top of the age: of 10 points with 3 too old and a cap of 5, drop rises from 3
  // to 5.
  if (fPoints.size() - drop > size_t(iMaxPoints)) drop = fPoints.size() - size_t(iMaxPoints);
  if (drop == 0) return;
  beginRemoveRows(QModelIndex(), 0, int(drop) - 1);
  fPoints.erase(fPoints.begin(), fPoints.begin() + std::ptrdiff_t(drop));
  endRemoveRows();
}

int TTrendModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(fPoints.size());
}

int TTrendModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TTrendModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= Count()) return {};
  const TPoint& p = Point(index.row());
  if (role == Qt::UserRole) {
    if (index.column() == colTime) return p.timeMs;
    if (index.column() == colValue) return p.value;
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case colTime:
      return QDateTime::fromMSecsSinceEpoch(p.timeMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    case colValue:
      return p.value < 0 ? QStringLiteral("Silent") : QString::number(p.value);
    case colHex:
      // Four upper-case hex digits, so 10 shows as $000A; a failed read leaves the cell empty.
      return p.value < 0 ? QString() : QStringLiteral("$%1").arg(p.value, 4, 16, QLatin1Char('0')).toUpper();
    default:
      return {};
  }
}

QVariant TTrendModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colTime:
      return QStringLiteral("Time");
    case colValue:
      return QStringLiteral("Value");
    case colHex:
      return QStringLiteral("Hex");
    default:
      return {};
  }
}
