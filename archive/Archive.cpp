// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/Archive.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>
#include <algorithm>

#ifndef VORN_PROGRAM_VERSION
// Keeps installations, snapshots of bus searches, parameter backups and events in an SQL database,
// either an SQLite file or a PostgreSQL server. Open() picks the kind from the location, connects
// under a name private to the object and lets Migrate() bring the schema up to date; the reading
// and writing methods need that open connection. Each write runs in its own transaction, and a
// failure is rolled back and its text left in sError. Records are inserted once and refused any
// change by triggers, which is what lets CopyMissing() sync two archives by comparing ids alone.
#define VORN_PROGRAM_VERSION "0"
#endif

namespace {

// Times are stored as UTC text with milliseconds: 14:00 at +02:00 becomes "...T12:00:00.000Z".
// With one zone and one width the text sorts in time order, which the ORDER BY created_at clauses
// rely on.
QString TimeText(const QDateTime& t) {
  return t.toUTC().toString(Qt::ISODateWithMs);
}

// The reverse of TimeText(); the result is marked as UTC, so comparing two stamps does not depend
// on the local zone.
QDateTime TimeOf(const QString& s) {
  QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
  t.setTimeSpec(Qt::UTC);
  return t;
}

// A text never goes in as NULL: the columns hold "" for nothing.
QVariant Str(const QString& s) {
  // Qt binds a null QString as SQL NULL, which the NOT NULL columns would refuse. fromLatin1("")
  // gives a string that is empty but not null.
  return s.isNull() ? QVariant(QString::fromLatin1("")) : QVariant(s);
}

// The one text form of an id, lower case with hyphens and without braces. Ids are compared as text
// in SQL and in CopyMissing(), so another form of the same id would not match.
QString IdText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces);
}

// Takes the account name of the effective user, and falls back on $USER when the account has no
// entry in the user database.
QString UserName() {
  if (const passwd* pw = getpwuid(geteuid())) return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
}

// A value of a libpq connection string, quoted.
QString ConnQuote(const QString& v) {
  QString q = v;
  // Backslashes go first; the other way round, the backslash put before a quote would itself be
  // doubled. The value a'b\c comes out as 'a\'b\\c'.
  q.replace('\\', QLatin1String("\\\\")).replace('\'', QLatin1String("\\'"));
  return '\'' + q + '\'';
}

// Stores each word low byte first whatever the machine's own order, so 0x1234 becomes the bytes 34
// 12 and an archive can be read on another architecture.
QByteArray WordsToBytes(const QVector<quint16>& w) {
  QByteArray b(w.size() * 2, Qt::Uninitialized);
  for (int i = 0; i < w.size(); ++i) qToLittleEndian<quint16>(w[i], b.data() + 2 * i);
  return b;
}

QVector<quint16> BytesToWords(const QByteArray& b) {
  // An odd last byte is dropped by the division. LoadBackup() notices the loss by comparing the
  // result with the stored word count.
  QVector<quint16> w(b.size() / 2);
  for (int i = 0; i < w.size(); ++i) w[i] = qFromLittleEndian<quint16>(b.constData() + 2 * i);
  return w;
}

// The tables in the order a copy must fill them (a record after what it
// refers to).
const char* const kTables[] = {"installation", "snapshot", "backup", "event"};

// Records are written once: the database itself refuses to change or
// remove one, whatever program writes to it.
QStringList NeverChanged(bool server) {
  // SchemaStep() appends these statements to step 1, so the table list here is part of that step.
  // A table added by a later step needs its triggers made in that step.
  QStringList out;
  // The server's triggers call a function, which has to exist before the first of them is created.
  if (server)
    out << "CREATE FUNCTION archive_never_changed() RETURNS trigger LANGUAGE plpgsql AS "
           "$$ BEGIN RAISE EXCEPTION 'archive records are never changed'; END $$";
  // PostgreSQL takes both events in one trigger, while an SQLite trigger handles a single event
  // and so needs two, such as snapshot_never_update and snapshot_never_delete.
  for (const char* t : {"installation", "snapshot", "snapshot_module", "backup", "event"}) {
    if (server)
      out << QStringLiteral(
                 "CREATE TRIGGER %1_never_changed BEFORE UPDATE OR DELETE ON %1 FOR EACH ROW "
                 "EXECUTE FUNCTION archive_never_changed()")
                 .arg(t);
    else
      for (const char* what : {"UPDATE", "DELETE"})
        out << QStringLiteral(
                   "CREATE TRIGGER %1_never_%2 BEFORE %3 ON %1 BEGIN "
                   "SELECT RAISE(ABORT, 'archive records are never changed'); END")
                   .arg(t, QString::fromLatin1(what).toLower(), what);
  }
  return out;
}

// The schema, step by step: step n brings version n-1 to n. A step is never
// changed once released; a change is a new step.
QStringList SchemaStep(int version, bool server) {
  // The column type for raw bytes is the one type that differs between the two databases; the rest
  // of the schema is shared.
  const QString blob = server ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
  // The five columns that TArchiveStamp fills, at the head of each table with an id of its own.
  // InsertStamp() and StampOf() count on this order.
  const QString stamp = QStringLiteral(
      "id TEXT PRIMARY KEY, created_at TEXT NOT NULL, user_name TEXT NOT NULL, host TEXT NOT NULL, "
      "version TEXT NOT NULL");
  switch (version) {
    case 1:
      // The tables stand in the order of their references: installation before snapshot and
      // backup, and backup before event, which may point to one. The triggers come last, when the
      // tables they watch exist.
      return QStringList{
                 "CREATE TABLE installation (" + stamp +
                     ", name TEXT NOT NULL, site TEXT NOT NULL, notes TEXT NOT NULL, "
                     "bus TEXT NOT NULL)",
                 "CREATE TABLE snapshot (" + stamp +
                     ", installation TEXT NOT NULL REFERENCES installation(id), range_text TEXT NOT NULL, "
                     "options TEXT NOT NULL, module_count INTEGER NOT NULL)",
                 "CREATE INDEX snapshot_by_installation ON snapshot (installation, created_at)",
                 "CREATE TABLE snapshot_module (snapshot TEXT NOT NULL REFERENCES snapshot(id), seq INTEGER "
                 "NOT "
                 "NULL, "
                 "node_type INTEGER NOT NULL, grp INTEGER NOT NULL, stn INTEGER NOT NULL, caption TEXT NOT "
                 "NULL, "
                 "type_id TEXT NOT NULL, plc_name TEXT NOT NULL, item TEXT NOT NULL, free_text TEXT NOT "
                 "NULL, "
                 "under_q58 INTEGER NOT NULL, PRIMARY KEY (snapshot, seq))",
                 "CREATE TABLE backup (" + stamp +
                     ", installation TEXT NOT NULL REFERENCES installation(id), grp INTEGER NOT NULL, "
                     "stn INTEGER NOT NULL, type_id TEXT NOT NULL, item TEXT NOT NULL, memory INTEGER NOT "
                     "NULL, "
                     "first_param INTEGER NOT NULL, word_count INTEGER NOT NULL, words " +
                     blob + " NOT NULL)",
                 "CREATE INDEX backup_by_installation ON backup (installation, created_at)",
                 "CREATE TABLE event (" + stamp +
                     ", installation TEXT NOT NULL REFERENCES installation(id), kind TEXT NOT NULL, "
                     "module TEXT NOT NULL, before_value TEXT NOT NULL, after_value TEXT NOT NULL, "
                     "backup TEXT REFERENCES backup(id))",
                 "CREATE INDEX event_by_installation ON event (installation, created_at)",
             } +
             NeverChanged(server);
  }
  // A version without a case yields no statements, and Migrate() would record it as reached all
  // the same. Raise SchemaVersion and add its case together.
  return {};
}

}  // namespace

