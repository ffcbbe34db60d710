// SPDX-License-Identifier: GPL-3.0-or-later
// The archive on both databases: what is kept comes back as it was, the
// schema is versioned, a sync is a union, and bad archives and failing
// writes give a clear message and leave nothing half-written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "archive/Archive.h"
#include "support/archive/PgServer.h"

namespace {

enum class Backend { SQLite, PostgreSQL };

class ArchiveOn : public ::testing::TestWithParam<Backend> {
 protected:
  QString NewLocation() {
    if (GetParam() == Backend::SQLite) return dir.path() + QStringLiteral("/a%1/archive.sqlite").arg(++n);
    TPgServer& pg = TPgServer::Shared();
    return pg.Error().isEmpty() ? pg.NewDatabase() : QString();
  }
  void SetUp() override {
    if (GetParam() == Backend::PostgreSQL) {
      TPgServer& pg = TPgServer::Shared();
      if (pg.Missing()) GTEST_SKIP() << pg.Error().toStdString();
      ASSERT_TRUE(pg.Error().isEmpty()) << pg.Error().toStdString();
    }
  }
  QTemporaryDir dir;
  int n = 0;
};

TSnapshotModule Module(int group, int stn, const QString& type, const QString& item, const QString& text,
                       TNodeType t = tNode) {
  TSnapshotModule m;
  m.NodeType = t;
  m.Group = group;
  m.StnAddr = stn;
  m.Caption =
      t == tErrorNode ? QStringLiteral("Double addr at: %1").arg(stn) : QString::asprintf("%.2d", stn);
  m.TypeId = type;
  m.Item = item;
  m.Text = text;
  m.PLCName = "PLC" + item;
  return m;
}

TInstallation Installation(const QString& name) {
  TInstallation i;
  i.Name = name;
  i.Site = "Hall 3";
  i.Notes = "boiler room";
  i.Bus = "COM1 19200";
  return i;
}

}  // namespace

TEST_P(ArchiveOn, KeepsEveryKindAndReadsItBack) {
  const QString loc = NewLocation();
  TArchive a;
  ASSERT_TRUE(a.Open(loc)) << a.Error().toStdString();
  // Texts from the bus and from the user go in as values, never as SQL.
  TInstallation inst = Installation("Plant 'A'; DROP TABLE snapshot; --");
  ASSERT_TRUE(a.AddInstallation(inst)) << a.Error().toStdString();
  EXPECT_FALSE(inst.Stamp.Id.isNull());

  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  s.Range = "all groups";
  s.Options = "item text";
  s.Modules = {Module(0, 3, "Q58", "Master", "", tQ58Node), Module(3, 7, "A12", "Pump \"2\"", "ä€ text"),
               Module(5, 9, "", "", "", tErrorNode)};
  s.Modules[1].underQ58 = true;
  ASSERT_TRUE(a.AddSnapshot(s)) << a.Error().toStdString();

  TParamBackup b;
  b.Installation = inst.Stamp.Id;
  b.Group = 3;
  b.StnAddr = 7;
  b.TypeId = "A12";
  b.Item = "Pump \"2\"";
  b.Values.resize(16384);
  for (int i = 0; i < b.Values.size(); ++i) b.Values[i] = quint16(i * 7919);
  ASSERT_TRUE(a.AddBackup(b)) << a.Error().toStdString();

  TArchiveEvent e;
  e.Installation = inst.Stamp.Id;
  e.Kind = "text";
  e.Module = "03.07";
  e.Before = "Pump 2";
  e.After = "Pump \"2\"";
  e.Backup = b.Stamp.Id;
  ASSERT_TRUE(a.AddEvent(e)) << a.Error().toStdString();

  // Read back through a second connection, as another program would.
  TArchive r;
  ASSERT_TRUE(r.Open(loc)) << r.Error().toStdString();
  TInstallation found;
  ASSERT_TRUE(r.FindInstallation(inst.Name, found)) << r.Error().toStdString();
  EXPECT_EQ(found.Stamp.Id, inst.Stamp.Id);
  EXPECT_EQ(found.Site, "Hall 3");
  EXPECT_FALSE(found.Stamp.User.isEmpty());
  EXPECT_FALSE(found.Stamp.Host.isEmpty());
  EXPECT_EQ(found.Stamp.At.timeSpec(), Qt::UTC);
  EXPECT_LE(qAbs(found.Stamp.At.msecsTo(inst.Stamp.At)), 1);
  TInstallation byId;
  EXPECT_TRUE(r.FindInstallation(inst.Stamp.Id.toString(QUuid::WithoutBraces).left(8), byId));

  TSnapshot back;
  ASSERT_TRUE(r.LoadSnapshot(s.Stamp.Id, back)) << r.Error().toStdString();
  EXPECT_EQ(back.Modules, s.Modules);
  EXPECT_EQ(back.Range, s.Range);
  TParamBackup bb;
  ASSERT_TRUE(r.LoadBackup(b.Stamp.Id, bb)) << r.Error().toStdString();
  EXPECT_EQ(bb.Values, b.Values);
  EXPECT_EQ(bb.Memory, mtEEPROM);
  TParamBackup newest;
  ASSERT_TRUE(r.NewestBackupFor(inst.Stamp.Id, 9, 9, "Pump \"2\"", newest)) << "found by its item text";
  EXPECT_EQ(newest.Stamp.Id, b.Stamp.Id);
  const QList<TArchiveEvent> ev = r.Events(inst.Stamp.Id);
  ASSERT_EQ(ev.size(), 1);
  EXPECT_EQ(ev[0].Backup, b.Stamp.Id);
  EXPECT_EQ(ev[0].After, e.After);

  const QList<THistoryEntry> h = r.History(inst.Stamp.Id);
  ASSERT_EQ(h.size(), 3);
  EXPECT_EQ(h[0].Kind, THistoryEntry::hkSnapshot);
  EXPECT_EQ(h[1].Kind, THistoryEntry::hkBackup);
  EXPECT_EQ(h[2].Kind, THistoryEntry::hkEvent);
  EXPECT_EQ(r.Snapshots(inst.Stamp.Id).size(), 1);
}

