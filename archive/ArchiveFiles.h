// SPDX-License-Identifier: GPL-3.0-or-later
// What the archive shares with the files of the program: parameter backups
// read from and written as PLC program files (".cfg"), snapshots compared
// through the comparison of saved searches.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "archive/Archive.h"
#include "tools/searchload/model/SearchCompare.h"

// The values of a PLC program file, one backup for each run of consecutive
// parameters of one memory. False with the reason when it cannot be read.
bool BackupsFromCfg(const QString& fileName, QList<TParamBackup>& backups, QString* error);
// Writes a backup as a PLC program file (the upload's form), atomically.
bool WriteBackupCfg(const TParamBackup& backup, const QString& fileName, QString* error);

// Two snapshots compared as a search is compared with a saved one
// (identical, new, lost by group, station and type), and the modules that
// are identical by that key but whose texts changed.
struct TSnapshotDiff {
  TCompareResult Compare;
  QStringList Changed;  // "5:07 item \"Pump 1\" -> \"Pump 2\""
};
TSnapshotDiff DiffSnapshots(const TSnapshot& older, const TSnapshot& newer);

// The parameters where a module (read) and its backup differ, the first
// `limit` of them as "$0012: 0005 on the module, 0007 in the backup".
QStringList DiffValues(const TParamBackup& backup, const QVector<quint16>& read, int limit = 20,
                       int* count = nullptr);