// --- records ----------------------------------------------------------------

TArchiveStamp TArchiveStamp::Now() {
  // Makes the identity of a new record. The random id needs no counter shared between archives, so
  // records made apart can later be merged. Version is the program version given at build time, or
  // "0" without one.
  TArchiveStamp s;
  s.Id = QUuid::createUuid();
  s.At = QDateTime::currentDateTimeUtc();
  s.User = UserName();
  s.Host = QSysInfo::machineHostName();
  s.Version = QStringLiteral(VORN_PROGRAM_VERSION);
  return s;
}

// Copies the node fields that are archived. A field added here must also be added to ToNode(), to
// the columns in InsertModules() and LoadSnapshot(), and to the schema by a new step, or it is
// lost on the way.
TSnapshotModule TSnapshotModule::FromNode(const TVNodeRec& n) {
  TSnapshotModule m;
  m.NodeType = n.NodeType;
  m.Group = n.Group;
  m.StnAddr = n.StnAddr;
  m.Caption = n.Caption;
  m.TypeId = n.TypeId;
  m.PLCName = n.PLCName;
  m.Item = n.Item;
  m.Text = n.Text;
  m.underQ58 = n.underQ58;
  return m;
}

TVNodeRec TSnapshotModule::ToNode() const {
  TVNodeRec n;
  n.NodeType = NodeType;
  n.Group = Group;
  n.StnAddr = StnAddr;
  n.Caption = Caption;
  n.TypeId = TypeId;
  n.PLCName = PLCName;
  n.Item = Item;
  n.Text = Text;
  n.underQ58 = underQ58;
  return n;
}

// Replaces the list with the model's nodes in the order AllNodes() gives them, leaving out the
// group nodes. The position in the list later becomes the stored seq.
void TSnapshot::TakeModules(const TSearchTreeModel& model) {
  Modules.clear();
  for (const TVNode* n : model.AllNodes())
    if (!n->IsGroup()) Modules.append(TSnapshotModule::FromNode(n->Data));
}

// Clears the model and creates a node for each module in list order. The snapshot must come from
// TakeModules() or LoadSnapshot(); one from Snapshots() has the right number of modules but
// nothing in them.
void TSnapshot::FillModel(TSearchTreeModel& model) const {
  model.Clear();
  for (const TSnapshotModule& m : Modules) model.CreateNode(m.ToNode());
}

// --- opening ----------------------------------------------------------------

TArchive::TArchive() : sConnection("vorn_archive_" + QUuid::createUuid().toString(QUuid::Id128)) {}

TArchive::~TArchive() {
  Close();
}

QString TArchive::DefaultLocation() {
  // A relative $XDG_DATA_HOME is ignored like an unset one, since the archive's place would
  // otherwise change with the working directory.
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + "/.local/share";
  return data + "/Ravelmont/VORN/archive.sqlite";
}

// The first non-empty source wins: the command line, then $VORN_ARCHIVE, then the saved setting,
// then the default file. An empty variable counts as unset.
QString TArchive::ChooseLocation(const QString& commandLine, const QString& setting) {
  if (!commandLine.isEmpty()) return commandLine;
  const QString env = qEnvironmentVariable("VORN_ARCHIVE");
  if (!env.isEmpty()) return env;
  if (!setting.isEmpty()) return setting;
  return DefaultLocation();
}

// Decides by the scheme alone, in any case of letters. Whatever else is given counts as the path
// of an SQLite file.
bool TArchive::IsServerLocation(const QString& location) {
  return location.startsWith(QLatin1String("postgresql:"), Qt::CaseInsensitive) ||
         location.startsWith(QLatin1String("postgres:"), Qt::CaseInsensitive);
}

// The form of a location meant for messages. A password is replaced by "xxxxx" both in front of
// the host and as a query item; an address that cannot be parsed is not shown, as its parts cannot
// be told apart.
QString TArchive::Redacted(const QString& location) {
  if (!IsServerLocation(location)) return location;
  QUrl url(location);
  if (!url.isValid()) return QStringLiteral("postgresql://(an invalid address)");
  if (!url.password().isEmpty()) url.setPassword(QStringLiteral("xxxxx"));
  QUrlQuery q(url);
  if (q.hasQueryItem("password")) {
    q.removeAllQueryItems("password");
    q.addQueryItem("password", "xxxxx");
    url.setQuery(q);
  }
  return url.toString();
}

QSqlDatabase TArchive::Database() const {
  // The false keeps Qt from opening a closed connection as a side effect, so IsOpen() reports the
  // state without changing it.
  return QSqlDatabase::database(sConnection, false);
}

bool TArchive::IsOpen() const {
  return QSqlDatabase::contains(sConnection) && Database().isOpen();
}

