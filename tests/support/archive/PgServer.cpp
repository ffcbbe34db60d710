// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/archive/PgServer.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

namespace {

QString FindBinDir() {
  const QString env = qEnvironmentVariable("VORN_PG_BINDIR");
  if (!env.isEmpty()) return env;
  QDir root("/usr/lib/postgresql");
  QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
  for (const QString& v : versions)
    if (QFile::exists(root.filePath(v + "/bin/initdb"))) return root.filePath(v + "/bin");
  return QString();
}

}  // namespace

TPgServer::TPgServer(bool durable) : bDurable(durable) {
  sBin = FindBinDir();
  if (sBin.isEmpty() || !QFile::exists(sBin + "/postgres")) {
    bMissing = true;
    sError = "the PostgreSQL server programs (initdb, postgres) are not installed (Debian: postgresql)";
    return;
  }
  if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
    bMissing = true;
    sError = "Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql)";
    return;
  }
  // A short path: a Unix socket's path has a small limit.
  fDir = std::make_unique<QTemporaryDir>("/tmp/vornpg-XXXXXX");
  if (!fDir->isValid()) {
    sError = "no temporary folder";
    return;
  }
  QDir(fDir->path()).mkpath("sock");
  bAsNobody = geteuid() == 0;
  if (bAsNobody) {
    const passwd* pw = getpwnam("nobody");
    if (!pw) {
      sError = "running as root and there is no user \"nobody\" to run the server";
      return;
    }
    for (const QString& p : {fDir->path(), fDir->path() + "/sock"})
      if (chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        sError = "cannot hand the server's folder to \"nobody\"";
        return;
      }
  }
  QString out;
  if (!Run({sBin + "/initdb", "-D", fDir->path() + "/data", "-U", "vorn", "-A", "trust", "-E", "UTF8",
            "--no-sync", "--no-instructions"},
           &out)) {
    sError = "initdb failed: " + out;
    return;
  }
  Start();
}

TPgServer::~TPgServer() {
  Kill();
}

bool TPgServer::Run(const QStringList& command, QString* output, int timeoutMs) {
  QProcess p;
  QStringList args = command;
  QString program = args.takeFirst();
  if (bAsNobody) {
    args = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program} + args;
    program = "setpriv";
  }
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setWorkingDirectory(fDir->path());
  p.start(program, args);
  const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (output) *output = QString::fromLocal8Bit(p.readAll()).trimmed();
  return ok;
}

QString TPgServer::SocketDir() const {
  return fDir ? fDir->path() + "/sock" : QString();
}

bool TPgServer::Start() {
  // The server is a child that the kernel kills when this program dies,
  // however it dies: no test leaves a server behind.
  QStringList args{"--pdeathsig", "KILL"};
  if (bAsNobody)
    args << "--reuid=nobody"
         << "--regid=nogroup"
         << "--clear-groups";
  // Unix socket only, no TCP; fsync off unless durable: the data lives as
  // long as the run.
  args << "--" << sBin + "/postgres"
       << "-D" << fDir->path() + "/data"
       << "-k" << SocketDir() << "-c"
       << "listen_addresses="
       << "-c"
       << "max_connections=40";
  if (!bDurable) args << "-F";
  fServer = std::make_unique<QProcess>();
  fServer->setStandardOutputFile(fDir->path() + "/server.log", QIODevice::Append);
  fServer->setStandardErrorFile(fDir->path() + "/server.log", QIODevice::Append);
  fServer->start("setpriv", args);
  if (!fServer->waitForStarted(10000)) {
    sError = "the server did not start: " + fServer->errorString();
    return false;
  }
  // Ready when it takes a connection.
  const QString conn = "vorn_pg_probe_" + QUuid::createUuid().toString(QUuid::Id128);
  bool up = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", conn);
    db.setConnectOptions(
        QStringLiteral("host=%1 dbname=postgres user=vorn connect_timeout=2").arg(SocketDir()));
    for (int i = 0; i < 600 && !up && fServer->state() == QProcess::Running; ++i) {
      up = db.open();
      if (!up) QThread::msleep(50);
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(conn);
  if (!up) {
    QFile log(fDir->path() + "/server.log");
    log.open(QIODevice::ReadOnly);
    sError = "the server did not come up: " + QString::fromLocal8Bit(log.readAll().right(2000));
    Kill();
    return false;
  }
  bRunning = true;
  return true;
}

bool TPgServer::Kill() {
  if (!fServer) return false;
  // An immediate shutdown: the server stops every session at once, as a
  // server that goes away does, and may start again on the same folder.
  if (fServer->state() == QProcess::Running) ::kill(pid_t(fServer->processId()), SIGQUIT);
  const bool ended = fServer->waitForFinished(30000);
  if (!ended) {
    fServer->kill();
    fServer->waitForFinished(5000);
  }
  fServer.reset();
  bRunning = false;
  return ended;
}

QString TPgServer::NewDatabase() {
  const QString name = QStringLiteral("t%1_%2").arg(getpid()).arg(++iNext);
  const QString conn = "vorn_pg_admin_" + QUuid::createUuid().toString(QUuid::Id128);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", conn);
    db.setConnectOptions(QStringLiteral("host=%1 dbname=postgres user=vorn").arg(SocketDir()));
    if (db.open()) {
      QSqlQuery q(db);
      // The name is ours (letters and digits), never outside input.
      if (!q.exec("CREATE DATABASE " + name)) sError = q.lastError().text();
    } else {
      sError = db.lastError().text();
    }
  }
  QSqlDatabase::removeDatabase(conn);
  return QStringLiteral("postgresql:///%1?host=%2&user=vorn").arg(name, SocketDir());
}

TPgServer& TPgServer::Shared() {
  static TPgServer server;
  return server;
}
