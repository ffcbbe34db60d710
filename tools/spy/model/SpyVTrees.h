// SPDX-License-Identifier: GPL-3.0-or-later
// The spy list: one row per bus message (the records of one number joined),
// its log file and its text forms. A flat item model; the window's view paints
// the status image from ImageRole.
//
// Rows are fixed-size records in one array and their characters live in one
// byte array beside them, so a row costs its record and its characters and
// nothing else (no allocation per row); the shown order is a permutation of
// row ids, so sorting moves 4-byte ids, not rows.
#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <vector>

#include "tools/spy/model/SpyThreads.h"

// A row's data as it is handed in (from a capture record or a log line).
struct TSpyNodeRec {
  static constexpr int MaxMsg = tVornDataRec::MaxMsg;
  qint64 No = 0;
  qint64 Time = 0;
  qint64 Count = 0;
  QString Info;
  qint32 msg[MaxMsg] = {};
  qint32 Status = 0;
  qint64 Overruns = 0;  // characters that came after bytes lost in the driver

  // From a capture record, with an empty info text.
  static TSpyNodeRec FromRecord(const tVornDataRec& rec);
};
using PSpyNodeRec = TSpyNodeRec*;

class TVSpyTree : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum TColumn { colImage = 0, colNo, colTime, colMessage, colInfo, colDetails, ColumnCount };
  // The status image of a row: 1 checksum wrong, 2 right and begins with
  // the start character, 3 right without it.
  static constexpr int ImageRole = Qt::UserRole + 1;
  // The row's characters as bytes (QByteArray).
  static constexpr int BytesRole = Qt::UserRole + 2;
  // True for a row where bytes were lost (receive overrun).
  static constexpr int OverrunRole = Qt::UserRole + 3;
  static constexpr int MaxMsg = TSpyNodeRec::MaxMsg;
  // Added to Status of a row where the driver lost bytes.
  static constexpr qint32 StatusOverrun = 0x1000;
  // The info text of such a row (in the list and the log).
  static QString OverrunInfo() { return QStringLiteral("Bytes lost here (receive overrun)"); }
  // A log file is read up to this size; of a bigger one only its end.
  static constexpr qint64 MaxReadBytes = qint64(128) << 20;
  // A log line longer than this is no line of a spy log.
  static constexpr int MaxLineBytes = 64 * 1024;

  explicit TVSpyTree(QObject* parent = nullptr);

  // Sorting starts ascending; LastPos 0.
  void Init();

  // Joins the record to the newest row of its number, or adds a row at the
  // end; answers the row's shown position. Characters past MaxMsg are
  // dropped.
  int AddData(const TSpyNodeRec* rec);
  void Clear();
  // Deferred: rows added reach the views only at CommitRows, all in one
  // insert, so that a view's cost per row does not grow with the list.
  void SetDeferred(bool on);
  void CommitRows();
  // Rows added but not yet shown.
  int PendingRows() const { return RowCount() - fShown; }

  // Status of a message: 1 checksum right, 2 wrong, plus 256 when it begins
  // with the start character.
  static qint32 CheckMessage(const quint8* m, int count);
  static int ImageOf(qint32 status);

  // The log format: header line, one line per row (the line of a growing
  // message is rewritten in place). False when a write failed.
  bool WriteHeader(QIODevice& stream);
  bool WriteNode(QIODevice& stream, int row);
  bool WriteToFile(QIODevice& stream) const;
  // Replaces the list with the rows of a log file. A line that does not
  // convert stops the reading: the rows before it stay, and the answer is
  // the conversion message (empty when everything was read). Lines are
  // read with a bound; of a file above maxBytes only its end is read, and
  // ReadNote() says so.
  QString ReadFromFile(QIODevice& stream, qint64 maxBytes = MaxReadBytes);
  QString ReadNote() const { return sReadNote; }
  // The whole list in the log format (the text export).
  QByteArray LogText() const;

  // A header click: sorts by the column in the shared direction, then flips
  // the direction.
  void SortByColumn(int column);
  Qt::SortOrder SortDirection() const { return fSortOrder; }
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  qint64 LastPos = 0;

  // --- row access (shown positions) ---
  qint64 No(int row) const { return R(row).No; }
  qint64 Time(int row) const { return R(row).Time; }
  int Count(int row) const { return R(row).Count; }
  qint32 Status(int row) const { return R(row).Status; }
  QString Info(int row) const;
  QByteArray Bytes(int row) const;
  // Rows in the order they were added (capture order), for exports that
  // follow the time line.
  int RowIdAt(int row) const { return int(fOrder[size_t(row)]); }
  QByteArray BytesOfId(int id) const;
  qint64 TimeOfId(int id) const { return fRows[size_t(id)].Time; }
  qint64 NoOfId(int id) const { return fRows[size_t(id)].No; }
  qint32 StatusOfId(int id) const { return fRows[size_t(id)].Status; }
  QString DetailsOfId(int id) const;
  int RowCount() const { return int(fOrder.size()); }

  // Texts as shown.
  static QString TimeText(qint64 us);
  static QString MessageText(const quint8* m, int count);
  QString LineText(int row) const;
  // What the message means (addresses, command, parameter, value).
  QString Details(int row) const;

  // The memory the rows use (records, characters, index), in bytes.
  qint64 MemoryBytes() const;

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct TRow {
    qint64 No;
    qint64 Time;
    quint64 Offset;  // of its characters in fChars
    quint32 Info;    // index into fInfos, 0: empty
    qint16 Count;
    qint16 Status;
  };
  const TRow& R(int row) const { return fRows[fOrder[size_t(row)]]; }
  const quint8* CharsOf(const TRow& r) const {
    return reinterpret_cast<const quint8*>(fChars.constData()) + r.Offset;
  }
  bool WriteLine(QIODevice& stream, int row, qint64& lastPos) const;
  void ClearRows();

  std::vector<TRow> fRows;      // in the order added
  std::vector<quint32> fOrder;  // shown position -> row id
  std::vector<quint32> fPos;    // row id -> shown position
  QByteArray fChars;
  QStringList fInfos;
  QHash<qint64, quint32> fByNo;  // number -> newest row id of that number
  Qt::SortOrder fSortOrder = Qt::AscendingOrder;
  bool bBulk = false;  // inside one reset: no signal per row
  bool bDeferred = false;
  int fShown = 0;                        // rows the views know of
  int fChangedLo = -1, fChangedHi = -1;  // shown rows joined since the commit
  QString sReadNote;
};
