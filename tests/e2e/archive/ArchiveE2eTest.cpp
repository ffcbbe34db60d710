// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl archive against the simulator, on an SQLite file and on a real
// PostgreSQL server: snapshots that see what changed on the bus (and none
// kept from a line that died), a module's parameters backed up and restored
// into its replacement, two programs writing at once, and a sync that is
// killed half-way.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include "archive/Archive.h"
#include "archive/ArchiveFiles.h"
#include "e2e/search/BusJobFixture.h"
#include "settings/VornNetData.h"
#include "support/VornctlProcess.h"
#include "support/archive/PgServer.h"

using namespace busjob;

namespace {

enum class Backend { SQLite, PostgreSQL };

QStringList Strings(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& e : v.toArray()) out << e.toString();
  out.sort();
  return out;
}

class ArchiveE2e : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::SQLite) location = dir.filePath("archive.sqlite");
  }
  // The server is started after the simulator: under ThreadSanitizer a
  // simulator started after the server's programs ran sees false races.
  void StartServer() {
    if (GetParam() != Backend::PostgreSQL) return;
    TPgServer& pg = TPgServer::Shared();
    if (pg.Missing()) GTEST_SKIP() << pg.Error().toStdString();
    ASSERT_TRUE(pg.Error().isEmpty()) << pg.Error().toStdString();
    location = pg.NewDatabase();
  }

  // The simulator on a pseudo-terminal and "VORNBus.ini" that reaches it;
  // only vornctl opens the bus.
  // A search waits the time-out at every silent address, so it is short;
  // jobs where every exchange is answered take a long one, which holds on a
  // busy machine.
  void StartSim(const std::vector<vornsim::ModuleConfig>& modules, LineTiming timing = {19200, 20, 0, 0}) {
    SimHarnessOptions opts;
    opts.tcp = false;
    harness = std::make_unique<SimHarness>("", opts);
    ASSERT_TRUE(harness->ok()) << harness->error();
    for (const auto& m : modules) ids.push_back(harness->sim().addModule(m));
    const QString ini = QDir(QString::fromStdString(harness->dir())).filePath("VORNBus.ini");
    TSettings settings(ini);
    settings.LoadDefault();
    ReachSimulator(settings, *harness, Via::Pty, -1, timing);
    settings.NetData()->SetIPAddressList(QStringList(10, QString()));
    ASSERT_TRUE(settings.Save());
    StartServer();
  }
  vornsim::Simulator& sim() { return harness->sim(); }

  vornctl::Result Run(QStringList args) {
    args.prepend(location);
    args.prepend("--archive");
    return vornctl::Run(args, 300000);
  }
  QJsonObject Json(const QStringList& args, int expectCode = 0) {
    const vornctl::Result r = Run(QStringList(args) << "--json");
    EXPECT_EQ(r.code, expectCode) << args.join(' ').toStdString() << ": " << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
  }

  QTemporaryDir dir;
  QString location;
  std::unique_ptr<SimHarness> harness;
  std::vector<int> ids;
};

std::vector<vornsim::ModuleConfig> Plant() {
  auto master = Module(0, 5, "Q58", true);
  master.item = "Hall";
  auto pump = Module(5, 2);
  pump.item = "Pump";
  pump.plcName = "PRG7";
  auto valve = Module(3, 4, "PX1");
  valve.text = "north";
  return {master, pump, valve, Module(3, 9)};
}

