/*
 * Keeps an open file in step with the list's rows; the list formats each line and remembers where
 * the last one began, so one list serves one log at a time.
 */
#include "tools/spy/model/SpyLog.h"

#include "tools/spy/model/SpyVTrees.h"

bool TSpyLog::Open(const QString& fileName, TVSpyTree& list) {
  Close();
  bFailed = false;
  sError.clear();
  fFile.setFileName(fileName);
  // Read as well: a growing message's line is found again and rewritten.
  if (!fFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) return Fail();
  if (!list.WriteHeader(fFile) || !fFile.flush()) return Fail();
  return true;
}

bool TSpyLog::Write(TVSpyTree& list, int row) {
  if (!fFile.isOpen() || bFailed) return false;
  if (!list.WriteNode(fFile, row) || !fFile.flush()) return Fail();
  return true;
}

void TSpyLog::Close() {
  if (fFile.isOpen()) fFile.close();
}

// The text is copied so that it outlasts closing the file.
bool TSpyLog::Fail() {
  bFailed = true;
  sError = QStringLiteral("%1: %2").arg(fFile.fileName(), fFile.errorString());
  return false;
}
