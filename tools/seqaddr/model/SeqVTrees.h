// SPDX-License-Identifier: GPL-3.0-or-later
// The list of the sequential addressing window: one row per module that took
// an address, in the order they took them. A flat table model; the window,
// vornctl and the tests share it (and its export).
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "common/VornTypes.h"

struct tSeqDataRec;

struct TSeqNodeRec {
  qint32 Group = 0;
  qint32 StnAddr = 0;
  QString _Type;
  QDateTime DateTime;
  // Beyond the row of the list: what the type enquiry answered, and whether
  // more than one module now sits at this address (the enquiry collided, or
  // an earlier row of the run has the same address).
  TVornStatus EnqStatus = tOK;
  bool bDouble = false;
};

class TSeqListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colImage = 0, colGroup, colStation, colModule, colTimestamp, colCount };
  // Data roles beyond Qt's: whether the row is a double address (bool), and
  // the text that explains it (empty for a plain row).
  enum TRole { DoubleAddrRole = Qt::UserRole + 1, ProblemRole };

  explicit TSeqListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // A row at the end; rows of the same address are all marked double.
  void Add(const TSeqNodeRec& row);
  void Add(const tSeqDataRec& rec);
  void Clear();
  const QList<TSeqNodeRec>& Rows() const { return fRows; }
  // Rows marked double.
  int DoubleCount() const;

  // The cell texts: "00" or the group in two digits, the station in two
  // digits, the time in the system's short date and time form.
  static QString GroupText(int group);
  static QString StationText(int station);
  static QString TimeText(const QDateTime& dt);
  // The explanation of a row that is not plain (empty for a plain row).
  static QString ProblemText(const TSeqNodeRec& row);

  // The export forms over the columns that carry text (the image column is
  // left out).
  QByteArray ExportHtml() const;
  QByteArray ExportText() const;
  QByteArray ExportCsv() const;

  // Title of the HTML export.
  static constexpr const char* ExportTitle = "Spy export";

 private:
  QList<TSeqNodeRec> fRows;
};