void TArchive::Close() {
  // Makes a second call harmless, which matters because Open(), its failure paths and the
  // destructor all call this.
  if (!QSqlDatabase::contains(sConnection)) return;
  {
    // The handle lives in a block of its own because removeDatabase() expects no QSqlDatabase to
    // refer to the connection any more; Qt warns when one still does.
    QSqlDatabase db = Database();
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(sConnection);
}

// Keeps the reason for Error() and returns false, so a caller can write "return Fail(...)". A
// later success leaves the old text standing; Open() and CopyMissing() clear it themselves.
bool TArchive::Fail(const QString& what, const QString& detail) {
  sError = detail.isEmpty() ? what : what + ": " + detail;
  return false;
}

bool TArchive::Open(const QString& location) {
  // The connection name stays the same for the life of the object, so an earlier connection has to
  // go before addDatabase() uses the name again.
  Close();
  sError.clear();
  sLocation = location;
  bServer = IsServerLocation(location);
  // The messages below quote this form and not the location itself.
  const QString shown = Redacted(location);

  if (bServer) {
    if (!QSqlDatabase::isDriverAvailable("QPSQL"))
      return Fail(QStringLiteral("Cannot reach the archive %1").arg(shown),
                  "the PostgreSQL driver of Qt SQL is not installed (Debian: libqt6sql6-psql)");
    // Strict parsing refuses a malformed address, where the default mode would try to repair it
    // and might connect elsewhere.
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid())
      return Fail(QStringLiteral("Not an archive address: %1").arg(shown), url.errorString());
    const QUrlQuery query(url);
    // The password belongs in ~/.pgpass or the service file, which only
    // their owner can read, never in a setting or on a command line.
    if (!url.password().isEmpty() || query.hasQueryItem("password"))
      return Fail(QStringLiteral("The archive address %1 holds a password").arg(shown),
                  "put it in ~/.pgpass (or the service file) and leave it out of the address");
    QStringList conn;
    auto add = [&](const QString& key, const QString& value) { conn << key + '=' + ConnQuote(value); };
    if (!url.host().isEmpty()) add("host", url.host());
    if (url.port() > 0) add("port", QString::number(url.port()));
    // The path starts with a slash: "/db" names the database "db". With an empty path dbname is
    // left out and libpq picks its default.
    const QString db = url.path().mid(1);
    if (!db.isEmpty()) add("dbname", db);
    if (!url.userName().isEmpty()) add("user", url.userName());
    bool timeout = false;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
      // A key goes into the connection string unquoted, so it may hold lower-case letters and
      // underscores only. A space or "=" in it would otherwise start another option.
      if (key.isEmpty() ||
          !std::all_of(key.begin(), key.end(), [](QChar c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
        return Fail(QStringLiteral("Not an archive address: %1").arg(shown),
                    QStringLiteral("\"%1\" is no connection parameter").arg(key));
      // Qt's driver splits its options at ";".
      if (value.contains(';'))
        return Fail(QStringLiteral("Not an archive address: %1").arg(shown),
                    QStringLiteral("the value of %1 holds a \";\"").arg(key));
      add(key, value);
      timeout = timeout || key == "connect_timeout";
    }
    // Without a limit an unreachable host could hold the program up for as long as the system
    // keeps trying. An address that names its own connect_timeout, in seconds, keeps it.
    if (!timeout) add("connect_timeout", "10");
    QSqlDatabase d = QSqlDatabase::addDatabase("QPSQL", sConnection);
    d.setConnectOptions(conn.join(' '));
    if (!d.open()) {
      // The error text belongs to the connection that Close() is about to drop, so it is taken
      // first.
      const QString why = d.lastError().text().trimmed();
      Close();
      return Fail(QStringLiteral("Cannot reach the archive %1").arg(shown), why);
    }
    return Migrate();
  }

  if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
    return Fail(QStringLiteral("Cannot open the archive %1").arg(shown),
                "the SQLite driver of Qt SQL is not installed (Debian: libqt6sql6-sqlite)");
  const QFileInfo fi(location);
  bool readOnly = false;
  if (fi.exists()) {
    if (fi.isDir()) return Fail(QStringLiteral("The archive %1 is a folder").arg(shown), QString());
    // SQLite would open a file of another kind without complaint and fail later. Opening it here
    // first gives the system's own reason for a refusal, and its first bytes tell what it is.
    QFile f(location);
    if (!f.open(QIODevice::ReadOnly))
      return Fail(QStringLiteral("Cannot open the archive %1").arg(shown), f.errorString());
    const QByteArray head = f.read(16);
    // An empty file passes, since SQLite takes it as a new database. One with fewer than 16 bytes
    // cannot equal the header and is refused.
    if (!head.isEmpty() && head != QByteArray("SQLite format 3\0", 16))
      return Fail(QStringLiteral("The file %1 is not an archive").arg(shown), "it is no SQLite database");
    // A file marked read-only stays so, whoever runs the program.
    readOnly = !(fi.permissions() & QFile::WriteOwner);
  } else if (!QDir().mkpath(fi.absolutePath())) {
    // SQLite creates a missing file but not its folder, so the folder is made beforehand.
    return Fail(QStringLiteral("Cannot make the archive %1").arg(shown),
                QStringLiteral("the folder %1 cannot be made").arg(fi.absolutePath()));
  }
  QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", sConnection);
  d.setDatabaseName(location);
  // A connection that finds the file locked keeps trying for 15000 ms before it reports an error,
  // which gives another program time to finish its transaction.
  d.setConnectOptions(readOnly ? "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=15000"
                               : "QSQLITE_BUSY_TIMEOUT=15000");
  if (!d.open()) {
    const QString why = d.lastError().text().trimmed();
    Close();
    return Fail(QStringLiteral("Cannot open the archive %1").arg(shown), why);
  }
  // SQLite heeds the REFERENCES clauses only on connections that switch foreign_keys on, and the
  // switch has no effect inside a transaction. It is therefore set here, before Migrate() begins
  // one.
  QSqlQuery q(d);
  // The first statement that reads the file finds out whether it is one.
  if (!q.exec("PRAGMA foreign_keys = ON") || !q.exec("SELECT count(*) FROM sqlite_master")) {
    const QString why = q.lastError().text().trimmed();
    Close();
    return Fail(QStringLiteral("The file %1 is not an archive").arg(shown), why);
  }
  // With a write-ahead log readers can go on while another program writes. The mode is recorded in
  // the file itself, so a read-only archive is left as it is.
  if (!readOnly && !q.exec("PRAGMA journal_mode = WAL")) {
    const QString why = q.lastError().text().trimmed();
    Close();
    return Fail(QStringLiteral("Cannot open the archive %1").arg(shown), why);
  }
  q.finish();
  return Migrate();
}

// Runs a query that is already prepared and bound, with "what" naming the record for the message.
// It does not end the transaction: after false the caller must call Rollback().
bool TArchive::Exec(QSqlQuery& q, const QString& what) {
  if (q.exec()) return true;
  const QSqlError e = q.lastError();
  QString why = e.text().trimmed();
  // Both drivers report these cases as text, so known phrases are looked for in lower case. Text
  // that matches none of them is passed on unchanged.
  const QString low = why.toLower();
  if (low.contains("readonly") || low.contains("read-only"))
    why = "the archive is read-only";
  else if (low.contains("disk is full") || low.contains("no space"))
    why = "the disk is full";
  else if (bServer && !Database().isOpen())
    why = "the server went away: " + why;
  return Fail(QStringLiteral("%1 was not kept in %2").arg(what, Location()), why);
}

// Each Begin() that succeeds must be paired with Commit() or Rollback(), because neither database
// nests transactions this way.
bool TArchive::Begin() {
  QSqlQuery q(Database());
  // IMMEDIATE: the write lock at once, so two writers wait for each other
  // instead of one failing on its first write.
  if (q.exec(bServer ? "BEGIN" : "BEGIN IMMEDIATE")) return true;
  return Fail(QStringLiteral("The archive %1 cannot be written").arg(Location()),
              q.lastError().text().trimmed());
}

// A failed commit is rolled back here, so the caller has nothing left to undo. After a failed
// statement call Rollback() instead: PostgreSQL answers COMMIT in a broken transaction by rolling
// back without an error, and the loss would look like success.
bool TArchive::Commit() {
  QSqlQuery q(Database());
  if (q.exec("COMMIT")) return true;
  QString why = q.lastError().text().trimmed();
  if (why.toLower().contains("full")) why = "the disk is full";
  Rollback();
  return Fail(QStringLiteral("Nothing was kept in %1").arg(Location()), why);
}

void TArchive::Rollback() {
  // The result is ignored: this runs on the way out of an error, whose own text should be the one
  // reported.
  QSqlQuery q(Database());
  q.exec("ROLLBACK");
}

// Brings the schema from the stored version up to SchemaVersion in one transaction. Both databases
// can roll back CREATE statements, so a failed step leaves the old schema whole. Each failure also
// closes the archive, so one that Migrate() refused cannot be used.
bool TArchive::Migrate() {
  QSqlDatabase d = Database();
  QSqlQuery q(d);
  // Sets v to the highest version recorded, or 0 for a database without the archive_schema table,
  // which is how a new archive is recognised. It runs twice, before and after the lock is taken.
  auto version = [&](int& v) {
    v = 0;
    if (!d.tables().contains("archive_schema")) return true;
    if (!q.exec("SELECT max(version) FROM archive_schema")) return false;
    if (q.next()) v = q.value(0).toInt();
    q.finish();  // SQLite commits no transaction while a statement reads
    return true;
  };
  int v = 0;
  if (!version(v)) {
    Close();
    return Fail(QStringLiteral("The archive %1 cannot be read").arg(Location()), q.lastError().text());
  }
  // A newer schema may hold things this program does not know, so the archive is refused rather
  // than written in an older form.
  if (v > SchemaVersion) {
    Close();
    return Fail(
        QStringLiteral("The archive %1 was made by a newer program").arg(Location()),
        QStringLiteral("its schema is version %1, this program knows up to %2").arg(v).arg(SchemaVersion));
  }
  // The usual case ends here without a write or a lock, which is also why a read-only archive of
  // the current version can be opened.
  if (v == SchemaVersion) return true;
  if (!Begin()) {
    Close();
    return false;
  }
  // Two programs opening a new server archive at once: one makes the
  // schema, the other waits and then finds it made.
  if (bServer && !q.exec("SELECT pg_advisory_xact_lock(5648)")) {
    Rollback();
    Close();
    return Fail(QStringLiteral("The archive %1 cannot be set up").arg(Location()), q.lastError().text());
  }
  // Another program may have made the schema between the first reading and the lock. The version
  // then reads as current, the list of steps stays empty, no row is added and the commit just ends
  // the transaction.
  if (!version(v)) {
    Rollback();
    Close();
    return Fail(QStringLiteral("The archive %1 cannot be read").arg(Location()), q.lastError().text());
  }
  QStringList steps;
  if (v == 0) steps << "CREATE TABLE archive_schema (version INTEGER NOT NULL, applied_at TEXT NOT NULL)";
  // The steps run one after another from the version found: an archive at 0 with SchemaVersion 1
  // gets the archive_schema table and then step 1.
  for (int next = v + 1; next <= SchemaVersion; ++next) steps << SchemaStep(next, bServer);
  for (const QString& s : steps) {
    if (!q.exec(s)) {
      const QString why = q.lastError().text().trimmed();
      Rollback();
      Close();
      return Fail(QStringLiteral("The archive %1 cannot be set up").arg(Location()), why);
    }
  }
  // One row is written for the whole upgrade and holds the version reached, not one for each step.
  // Earlier rows stay, hence the max() when reading.
  if (v < SchemaVersion) {
    q.prepare("INSERT INTO archive_schema (version, applied_at) VALUES (?, ?)");
    q.addBindValue(SchemaVersion);
    q.addBindValue(TimeText(QDateTime::currentDateTimeUtc()));
    if (!q.exec()) {
      const QString why = q.lastError().text().trimmed();
      Rollback();
      Close();
      return Fail(QStringLiteral("The archive %1 cannot be set up").arg(Location()), why);
    }
  }
  if (!Commit()) {
    Close();
    return false;
  }
  return true;
}

// --- writing ----------------------------------------------------------------

bool TArchive::InsertStamp(QSqlQuery& q, const TArchiveStamp& s) {
  // Binds the first five placeholders and nothing more; the statement is not run here. The
  // caller's column list must begin with these five in the same order, and this call must come
  // before its own bindings.
  q.addBindValue(IdText(s.Id));
  q.addBindValue(TimeText(s.At));
  q.addBindValue(Str(s.User));
  q.addBindValue(Str(s.Host));
  q.addBindValue(Str(s.Version));
  return true;
}

// Gives the record a stamp if it has none and writes it. The stamp stays in the caller's object
// even when the write fails, so a second try uses the same id and time.
bool TArchive::AddInstallation(TInstallation& inst) {
  if (inst.Stamp.Id.isNull()) inst.Stamp = TArchiveStamp::Now();
  if (!Begin()) return false;
  QSqlQuery q(Database());
  q.prepare(
      "INSERT INTO installation (id, created_at, user_name, host, version, name, site, notes, bus) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  InsertStamp(q, inst.Stamp);
  q.addBindValue(Str(inst.Name));
  q.addBindValue(Str(inst.Site));
  q.addBindValue(Str(inst.Notes));
  q.addBindValue(Str(inst.Bus));
  if (!Exec(q, QStringLiteral("The installation \"%1\"").arg(inst.Name))) {
    Rollback();
    return false;
  }
  return Commit();
}

// Writes the head and the modules in one transaction, so a snapshot is kept with all its modules
// or not at all. The head goes first because the module rows refer to it.
bool TArchive::AddSnapshot(TSnapshot& snap) {
  if (snap.Stamp.Id.isNull()) snap.Stamp = TArchiveStamp::Now();
  if (!Begin()) return false;
  QSqlQuery q(Database());
  q.prepare(
      "INSERT INTO snapshot (id, created_at, user_name, host, version, installation, range_text, options, "
      "module_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  InsertStamp(q, snap.Stamp);
  q.addBindValue(IdText(snap.Installation));
  q.addBindValue(Str(snap.Range));
  q.addBindValue(Str(snap.Options));
  // The count is stored so that Snapshots() can tell the size without reading the module rows.
  q.addBindValue(int(snap.Modules.size()));
  if (!Exec(q, "The snapshot")) {
    Rollback();
    return false;
  }
  if (!InsertModules(IdText(snap.Stamp.Id), snap.Modules)) {
    Rollback();
    return false;
  }
  return Commit();
}

bool TArchive::InsertModules(const QString& snapshot, const QList<TSnapshotModule>& modules) {
  // Many rows a statement: one round trip to a server for a whole search.
  // SQLite has no round trips, and its driver binds short statements faster.
  const int perStatement = bServer ? 100 : 1;
  QSqlQuery q(Database());
  // The row count the statement was last prepared for; -1 forces the first prepare.
  int prepared = -1;
  for (int start = 0; start < modules.size(); start += perStatement) {
    // The last statement may be shorter. On a server 250 modules go in as 100, 100 and 50 rows,
    // with the statement prepared for the first and the third; in SQLite n stays 1 and one prepare
    // serves them all.
    const int n = qMin(perStatement, int(modules.size()) - start);
    if (n != prepared) {
      QStringList rows(n, QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
      q.prepare(
          "INSERT INTO snapshot_module (snapshot, seq, node_type, grp, stn, caption, type_id, plc_name, "
          "item, "
          "free_text, under_q58) VALUES " +
          rows.join(", "));
      prepared = n;
    }
    for (int i = start; i < start + n; ++i) {
      const TSnapshotModule& m = modules[i];
      q.addBindValue(snapshot);
      // The index in the whole list, not within the batch, becomes seq. It completes the primary
      // key and lets LoadSnapshot() restore the order.
      q.addBindValue(i);
      q.addBindValue(int(m.NodeType));
      q.addBindValue(m.Group);
      q.addBindValue(m.StnAddr);
      q.addBindValue(Str(m.Caption));
      q.addBindValue(Str(m.TypeId));
      q.addBindValue(Str(m.PLCName));
      q.addBindValue(Str(m.Item));
      q.addBindValue(Str(m.Text));
      q.addBindValue(m.underQ58 ? 1 : 0);
    }
    // This runs inside AddSnapshot()'s or CopyMissing()'s transaction, so it leaves the rollback
    // to them.
    if (!Exec(q, "The snapshot")) return false;
  }
  return true;
}

// Same pattern as the other Add methods. The word count is stored beside the words, both for
// listing without loading them and as a check when they are read back.
bool TArchive::AddBackup(TParamBackup& b) {
  if (b.Stamp.Id.isNull()) b.Stamp = TArchiveStamp::Now();
  if (!Begin()) return false;
  QSqlQuery q(Database());
  q.prepare(
      "INSERT INTO backup (id, created_at, user_name, host, version, installation, grp, stn, type_id, item, "
      "memory, first_param, word_count, words) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  InsertStamp(q, b.Stamp);
  q.addBindValue(IdText(b.Installation));
  q.addBindValue(b.Group);
  q.addBindValue(b.StnAddr);
  q.addBindValue(Str(b.TypeId));
  q.addBindValue(Str(b.Item));
  q.addBindValue(int(b.Memory));
  q.addBindValue(b.First);
  q.addBindValue(int(b.Values.size()));
  q.addBindValue(WordsToBytes(b.Values));
  if (!Exec(q, "The parameter backup")) {
    Rollback();
    return false;
  }
  return Commit();
}

bool TArchive::AddEvent(TArchiveEvent& ev) {
  if (ev.Stamp.Id.isNull()) ev.Stamp = TArchiveStamp::Now();
  if (!Begin()) return false;
  QSqlQuery q(Database());
  q.prepare(
      "INSERT INTO event (id, created_at, user_name, host, version, installation, kind, module, "
      "before_value, "
      "after_value, backup) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  InsertStamp(q, ev.Stamp);
  q.addBindValue(IdText(ev.Installation));
  q.addBindValue(Str(ev.Kind));
  q.addBindValue(Str(ev.Module));
  q.addBindValue(Str(ev.Before));
  q.addBindValue(Str(ev.After));
  // An event without a backup needs a true NULL: an empty text would count as a reference to a
  // backup with the id "" and be refused. The NULL carries the string type of the column.
  q.addBindValue(ev.Backup.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(IdText(ev.Backup)));
  if (!Exec(q, QStringLiteral("The event \"%1\"").arg(ev.Kind))) {
    Rollback();
    return false;
  }
  return Commit();
}

// --- reading ----------------------------------------------------------------

namespace {

// Reads columns 0 to 4, so a query must select kStampCols first; its own columns then start at 5.
TArchiveStamp StampOf(const QSqlQuery& q) {
  TArchiveStamp s;
  s.Id = QUuid::fromString(q.value(0).toString());
  s.At = TimeOf(q.value(1).toString());
  s.User = q.value(2).toString();
  s.Host = q.value(3).toString();
  s.Version = q.value(4).toString();
  return s;
}

const char* const kStampCols = "id, created_at, user_name, host, version";

}  // namespace

QList<TInstallation> TArchive::Installations() {
  QList<TInstallation> out;
  QSqlQuery q(Database());
  // The rows are read once from front to back, so Qt need not keep those already passed.
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral("SELECT %1, name, site, notes, bus FROM installation ORDER BY name, created_at")
                  .arg(kStampCols))) {
    // The list returned is empty then, just as for an archive without installations; the reason is
    // in Error().
    Fail("The archive cannot be read", q.lastError().text());
    return out;
  }
  while (q.next()) {
    TInstallation i;
    i.Stamp = StampOf(q);
    i.Name = q.value(5).toString();
    i.Site = q.value(6).toString();
    i.Notes = q.value(7).toString();
    i.Bus = q.value(8).toString();
    out.append(i);
  }
  return out;
}

// An exact name wins at once over a matching id, and of two equal names the older one is found, as
// the list is sorted by name and then time. Otherwise the start of an id will do.
bool TArchive::FindInstallation(const QString& nameOrId, TInstallation& inst) {
  const QList<TInstallation> all = Installations();
  QList<TInstallation> byId;
  for (const TInstallation& i : all) {
    if (i.Name == nameOrId) {
      inst = i;
      return true;
    }
    // A shorter text is not tried as an id. The matches are collected and not taken at once,
    // because a later entry may still have this very name and a second match makes the id
    // ambiguous.
    if (nameOrId.size() >= 8 && IdText(i.Stamp.Id).startsWith(nameOrId, Qt::CaseInsensitive)) byId << i;
  }
  if (byId.size() == 1) {
    inst = byId.first();
    return true;
  }
  return Fail(byId.isEmpty() ? QStringLiteral("No installation \"%1\" in %2").arg(nameOrId, Location())
                             : QStringLiteral("\"%1\" names more than one installation").arg(nameOrId),
              QString());
}

// Lists the heads, oldest first. Modules has the stored number of entries with nothing filled in,
// so it serves for its size alone; LoadSnapshot() brings the contents.
QList<TSnapshot> TArchive::Snapshots(const QUuid& installation) {
  QList<TSnapshot> out;
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  q.prepare(
      QStringLiteral("SELECT %1, range_text, options, module_count FROM snapshot WHERE installation = ? "
                     "ORDER BY created_at, id")
          .arg(kStampCols));
  q.addBindValue(IdText(installation));
  if (!q.exec()) {
    Fail("The archive cannot be read", q.lastError().text());
    return out;
  }
  while (q.next()) {
    TSnapshot s;
    s.Stamp = StampOf(q);
    s.Installation = installation;
    s.Range = q.value(5).toString();
    s.Options = q.value(6).toString();
    s.Modules.resize(q.value(7).toInt());  // counted, not loaded
    out.append(s);
  }
  return out;
}

bool TArchive::LoadSnapshot(const QUuid& id, TSnapshot& snap) {
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT %1, installation, range_text, options FROM snapshot WHERE id = ?")
                .arg(kStampCols));
  q.addBindValue(IdText(id));
  if (!q.exec()) return Fail("The archive cannot be read", q.lastError().text());
  // Up to this point the caller's snapshot is untouched; an unknown id leaves it as it was.
  if (!q.next()) return Fail(QStringLiteral("No snapshot %1").arg(IdText(id)), QString());
  // Starts from an empty record, since the modules are appended below and would otherwise follow
  // those of an earlier load.
  snap = TSnapshot();
  snap.Stamp = StampOf(q);
  snap.Installation = QUuid::fromString(q.value(5).toString());
  snap.Range = q.value(6).toString();
  snap.Options = q.value(7).toString();
  q.prepare(
      "SELECT node_type, grp, stn, caption, type_id, plc_name, item, free_text, under_q58 FROM "
      "snapshot_module "
      "WHERE snapshot = ? ORDER BY seq");
  q.addBindValue(IdText(id));
  if (!q.exec()) return Fail("The archive cannot be read", q.lastError().text());
  while (q.next()) {
    TSnapshotModule m;
    const int t = q.value(0).toInt();
    // A number outside the range of the enumeration, tGroup to tErrorNode, is read as a plain
    // tNode instead of being cast to a value the program has no case for.
    m.NodeType = t >= tGroup && t <= tErrorNode ? TNodeType(t) : tNode;
    m.Group = q.value(1).toInt();
    m.StnAddr = q.value(2).toInt();
    m.Caption = q.value(3).toString();
    m.TypeId = q.value(4).toString();
    m.PLCName = q.value(5).toString();
    m.Item = q.value(6).toString();
    m.Text = q.value(7).toString();
    m.underQ58 = q.value(8).toInt() != 0;
    snap.Modules.append(m);
  }
  return true;
}

namespace {

// Reads the stamp and then columns 5 to 11 in the order of kBackupCols. Both callers select
// word_count as column 12, and LoadBackup() adds the words as column 13.
void BackupHeadOf(const QSqlQuery& q, TParamBackup& b) {
  b.Stamp = StampOf(q);
  b.Installation = QUuid::fromString(q.value(5).toString());
  b.Group = q.value(6).toInt();
  b.StnAddr = q.value(7).toInt();
  b.TypeId = q.value(8).toString();
  b.Item = q.value(9).toString();
  // Whatever is not mtRAM is read as mtEEPROM, so Memory ends up as one of the two.
  b.Memory = q.value(10).toInt() == mtRAM ? mtRAM : mtEEPROM;
  b.First = q.value(11).toInt();
}

const char* const kBackupCols = "installation, grp, stn, type_id, item, memory, first_param";

}  // namespace

// Lists the heads, oldest first. Values has the right length but not the stored words, so a backup
// from this list must not be written to a module; LoadBackup() gives the real one.
QList<TParamBackup> TArchive::Backups(const QUuid& installation) {
  QList<TParamBackup> out;
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  q.prepare(
      QStringLiteral("SELECT %1, %2, word_count FROM backup WHERE installation = ? ORDER BY created_at, id")
          .arg(kStampCols, kBackupCols));
  q.addBindValue(IdText(installation));
  if (!q.exec()) {
    Fail("The archive cannot be read", q.lastError().text());
    return out;
  }
  while (q.next()) {
    TParamBackup b;
    BackupHeadOf(q, b);
    b.Values.resize(q.value(12).toInt());  // counted, not loaded
    out.append(b);
  }
  return out;
}

bool TArchive::LoadBackup(const QUuid& id, TParamBackup& b) {
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT %1, %2, word_count, words FROM backup WHERE id = ?")
                .arg(kStampCols, kBackupCols));
  q.addBindValue(IdText(id));
  if (!q.exec()) return Fail("The archive cannot be read", q.lastError().text());
  if (!q.next()) return Fail(QStringLiteral("No parameter backup %1").arg(IdText(id)), QString());
  b = TParamBackup();
  BackupHeadOf(q, b);
  b.Values = BytesToWords(q.value(13).toByteArray());
  // Eight words need 16 bytes; if 15 were stored, BytesToWords() would give 7 and the backup is
  // refused. b is already overwritten by then, so its contents count only when the result is true.
  if (b.Values.size() != q.value(12).toInt())
    return Fail(QStringLiteral("The parameter backup %1 is damaged").arg(IdText(id)),
                "its values are incomplete");
  return true;
}

bool TArchive::NewestBackupFor(const QUuid& installation, int group, int stnAddr, const QString& item,
                               TParamBackup& backup) {
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  // The first pass looks by group and station address, the second by item, so a backup made under
  // another address can still be found. The second runs only if the first found nothing and an
  // item is given.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && item.isEmpty()) break;
    q.prepare(pass == 0 ? "SELECT id FROM backup WHERE installation = ? AND grp = ? AND stn = ? "
                          "ORDER BY created_at DESC, id DESC LIMIT 1"
                        : "SELECT id FROM backup WHERE installation = ? AND item = ? "
                          "ORDER BY created_at DESC, id DESC LIMIT 1");
    q.addBindValue(IdText(installation));
    if (pass == 0) {
      q.addBindValue(group);
      q.addBindValue(stnAddr);
    } else {
      q.addBindValue(item);
    }
    if (!q.exec()) return Fail("The archive cannot be read", q.lastError().text());
    // Only the id is selected above; the words are loaded for the one backup chosen. If that one
    // is damaged the call fails and does not go on to an older one.
    if (q.next()) return LoadBackup(QUuid::fromString(q.value(0).toString()), backup);
  }
  return Fail(QStringLiteral("No parameter backup of the module %1.%2").arg(group).arg(stnAddr), QString());
}

// Reads the events of an installation, oldest first. On a failed query the list is empty and the
// reason is in Error().
QList<TArchiveEvent> TArchive::Events(const QUuid& installation) {
  QList<TArchiveEvent> out;
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT %1, kind, module, before_value, after_value, backup FROM event "
                           "WHERE installation = ? ORDER BY created_at, id")
                .arg(kStampCols));
  q.addBindValue(IdText(installation));
  if (!q.exec()) {
    Fail("The archive cannot be read", q.lastError().text());
    return out;
  }
  while (q.next()) {
    TArchiveEvent e;
    e.Stamp = StampOf(q);
    e.Installation = installation;
    e.Kind = q.value(5).toString();
    e.Module = q.value(6).toString();
    e.Before = q.value(7).toString();
    e.After = q.value(8).toString();
    // Without a stored backup the field keeps its null id, the same form that AddEvent() turns
    // into NULL.
    if (!q.value(9).isNull()) e.Backup = QUuid::fromString(q.value(9).toString());
    out.append(e);
  }
  return out;
}

