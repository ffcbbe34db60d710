// SPDX-License-Identifier: GPL-3.0-or-later
// The log file of a capture run: created (an existing file replaced, or
// first kept under a name with its start time) with its header, the rows
// written as they arrive and put to the file at every Flush, so that a crash
// loses nothing but what came since. It is the one file not written through
// TSafeFile: it grows while the run lasts. Only a regular file or a new name
// is taken: a FIFO or a device would block the capture or be destroyed.
#pragma once

#include <QByteArray>
#include <QString>

class TVSpyTree;

class TSpyLog {
 public:
  TSpyLog() = default;
  ~TSpyLog();
  TSpyLog(const TSpyLog&) = delete;
  TSpyLog& operator=(const TSpyLog&) = delete;

  // Creates the file and writes the header; false with ErrorString(). With
  // keepOld, a file already there is first renamed to KeptName() of it.
  bool Open(const QString& fileName, TVSpyTree& list, bool keepOld = false);
  // Takes (or retakes) the row's line; written at the next Flush. False
  // with ErrorString() once a write failed (later rows are not written).
  bool Write(TVSpyTree& list, int row);
  // Puts what was taken into the file; false once a write failed.
  bool Flush();
  void Close();

  bool IsOpen() const { return fFd >= 0; }
  bool Failed() const { return bFailed; }
  QString ErrorString() const { return sError; }
  QString FileName() const { return sName; }
  // Where Open kept the previous file ("" when there was none).
  QString KeptFile() const { return sKept; }

  // The name an old log is kept under: its name with the time its capture
  // began ("SpyLogg-2027-01-02_16-14-56.txt"), numbered when that exists.
  static QString KeptName(const QString& fileName);
  // Why a name cannot be a log file (not a regular file); empty when it can.
  static QString RefusedKind(const QString& fileName);

 private:
  bool Fail(const QString& what, int err);

  int fFd = -1;
  QString sName, sError, sKept;
  bool bFailed = false;
  // The file holds fWritten bytes; fPending goes at fPendingAt (at most
  // fWritten: the rewritten line of a growing message).
  qint64 fWritten = 0;
  qint64 fPendingAt = 0;
  QByteArray fPending;
  qint64 fLastPos = 0;  // where the last row's line begins
  qint64 fLastNo = -1;
  bool bHaveLast = false;
};
