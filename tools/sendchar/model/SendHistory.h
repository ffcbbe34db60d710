// SPDX-License-Identifier: GPL-3.0-or-later
// The lines sent by hand, newest last, kept across runs in a file of the
// settings folder (UTF-8, one line each), and the Up/Down walk through them.
#pragma once

#include <QString>
#include <QStringList>

class TSendHistory {
 public:
  static constexpr int MaxEntries = 200;
  // A frame of 1000 bytes written as pairs with blanks; a longer line is not
  // kept (never kept cut: recalling it would send another message).
  static constexpr int MaxLineLength = 3000;
  static constexpr qint64 MaxFileSize = 1 << 20;

  // "SendCharHistory.txt" in the state folder: $VORN_STATE_DIR, else the
  // settings folder when $VORN_CONFIG_DIR is set, else
  // $XDG_STATE_HOME/Ravelmont/VORN (~/.local/state/Ravelmont/VORN).
  static QString DefaultFileName();
  // Where it was kept before (the settings folder): Load() reads it from
  // there when the state folder has none yet and moves it.
  static QString OldFileName();

  // An empty history kept in fileName (nothing read yet).
  explicit TSendHistory(const QString& fileName = DefaultFileName());

  // Reads the file; a missing file is an empty history. Of a file larger
  // than MaxFileSize only its newest lines are read. A file that is no
  // regular file or cannot be read turns the history off (false, the
  // reason in *error): it is never written over.
  bool Load(QString* error = nullptr);
  // Writes the file safely; false with the reason in *error.
  bool Save(QString* error = nullptr) const;
  // False after a Load that refused the file.
  bool Enabled() const { return bEnabled; }

  // Adds a line (blank lines and a repeat of the newest are not added; an
  // older copy of it moves to the end) and saves when it changed. False with
  // the reason when the line is not kept (too long, a control character,
  // history off) or the save failed (the line is still in the history).
  bool Add(const QString& line, QString* error = nullptr);

  const QStringList& Entries() const { return sEntries; }
  QString FileName() const { return sFileName; }

  // The lines as the file holds them (also for tests).
  static QStringList Parse(const QByteArray& content);

 private:
  QString sFileName;
  QStringList sEntries;
  bool bEnabled = true;
};

// The walk of one edit line through the history: Up goes to older entries,
// Down to newer ones and, past the newest, back to what was typed.
class THistoryCursor {
 public:
  // The text to show after Up (current: what the line shows now).
  QString Older(const TSendHistory& h, const QString& current);
  QString Newer(const TSendHistory& h, const QString& current);
  // The line was edited or sent: the next Up starts at the newest entry.
  void Reset() { iPos = -1; }
  int Position() const { return iPos; }

 private:
  int iPos = -1;  // index into the entries; -1: not walking
  QString sTyped;
};
