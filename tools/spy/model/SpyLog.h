// The log file of a capture run: created (an existing file replaced) with
// its header, every row written as it arrives and flushed at once, so that a
// crash loses nothing but a message still arriving. It is the one file not
// written through TSafeFile: it grows while the run lasts.
#pragma once

#include <QFile>
#include <QString>

class TVSpyTree;

class TSpyLog {
 public:
  // Creates the file and writes the header; false with ErrorString().
  bool Open(const QString& fileName, TVSpyTree& list);
  // Writes (or rewrites) the row's line and flushes it; false with
  // ErrorString() once a write failed (later rows are not written).
  bool Write(TVSpyTree& list, int row);
  void Close();

  bool IsOpen() const { return fFile.isOpen(); }
  bool Failed() const { return bFailed; }
  QString ErrorString() const { return sError; }
  QString FileName() const { return fFile.fileName(); }

 private:
  bool Fail();

  QFile fFile;
  QString sError;
  bool bFailed = false;
};