TEST_P(ArchiveOn, TheDatabaseRefusesToChangeARecord) {
  TArchive a;
  ASSERT_TRUE(a.Open(NewLocation())) << a.Error().toStdString();
  TInstallation inst = Installation("fixed");
  ASSERT_TRUE(a.AddInstallation(inst));
  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  s.Modules = {Module(1, 1, "A12", "x", "y")};
  ASSERT_TRUE(a.AddSnapshot(s));
  for (const char* sql : {"UPDATE installation SET name = 'other'", "DELETE FROM snapshot_module",
                          "DELETE FROM snapshot", "UPDATE snapshot_module SET item = 'z'"}) {
    QSqlQuery q(a.Database());
    EXPECT_FALSE(q.exec(sql)) << sql;
    EXPECT_TRUE(q.lastError().text().contains("never changed"))
        << sql << ": " << q.lastError().text().toStdString();
  }
  TSnapshot back;
  ASSERT_TRUE(a.LoadSnapshot(s.Stamp.Id, back));
  EXPECT_EQ(back.Modules, s.Modules);
  TInstallation same;
  EXPECT_TRUE(a.FindInstallation("fixed", same));
}

TEST_P(ArchiveOn, RefusesAnArchiveOfANewerSchema) {
  const QString loc = NewLocation();
  {
    TArchive a;
    ASSERT_TRUE(a.Open(loc)) << a.Error().toStdString();
    QSqlQuery q(a.Database());
    ASSERT_TRUE(q.exec("INSERT INTO archive_schema (version, applied_at) VALUES (99, 'later')"));
  }
  TArchive b;
  EXPECT_FALSE(b.Open(loc));
  EXPECT_TRUE(b.Error().contains("newer program")) << b.Error().toStdString();
  EXPECT_TRUE(b.Error().contains("99")) << b.Error().toStdString();
  EXPECT_FALSE(b.IsOpen());
}

