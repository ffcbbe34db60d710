// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "common/SafeFile.h"

namespace {

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString& s) {
  return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// A ']' is refused because loadFromData ends the name at the first one: "A]B" would come back as
// "A".
bool ValidSectionName(const QString& s) {
  return !s.isEmpty() && !HasLineBreak(s) && !s.contains(QLatin1Char(']'));
}

// loadFromData splits at the first '=', takes a leading ';' for a comment and a leading '[' for a
// possible header, so a key with one of these would not read back as written.
bool ValidKeyName(const QString& k) {
  return !k.isEmpty() && !HasLineBreak(k) && !k.contains(QLatin1Char('=')) &&
         !k.startsWith(QLatin1Char(';')) && !k.startsWith(QLatin1Char('['));
}

// Names compare case-insensitively: the hashes hold them folded.
QString Fold(const QString& s) {
  return s.toCaseFolded();
}

// Works on one line at a time, so a single Latin-1 line does not change how its neighbours are
// read. Stateless makes a sequence cut off at the end of the line an error as well: the lone byte
// E4 fails as UTF-8 and is read as Latin-1.
QString DecodeLine(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  return text;
}

}  // namespace

IniFile::IniFile(const QString& fileName) {
  load(fileName);
}

bool IniFile::load(const QString& fileName) {
  m_fileName = fileName;
  m_error.clear();
  clear();
  // A device or a pipe named as a settings file would never end or block the
  // start: only a regular file of a bounded size is read, opened without
  // blocking.
  QByteArray data;
  if (!ReadFileBounded(fileName, MaxFileSize, &data, &m_error)) {
    // A link whose target is gone also fails exists(); it keeps the reader's own message, since
    // the name itself is there.
    if (!QFileInfo::exists(fileName) && !QFileInfo(fileName).isSymLink())
      m_error = QStringLiteral("\"%1\" does not exist").arg(QDir::toNativeSeparators(fileName));
    return false;
  }
  loadFromData(data);
  return true;
}

void IniFile::loadFromData(const QByteArray& bytes) {
  clear();
  // A file an editor saved as UTF-16 (with its byte-order mark) is read as
  // its text; it is written back as UTF-8, which every reader takes.
  QByteArray data = bytes;
  // Converted before the lines are split, so the raw bytes kept for each line are UTF-8 too and a
  // later save does not mix encodings.
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                         QStringDecoder::Flag::Stateless);
    data = QString(utf16.decode(bytes.mid(2))).toUtf8();
  }
  // The first line end decides for the whole file: "a\r\nb\n" is written back with CRLF
  // throughout. Data without an LF gets "\n".
  const qsizetype lf = data.indexOf('\n');
  m_lineEnd = (lf > 0 && data.at(lf - 1) == '\r') ? "\r\n" : "\n";

  Section* current = nullptr;  // null: before the first section
  // Stores a line that is no key under an empty key, so lookups pass over it and toData still
  // writes it. Before the first header it makes the nameless section, which must stay at index 0:
  // toData writes it without a header, so further down its lines would join the section above.
  auto keep = [&](const QString& text, const QByteArray& raw) {
    if (!current) {
      if (m_sections.isEmpty() || !m_sections.first().name.isEmpty()) {
        m_sections.prepend(Section{});
        reindex();
      }
      current = &m_sections.first();
    }
    current->lines.append(Line{QString(), text, raw});
  };

  qsizetype pos = 0;
  bool first = true;
  while (pos < data.size()) {
    qsizetype end = data.indexOf('\n', pos);
    if (end < 0) end = data.size();
    QByteArray raw = data.mid(pos, end - pos);
    pos = end + 1;
    while (raw.endsWith('\r')) raw.chop(1);  // CRs before the line end belong to it
    QByteArray bytes = raw;
    // The mark is dropped from the text alone; raw keeps it, so an untouched first line is written
    // back with it.
    if (first)
      while (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    first = false;
    QString text = DecodeLine(bytes);
    text.remove(QLatin1Char('\r'));  // a stray CR inside a line is no line end
    const QString t = text.trimmed();

    if (t.startsWith(QLatin1Char('['))) {
      const qsizetype close = t.indexOf(QLatin1Char(']'));
      // "[ A ] x" gives the name "A". "[]" and "[A" give no name and go on to the key test below.
      const QString name = close > 0 ? t.mid(1, close - 1).trimmed() : QString();
      if (!name.isEmpty()) {
        // A repeated header continues the section already found, so its lines join the first one
        // and the second header is not kept. After an append, current must be taken anew, because
        // the list may have moved its elements.
        current = findSection(name);
        if (!current) {
          m_sections.append(Section{name, raw, {}, {}});
          m_index.insert(Fold(name), m_sections.size() - 1);
          current = &m_sections.last();
        }
        continue;
      }
    }
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    // "A = b=c" splits at the first '=' into "A" and "b=c"; a line such as "=x" stays plain text.
    if (current && eq > 0 && !t.startsWith(QLatin1Char(';'))) {
      const QString key = t.left(eq).trimmed();
      // A second appearance of a key falls through to keep() as text: it is written back, but
      // lookups and keys() do not see it.
      if (!key.isEmpty() && !current->keys.contains(Fold(key))) {
        current->keys.insert(Fold(key), current->lines.size());
        current->lines.append(Line{key, t.mid(eq + 1).trimmed(), raw});
        continue;
      }
    }
    keep(text, raw);
  }
}

