// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/ArchiveFiles.h"

#include <QFile>
#include <QHash>
#include <QMap>

#include "common/SafeFile.h"
#include "threads/CfgFile.h"

// Turns PLC program files into parameter backups and back, and works out what changed between two
// snapshots or between a backup and the words read from a module. Reading collects the values in
// one sorted map per memory and cuts each map into runs, so the order of the steps in the file
// does not matter. Writing sends one backup through a safe file whose commit comes last. The file
// functions return false on failure and put the reason in error, which may be null.
bool BackupsFromCfg(const QString& fileName, QList<TParamBackup>& backups, QString* error) {
  backups.clear();
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString());
    return false;
  }
  char first = 0;
  // Peeking leaves the byte in place for the reader; an empty file gives no byte and is classed by
  // -1.
  const TCfgKind kind = f.peek(&first, 1) == 1 ? CfgKindOf(quint8(first)) : CfgKindOf(-1);
  TCfgReader reader(&f);
  if (kind == ckNotProgram || (kind == ckWithHeader && !reader.SkipHeader())) {
    if (error) *error = QStringLiteral("%1 is not a PLC program file").arg(fileName);
    return false;
  }
  // The last value written to each parameter counts, as on the module.
  QMap<int, quint16> values[2];
  TCfgStep step;
  while (reader.Next(step))
    if (step.bValue) values[step.Memory == mtRAM ? 0 : 1].insert(step.Param, step.Value);
  for (int m = 0; m < 2; ++m) {
    TParamBackup cur;
    for (auto it = values[m].cbegin(); it != values[m].cend(); ++it) {
      // Keys ascend, so a run ends at the first gap: parameters 5, 6 and 9 give a backup with
      // First 5 and two values, then one with First 9.
      if (cur.Values.isEmpty() || it.key() != cur.First + cur.Values.size()) {
        if (!cur.Values.isEmpty()) backups << cur;
        cur = TParamBackup();
        cur.Memory = m == 0 ? mtRAM : mtEEPROM;
        cur.First = it.key();
      }
      cur.Values << it.value();
    }
    // The loop stores a run only when the next one starts, so the last is still pending.
    if (!cur.Values.isEmpty()) backups << cur;
  }
  if (backups.isEmpty()) {
    if (error) *error = QStringLiteral("%1 holds no parameter values").arg(fileName);
    return false;
  }
  return true;
}

bool WriteBackupCfg(const TParamBackup& backup, const QString& fileName, QString* error) {
  TSafeFile file(fileName);
  bool ok = file.Open();
  TCfgWriter writer(&file);
  // After the first failure the short circuit skips every later write and the commit.
  ok = ok && writer.WriteHeader(backup.Memory, backup.First);
  for (quint16 v : backup.Values) ok = ok && writer.WriteValue(v);
  ok = ok && file.Commit();
  if (!ok && error) *error = file.ErrorString();
  return ok;
}

TSnapshotDiff DiffSnapshots(const TSnapshot& older, const TSnapshot& newer) {
  TSearchTreeModel a, b;
  older.FillModel(a);
  newer.FillModel(b);
  TSnapshotDiff d;
  d.Compare = CompareSearches(b, a, false);
  QHash<QString, const TVNodeRec*> before;
  // The hash points into the nodes of a, which must stay alive and unchanged until the loop below
  // ends.
  for (const TVNode* n : a.Modules()) before.insert(CompareKey(n->Data, false), &n->Data);
  for (const TVNode* n : b.Modules()) {
    const TVNodeRec* o = before.value(CompareKey(n->Data, false));
    if (!o) continue;
    const struct {
      const char* what;
      const QString& was;
      const QString& now;
    } texts[] = {{"PLC name", o->PLCName, n->Data.PLCName},
                 {"item", o->Item, n->Data.Item},
                 {"free text", o->Text, n->Data.Text}};
    for (const auto& t : texts)
      if (t.was != t.now)
        d.Changed
            << QStringLiteral("%1 %2 \"%3\" -> \"%4\"").arg(CompareEntry(n->Data), t.what, t.was, t.now);
  }
  return d;
}

QStringList DiffValues(const TParamBackup& backup, const QVector<quint16>& read, int limit, int* count) {
  QStringList out;
  int n = 0;
  for (int i = 0; i < backup.Values.size(); ++i) {
    // The size test must come first: it keeps read[i] in range and makes a missing word count as a
    // difference.
    const bool differs = i >= read.size() || read[i] != backup.Values[i];
    if (!differs) continue;
    // Only the text stops at limit; n goes on, so count gets the full number of differences.
    if (++n <= limit)
      out << QStringLiteral("$%1: %2 on the module, %3 in the backup")
                 .arg(QString::number(backup.First + i, 16).toUpper().rightJustified(4, '0'),
                      i < read.size() ? QString::number(read[i], 16).toUpper().rightJustified(4, '0')
                                      : QStringLiteral("unread"),
                      QString::number(backup.Values[i], 16).toUpper().rightJustified(4, '0'));
  }
  if (count) *count = n;
  return out;
}