TEST_P(ArchiveOn, SyncIsAUnionAndASecondRunCopiesNothing) {
  TArchive laptop, server;
  ASSERT_TRUE(laptop.Open(dir.path() + "/laptop.sqlite")) << laptop.Error().toStdString();
  ASSERT_TRUE(server.Open(NewLocation())) << server.Error().toStdString();
  TInstallation shared = Installation("shared");
  ASSERT_TRUE(server.AddInstallation(shared));
  TInstallation onSite = Installation("on site");
  ASSERT_TRUE(laptop.AddInstallation(onSite));
  for (int i = 0; i < 5; ++i) {
    TSnapshot s;
    s.Installation = onSite.Stamp.Id;
    s.Modules = {Module(1, i + 1, "A12", "x", "y")};
    ASSERT_TRUE(laptop.AddSnapshot(s));
  }
  TArchiveEvent e;
  e.Installation = shared.Stamp.Id;
  e.Kind = "address";
  ASSERT_TRUE(server.AddEvent(e));

  for (int run = 0; run < 2; ++run) {
    TArchive::TSyncCount up, down;
    QString err;
    ASSERT_TRUE(TArchive::CopyMissing(laptop, server, up, &err)) << err.toStdString();
    ASSERT_TRUE(TArchive::CopyMissing(server, laptop, down, &err)) << err.toStdString();
    if (run == 0) {
      EXPECT_EQ(up.Installations, 1);
      EXPECT_EQ(up.Snapshots, 5);
      EXPECT_EQ(down.Installations, 1);
      EXPECT_EQ(down.Events, 1);
    } else {
      EXPECT_EQ(up.Total() + down.Total(), 0) << "the second sync changes nothing";
    }
  }
  for (TArchive* a : {&laptop, &server}) {
    EXPECT_EQ(a->Installations().size(), 2);
    EXPECT_EQ(a->Snapshots(onSite.Stamp.Id).size(), 5);
    EXPECT_EQ(a->Events(shared.Stamp.Id).size(), 1);
  }
  // Each copy holds its modules.
  for (const TSnapshot& head : laptop.Snapshots(onSite.Stamp.Id)) {
    TSnapshot mine, copy;
    ASSERT_TRUE(laptop.LoadSnapshot(head.Stamp.Id, mine));
    ASSERT_TRUE(server.LoadSnapshot(head.Stamp.Id, copy));
    EXPECT_EQ(copy.Modules, mine.Modules);
    EXPECT_EQ(copy.Stamp.At, mine.Stamp.At);
    EXPECT_EQ(copy.Stamp.User, mine.Stamp.User);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, ArchiveOn, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const auto& info) {
                           return std::string(info.param == Backend::SQLite ? "SQLite" : "PostgreSQL");
                         });

// --- SQLite files ------------------------------------------------------------

TEST(ArchiveFile, IsMadeWithItsFolderOnFirstUseInWalMode) {
  QTemporaryDir dir;
  qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
  EXPECT_EQ(TArchive::DefaultLocation(), dir.path() + "/Ravelmont/VORN/archive.sqlite");
  TArchive a;
  ASSERT_TRUE(a.Open(TArchive::DefaultLocation())) << a.Error().toStdString();
  EXPECT_TRUE(QFile::exists(dir.path() + "/Ravelmont/VORN/archive.sqlite"));
  QSqlQuery q(a.Database());
  ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
  EXPECT_EQ(q.value(0).toString(), "wal");
  ASSERT_TRUE(q.exec("PRAGMA foreign_keys") && q.next());
  EXPECT_EQ(q.value(0).toInt(), 1);
  // A record that refers to no installation is refused.
  TSnapshot orphan;
  orphan.Installation = QUuid::createUuid();
  EXPECT_FALSE(a.AddSnapshot(orphan));
  EXPECT_TRUE(a.Error().contains("not kept")) << a.Error().toStdString();
}

TEST(ArchiveFile, BadFilesGiveAClearMessage) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray content;
    const char* message;
  } cases[] = {
      {"text.sqlite", "GROUP=5\nSTATION=7\n", "is not an archive"},
      {"half.sqlite", QByteArray("SQLite format 3\0", 16) + QByteArray(100, 'x'), "is not an archive"},
  };
  for (const Case& c : cases) {
    const QString path = dir.path() + '/' + c.name;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.content);
    f.close();
    TArchive a;
    EXPECT_FALSE(a.Open(path)) << c.name;
    EXPECT_TRUE(a.Error().contains(c.message)) << c.name << ": " << a.Error().toStdString();
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), c.content) << c.name << " is left as it was";
  }
  TArchive folder;
  EXPECT_FALSE(folder.Open(dir.path()));
  EXPECT_TRUE(folder.Error().contains("folder")) << folder.Error().toStdString();
}

TEST(ArchiveFile, AReadOnlyArchiveIsReadButNotWritten) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/ro.sqlite";
  TInstallation inst = Installation("ro");
  {
    TArchive a;
    ASSERT_TRUE(a.Open(path));
    ASSERT_TRUE(a.AddInstallation(inst));
  }
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
  TArchive a;
  ASSERT_TRUE(a.Open(path)) << a.Error().toStdString();
  EXPECT_EQ(a.Installations().size(), 1);
  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  EXPECT_FALSE(a.AddSnapshot(s));
  EXPECT_TRUE(a.Error().contains("read-only") || a.Error().contains("readonly")) << a.Error().toStdString();
  EXPECT_EQ(a.Snapshots(inst.Stamp.Id).size(), 0);
}

