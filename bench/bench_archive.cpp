// SPDX-License-Identifier: GPL-3.0-or-later
// The site archive at a service company's scale, on SQLite and on a
// PostgreSQL server of its own (fsync on): 1,000 installations of 60
// modules with 20 snapshots each (1.2 million module rows) and 10,000 full
// EEPROM backups (16,384 words each). Measures what a technician waits for
// (the history of one installation, the diff of two snapshots, keeping a
// snapshot, keeping a full backup) against its target, and the database's
// size per snapshot and per backup.
//
//   bench_archive [--scale F] [--sqlite-only | --pg-only] [--keep DIR]
//
// --scale 0.1 makes a tenth of the data for a quick run.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveFiles.h"
#include "support/archive/PgServer.h"

namespace {

// Fills an archive with synthetic installations, snapshots and backups, then times the operations
// a user waits for and prints them against their targets. For each database, main calls RunOne,
// which opens the archive, has Generate load the bulk data by SQL and then measures through the
// archive's own methods. Generate hands back the installation and snapshot ids, and the timed
// loops pick from these lists at random. Sizes are taken last, so they include the rows the timed
// loops added.
struct TScale {
  int installations = 1000;
  int modules = 60;
  int snapshots = 20;  // per installation
  int backups = 10000;
};

QString Id(const QUuid& u) {
  return u.toString(QUuid::WithoutBraces);
}

// The variant stands for the age of the snapshot: it changes the item and free text of every
// module and the station of one, while group, type and PLC name depend on the index alone. Twenty
// modules share a group, so 60 fill groups 1 to 3.
QList<TSnapshotModule> Modules(int n, int variant) {
  QList<TSnapshotModule> out;
  for (int i = 0; i < n; ++i) {
    TSnapshotModule m;
    m.Group = 1 + i / 20;
    // Stations normally run from 1 to 20, so adding 40 cannot collide with another module of the
    // group. With variant 3 and 60 modules, module 3 sits at station 44 instead of 4.
    m.StnAddr = 1 + i % 20 + (i == variant % n ? 40 : 0);  // one module moves now and then
    m.Caption = QString::asprintf("%.2d", m.StnAddr);
    m.TypeId = i % 7 == 0 ? "Q58" : "A12";
    m.PLCName = QStringLiteral("PRG%1").arg(i);
    m.Item = QStringLiteral("Pump %1 hall %2").arg(i).arg(variant % 5);
    m.Text = QStringLiteral("serviced %1").arg(variant);
    out << m;
  }
  return out;
}

// The length must agree with the 16384 written as a literal in the backup insert of Generate.
QVector<quint16> Eeprom(QRandomGenerator& rng) {
  QVector<quint16> v(16384);
  for (quint16& w : v) w = quint16(rng.generate());
  return v;
}

bool Check(bool ok, const QSqlQuery& q) {
  if (!ok) std::fprintf(stderr, "bench_archive: %s\n", qPrintable(q.lastError().text()));
  return ok;
}

// Bulk data straight through SQL: one transaction, prepared statements,
// a snapshot's modules as one multi-row insert.
bool Generate(TArchive& a, const TScale& s, QList<QUuid>& insts, QList<QList<QUuid>>& snaps) {
  QSqlDatabase db = a.Database();
  // A fixed seed gives the same backup contents on each run; the ids are still new every time.
  QRandomGenerator rng(7);
  QElapsedTimer t;
  t.start();
  if (!db.transaction()) return false;
  QSqlQuery qi(db), qs(db), qm(db), qb(db);
  qi.prepare("INSERT INTO installation VALUES (?, ?, 'tech', 'laptop', '1.0.0', ?, ?, '', 'COM1, 19200')");
  qs.prepare(
      "INSERT INTO snapshot VALUES (?, ?, 'tech', 'laptop', '1.0.0', ?, 'all groups, all stations', "
      "'PLC name, item text, free text', ?)");
  QString rows;
  // One group of placeholders per module, nine bound values each, so 60 modules take 540. The
  // statement fits only lists of exactly s.modules entries.
  for (int i = 0; i < s.modules; ++i) rows += QString(i ? "," : "") + "(?, ?, 1, ?, ?, ?, ?, ?, ?, ?, 0)";
  qm.prepare("INSERT INTO snapshot_module VALUES " + rows);
  QDateTime at = QDateTime::currentDateTimeUtc().addYears(-3);
  for (int i = 0; i < s.installations; ++i) {
    const QUuid inst = QUuid::createUuid();
    insts << inst;
    // Kept parallel to insts: snaps[i] holds the snapshot ids of insts[i], oldest first.
    snaps << QList<QUuid>();
    qi.addBindValue(Id(inst));
    qi.addBindValue(at.toString(Qt::ISODateWithMs));
    qi.addBindValue(QStringLiteral("Installation %1").arg(i));
    qi.addBindValue(QStringLiteral("Customer %1").arg(i % 97));
    if (!Check(qi.exec(), qi)) return false;
    for (int k = 0; k < s.snapshots; ++k) {
      const QUuid sid = QUuid::createUuid();
      snaps.last() << sid;
      // The clock moves on for every snapshot and is never reset between installations, so no two
      // snapshots share a time.
      at = at.addSecs(60);
      qs.addBindValue(Id(sid));
      qs.addBindValue(at.toString(Qt::ISODateWithMs));
      qs.addBindValue(Id(inst));
      qs.addBindValue(s.modules);
      if (!Check(qs.exec(), qs)) return false;
      const QList<TSnapshotModule> mods = Modules(s.modules, k);
      for (int m = 0; m < mods.size(); ++m) {
        // Values bind by position, so this order must follow the columns of the table, and the
        // modules must follow each other as the row groups do.
        qm.addBindValue(Id(sid));
        qm.addBindValue(m);
        qm.addBindValue(mods[m].Group);
        qm.addBindValue(mods[m].StnAddr);
        qm.addBindValue(mods[m].Caption);
        qm.addBindValue(mods[m].TypeId);
        qm.addBindValue(mods[m].PLCName);
        qm.addBindValue(mods[m].Item);
        qm.addBindValue(mods[m].Text);
      }
      if (!Check(qm.exec(), qm)) return false;
    }
  }
  if (!db.commit()) return false;
  const double snapSec = t.nsecsElapsed() / 1e9;
  t.restart();
  qb.prepare(
      "INSERT INTO backup VALUES (?, ?, 'tech', 'laptop', '1.0.0', ?, ?, ?, 'A12', 'Pump', 1, 0, 16384, ?)");
  // Backups are committed 500 at a time, about 16 MB of values, which bounds the size of a
  // transaction; qMin cuts the last batch short.
  for (int start = 0; start < s.backups; start += 500) {
    if (!db.transaction()) return false;
    for (int b = start; b < qMin(s.backups, start + 500); ++b) {
      TParamBackup bk;
      bk.Values = Eeprom(rng);
      QByteArray bytes(bk.Values.size() * 2, Qt::Uninitialized);
      // Copies the words in the byte order of the machine. It overwrites the whole array, which is
      // why that may start uninitialized.
      std::memcpy(bytes.data(), bk.Values.constData(), size_t(bytes.size()));
      at = at.addSecs(30);
      qb.addBindValue(Id(QUuid::createUuid()));
      qb.addBindValue(at.toString(Qt::ISODateWithMs));
      // The modulo deals the backups out evenly: 10,000 over 1,000 installations gives ten each.
      qb.addBindValue(Id(insts[b % insts.size()]));
      qb.addBindValue(1 + b % 3);
      qb.addBindValue(1 + b % 60);
      qb.addBindValue(bytes);
      if (!Check(qb.exec(), qb)) return false;
    }
    if (!db.commit()) return false;
  }
  std::printf(
      "  generated: %d installations, %d snapshots, %lld module rows in %.1f s; %d backups in %.1f s\n",
      s.installations, s.installations * s.snapshots, qlonglong(s.installations) * s.snapshots * s.modules,
      snapSec, s.backups, t.nsecsElapsed() / 1e9);
  return true;
}

struct TTimes {
  std::vector<double> ms;
  void Add(const QElapsedTimer& t) { ms.push_back(t.nsecsElapsed() / 1e6); }
  // Sorts in place, so the order of measurement is lost. With an even count it takes the upper of
  // the two middle values: index 100 of 200.
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double P95() {
    std::sort(ms.begin(), ms.end());
    // The index is cut down to a whole number: 190 of 200 samples, 47 of 50. The min keeps it
    // inside the vector.
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))];
  }
};

