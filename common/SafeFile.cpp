#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>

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

bool TSafeFile::Open() {
  bFailed = false;
  sError.clear();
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