TEST(ArchiveFile, AFullDiskKeepsNothingHalfWritten) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/full.sqlite";
  TArchive a;
  ASSERT_TRUE(a.Open(path));
  TInstallation inst = Installation("full");
  ASSERT_TRUE(a.AddInstallation(inst));
  // The file may grow no more: the disk is as good as full.
  QSqlQuery q(a.Database());
  ASSERT_TRUE(q.exec("PRAGMA page_count") && q.next());
  const int pages = q.value(0).toInt();
  ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 1)));
  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  for (int i = 0; i < 400; ++i)
    s.Modules << Module(1 + i % 60, 1 + i % 63, "A12", QString(30, 'i'), QString(30, 't'));
  EXPECT_FALSE(a.AddSnapshot(s));
  EXPECT_TRUE(a.Error().contains("disk is full")) << a.Error().toStdString();
  ASSERT_TRUE(q.exec("SELECT count(*) FROM snapshot_module") && q.next());
  EXPECT_EQ(q.value(0).toInt(), 0) << "no module of the failed snapshot stays";
  EXPECT_EQ(a.Snapshots(inst.Stamp.Id).size(), 0);
  // And the archive works on once there is room.
  ASSERT_TRUE(q.exec("PRAGMA max_page_count = 1000000"));
  EXPECT_TRUE(a.AddSnapshot(s)) << a.Error().toStdString();
}

// --- server addresses --------------------------------------------------------

TEST(ArchiveServer, PasswordsAreNeverShownNorTakenFromTheAddress) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"postgresql://tech:s3cret@db.example/vorn", "postgresql://tech:xxxxx@db.example/vorn"},
      {"postgresql://tech@db.example/vorn?password=s3cret&sslmode=verify-full",
       "postgresql://tech@db.example/vorn?sslmode=verify-full&password=xxxxx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TArchive::Redacted(c.url), c.shown);
    TArchive a;
    EXPECT_FALSE(a.Open(c.url));
    EXPECT_FALSE(a.Error().contains("s3cret")) << a.Error().toStdString();
    EXPECT_TRUE(a.Error().contains(".pgpass")) << a.Error().toStdString();
  }
  EXPECT_EQ(TArchive::Redacted("/home/t/archive.sqlite"), "/home/t/archive.sqlite");
}

TEST(ArchiveServer, ChoosesTheCommandLineThenTheEnvironmentThenTheSetting) {
  qunsetenv("VORN_ARCHIVE");
  qputenv("XDG_DATA_HOME", "/data");
  EXPECT_EQ(TArchive::ChooseLocation("", ""), "/data/Ravelmont/VORN/archive.sqlite");
  EXPECT_EQ(TArchive::ChooseLocation("", "postgresql:///a"), "postgresql:///a");
  qputenv("VORN_ARCHIVE", "/env.sqlite");
  EXPECT_EQ(TArchive::ChooseLocation("", "postgresql:///a"), "/env.sqlite");
  EXPECT_EQ(TArchive::ChooseLocation("/cli.sqlite", "postgresql:///a"), "/cli.sqlite");
  qunsetenv("VORN_ARCHIVE");
}

TEST(ArchiveServer, ABadAddressOrOptionIsRefused) {
  TArchive a;
  EXPECT_FALSE(a.Open("postgresql:///vorn?host=/tmp&options=-c%20x%3By"));
  EXPECT_TRUE(a.Error().contains("\";\"")) << a.Error().toStdString();
  EXPECT_FALSE(a.Open("postgresql:///vorn?Host%20x=1"));
  EXPECT_TRUE(a.Error().contains("no connection parameter")) << a.Error().toStdString();
}

TEST(ArchiveServer, AServerThatGoesAwayKeepsNothingHalfWritten) {
  TPgServer& pg = TPgServer::Shared();
  if (pg.Missing()) GTEST_SKIP() << pg.Error().toStdString();
  ASSERT_TRUE(pg.Error().isEmpty()) << pg.Error().toStdString();
  const QString loc = pg.NewDatabase();
  TArchive a;
  ASSERT_TRUE(a.Open(loc)) << a.Error().toStdString();
  TInstallation inst = Installation("gone");
  ASSERT_TRUE(a.AddInstallation(inst));
  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  for (int i = 0; i < 60; ++i) s.Modules << Module(1, i + 1, "A12", "i", "t");
  ASSERT_TRUE(pg.Kill());
  EXPECT_FALSE(a.AddSnapshot(s));
  EXPECT_FALSE(a.Error().isEmpty());
  EXPECT_TRUE(a.Error().contains(inst.Name) || a.Error().contains("not kept") ||
              a.Error().contains("written"))
      << a.Error().toStdString();
  ASSERT_TRUE(pg.Start()) << pg.Error().toStdString();
  TArchive b;
  ASSERT_TRUE(b.Open(loc)) << b.Error().toStdString();
  EXPECT_EQ(b.Snapshots(inst.Stamp.Id).size(), 0);
  QSqlQuery c(b.Database());
  ASSERT_TRUE(c.exec("SELECT count(*) FROM snapshot_module") && c.next());
  EXPECT_EQ(c.value(0).toInt(), 0);
}