QByteArray IniFile::toData() const {
  QByteArray out;
  auto put = [&](const QByteArray& line) {
    out += line;
    out += m_lineEnd;
  };
  // Raw bytes win over the parsed parts. A changed or new line has none and is built as KEY=value;
  // a blank line has neither raw bytes nor a key and puts out its empty value, which still gives a
  // line end.
  for (const Section& s : m_sections) {
    if (!s.name.isEmpty())
      put(!s.rawHeader.isEmpty() ? s.rawHeader : (QLatin1Char('[') + s.name + QLatin1Char(']')).toUtf8());
    for (const Line& l : s.lines) {
      if (!l.raw.isEmpty())
        put(l.raw);
      else if (l.key.isEmpty())
        put(l.value.toUtf8());
      else
        put((l.key + QLatin1Char('=') + l.value).toUtf8());
    }
  }
  return out;
}

bool IniFile::save() const {
  return save(m_fileName);
}

bool IniFile::save(const QString& fileName) const {
  m_error.clear();
  if (fileName.isEmpty()) {
    m_error = QStringLiteral("no file name to save to");
    return false;
  }
  const QFileInfo info(fileName);
  if (!QDir().mkpath(info.absolutePath())) {
    m_error =
        QStringLiteral("cannot make the folder \"%1\"").arg(QDir::toNativeSeparators(info.absolutePath()));
    return false;
  }
  return WriteFileSafely(fileName, toData(), &m_error);
}

QStringList IniFile::sections() const {
  QStringList out;
  for (const Section& s : m_sections)
    if (!s.name.isEmpty()) out << s.name;
  return out;
}

QStringList IniFile::keys(const QString& section) const {
  QStringList out;
  if (const Section* s = findSection(section))
    for (const Line& l : s->lines)
      if (!l.key.isEmpty()) out << l.key;
  return out;
}

bool IniFile::contains(const QString& section, const QString& key) const {
  return findKey(section, key) != nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
  const Line* l = findKey(section, key);
  return l ? l->value : def;
}

