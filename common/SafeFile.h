// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the program writes a file: into a temporary file beside it that
// replaces the old one only when every write and the flush succeeded. On any
// error (a full disk included) the old file stays as it was and the error is
// reported. It writes only over a regular file or a new name (through a
// symbolic link to a regular file, that file): a device, a FIFO or a folder is
// refused and named, never replaced.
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
  void Refuse(const QString& reason);

  QSaveFile fFile;
  QString sError;
  bool bFailed = false;
  bool bOpen = false;
};

// Writes data as the whole new content of fileName; false (the old file kept)
// with the reason in *error when anything failed.
bool WriteFileSafely(const QString& fileName, const QByteArray& data, QString* error = nullptr);

// Folders made when a file is first written into them or below them, not
// before (the documents folder): every writer here makes them on first use.
void AddFirstUseFolder(const QString& folder);
// Makes the missing folder of fileName when it is such a folder or lies below
// one; false only when it should have been made and could not.
bool MakeFirstUseFolder(const QString& fileName);

// What kind of file a stat() mode is, as the messages name it ("a FIFO").
QString FileKindName(unsigned mode);

// Reads the whole of an outside file of at most maxBytes into *data. Never
// blocks and never reads without end: anything but a regular file (a FIFO, a
// device, a folder) and a file over the bound are refused, with the reason
// (naming the file) in *error.
bool ReadFileBounded(const QString& fileName, qint64 maxBytes, QByteArray* data, QString* error = nullptr);