// Merges the three kinds of record into one list in time order, each with a line of text. The
// light lists are enough here, because a line shows the number of modules or words but none of
// their contents.
QList<THistoryEntry> TArchive::History(const QUuid& installation) {
  QList<THistoryEntry> out;
  for (const TSnapshot& s : Snapshots(installation))
    out.append({THistoryEntry::hkSnapshot, s.Stamp,
                QStringLiteral("snapshot: %1 modules, %2%3")
                    .arg(s.Modules.size())
                    .arg(s.Range, s.Options.isEmpty() ? QString() : ", " + s.Options)});
  // Addresses are padded to two digits and the first parameter to four hex digits: group 3,
  // station 7 and parameter 255 read "03.07" and "$00ff".
  for (const TParamBackup& b : Backups(installation))
    out.append({THistoryEntry::hkBackup, b.Stamp,
                QStringLiteral("backup: %1.%2 %3 %4 words from $%5 (%6)")
                    .arg(b.Group, 2, 10, QChar('0'))
                    .arg(b.StnAddr, 2, 10, QChar('0'))
                    .arg(b.Memory == mtRAM ? "RAM" : "EEPROM")
                    .arg(b.Values.size())
                    .arg(b.First, 4, 16, QChar('0'))
                    .arg(b.TypeId)});
  for (const TArchiveEvent& e : Events(installation)) {
    // Both texts are filled in by one arg() call, so a "%2" inside the kind is not taken for a
    // place to fill.
    QString t = QStringLiteral("%1: %2").arg(e.Kind, e.Module);
    // An event with neither value gets no arrow; if one of them is set, the other shows as "".
    if (!e.Before.isEmpty() || !e.After.isEmpty())
      t += QStringLiteral(" \"%1\" -> \"%2\"").arg(e.Before, e.After);
    out.append({THistoryEntry::hkEvent, e.Stamp, t});
  }
  // A stable sort keeps records with the same time in the order they were added: snapshots, then
  // backups, then events.
  std::stable_sort(out.begin(), out.end(),
                   [](const THistoryEntry& a, const THistoryEntry& b) { return a.Stamp.At < b.Stamp.At; });
  return out;
}

