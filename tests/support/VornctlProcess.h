// SPDX-License-Identifier: GPL-3.0-or-later
// vornctl as a child process against the simulator of the test: the
// simulator serves from its own threads meanwhile, so the test only waits
// for the child and gathers what it prints.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "bus/VornCtrls.h"
#include "settings/VornNetData.h"
#include "settings/VornSettings.h"

namespace vornctl {

// Saves the test's bus settings in the settings folder `dir` as the
// program reads them, with loopback addresses only, and closes the test's
// own bus: the port is the program's now.
inline void HandOver(TSettings& settings, TVornCtrl& ctrl, const std::string& dir) {
  settings.SetIniFileName(QDir(QString::fromStdString(dir)).filePath("VORNBus.ini"));
  settings.NetData()->SetIPAddressList(QStringList(10, QString()));
  ASSERT_TRUE(settings.Save());
  ctrl.ExitVornBus();
}

inline QString Exe() {
  return QStringLiteral(VORN_BINARY_DIR "/bin/vornctl");
}

struct Result {
  int code = -1;  // -1: did not start, crashed or did not end in time
  QString out, err;
};

// Runs vornctl to its end (at most timeoutMs). With interruptWhen, sends
// SIGINT once, as soon as it holds for the output so far.
inline Result Run(const QStringList& args, int timeoutMs = 120000,
                  const std::function<bool(const QString& out)>& interruptWhen = {}) {
  EXPECT_TRUE(QFile::exists(Exe())) << "build the vornctl target first";
  QProcess p;
  p.start(Exe(), args);
  Result r;
  if (!p.waitForStarted(10000)) return r;
  QElapsedTimer t;
  t.start();
  bool sent = false;
  while (!p.waitForFinished(20) && t.elapsed() < timeoutMs) {
    r.out += QString::fromLocal8Bit(p.readAllStandardOutput());
    if (interruptWhen && !sent && interruptWhen(r.out)) {
      ::kill(pid_t(p.processId()), SIGINT);
      sent = true;
    }
  }
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out += QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// A vornctl that runs alongside the test: started, read while it runs,
// talked to and ended by the test. Killed at the end if still running.
class Process {
 public:
  ~Process() {
    if (proc.state() != QProcess::NotRunning) {
      proc.kill();
      proc.waitForFinished(5000);
    }
  }

  // False (with a failure) when the program is not built or did not start.
  bool Start(const QStringList& args) {
    EXPECT_TRUE(QFile::exists(Exe())) << "build the vornctl target first";
    proc.start(Exe(), args);
    return proc.waitForStarted(10000);
  }

  // Appends what the child printed since the last call to out and err.
  void Read() {
    out += QString::fromLocal8Bit(proc.readAllStandardOutput());
    err += QString::fromLocal8Bit(proc.readAllStandardError());
  }

  // Keeps reading until cond holds, the child ended or the time is up;
  // whether cond holds.
  bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
      if (t.elapsed() > timeoutMs || proc.state() == QProcess::NotRunning) return cond();
      proc.waitForReadyRead(20);
      Read();
    }
    return true;
  }

  // Waits for the end and reads the rest: the exit code, -1 when it did not
  // end normally (a failure when it did not end in time).
  int Finish(int timeoutMs = 30000) {
    EXPECT_TRUE(proc.waitForFinished(timeoutMs));
    Read();
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
  }

  QProcess proc;
  QString out, err;
};

}  // namespace vornctl
