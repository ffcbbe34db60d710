#include "SendHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/SafeFile.h"
#include "settings/ConfigDir.h"

QString TSendHistory::DefaultFileName() {
  return QDir(vornconfig::ConfigDir()).filePath(QStringLiteral("SendCharHistory.txt"));
}

TSendHistory::TSendHistory(const QString& fileName) : sFileName(fileName) {}

QStringList TSendHistory::Parse(const QByteArray& content) {
  QStringList out;
  for (const QByteArray& raw : content.split('\n')) {
    QString line = QString::fromUtf8(raw);
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // Control characters have no place in a typed line.
    bool clean = true;
    for (QChar c : line) clean = clean && c.unicode() >= 32 && c.unicode() != 127;
    if (!clean || line.trimmed().isEmpty()) continue;
    // Cut between characters: half a surrogate pair would be written as a
    // replacement character.
    if (line.size() > MaxLineLength)
      line.truncate(line.at(MaxLineLength).isLowSurrogate() ? MaxLineLength - 1 : MaxLineLength);
    out << line;
  }
  while (out.size() > MaxEntries) out.removeFirst();
  return out;
}

bool TSendHistory::Load() {
  sEntries.clear();
  const QFileInfo fi(sFileName);
  if (!fi.exists()) return true;
  QByteArray data;
  if (!ReadFileBounded(sFileName, MaxFileSize, &data)) return false;
  sEntries = Parse(data);
  return true;
}

bool TSendHistory::Save(QString* error) const {
  QByteArray data;
  for (const QString& l : sEntries) data += l.toUtf8() + '\n';
  return WriteFileSafely(sFileName, data, error);
}

bool TSendHistory::Add(const QString& line, QString* error) {
  QString l = line;
  for (QChar& c : l)
    if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char(' ');
  if (l.trimmed().isEmpty()) return true;
  if (l.size() > MaxLineLength) l.truncate(MaxLineLength);
  if (!sEntries.isEmpty() && sEntries.last() == l) return true;
  sEntries.removeAll(l);
  sEntries << l;
  while (sEntries.size() > MaxEntries) sEntries.removeFirst();
  return Save(error);
}

QString THistoryCursor::Older(const TSendHistory& h, const QString& current) {
  const QStringList& e = h.Entries();
  if (e.isEmpty()) return current;
  if (iPos < 0) {
    sTyped = current;
    iPos = int(e.size());
  }
  if (iPos > 0) --iPos;
  return e.at(iPos);
}

QString THistoryCursor::Newer(const TSendHistory& h, const QString& current) {
  const QStringList& e = h.Entries();
  if (iPos < 0) return current;
  ++iPos;
  if (iPos >= e.size()) {
    iPos = -1;
    return sTyped;
  }
  return e.at(iPos);
}