int IniFile::readInt(const QString& section, const QString& key, int def) const {
  const Line* l = findKey(section, key);
  if (!l) return def;
  bool ok = false;
  // "0x10", "1.5" and "3000000000" (over 32 bits) fail here and give def.
  const int v = l->value.trimmed().toInt(&ok, 10);
  return ok ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
  const Line* l = findKey(section, key);
  if (!l) return def;
  bool ok = false;
  // Read as 64 bits, so "3000000000" is true here although readInt gives its default.
  const qlonglong v = l->value.trimmed().toLongLong(&ok, 10);
  return ok ? v != 0 : def;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  const QString sec = section.trimmed();
  const QString k = key.trimmed();
  // Checked before any change, so a refused name leaves no empty section behind.
  if (!ValidSectionName(sec) || !ValidKeyName(k)) return false;
  QString v = value;
  // The pair goes first, so "a\r\nb" becomes "a b" with one blank and not two.
  v.replace(QLatin1String("\r\n"), QLatin1String(" "));
  v.replace(QLatin1Char('\r'), QLatin1Char(' '));
  v.replace(QLatin1Char('\n'), QLatin1Char(' '));
  v = v.trimmed();  // a read trims, so memory and file agree

  Section* s = findSection(sec);
  if (!s) {
    m_sections.append(Section{sec, {}, {}, {}});
    m_index.insert(Fold(sec), m_sections.size() - 1);
    s = &m_sections.last();
  }
  if (Line* l = findKey(s, k)) {
    // An equal value keeps its raw bytes, so "A = 1" keeps its look when 1 is written again;
    // writing 2 clears them and the line becomes "A=2".
    if (l->value != v) {
      l->value = v;
      l->raw.clear();
    }
    return true;
  }
  // Before the blank lines that close the section, so the layout stays; only
  // blank lines follow, so no key's index moves.
  qsizetype at = s->lines.size();
  while (at > 0 && s->lines.at(at - 1).key.isEmpty() && s->lines.at(at - 1).value.trimmed().isEmpty()) --at;
  // With the lines "A=1", "", "" the search goes from 3 down to 1, and the new key goes in at
  // index 1 with both blank lines after it.
  s->lines.insert(at, Line{k, v, {}});
  s->keys.insert(Fold(k), at);
  return true;
}

bool IniFile::writeInt(const QString& section, const QString& key, int value) {
  return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
  return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::removeKey(const QString& section, const QString& key) {
  if (Section* s = findSection(section.trimmed())) {
    const QString k = key.trimmed();
    // The hash holds positions, and a removal shifts the lines behind it, so reindex must follow.
    if (s->lines.removeIf([&](const Line& l) { return !l.key.isEmpty() && SameName(l.key, k); })) reindex();
  }
}

void IniFile::removeSection(const QString& section) {
  const QString name = section.trimmed();
  if (name.isEmpty()) return;
  if (m_sections.removeIf([&](const Section& s) { return !s.name.isEmpty() && SameName(s.name, name); }))
    reindex();
}

void IniFile::clear() {
  m_sections.clear();
  m_index.clear();
}

// Rebuilds both levels of hashes from the lists. It must run whenever indexed sections or lines
// change position; additions that move none of them update the hashes themselves. The first of
// equal keys wins, as on loading.
void IniFile::reindex() {
  m_index.clear();
  for (qsizetype i = 0; i < m_sections.size(); ++i) {
    Section& s = m_sections[i];
    if (!s.name.isEmpty()) m_index.insert(Fold(s.name), i);
    s.keys.clear();
    for (qsizetype j = 0; j < s.lines.size(); ++j)
      if (!s.lines.at(j).key.isEmpty() && !s.keys.contains(Fold(s.lines.at(j).key)))
        s.keys.insert(Fold(s.lines.at(j).key), j);
  }
}

// An empty name finds nothing, so the lines before the first header cannot be reached by name. The
// result points into m_sections and holds until that list changes.
const IniFile::Section* IniFile::findSection(const QString& name) const {
  const QString n = name.trimmed();
  if (n.isEmpty()) return nullptr;
  const auto it = m_index.constFind(Fold(n));
  return it == m_index.constEnd() ? nullptr : &m_sections.at(*it);
}

IniFile::Section* IniFile::findSection(const QString& name) {
  const QString n = name.trimmed();
  if (n.isEmpty()) return nullptr;
  const auto it = m_index.constFind(Fold(n));
  return it == m_index.constEnd() ? nullptr : &m_sections[*it];
}

const IniFile::Line* IniFile::findKey(const QString& section, const QString& key) const {
  const Section* s = findSection(section);
  if (!s) return nullptr;
  const QString k = key.trimmed();
  if (k.isEmpty()) return nullptr;
  const auto it = s->keys.constFind(Fold(k));
  return it == s->keys.constEnd() ? nullptr : &s->lines.at(*it);
}

// Expects a key that is already trimmed, as writeString passes it; the overload above trims for
// itself.
IniFile::Line* IniFile::findKey(Section* s, const QString& key) {
  const auto it = s->keys.constFind(Fold(key));
  return it == s->keys.constEnd() ? nullptr : &s->lines[*it];
}