// The verdict rests on the 95th percentile, not the median, and is only printed: a missed target
// does not change the exit code.
void Report(const char* what, TTimes& t, double targetMs) {
  const double med = t.Median(), p95 = t.P95();
  std::printf("  %-34s median %8.2f ms  p95 %8.2f ms  target < %3.0f ms  %s\n", what, med, p95, targetMs,
              p95 < targetMs ? "ok" : "MISSED");
}

qint64 SizeOf(TArchive& a, const QString& sqliteFile, const QStringList& tables) {
  QSqlQuery q(a.Database());
  qint64 total = 0;
  for (const QString& t : tables) {
    if (a.IsServer()) {
      // This function counts a table's indexes and out-of-line values too; the SQLite query
      // likewise adds the indexes through tbl_name.
      q.exec(QStringLiteral("SELECT pg_total_relation_size('%1')").arg(t));  // our table names
    } else {
      // The dbstat table of SQLite, when built in; else the file's share.
      if (!q.exec(QStringLiteral("SELECT sum(pgsize) FROM dbstat WHERE name = '%1' OR name IN "
                                 "(SELECT name FROM sqlite_master WHERE tbl_name = '%1')")
                      .arg(t)))
        return QFileInfo(sqliteFile).size();
    }
    if (q.next()) total += q.value(0).toLongLong();
  }
  return total;
}

