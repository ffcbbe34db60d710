// SPDX-License-Identifier: GPL-3.0-or-later
// The site archive: installations, snapshots of their searches, parameter
// backups of their modules and the events of the bus work done on them, in
// an SQLite file (the default) or on a PostgreSQL server. Every record is
// written once and never changed; each carries a UUID, so two archives are
// merged by their union (Sync).
#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QUuid>
#include <QVector>
#include <functional>

#include "common/VornTypes.h"
#include "tools/searchload/model/SearchTreeModel.h"

// Who wrote a record, when, and with which program.
struct TArchiveStamp {
  QUuid Id;
  QDateTime At;  // UTC
  QString User;
  QString Host;
  QString Version;

  // A fresh id, now, this user, host and program.
  static TArchiveStamp Now();
};

struct TInstallation {
  TArchiveStamp Stamp;
  QString Name;
  QString Site;  // the customer or the site
  QString Notes;
  QString Bus;  // the bus settings that reached it (their short text)
};

// One module (or double address) of a search.
struct TSnapshotModule {
  TNodeType NodeType = tNode;
  qint32 Group = 0;
  qint32 StnAddr = 0;
  QString Caption;
  QString TypeId;
  QString PLCName;
  QString Item;
  QString Text;
  bool underQ58 = false;

  static TSnapshotModule FromNode(const TVNodeRec& n);
  TVNodeRec ToNode() const;
  bool operator==(const TSnapshotModule&) const = default;
};

struct TSnapshot {
  TArchiveStamp Stamp;
  QUuid Installation;
  QString Range;                   // the range searched ("all groups", "5.1-5.63")
  QString Options;                 // the search options ("item text, free text")
  QList<TSnapshotModule> Modules;  // in tree order

  // The modules of a search result (every node below the groups).
  void TakeModules(const TSearchTreeModel& model);
  // Fills a search result with the modules, as a saved search would.
  void FillModel(TSearchTreeModel& model) const;
};

struct TParamBackup {
  TArchiveStamp Stamp;
  QUuid Installation;
  qint32 Group = 0;
  qint32 StnAddr = 0;
  QString TypeId;
  QString Item;
  TMemoryType Memory = mtEEPROM;
  int First = 0;  // the first parameter; the values follow it
  QVector<quint16> Values;
};

// Bus work done while the installation was open.
struct TArchiveEvent {
  TArchiveStamp Stamp;
  QUuid Installation;
  QString Kind;    // "address", "text", "download", "write", "identify", "restore"
  QString Module;  // "05.07"
  QString Before;
  QString After;
  QUuid Backup;  // the parameter backup of a download, if any
};

// One line of an installation's history.
struct THistoryEntry {
  enum TKind { hkSnapshot, hkBackup, hkEvent } Kind = hkSnapshot;
  TArchiveStamp Stamp;
  QString Text;  // what it was, in one line
};

class TArchive {
 public:
  TArchive();
  ~TArchive();
  TArchive(const TArchive&) = delete;
  TArchive& operator=(const TArchive&) = delete;

  static constexpr int SchemaVersion = 1;

  // $XDG_DATA_HOME/Ravelmont/VORN/archive.sqlite.
  static QString DefaultLocation();
  // Which archive to use: the command line's, else $VORN_ARCHIVE, else the
  // application setting, else the default.
  static QString ChooseLocation(const QString& commandLine, const QString& setting);
  static bool IsServerLocation(const QString& location);
  // The location without its password (for every message and display).
  static QString Redacted(const QString& location);

  // An SQLite file's path (made with its folder when missing) or a
  // postgresql:// URL; the schema is made or brought up to date. False with
  // a message in Error() when it cannot be used.
  bool Open(const QString& location);
  void Close();
  bool IsOpen() const;
  QString Error() const { return sError; }
  QString Location() const { return Redacted(sLocation); }
  bool IsServer() const { return bServer; }
  // For the tests and the benchmark.
  QSqlDatabase Database() const;

  bool AddInstallation(TInstallation& inst);
  QList<TInstallation> Installations();
  // By name (exact), else by an id or the start of one (at least 8 digits).
  bool FindInstallation(const QString& nameOrId, TInstallation& inst);

  bool AddSnapshot(TSnapshot& snap);
  // The snapshots of an installation, oldest first, without their modules.
  QList<TSnapshot> Snapshots(const QUuid& installation);
  bool LoadSnapshot(const QUuid& id, TSnapshot& snap);

  bool AddBackup(TParamBackup& backup);
  // Without their values, oldest first.
  QList<TParamBackup> Backups(const QUuid& installation);
  bool LoadBackup(const QUuid& id, TParamBackup& backup);
  // The newest backup of the module at that address, else of the module
  // with that item text (a replacement module keeps neither, maybe).
  bool NewestBackupFor(const QUuid& installation, int group, int stnAddr, const QString& item,
                       TParamBackup& backup);

  bool AddEvent(TArchiveEvent& ev);
  QList<TArchiveEvent> Events(const QUuid& installation);

  // Snapshots, backups and events in time order.
  QList<THistoryEntry> History(const QUuid& installation);

  // Finds a snapshot or backup by its id or the start of one.
  bool ResolveId(const QString& table, const QUuid& installation, const QString& text, QUuid& id);

  struct TSyncCount {
    int Installations = 0, Snapshots = 0, Backups = 0, Events = 0;
    int Total() const { return Installations + Snapshots + Backups + Events; }
  };
  // Copies to `to` every record of `from` it lacks, in batches of one
  // transaction each; progress is called after every batch and may answer
  // false to stop.
  static bool CopyMissing(TArchive& from, TArchive& to, TSyncCount& copied, QString* error,
                          const std::function<bool()>& progress = {});

 private:
  bool Fail(const QString& what, const QString& detail);
  bool Begin();
  bool Commit();
  void Rollback();
  bool Migrate();
  bool InsertStamp(class QSqlQuery& q, const TArchiveStamp& s);
  bool Exec(QSqlQuery& q, const QString& what);
  bool InsertModules(const QString& snapshot, const QList<TSnapshotModule>& modules);
  QSet<QString> Ids(const QString& table, bool& ok);

  QString sConnection;
  QString sLocation;
  QString sError;
  bool bServer = false;
};
