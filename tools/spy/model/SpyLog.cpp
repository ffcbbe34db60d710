// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/spy/model/SpyLog.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "common/SafeFile.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

QString KindOf(mode_t m) {
  if (S_ISDIR(m)) return QStringLiteral("a folder");
  if (S_ISFIFO(m)) return QStringLiteral("a FIFO (named pipe)");
  if (S_ISCHR(m)) return QStringLiteral("a character device");
  if (S_ISBLK(m)) return QStringLiteral("a block device");
  if (S_ISSOCK(m)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

const QByteArray kHeader = QByteArrayLiteral("No.\tTime\tMessage\tInfo\r\n");

}  // namespace

TSpyLog::~TSpyLog() {
  Close();
}

QString TSpyLog::RefusedKind(const QString& fileName) {
  struct stat st {};
  // A link is followed: a link to a regular file is one.
  if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return QString();
  return S_ISREG(st.st_mode) ? QString() : KindOf(st.st_mode);
}

QString TSpyLog::KeptName(const QString& fileName) {
  const QFileInfo fi(fileName);
  // The capture began when the file was made (its birth, where the file
  // system keeps it); its last change is the best guess otherwise.
  QDateTime began = fi.birthTime();
  if (!began.isValid()) began = fi.lastModified();
  const QString stamp = began.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
  const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
  const QString base =
      fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('-') + stamp;
  QString name = base + suffix;
  for (int n = 2; QFileInfo::exists(name); ++n) name = QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix);
  return name;
}

bool TSpyLog::Open(const QString& fileName, TVSpyTree& list, bool keepOld) {
  Close();
  bFailed = false;
  sError.clear();
  sKept.clear();
  sName = fileName;
  fWritten = fPendingAt = fLastPos = 0;
  fPending.clear();
  bHaveLast = false;
  const QByteArray path = QFile::encodeName(fileName);
  if (const QString kind = RefusedKind(fileName); !kind.isEmpty()) {
    sError = QStringLiteral("%1: %2 is no log file; choose a regular file or a new name").arg(fileName, kind);
    bFailed = true;
    return false;
  }
  if (!MakeFirstUseFolder(fileName)) return Fail(QStringLiteral("its folder cannot be made"), errno);
  struct stat st {};
  if (keepOld && ::stat(path.constData(), &st) == 0 && st.st_size > 0) {
    const QString kept = KeptName(fileName);
    if (::rename(path.constData(), QFile::encodeName(kept).constData()) != 0)
      return Fail(QStringLiteral("could not keep the previous log as %1").arg(kept), errno);
    sKept = kept;
  }
  // Never waits in open (a FIFO made meanwhile), and is checked again once
  // open: only a regular file is written.
  fFd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fFd < 0) return Fail(QString(), errno);
  if (::fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sError = QStringLiteral("%1: %2 is no log file; choose a regular file or a new name")
                 .arg(fileName, KindOf(st.st_mode));
    bFailed = true;
    ::close(fFd);
    fFd = -1;
    return false;
  }
  list.LastPos = 0;
  fPending = kHeader;
  return Flush();
}

bool TSpyLog::Write(TVSpyTree& list, int row) {
  if (fFd < 0 || bFailed) return false;
  if (row < 0 || row >= list.RowCount()) return false;
  const qint64 no = list.No(row);
  const QByteArray line = (list.LineText(row) + QStringLiteral("\r\n")).toUtf8();
  if (bHaveLast && no == fLastNo) {
    // The growing message's line is replaced, wherever it stands.
    if (fLastPos >= fPendingAt) {
      fPending.truncate(qsizetype(fLastPos - fPendingAt));
    } else {
      fPending.clear();
      fPendingAt = fLastPos;
    }
  } else {
    fLastPos = fPendingAt + fPending.size();
  }
  fLastNo = no;
  bHaveLast = true;
  fPending += line;
  list.LastPos = fLastPos;
  // A long burst is not held in memory.
  if (fPending.size() >= (1 << 20)) return Flush();
  return true;
}

bool TSpyLog::Flush() {
  if (fFd < 0 || bFailed) return false;
  qint64 at = fPendingAt;
  const char* p = fPending.constData();
  qint64 left = fPending.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fFd, p, size_t(left), off_t(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(QString(), errno);
    }
    if (n == 0) return Fail(QString(), ENOSPC);
    p += n;
    at += n;
    left -= n;
  }
  // A rewritten line is the file's last one: nothing of an older, shorter
  // or longer form of it may stay behind.
  if (at < fWritten && ::ftruncate(fFd, off_t(at)) != 0) return Fail(QString(), errno);
  fWritten = at;
  fPendingAt = at;
  fPending.clear();
  return true;
}

void TSpyLog::Close() {
  if (fFd < 0) return;
  Flush();
  ::close(fFd);
  fFd = -1;
}

bool TSpyLog::Fail(const QString& what, int err) {
  bFailed = true;
  const QString why = QString::fromLocal8Bit(::strerror(err));
  sError = what.isEmpty() ? QStringLiteral("%1: %2").arg(sName, why)
                          : QStringLiteral("%1: %2: %3").arg(sName, what, why);
  return false;
}
