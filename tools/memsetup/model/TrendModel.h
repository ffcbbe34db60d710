// SPDX-License-Identifier: GPL-3.0-or-later
// The trend of the selected parameter: its polled values of the last minutes
// with the times they arrived, as a table (time, value, hex) that the trend
// plot draws and the list export writes (CSV for a spreadsheet).
//
// The window hands it the polling thread's reports as it gets them
// (ToolsMessage, CopyData); the model keeps the values of its parameter and
// memory, and a mark for each failed read of it. It stops with the polling
// (62 pause point, 64 thread gone) and goes on when polling runs again (60,
// 63): while stopped nothing is added and nothing ages out. Memory stays
// bounded by the time span and a cap on the number of points.
#pragma once

#include <QAbstractTableModel>
#include <QtGlobal>
#include <deque>
#include <functional>

#include "common/VornTypes.h"

struct TParamDataRec;

class TTrendModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colTime, colValue, colHex, colCount };
  // Raw data of a row under Qt::UserRole: the time in ms since the epoch
  // (colTime), the 16-bit value or -1 for a failed read (colValue).
  static constexpr int DefaultSpanMs = 5 * 60 * 1000;
  static constexpr int DefaultMaxPoints = 20000;

  struct TPoint {
    qint64 timeMs;  // since the epoch
    int value;      // 0..$FFFF, or -1: the read failed ("Silent")
  };

  explicit TTrendModel(QObject* parent = nullptr);

  // The parameter and memory followed; a change empties the trend.
  void SetSource(int param, TMemoryType memory);
  int Param() const { return iParam; }
  TMemoryType Memory() const { return fMemory; }

  // How far back the trend reaches, and the most points it keeps (at least
  // 2); older points are dropped.
  void SetSpanMs(qint64 ms);
  qint64 SpanMs() const { return iSpanMs; }
  void SetMaxPoints(int n);
  int MaxPoints() const { return iMaxPoints; }

  // The clock (ms since the epoch); tests give their own.
  void SetClock(std::function<qint64()> clock);

  // The polling thread's reports, as the window receives them.
  void ToolsMessage(int code, qintptr lParam);
  void CopyData(int id, const void* data, int size);

  // Adds a value (or a failed read, value -1) of the followed parameter at
  // the clock's time; ignored while stopped.
  void AddValue(int value);
  // Stopped with the polling: nothing is added, nothing ages out.
  void SetPaused(bool paused);
  bool Paused() const { return bPaused; }
  void Clear();

  // The newest time the trend reaches: now while polling runs, the moment
  // it stopped while it is stopped.
  qint64 EndTimeMs() const;
  int Count() const { return int(fPoints.size()); }
  const TPoint& Point(int row) const { return fPoints[size_t(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  void pausedChanged(bool paused);

 private:
  void Append(qint64 timeMs, int value);
  // Drops the points before the span and over the cap.
  void Trim(qint64 nowMs);

  std::deque<TPoint> fPoints;
  std::function<qint64()> fClock;
  int iParam = 0;
  TMemoryType fMemory = mtRAM;
  qint64 iSpanMs = DefaultSpanMs;
  int iMaxPoints = DefaultMaxPoints;
  bool bPaused = false;
  qint64 iPausedAt = 0;
};
