// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-style initialisation file, read and written the way the program's
// settings files have always looked:
//
//   ; comment            (only a ';' at the start of a line starts a comment;
//   [SECTION]             a ';' inside a value is part of the value)
//   KEY=value
//
// Section and key names compare case-insensitively and keep the spelling of
// their first appearance. Sections and keys keep the order in which they are
// first read or written; new keys go to the end of their section, new
// sections to the end of the file. Comments and blank lines of a file that was
// read are kept when it is written back. Names and values are trimmed of
// blanks when read. A key that appears twice in a section reads as its first
// appearance; a section that appears twice reads as one.
//
// Each line is read as UTF-8 (a byte-order mark is skipped), or as Latin-1
// when it is not valid UTF-8; a file with a UTF-16 byte-order mark is read
// as UTF-16 and written back as UTF-8; a line nobody changed is written back with the
// bytes it was read with, so a save never alters a value nobody edited. Lines
// may end in CRLF or LF; a file is written back with the line ends it had, a
// new file with LF. save() goes through TSafeFile, so a crash or a full disk
// leaves the old file in place. Only regular files of up to MaxFileSize bytes
// are read. Sections and keys are found through hashes, so loading and
// reading a large file costs time in proportion to its size.
//
// Not thread-safe; one object per file and thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class IniFile {
 public:
  IniFile() = default;
  // Reads the file when it exists (see load()).
  explicit IniFile(const QString& fileName);

  static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

  // Replaces the content by the file's. A missing or unreadable file, one that
  // is not a regular file or one larger than MaxFileSize gives an empty
  // content and false (errorString() says why); fileName() is set either way,
  // for save().
  bool load(const QString& fileName);
  // Replaces the content by the given file text (fileName() unchanged).
  void loadFromData(const QByteArray& data);

  // Writes the whole content to fileName() (or the given file), creating its
  // folder when missing. False when it cannot be written.
  bool save() const;
  bool save(const QString& fileName) const;
  QByteArray toData() const;
  // Why the last load() or save() failed, naming the file; empty after success.
  QString errorString() const { return m_error; }

  QString fileName() const { return m_fileName; }
  void setFileName(const QString& fileName) { m_fileName = fileName; }
  // Line end used by save(): "\r\n" or "\n".
  QByteArray lineEnd() const { return m_lineEnd; }

  QStringList sections() const;
  QStringList keys(const QString& section) const;
  bool contains(const QString& section, const QString& key) const;

  // The value as written, or def when the key is missing.
  QString readString(const QString& section, const QString& key, const QString& def = QString()) const;
  // A decimal integer (optional sign, blanks around it allowed); def when the
  // key is missing or its value is not a number that fits in 32 bits.
  int readInt(const QString& section, const QString& key, int def) const;
  // Any non-zero integer is true, zero false; def when missing or not an
  // integer (so "Yes" or "true" read as def).
  bool readBool(const QString& section, const QString& key, bool def) const;

  // Sets the value, adding the section and key when missing. Line breaks in
  // the value become blanks (they would split the line), and blanks around
  // it are dropped (a read would drop them). False, and nothing
  // changed, for a name the format cannot hold: empty, with a line break,
  // "=" in a key, "]" in a section, a key starting with ';' or '['.
  bool writeString(const QString& section, const QString& key, const QString& value);
  bool writeInt(const QString& section, const QString& key, int value);
  // Written as "1" or "0".
  bool writeBool(const QString& section, const QString& key, bool value);

  void removeKey(const QString& section, const QString& key);
  void removeSection(const QString& section);
  void clear();

 private:
  struct Line {
    QString key;     // empty for a comment or a blank or unreadable line
    QString value;   // or the text of such a line
    QByteArray raw;  // the bytes it was read with; empty once changed or for a new line
  };
  struct Section {
    QString name;  // empty for the lines before the first section
    QByteArray rawHeader;
    QList<Line> lines;
    QHash<QString, qsizetype> keys;  // folded key name -> index in lines
  };

  const Section* findSection(const QString& name) const;
  Section* findSection(const QString& name);
  const Line* findKey(const QString& section, const QString& key) const;
  Line* findKey(Section* s, const QString& key);
  void reindex();

  QString m_fileName;
  QByteArray m_lineEnd = "\n";
  QList<Section> m_sections;
  QHash<QString, qsizetype> m_index;  // folded section name -> index in m_sections
  mutable QString m_error;
};