bool TArchive::ResolveId(const QString& table, const QUuid& installation, const QString& text, QUuid& id) {
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  // The table is one of ours, never the user's.
  if (table != "snapshot" && table != "backup") return Fail("No such kind of record", table);
  q.prepare(QStringLiteral("SELECT id FROM %1 WHERE installation = ? AND id LIKE ? ORDER BY created_at")
                .arg(table));
  q.addBindValue(IdText(installation));
  // Stored ids are in lower case, and PostgreSQL's LIKE tells the cases apart, so the typed text
  // is lowered to match.
  QString prefix = text.toLower();
  // "%" and "_" are wildcards in LIKE; left in, they would match ids that do not start with the
  // typed text. The one "%" wanted is added at the end.
  prefix.remove('%').remove('_');
  q.addBindValue(prefix + '%');
  if (!q.exec()) return Fail("The archive cannot be read", q.lastError().text());
  QList<QUuid> found;
  while (q.next()) found << QUuid::fromString(q.value(0).toString());
  // A single match is not enough: at least four characters must be left after the wildcards are
  // removed, so that a very short text does not pick a record by chance.
  if (found.size() == 1 && prefix.size() >= 4) {
    id = found.first();
    return true;
  }
  return Fail(found.isEmpty() ? QStringLiteral("No %1 %2 of this installation").arg(table, text)
                              : QStringLiteral("\"%1\" names more than one %2").arg(text, table),
              QString());
}

