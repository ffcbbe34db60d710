// The one way the program writes a file: into a temporary file beside it that
// replaces the old one only when every write and the flush succeeded. On any
// error (a full disk included) the old file stays as it was and the error is
// reported.
#pragma once
#include <QByteArray>
#include <QSaveFile>
#include <QString>

class TSafeFile {
 public:
  explicit TSafeFile(const QString& fileName);
  ~TSafeFile();  // not committed: the temporary file is dropped
  TSafeFile(const TSafeFile&) = delete;
  TSafeFile& operator=(const TSafeFile&) = delete;

  bool Open();
  // False once any write failed; later writes then do nothing.
  bool Write(const QByteArray& data);
  bool Write(const char* data, qint64 size);
  // Flushes, checks and puts the file in place; false (old file kept) when
  // anything failed since Open.
  bool Commit();
  void Cancel();

  bool Failed() const { return bFailed; }
  // What went wrong, naming the file; empty while all is well.
  QString ErrorString() const { return sError; }
  QString FileName() const { return fFile.fileName(); }

 private:
  void Fail(const QString& what);

  QSaveFile fFile;
  QString sError;
  bool bFailed = false;
  bool bOpen = false;
};

// Writes data as the whole new content of fileName; false (the old file kept)
// with the reason in *error when anything failed.
bool WriteFileSafely(const QString& fileName, const QByteArray& data, QString* error = nullptr);