TEST_P(ArchiveE2e, ASecondSnapshotShowsExactlyWhatChangedOnTheBus) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Plant()));
  if (IsSkipped()) return;
  const QJsonObject first = Json({"archive", "snapshot", "Plant 7", "--site", "Works", "--quick"});
  EXPECT_EQ(first["modules"].toInt(), 4);

  // Moved: 3.9 to 3.10. Changed: the pump's item text. Swapped: the valve at
  // 3.4 for a module of another type.
  ASSERT_TRUE(sim().setEeprom(ids[3], 1, quint16(10 << 8)));
  ASSERT_TRUE(sim().setItemText(ids[1], "Pump B"));
  ASSERT_TRUE(sim().removeModule(ids[2]));
  sim().addModule(Module(3, 4, "PY2"));

  // The groups 0, 61, 62, 63, 1 ... 4 and their first stations; group 5
  // comes in through its master at 0.5.
  const QJsonObject second =
      Json({"archive", "snapshot", "Plant 7", "--groups", "0-4", "--stations", "1-12"});
  EXPECT_EQ(second["modules"].toInt(), 4);
  const QJsonObject d = Json({"archive", "diff", "Plant 7"}, 1);
  EXPECT_EQ(Strings(d["identical"]), QStringList({"0:05", "5:02"}));
  EXPECT_EQ(Strings(d["new"]), QStringList({"3:04"}));
  EXPECT_EQ(Strings(d["lost"]), QStringList({"3:04"}));
  ASSERT_EQ(d["moved"].toArray().size(), 1);
  EXPECT_EQ(d["moved"].toArray()[0].toObject()["from"].toString(), "3:09");
  EXPECT_EQ(d["moved"].toArray()[0].toObject()["to"].toString(), "3:10");
  EXPECT_EQ(Strings(d["changed"]), QStringList({"5:02 item \"Pump\" -> \"Pump B\""}));
  EXPECT_EQ(d["from"].toString(), first["id"].toString());
  EXPECT_EQ(d["to"].toString(), second["id"].toString());

  // The same snapshot against itself: nothing differs.
  const QString id = second["id"].toString().left(8);
  const QJsonObject same = Json({"archive", "diff", "Plant 7", id, id});
  EXPECT_TRUE(d["changed"].isArray());
  EXPECT_TRUE(same["new"].toArray().isEmpty());
  EXPECT_TRUE(same["lost"].toArray().isEmpty());
  EXPECT_TRUE(same["moved"].toArray().isEmpty());

  const QJsonObject h = Json({"archive", "history", "Plant 7"});
  ASSERT_EQ(h["history"].toArray().size(), 2);
  EXPECT_TRUE(h["history"].toArray()[1].toObject()["text"].toString().contains("groups 0-4, stations 1-12"))
      << h["history"].toArray()[1].toObject()["text"].toString().toStdString();
  const QJsonObject sites = Json({"archive", "sites"});
  ASSERT_EQ(sites["installations"].toArray().size(), 1);
  EXPECT_EQ(sites["installations"].toArray()[0].toObject()["site"].toString(), "Works");
  EXPECT_EQ(sites["installations"].toArray()[0].toObject()["snapshots"].toInt(), 2);
}

// The adapter is pulled out during a snapshot's search: its reason and
// exit 1, and nothing kept (a dead line is no empty installation).
TEST_P(ArchiveE2e, ASnapshotOverALineThatDiesIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Plant()));
  if (IsSkipped()) return;
  ASSERT_EQ(Json({"archive", "snapshot", "Plant 7", "--quick"})["modules"].toInt(), 4);

  sim().clearTrace();
  QProcess p;
  p.start(vornctl::Exe(), {"--archive", location, "archive", "snapshot", "Plant 7", "--groups", "0-4"});
  ASSERT_TRUE(p.waitForStarted(10000));
  QElapsedTimer t;
  t.start();
  while (sim().traceSize() < 6 && t.elapsed() < 20000) QThread::msleep(20);
  ASSERT_TRUE(sim().traceSize() >= 6) << "the search did not start";
  // The pseudo-terminal closes and its name goes.
  sim().stop();
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("(search stopped at")) << err.toStdString();
  EXPECT_TRUE(err.contains("Device gone")) << err.toStdString();
  EXPECT_TRUE(err.contains("nothing kept")) << err.toStdString();
  EXPECT_FALSE(out.contains("kept")) << out.toStdString();

  const QJsonObject h = Json({"archive", "history", "Plant 7"});
  EXPECT_EQ(h["history"].toArray().size(), 1);
  const QJsonObject sites = Json({"archive", "sites"});
  ASSERT_EQ(sites["installations"].toArray().size(), 1);
  EXPECT_EQ(sites["installations"].toArray()[0].toObject()["snapshots"].toInt(), 1);
}

