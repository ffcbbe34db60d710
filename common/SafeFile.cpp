// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

QMutex gFirstUseLock;
QStringList gFirstUse;

}  // namespace

void AddFirstUseFolder(const QString& folder) {
  const QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QMutexLocker lock(&gFirstUseLock);
  if (!dir.isEmpty() && !gFirstUse.contains(dir)) gFirstUse.append(dir);
}

bool MakeFirstUseFolder(const QString& fileName) {
  const QString dir = QDir::cleanPath(QFileInfo(fileName).absolutePath());
  if (QFileInfo(dir).isDir()) return true;
  bool ours = false;
  {
    const QMutexLocker lock(&gFirstUseLock);
    for (const QString& f : std::as_const(gFirstUse))
      ours = ours || dir == f || dir.startsWith(f + QLatin1Char('/'));
  }
  return !ours || QDir().mkpath(dir);
}

TSafeFile::TSafeFile(const QString& fileName) : fFile(fileName) {
  // A crash mid-write must not leave a partial file in place: never fall back
  // to writing the target directly.
  fFile.setDirectWriteFallback(false);
}

TSafeFile::~TSafeFile() {
  if (bOpen) fFile.cancelWriting();
}

void TSafeFile::Fail(const QString& what) {
  if (bFailed) return;
  bFailed = true;
  const QString reason = fFile.errorString();
  sError = QStringLiteral("%1 \"%2\": %3")
               .arg(what, QDir::toNativeSeparators(fFile.fileName()),
                    reason.isEmpty() ? QStringLiteral("unknown error") : reason);
  if (bOpen) fFile.cancelWriting();
}

void TSafeFile::Refuse(const QString& reason) {
  bFailed = true;
  sError = QStringLiteral("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(fFile.fileName()), reason);
}

QString FileKindName(unsigned mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO (named pipe)");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
  return QStringLiteral("a special file");
}

bool TSafeFile::Open() {
  bFailed = false;
  sError.clear();
  // Replacing a device node or a FIFO with a regular file would break the
  // system (as root even /dev/null): only a regular file or a new name is
  // written, a link to a regular file through its target.
  const QByteArray path = QFile::encodeName(fFile.fileName());
  struct stat st {};
  if (::lstat(path.constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* real = ::realpath(path.constData(), nullptr);
      if (!real) {
        Refuse(QStringLiteral("it is a symbolic link that leads to no file (%1)")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
      }
      const QByteArray target(real);
      std::free(real);
      if (::stat(target.constData(), &st) != 0) {
        Refuse(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        Refuse(QStringLiteral("it links to %1 (\"%2\"), not a regular file")
                   .arg(FileKindName(st.st_mode), QFile::decodeName(target)));
        return false;
      }
      fFile.setFileName(QFile::decodeName(target));
    } else if (!S_ISREG(st.st_mode)) {
      Refuse(QStringLiteral("it is %1, not a regular file").arg(FileKindName(st.st_mode)));
      return false;
    }
  } else if (!MakeFirstUseFolder(fFile.fileName())) {
    Refuse(QStringLiteral("its folder cannot be made"));
    return false;
  }
  if (!fFile.open(QIODevice::WriteOnly)) {
    Fail(QStringLiteral("Cannot write"));
    return false;
  }
  bOpen = true;
  return true;
}

bool TSafeFile::Write(const char* data, qint64 size) {
  if (bFailed || !bOpen) return false;
  qint64 done = 0;
  while (done < size) {
    const qint64 n = fFile.write(data + done, size - done);
    if (n <= 0) {
      Fail(QStringLiteral("Cannot write"));
      return false;
    }
    done += n;
  }
  // write() may only fill a buffer; a failure of the underlying write shows
  // here or at the flush.
  if (fFile.error() != QFileDevice::NoError) {
    Fail(QStringLiteral("Cannot write"));
    return false;
  }
  return true;
}

bool TSafeFile::Write(const QByteArray& data) {
  return Write(data.constData(), data.size());
}

bool TSafeFile::Commit() {
  if (!bOpen) return false;
  if (bFailed) return false;
  // QSaveFile::commit() can answer true after a buffered write failed, so the
  // flush is checked on its own first.
  if (!fFile.flush() || fFile.error() != QFileDevice::NoError) {
    Fail(QStringLiteral("Cannot write"));
    return false;
  }
  bOpen = false;
  if (!fFile.commit()) {
    bFailed = true;
    sError = QStringLiteral("Cannot save \"%1\": %2")
                 .arg(QDir::toNativeSeparators(fFile.fileName()), fFile.errorString());
    return false;
  }
  return true;
}

void TSafeFile::Cancel() {
  if (bOpen) fFile.cancelWriting();
  bOpen = false;
}

bool WriteFileSafely(const QString& fileName, const QByteArray& data, QString* error) {
  TSafeFile f(fileName);
  const bool ok = f.Open() && f.Write(data) && f.Commit();
  if (!ok && error) *error = f.ErrorString();
  return ok;
}

bool ReadFileBounded(const QString& fileName, qint64 maxBytes, QByteArray* data, QString* error) {
  const QString shown = QDir::toNativeSeparators(fileName);
  auto fail = [&](const QString& reason) {
    if (error) *error = QStringLiteral("Cannot read \"%1\": %2").arg(shown, reason);
    return false;
  };
  data->clear();
  // Non-blocking, so that opening a FIFO cannot hang; the kind is checked on
  // the open file, so nothing can be swapped in between.
  const int fd =
      ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISREG(st.st_mode))
    return fail(QStringLiteral("it is %1, not a regular file").arg(FileKindName(st.st_mode)));
  auto tooBig = [&] { return fail(QStringLiteral("it is larger than %1 bytes").arg(maxBytes)); };
  if (st.st_size > maxBytes) return tooBig();
  QByteArray buf;
  buf.resize(qsizetype(qMin<qint64>(st.st_size, maxBytes) + 1));
  qint64 done = 0;
  for (;;) {
    if (done == buf.size()) {
      if (done > maxBytes) return tooBig();  // it grew while being read
      buf.resize(qsizetype(qMin<qint64>(buf.size() * 2, maxBytes + 1)));
    }
    const ssize_t n = ::read(fd, buf.data() + done, size_t(buf.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (n == 0) break;
    done += n;
  }
  if (done > maxBytes) return tooBig();
  buf.truncate(qsizetype(done));
  *data = buf;
  return true;
}
