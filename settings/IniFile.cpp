#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString& s) {
  return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

bool ValidSectionName(const QString& s) {
  return !s.isEmpty() && !HasLineBreak(s) && !s.contains(QLatin1Char(']'));
}

bool ValidKeyName(const QString& k) {
  return !k.isEmpty() && !HasLineBreak(k) && !k.contains(QLatin1Char('=')) &&
         !k.startsWith(QLatin1Char(';')) && !k.startsWith(QLatin1Char('['));
}

QString Decode(const QByteArray& data) {
  QByteArray bytes = data;
  while (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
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
  clear();
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    clear();
    return false;
  }
  loadFromData(data);
  return true;
}

void IniFile::loadFromData(const QByteArray& data) {
  clear();
  const int lf = data.indexOf('\n');
  m_lineEnd = (lf > 0 && data.at(lf - 1) == '\r') ? "\r\n" : "\n";

  const QString text = Decode(data);
  Section* current = nullptr;  // null: before the first section
  auto keep = [&](const QString& raw) {
    if (!current) {
      if (m_sections.isEmpty() || !m_sections.first().name.isEmpty()) m_sections.prepend(Section{});
      current = &m_sections.first();
    }
    current->lines.append(Line{QString(), raw});
  };

  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    QString raw = lines.at(i);
    if (raw.endsWith(QLatin1Char('\r'))) raw.chop(1);
    if (i == lines.size() - 1 && raw.isEmpty()) break;  // the text after the last line end
    raw.remove(QLatin1Char('\r'));                      // a stray CR cannot survive a rewrite
    const QString t = raw.trimmed();

    if (t.startsWith(QLatin1Char('['))) {
      const int close = t.indexOf(QLatin1Char(']'));
      const QString name = close > 0 ? t.mid(1, close - 1).trimmed() : QString();
      if (!name.isEmpty()) {
        current = findSection(name);
        if (!current) {
          m_sections.append(Section{name, {}});
          current = &m_sections.last();
        }
        continue;
      }
    }
    const int eq = t.indexOf(QLatin1Char('='));
    if (current && eq > 0 && !t.startsWith(QLatin1Char(';'))) {
      const QString key = t.left(eq).trimmed();
      if (!key.isEmpty()) {
        bool dup = false;
        for (const Line& l : current->lines) dup = dup || (!l.key.isEmpty() && SameName(l.key, key));
        if (!dup) {
          current->lines.append(Line{key, t.mid(eq + 1).trimmed()});
          continue;
        }
      }
    }
    keep(raw);
  }
}

QByteArray IniFile::toData() const {
  QString out;
  const QString eol = QString::fromLatin1(m_lineEnd);
  for (const Section& s : m_sections) {
    if (!s.name.isEmpty()) out += QLatin1Char('[') + s.name + QLatin1Char(']') + eol;
    for (const Line& l : s.lines) {
      if (l.key.isEmpty())
        out += l.value + eol;
      else
        out += l.key + QLatin1Char('=') + l.value + eol;
    }
  }
  return out.toUtf8();
}

bool IniFile::save() const {
  return save(m_fileName);
}

bool IniFile::save(const QString& fileName) const {
  if (fileName.isEmpty()) return false;
  const QFileInfo info(fileName);
  if (!QDir().mkpath(info.absolutePath())) return false;
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray data = toData();
  if (f.write(data) != data.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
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
  const int v = l->value.trimmed().toInt(&ok, 10);
  return ok ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
  const Line* l = findKey(section, key);
  if (!l) return def;
  bool ok = false;
  const qlonglong v = l->value.trimmed().toLongLong(&ok, 10);
  return ok ? v != 0 : def;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  const QString sec = section.trimmed();
  const QString k = key.trimmed();
  if (!ValidSectionName(sec) || !ValidKeyName(k)) return false;
  QString v = value;
  v.replace(QLatin1String("\r\n"), QLatin1String(" "));
  v.replace(QLatin1Char('\r'), QLatin1Char(' '));
  v.replace(QLatin1Char('\n'), QLatin1Char(' '));
  v = v.trimmed();  // a read trims, so memory and file agree

  Section* s = findSection(sec);
  if (!s) {
    m_sections.append(Section{sec, {}});
    s = &m_sections.last();
  }
  for (Line& l : s->lines) {
    if (!l.key.isEmpty() && SameName(l.key, k)) {
      l.value = v;
      return true;
    }
  }
  // Before the blank lines that close the section, so the layout stays.
  qsizetype at = s->lines.size();
  while (at > 0 && s->lines.at(at - 1).key.isEmpty() && s->lines.at(at - 1).value.trimmed().isEmpty()) --at;
  s->lines.insert(at, Line{k, v});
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
    s->lines.removeIf([&](const Line& l) { return !l.key.isEmpty() && SameName(l.key, k); });
  }
}

void IniFile::removeSection(const QString& section) {
  const QString name = section.trimmed();
  if (name.isEmpty()) return;
  m_sections.removeIf([&](const Section& s) { return !s.name.isEmpty() && SameName(s.name, name); });
}

void IniFile::clear() {
  m_sections.clear();
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
  const QString n = name.trimmed();
  if (n.isEmpty()) return nullptr;
  for (const Section& s : m_sections)
    if (!s.name.isEmpty() && SameName(s.name, n)) return &s;
  return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& name) {
  return const_cast<Section*>(static_cast<const IniFile*>(this)->findSection(name));
}

const IniFile::Line* IniFile::findKey(const QString& section, const QString& key) const {
  const Section* s = findSection(section);
  if (!s) return nullptr;
  const QString k = key.trimmed();
  if (k.isEmpty()) return nullptr;
  for (const Line& l : s->lines)
    if (!l.key.isEmpty() && SameName(l.key, k)) return &l;
  return nullptr;
}