// --save into a folder that is not there: the snapshot is kept, but the
// file that was asked for is missing, so it is no success.
TEST_P(ArchiveE2e, ASnapshotWhoseSavedSearchCannotBeWrittenFails) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Plant()));
  if (IsSkipped()) return;
  const QString cmp = dir.filePath("no/such/x.cmp");
  const vornctl::Result r =
      Run({"archive", "snapshot", "Plant 7", "--groups", "0", "--stations", "1-6", "--save", cmp});
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("x.cmp")) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(cmp));
  EXPECT_EQ(Json({"archive", "history", "Plant 7"})["history"].toArray().size(), 1);
}

TEST_P(ArchiveE2e, ABackupIsRestoredIntoAReplacementModule) {
  ASSERT_NO_FATAL_FAILURE(StartSim(Plant(), {19200, 200, 2, 0}));
  if (IsSkipped()) return;
  for (int p = 0x200; p < 0x240; ++p) ASSERT_TRUE(sim().setEeprom(ids[2], p, quint16(p * 31 + 7)));
  ASSERT_TRUE(sim().setEeprom(ids[2], 0x3FFF, 0xBEEF));
  // The whole EEPROM by default.
  const QJsonObject b = Json({"archive", "backup", "Plant 7", "3.4"});
  EXPECT_EQ(b["type"].toString(), "PX1");
  EXPECT_EQ(b["memory"].toString(), "EEPROM");
  EXPECT_EQ(b["from"].toInt(), 0);
  EXPECT_EQ(b["to"].toInt(), 0x3FFF);
  std::vector<quint16> before;
  for (int p = 0; p <= 0x3FFF; ++p) before.push_back(sim().eeprom(ids[2], p));

  // The broken module goes; a blank one of the same type takes its address.
  ASSERT_TRUE(sim().removeModule(ids[2]));
  const int blank = sim().addModule(Module(3, 4, "PX1"));
  ASSERT_NE(sim().eeprom(blank, 0x200), before[0x200]);

  const QJsonObject r = Json({"archive", "restore", "Plant 7", "3.4", "--verify"});
  EXPECT_EQ(r["backup"].toString(), b["id"].toString());
  EXPECT_GT(r["differed"].toInt(), 64);
  EXPECT_TRUE(r["restored"].toBool());
  EXPECT_TRUE(r["verified"].toBool());
  for (int p = 0; p <= 0x3FFF; ++p) ASSERT_EQ(sim().eeprom(blank, p), before[size_t(p)]) << p;

  // Read back through the archive: a second backup equals the first.
  const QJsonObject again = Json({"archive", "backup", "Plant 7", "3.4"});
  TArchive a;
  ASSERT_TRUE(a.Open(location)) << a.Error().toStdString();
  TParamBackup one, two;
  ASSERT_TRUE(a.LoadBackup(QUuid::fromString(b["id"].toString()), one));
  ASSERT_TRUE(a.LoadBackup(QUuid::fromString(again["id"].toString()), two));
  EXPECT_EQ(one.Values.size(), 16384);
  EXPECT_EQ(one.Values, two.Values);
  // The restore is in the history, with the backup it used.
  TInstallation inst;
  ASSERT_TRUE(a.FindInstallation("Plant 7", inst));
  const QList<TArchiveEvent> ev = a.Events(inst.Stamp.Id);
  ASSERT_EQ(ev.size(), 1);
  EXPECT_EQ(ev[0].Kind, "restore");
  EXPECT_EQ(ev[0].Module, "03.04");
  EXPECT_EQ(ev[0].Backup, one.Stamp.Id);

  // A range of RAM, and a backup chosen by its id.
  for (int p = 0x300; p < 0x310; ++p) ASSERT_TRUE(sim().setRam(blank, p, quint16(p)));
  const QJsonObject ram = Json({"archive", "backup", "Plant 7", "3.4", "--from", "$0300", "--to", "$030F"});
  EXPECT_EQ(ram["memory"].toString(), "RAM");
  for (int p = 0x300; p < 0x310; ++p) ASSERT_TRUE(sim().setRam(blank, p, 0));
  const QJsonObject r2 =
      Json({"archive", "restore", "Plant 7", "3.4", "--backup", ram["id"].toString().left(8), "--verify"});
  EXPECT_EQ(r2["differed"].toInt(), 16);
  for (int p = 0x300; p < 0x310; ++p) EXPECT_EQ(sim().ram(blank, p), p);
}

