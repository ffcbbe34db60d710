// SPDX-License-Identifier: GPL-3.0-or-later
// A PostgreSQL server of the test run's own: a cluster made by initdb in a
// temporary folder, the server a child process on a Unix socket only, as an
// ordinary user (as root, the user "nobody": the server refuses to run as
// root), stopped and removed when the object goes and killed by the kernel
// when the program dies.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class TPgServer {
 public:
  // durable: with fsync, as a real server runs (the benchmark).
  explicit TPgServer(bool durable = false);
  ~TPgServer();

  // Empty when the server runs; else why not (SkipReason: the binaries are
  // not installed, so the test is to be skipped rather than failed).
  const QString& Error() const { return sError; }
  bool Missing() const { return bMissing; }

  // A fresh database and the archive address that reaches it.
  QString NewDatabase();
  QString SocketDir() const;

  // Stops the server at once (a server that goes away), and starts it again.
  bool Kill();
  bool Start();

  // The one server of the test program, started on first use.
  static TPgServer& Shared();

 private:
  bool Run(const QStringList& command, QString* output = nullptr, int timeoutMs = 120000);

  std::unique_ptr<QTemporaryDir> fDir;
  std::unique_ptr<QProcess> fServer;
  QString sBin;
  QString sError;
  bool bMissing = false;
  bool bRunning = false;
  bool bAsNobody = false;
  bool bDurable = false;
  int iNext = 0;
};
