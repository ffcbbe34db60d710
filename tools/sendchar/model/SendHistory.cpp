// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/SafeFile.h"
#include "settings/ConfigDir.h"

namespace {
const char* kHistoryName = "SendCharHistory.txt";

// Where the history lives: it is state, not a setting. $VORN_STATE_DIR, else
// the settings folder when $VORN_CONFIG_DIR names one (a test, the demo: one
// folder for everything), else $XDG_STATE_HOME/Ravelmont/VORN
// (~/.local/state/Ravelmont/VORN).
QString StateDir() {
  QString dir = qEnvironmentVariable("VORN_STATE_DIR");
  if (dir.isEmpty() && !qEnvironmentVariable("VORN_CONFIG_DIR").isEmpty()) return vornconfig::ConfigDir();
  if (dir.isEmpty()) {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
      base = QDir::homePath() + QStringLiteral("/.local/state");
    dir = base + QStringLiteral("/Ravelmont/VORN");
  }
  return QDir::cleanPath(dir);
}
}  // namespace

QString TSendHistory::DefaultFileName() {
  return QDir(StateDir()).filePath(QString::fromLatin1(kHistoryName));
}

QString TSendHistory::OldFileName() {
  return QDir(vornconfig::ConfigDir()).filePath(QString::fromLatin1(kHistoryName));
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
    // A line too long to be one that was kept is not recalled at all.
    if (!clean || line.trimmed().isEmpty() || line.size() > MaxLineLength) continue;
    out << line;
  }
  while (out.size() > MaxEntries) out.removeFirst();
  return out;
}

bool TSendHistory::Load(QString* error) {
  sEntries.clear();
  bEnabled = true;
  QFileInfo fi(sFileName);
  // Kept in the settings folder before: read from there, and moved once
  // (the old file goes only when the new one is written).
  bool moving = false;
  if (!fi.exists() && sFileName == DefaultFileName() && OldFileName() != sFileName &&
      QFileInfo(OldFileName()).isFile()) {
    fi = QFileInfo(OldFileName());
    moving = true;
  }
  if (!fi.exists()) return true;
  auto off = [&](const QString& why) {
    bEnabled = false;
    if (error) *error = QStringLiteral("%1 %2").arg(QDir::toNativeSeparators(fi.filePath()), why);
    return false;
  };
  if (!fi.isFile()) return off(QStringLiteral("is not a regular file"));
  QFile f(fi.filePath());
  if (!f.open(QIODevice::ReadOnly)) return off(QStringLiteral("cannot be read: ") + f.errorString());
  QByteArray data;
  if (f.size() > MaxFileSize) {
    // The newest lines: the end of the file from the first whole line.
    if (!f.seek(f.size() - MaxFileSize)) return off(QStringLiteral("cannot be read: ") + f.errorString());
    data = f.read(MaxFileSize);
    const qsizetype nl = data.indexOf('\n');
    data = nl < 0 ? QByteArray() : data.mid(nl + 1);
  } else {
    data = f.read(MaxFileSize);
  }
  if (f.error() != QFileDevice::NoError) return off(QStringLiteral("cannot be read: ") + f.errorString());
  sEntries = Parse(data);
  if (moving && QDir().mkpath(QFileInfo(sFileName).absolutePath()) && Save()) QFile::remove(fi.filePath());
  return true;
}

bool TSendHistory::Save(QString* error) const {
  QByteArray data;
  for (const QString& l : sEntries) data += l.toUtf8() + '\n';
  QDir().mkpath(QFileInfo(sFileName).absolutePath());  // the state folder, when first used
  return WriteFileSafely(sFileName, data, error);
}

bool TSendHistory::Add(const QString& line, QString* error) {
  const QString& l = line;
  if (l.trimmed().isEmpty()) return true;
  auto refuse = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!bEnabled) return refuse(QStringLiteral("history is off"));
  if (l.size() > MaxLineLength) return refuse(QStringLiteral("longer than %1 characters").arg(MaxLineLength));
  for (QChar c : l)
    if (c.unicode() < 32 || c.unicode() == 127) return refuse(QStringLiteral("it holds a control character"));
  if (!sEntries.isEmpty() && sEntries.last() == l) return true;
  sEntries.removeAll(l);
  sEntries << l;
  while (sEntries.size() > MaxEntries) sEntries.removeFirst();
  return Save(error);
}

QString THistoryCursor::Older(const TSendHistory& h, const QString& current) {
  const QStringList& e = h.Entries();
  if (e.isEmpty()) return current;
  // The first Up starts one past the end: with 3 entries the position becomes 3, then 2, and later
  // calls stop at 0. The typed text is kept for Newer to give back.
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