TEST_P(ArchiveE2e, TwoProgramsSavingAtOnceBothKeepTheirs) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  if (IsSkipped()) return;
  // A saved search to import over and over.
  TArchive a;
  ASSERT_TRUE(a.Open(location)) << a.Error().toStdString();
  TSearchTreeModel model;
  for (int s = 1; s <= 30; ++s) {
    TVNodeRec n;
    n.NodeType = tNode;
    n.Group = 1 + s % 4;
    n.StnAddr = s;
    n.Caption = QString::asprintf("%.2d", s);
    n.TypeId = "VRN";
    model.CreateNode(n);
  }
  const QString cmp = dir.filePath("plant.cmp");
  ASSERT_TRUE(model.SaveToFile(cmp));
  ASSERT_EQ(Run({"archive", "import", "Plant 7", cmp}).code, 0);

  const int perProcess = 40;
  QList<QProcess*> procs;
  for (int i = 0; i < 2; ++i) {
    auto* p = new QProcess;
    QStringList args{"--archive", location, "archive", "import", "Plant 7"};
    for (int k = 0; k < perProcess; ++k) args << cmp;
    p->start(vornctl::Exe(), args);
    procs << p;
  }
  for (QProcess* p : procs) {
    ASSERT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    delete p;
  }
  TInstallation inst;
  ASSERT_TRUE(a.FindInstallation("Plant 7", inst));
  const QList<TSnapshot> snaps = a.Snapshots(inst.Stamp.Id);
  ASSERT_EQ(snaps.size(), 1 + 2 * perProcess);
  for (const TSnapshot& s : snaps) EXPECT_EQ(s.Modules.size(), 30);
}

TEST_P(ArchiveE2e, ImportedFilesComeBackOutAsTheyWent) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  if (IsSkipped()) return;
  TSearchTreeModel model;
  for (int s : {4, 9}) {
    TVNodeRec n;
    n.Group = 3;
    n.StnAddr = s;
    n.Caption = QString::asprintf("%.2d", s);
    n.TypeId = "PX1";
    n.Item = "Valve 'north'";
    model.CreateNode(n);
  }
  const QString cmp = dir.filePath("visit.cmp");
  ASSERT_TRUE(model.SaveToFile(cmp));
  // Two blocks: RAM from $0010 and EEPROM from $0200.
  const QString cfg = dir.filePath("valve.cfg");
  QFile f(cfg);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("R0010\r\n0001 0002 0003 \r\nP0200\r\nBEEF 0000 FFFF 1234 \r\n");
  f.close();
  const QJsonObject in = Json({"archive", "import", "Plant 7", cmp, cfg, "--module", "3.4"});
  EXPECT_TRUE(in["complete"].toBool());
  ASSERT_EQ(in["kept"].toArray().size(), 3);

  const QString out = dir.filePath("out");
  const QJsonObject ex = Json({"archive", "export", "Plant 7", out});
  const QStringList files = Strings(ex["files"]);
  ASSERT_EQ(files.size(), 4);
  TSearchTreeModel back;
  QList<TParamBackup> cfgs;
  for (const QString& file : files) {
    if (file.endsWith(".cmp")) {
      ASSERT_TRUE(back.LoadFromFile(file));
    }
    if (file.endsWith(".cfg")) {
      QList<TParamBackup> one;
      QString err;
      ASSERT_TRUE(BackupsFromCfg(file, one, &err)) << err.toStdString();
      cfgs << one;
    }
  }
  TSnapshot a, b;
  a.TakeModules(model);
  b.TakeModules(back);
  EXPECT_EQ(a.Modules, b.Modules);
  ASSERT_EQ(cfgs.size(), 2);
  std::sort(cfgs.begin(), cfgs.end(),
            [](const TParamBackup& x, const TParamBackup& y) { return x.First < y.First; });
  EXPECT_EQ(cfgs[0].Memory, mtRAM);
  EXPECT_EQ(cfgs[0].Values, (QVector<quint16>{1, 2, 3}));
  EXPECT_EQ(cfgs[1].Memory, mtEEPROM);
  EXPECT_EQ(cfgs[1].First, 0x200);
  EXPECT_EQ(cfgs[1].Values, (QVector<quint16>{0xBEEF, 0, 0xFFFF, 0x1234}));
  QFile h(dir.filePath("out/history.csv"));
  ASSERT_TRUE(h.open(QIODevice::ReadOnly));
  EXPECT_EQ(h.readAll().count("\r\n"), 4) << "a heading and three records";

  // A file that is neither is refused by name; the others are still kept.
  const QString junk = dir.filePath("notes.txt");
  QFile j(junk);
  ASSERT_TRUE(j.open(QIODevice::WriteOnly));
  j.close();
  const vornctl::Result r = Run({"archive", "import", "Plant 7", junk, cmp});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("notes.txt: neither")) << r.err.toStdString();
  TArchive arc;
  ASSERT_TRUE(arc.Open(location));
  TInstallation inst;
  ASSERT_TRUE(arc.FindInstallation("Plant 7", inst));
  EXPECT_EQ(arc.Snapshots(inst.Stamp.Id).size(), 2);
}