bool RunOne(const QString& name, const QString& location, const QString& sqliteFile, const TScale& s) {
  std::printf("%s (%s)\n", qPrintable(name), qPrintable(TArchive::Redacted(location)));
  TArchive a;
  if (!a.Open(location)) {
    std::fprintf(stderr, "bench_archive: %s\n", qPrintable(a.Error()));
    return false;
  }
  QList<QUuid> insts;
  QList<QList<QUuid>> snaps;
  if (!Generate(a, s, insts, snaps)) return false;
  {
    QSqlQuery q(a.Database());
    // Gives the query planner statistics on the freshly loaded tables before anything is timed.
    q.exec(a.IsServer() ? "ANALYZE" : "ANALYZE");
    // Moves the log of the bulk load into the database file, so that the timed runs do not start
    // with it.
    if (!a.IsServer()) q.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  QRandomGenerator rng(11);
  const int runs = 200;
  TTimes history, diff, keep, backup;
  for (int r = 0; r < runs; ++r) {
    const int i = int(rng.bounded(insts.size()));
    QElapsedTimer t;
    t.start();
    const QList<THistoryEntry> h = a.History(insts[i]);
    history.Add(t);
    if (h.size() < s.snapshots) std::fprintf(stderr, "bench_archive: short history\n");

    // The bound leaves room for k + 1: with 20 snapshots k runs from 0 to 18. At least two
    // snapshots per installation are needed.
    const int k = int(rng.bounded(s.snapshots - 1));
    // The time covers loading both snapshots as well as comparing them.
    t.restart();
    TSnapshot x, y;
    a.LoadSnapshot(snaps[i][k], x);
    a.LoadSnapshot(snaps[i][k + 1], y);
    const TSnapshotDiff d = DiffSnapshots(x, y);
    diff.Add(t);
    // Neighbouring snapshots differ in the station of two modules, so 58 of 60 should match by
    // key; none at all means the loading or comparing failed.
    if (d.Compare.Identical.isEmpty()) std::fprintf(stderr, "bench_archive: empty diff\n");
  }
  for (int r = 0; r < 100; ++r) {
    TSnapshot sn;
    sn.Installation = insts[int(rng.bounded(insts.size()))];
    // The snapshot is built before the clock starts, so only AddSnapshot is measured.
    sn.Modules = Modules(s.modules, r);
    QElapsedTimer t;
    t.start();
    if (!a.AddSnapshot(sn)) std::fprintf(stderr, "bench_archive: %s\n", qPrintable(a.Error()));
    keep.Add(t);
  }
  for (int r = 0; r < 50; ++r) {
    TParamBackup b;
    b.Installation = insts[int(rng.bounded(insts.size()))];
    b.Group = 1;
    b.StnAddr = 1;
    b.Values = Eeprom(rng);
    QElapsedTimer t;
    t.start();
    if (!a.AddBackup(b)) std::fprintf(stderr, "bench_archive: %s\n", qPrintable(a.Error()));
    backup.Add(t);
  }
  Report("history of one installation", history, 50);
  Report("diff of two snapshots", diff, 20);
  Report("keeping a snapshot (60 modules)", keep, 20);
  Report("keeping a full backup (16384 words)", backup, 100);
  if (!a.IsServer()) {
    QSqlQuery q(a.Database());
    // Brings the log into the main file first, since the file size printed below does not include
    // a separate log.
    q.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // The 100 and 50 are the rows added by the two timed loops above and must change with their
  // counts.
  const qint64 nSnaps = qint64(s.installations) * s.snapshots + 100, nBackups = s.backups + 50;
  const qint64 snapBytes = SizeOf(a, sqliteFile, {"snapshot", "snapshot_module"});
  const qint64 backupBytes = SizeOf(a, sqliteFile, {"backup"});
  std::printf("  size: %.1f KiB per snapshot, %.1f KiB per backup (32 KiB of values)",
              snapBytes / 1024.0 / nSnaps, backupBytes / 1024.0 / nBackups);
  if (!sqliteFile.isEmpty()) std::printf("; file %.0f MiB", QFileInfo(sqliteFile).size() / 1048576.0);
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TScale s;
  bool sqlite = true, pg = true;
  QString keep;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--scale" && i + 1 < args.size()) {
      const double f = args[++i].toDouble();
      s.installations = qMax(2, int(s.installations * f));
      s.backups = qMax(10, int(s.backups * f));
    } else if (args[i] == "--sqlite-only") {
      pg = false;
    } else if (args[i] == "--pg-only") {
      sqlite = false;
    } else if (args[i] == "--keep" && i + 1 < args.size()) {
      keep = args[++i];
    } else {
      std::fprintf(stderr, "usage: bench_archive [--scale F] [--sqlite-only | --pg-only] [--keep DIR]\n");
      return 2;
    }
  }
  QTemporaryDir tmp;
  const QString dir = keep.isEmpty() ? tmp.path() : keep;
  QDir().mkpath(dir);
  bool ok = true;
  if (sqlite) {
    const QString file = dir + "/bench.sqlite";
    // A kept folder may hold the database of an earlier run, whose rows would distort times and
    // sizes.
    QFile::remove(file);
    // RunOne stands before ok so that it runs whatever the earlier result was.
    ok = RunOne("SQLite", file, file, s) && ok;
  }
  if (pg) {
    TPgServer server(true);
    if (!server.Error().isEmpty()) {
      // A server that cannot be started counts as skipped, not failed, and leaves the exit code
      // alone.
      std::printf("PostgreSQL: skipped: %s\n", qPrintable(server.Error()));
    } else {
      ok = RunOne("PostgreSQL", server.NewDatabase(), QString(), s) && ok;
    }
  }
  return ok ? 0 : 1;
}