// --- sync -------------------------------------------------------------------

QSet<QString> TArchive::Ids(const QString& table, bool& ok) {
  // An empty set can mean an empty table or a failed query, so the caller must look at ok. Taken
  // for an empty table, a failure would make CopyMissing() treat all records as missing.
  QSet<QString> ids;
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  ok = q.exec(QStringLiteral("SELECT id FROM %1").arg(table));
  if (!ok) {
    Fail("The archive cannot be read", q.lastError().text());
    return ids;
  }
  while (q.next()) ids.insert(q.value(0).toString());
  return ids;
}

// Copies to "to" the records whose ids it lacks, keeping their ids and stamps. It goes one way; a
// full sync takes a second call with the archives exchanged. Work is committed in batches, so
// after an error or a stop the earlier batches remain and the next run goes on from there. The
// counts are added to copied, not reset.
bool TArchive::CopyMissing(TArchive& from, TArchive& to, TSyncCount& copied, QString* error,
                           const std::function<bool()>& progress) {
  auto fail = [&](const TArchive& a) {
    if (error) *error = a.Error();
    return false;
  };
  for (const char* table : kTables) {
    bool ok = true;
    // The ids present are read once for each table, and the difference is worked out in memory
    // without a question to the target for each record.
    const QSet<QString> have = to.Ids(table, ok);
    if (!ok) return fail(to);
    QStringList missing;
    {
      QSqlQuery q(from.Database());
      q.setForwardOnly(true);
      // In time order, so that a record follows what it refers to.
      if (!q.exec(QStringLiteral("SELECT id FROM %1 ORDER BY created_at, id").arg(table))) {
        from.Fail("The archive cannot be read", q.lastError().text());
        return fail(from);
      }
      while (q.next()) {
        const QString id = q.value(0).toString();
        if (!have.contains(id)) missing << id;
      }
    }
    const QString t = QLatin1String(table);
    // Backups go in smaller batches, as each brings its words along. 450 missing events are
    // committed as 200, 200 and 50.
    const int batch = t == "backup" ? 50 : 200;
    for (int start = 0; start < missing.size(); start += batch) {
      if (!to.Begin()) return fail(to);
      const int end = qMin(int(missing.size()), start + batch);
      for (int i = start; i < end; ++i) {
        const QUuid id = QUuid::fromString(missing[i]);
        // Both texts are cleared for each record, so that a failure can be put down to the right
        // archive by looking at which one is set.
        from.sError.clear();
        to.sError.clear();
        bool done = false;
        if (t == "installation") {
          QSqlQuery q(from.Database());
          q.prepare(QStringLiteral("SELECT %1, name, site, notes, bus FROM installation WHERE id = ?")
                        .arg(kStampCols));
          q.addBindValue(missing[i]);
          if (q.exec() && q.next()) {
            QSqlQuery w(to.Database());
            w.prepare(
                "INSERT INTO installation (id, created_at, user_name, host, version, name, site, notes, bus) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // The columns are passed on as read, stamp included, so the copy names the user, host
            // and time of the original.
            for (int c = 0; c < 9; ++c) w.addBindValue(q.value(c));
            done = to.Exec(w, "The installation");
          } else {
            from.Fail("The archive cannot be read", q.lastError().text());
          }
        } else if (t == "snapshot") {
          TSnapshot s;
          if (from.LoadSnapshot(id, s)) {
            QSqlQuery w(to.Database());
            w.prepare(
                "INSERT INTO snapshot (id, created_at, user_name, host, version, installation, range_text, "
                "options, module_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            to.InsertStamp(w, s.Stamp);
            w.addBindValue(IdText(s.Installation));
            w.addBindValue(Str(s.Range));
            w.addBindValue(Str(s.Options));
            w.addBindValue(int(s.Modules.size()));
            done = to.Exec(w, "The snapshot");
            // The modules are tried only after the head is in, as their rows refer to it.
            done = done && to.InsertModules(missing[i], s.Modules);
          }
        } else if (t == "backup") {
          TParamBackup b;
          // A damaged backup fails to load here, and the copying stops with the source's error
          // instead of spreading it.
          if (from.LoadBackup(id, b)) {
            QSqlQuery w(to.Database());
            w.prepare(
                "INSERT INTO backup (id, created_at, user_name, host, version, installation, grp, stn, "
                "type_id, "
                "item, memory, first_param, word_count, words) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?)");
            to.InsertStamp(w, b.Stamp);
            w.addBindValue(IdText(b.Installation));
            w.addBindValue(b.Group);
            w.addBindValue(b.StnAddr);
            w.addBindValue(Str(b.TypeId));
            w.addBindValue(Str(b.Item));
            w.addBindValue(int(b.Memory));
            w.addBindValue(b.First);
            w.addBindValue(int(b.Values.size()));
            w.addBindValue(WordsToBytes(b.Values));
            done = to.Exec(w, "The parameter backup");
          }
        } else {
          QSqlQuery q(from.Database());
          q.prepare(
              QStringLiteral("SELECT %1, installation, kind, module, before_value, after_value, backup FROM "
                             "event WHERE id = ?")
                  .arg(kStampCols));
          q.addBindValue(missing[i]);
          if (q.exec() && q.next()) {
            QSqlQuery w(to.Database());
            w.prepare(
                "INSERT INTO event (id, created_at, user_name, host, version, installation, kind, module, "
                "before_value, after_value, backup) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // Columns 0 to 9 are the stamp, installation, kind, module and the two values. The
            // backup in column 10 is bound apart, so that a missing one stays a NULL of the string
            // type.
            for (int c = 0; c < 10; ++c) w.addBindValue(q.value(c));
            w.addBindValue(q.value(10).isNull() ? QVariant(QMetaType(QMetaType::QString)) : q.value(10));
            done = to.Exec(w, "The event");
          } else {
            from.Fail("The archive cannot be read", q.lastError().text());
          }
        }
        if (!done) {
          // The target's text is checked before Rollback(): if it is empty, the record could not
          // be read from the source. The whole current batch is undone, not just this record.
          const bool toFailed = !to.sError.isEmpty();
          to.Rollback();
          return toFailed ? fail(to) : fail(from);
        }
      }
      if (!to.Commit()) return fail(to);
      // Counted after the commit, so copied holds no records of a batch that was rolled back.
      const int n = end - start;
      if (t == "installation") copied.Installations += n;
      if (t == "snapshot") copied.Snapshots += n;
      if (t == "backup") copied.Backups += n;
      if (t == "event") copied.Events += n;
      // Asked between transactions, so stopping here leaves both archives consistent and loses
      // nothing already copied. Without a progress function the copying runs to the end.
      if (progress && !progress()) {
        if (error) *error = "interrupted";
        return false;
      }
    }
  }
  return true;
}