// Every snapshot of the archive is whole (all its module rows), and no id
// is there twice.
void ExpectWhole(TArchive& a, const char* side) {
  QSqlQuery q(a.Database());
  ASSERT_TRUE(
      q.exec("SELECT count(*) FROM snapshot s WHERE module_count <> "
             "(SELECT count(*) FROM snapshot_module m WHERE m.snapshot = s.id)"));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 0) << side << ": a snapshot lacks modules";
}

int Count(TArchive& a, const char* table) {
  QSqlQuery q(a.Database());
  if (!q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) || !q.next()) return -1;
  return q.value(0).toInt();
}

TEST(ArchiveSync, LaptopAndServerHoldTheUnionEvenAfterAKill) {
  TPgServer& pg = TPgServer::Shared();
  if (pg.Missing()) GTEST_SKIP() << pg.Error().toStdString();
  ASSERT_TRUE(pg.Error().isEmpty()) << pg.Error().toStdString();
  QTemporaryDir dir;
  const QString laptopAt = dir.filePath("laptop.sqlite");
  const QString serverAt = pg.NewDatabase();
  TArchive laptop, server;
  ASSERT_TRUE(laptop.Open(laptopAt)) << laptop.Error().toStdString();
  ASSERT_TRUE(server.Open(serverAt)) << server.Error().toStdString();

  auto fill = [](TArchive& a, const QString& name, int snapshots) {
    TInstallation inst;
    inst.Name = name;
    ASSERT_TRUE(a.AddInstallation(inst));
    QSqlDatabase db = a.Database();
    ASSERT_TRUE(db.transaction());
    for (int i = 0; i < snapshots; ++i) {
      TSnapshot s;
      s.Installation = inst.Stamp.Id;
      for (int m = 0; m < 20; ++m) {
        TSnapshotModule mod;
        mod.Group = 1 + m;
        mod.StnAddr = 1 + i % 63;
        mod.Caption = QString::asprintf("%.2d", mod.StnAddr);
        mod.TypeId = "VRN";
        s.Modules << mod;
      }
      s.Stamp = TArchiveStamp::Now();
      QSqlQuery q(db);
      q.prepare(
          "INSERT INTO snapshot (id, created_at, user_name, host, version, installation, range_text, "
          "options, module_count) VALUES (?, ?, 'u', 'h', '1', ?, '', '', ?)");
      q.addBindValue(s.Stamp.Id.toString(QUuid::WithoutBraces));
      q.addBindValue(s.Stamp.At.toString(Qt::ISODateWithMs));
      q.addBindValue(inst.Stamp.Id.toString(QUuid::WithoutBraces));
      q.addBindValue(int(s.Modules.size()));
      ASSERT_TRUE(q.exec());
      q.prepare("INSERT INTO snapshot_module VALUES (?, ?, 1, ?, ?, ?, 'VRN', '', '', '', 0)");
      for (int m = 0; m < s.Modules.size(); ++m) {
        q.addBindValue(s.Stamp.Id.toString(QUuid::WithoutBraces));
        q.addBindValue(m);
        q.addBindValue(s.Modules[m].Group);
        q.addBindValue(s.Modules[m].StnAddr);
        q.addBindValue(s.Modules[m].Caption);
        ASSERT_TRUE(q.exec());
      }
    }
    ASSERT_TRUE(db.commit());
  };
  ASSERT_NO_FATAL_FAILURE(fill(laptop, "on site", 3000));
  ASSERT_NO_FATAL_FAILURE(fill(server, "at the office", 40));
  const QStringList sync{"archive", "sync", laptopAt, serverAt};

  // Killed as soon as the first batches are in.
  QProcess p;
  p.start(vornctl::Exe(), sync);
  ASSERT_TRUE(p.waitForStarted());
  QElapsedTimer t;
  t.start();
  while (Count(server, "snapshot") < 40 + 400 && t.elapsed() < 60000) QThread::msleep(5);
  ::kill(pid_t(p.processId()), SIGKILL);
  p.waitForFinished();
  const int half = Count(server, "snapshot");
  EXPECT_GT(half, 40);
  EXPECT_LT(half, 3040) << "the kill came too late to test anything";
  ExpectWhole(server, "server after the kill");
  ExpectWhole(laptop, "laptop after the kill");

  for (int run = 0; run < 2; ++run) {
    const vornctl::Result r = vornctl::Run(QStringList(sync) << "--json");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const int copied =
        o["copiedTo"].toObject()["snapshots"].toInt() + o["copiedFrom"].toObject()["snapshots"].toInt();
    // The laptop's that the killed run had not copied, and the server's 40.
    EXPECT_EQ(copied, run == 0 ? (3040 - half) + 40 : 0) << "run " << run;
    if (run == 0) {
      EXPECT_EQ(o["copiedFrom"].toObject()["snapshots"].toInt(), 40);
    }
  }
  for (TArchive* a : {&laptop, &server}) {
    EXPECT_EQ(Count(*a, "installation"), 2);
    EXPECT_EQ(Count(*a, "snapshot"), 3040);
    EXPECT_EQ(Count(*a, "snapshot_module"), 3040 * 20);
    ExpectWhole(*a, "after the sync");
  }
}

TEST(ArchiveCli, ABadArchiveIsNamedAndNothingElseHappens) {
  QTemporaryDir dir;
  const QString notDb = dir.filePath("notes.sqlite");
  QFile f(notDb);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a database at all\n");
  f.close();
  struct Case {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"--archive", notDb, "archive", "sites"}, "is not an archive"},
      {{"--archive", "postgresql://tech:s3cret@localhost/vorn", "archive", "sites"}, ".pgpass"},
      {{"--archive", dir.filePath("a.sqlite"), "archive", "history", "nowhere"},
       "No installation \"nowhere\""},
      {{"--archive", dir.filePath("a.sqlite"), "archive", "import", "x", "a.cfg"}, "--module"},
  };
  for (const Case& c : cases) {
    const vornctl::Result r = vornctl::Run(c.args);
    EXPECT_NE(r.code, 0) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("s3cret")) << r.err.toStdString();
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Both, ArchiveE2e, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const auto& info) {
                           return std::string(info.param == Backend::SQLite ? "SQLite" : "PostgreSQL");
                         });
