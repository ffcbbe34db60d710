#include "EditMask.h"

TEditMask::TEditMask(const QString& mask) : sMask(mask) {
  const QStringList parts = mask.split(QLatin1Char(';'));
  const QString positions = parts.value(0);
  if (parts.size() > 1) bKeepLiterals = parts.at(1).trimmed() != QLatin1String("0");
  if (parts.size() > 2 && !parts.at(2).isEmpty()) {
    cBlank = parts.at(2).at(0);
    bHasBlank = true;
  }
  for (int i = 0; i < positions.size(); ++i) {
    const QChar c = positions.at(i);
    switch (c.unicode()) {
      case '!':
        bRightAlign = true;
        break;
      case '9':
      case '0':
        fSlots.push_back({sDigit, QChar()});
        break;
      case 'a':
      case 'A':
        fSlots.push_back({sAlnum, QChar()});
        break;
      case '#':
        fSlots.push_back({sSignDigit, QChar()});
        break;
      case 'c':
      case 'C':
        fSlots.push_back({sAny, QChar()});
        break;
      case '\\':
        if (i + 1 < positions.size()) fSlots.push_back({sLiteral, positions.at(++i)});
        break;
      default:
        fSlots.push_back({sLiteral, c});
        break;
    }
  }
}

bool TEditMask::Fits(SlotKind kind, QChar c) {
  if (c == QLatin1Char(' ')) return true;  // an empty position
  switch (kind) {
    case sDigit:
      return c.isDigit();
    case sAlnum:
      return c.isLetterOrNumber() && c.unicode() < 128;
    case sSignDigit:
      return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
    case sAny:
      return c.unicode() >= 32;
    case sLiteral:
      return false;
  }
  return false;
}

QVector<TEditMask::Field> TEditMask::Fields() const {
  QVector<Field> fields(1);
  for (const Slot& s : fSlots) {
    if (s.kind == sLiteral) {
      fields.push_back(Field());
    } else {
      fields.back().kinds.push_back(s.kind);
    }
  }
  return fields;
}

QVector<QChar> TEditMask::Literals() const {
  QVector<QChar> lits;
  for (const Slot& s : fSlots)
    if (s.kind == sLiteral) lits.push_back(s.literal);
  return lits;
}

bool TEditMask::Accepts(const QString& text) const {
  if (fSlots.isEmpty()) return true;
  const QVector<Field> fields = Fields();
  const QVector<QChar> lits = Literals();
  int field = 0;
  int used = 0;
  for (QChar c : text) {
    if (field < lits.size() && c == lits.at(field)) {
      ++field;
      used = 0;
      continue;
    }
    if (field >= fields.size()) return false;
    const Field& f = fields.at(field);
    if (used >= f.kinds.size()) return false;
    // Right-aligned fields take the characters in any position of the field.
    if (!Fits(f.kinds.at(bRightAlign ? 0 : used), c)) return false;
    ++used;
  }
  return true;
}

bool TEditMask::Normalise(QString& text) const {
  if (Accepts(text)) return true;
  const QVector<Field> fields = Fields();
  const QVector<QChar> lits = Literals();
  QString out;
  int field = 0;
  int used = 0;
  for (QChar c : text) {
    if (field < lits.size() && c == lits.at(field)) {
      out += c;
      ++field;
      used = 0;
      continue;
    }
    if (field < fields.size() && used >= fields.at(field).kinds.size() && field < lits.size()) {
      out += lits.at(field);
      ++field;
      used = 0;
    }
    out += c;
    ++used;
  }
  if (!Accepts(out)) return false;
  text = out;
  return true;
}

QString TEditMask::Complete(const QString& text) const {
  if (fSlots.isEmpty()) return text;
  if (!bHasBlank) return text.trimmed();
  const QVector<Field> fields = Fields();
  const QVector<QChar> lits = Literals();
  QStringList parts;
  QString cur;
  int field = 0;
  for (QChar c : text) {
    if (field < lits.size() && c == lits.at(field)) {
      parts << cur;
      cur.clear();
      ++field;
    } else {
      cur += c;
    }
  }
  parts << cur;
  QString out;
  for (int i = 0; i < fields.size(); ++i) {
    QString p = parts.value(i).trimmed();
    const int width = fields.at(i).kinds.size();
    p = p.left(width);
    p = bRightAlign ? p.rightJustified(width, cBlank) : p.leftJustified(width, cBlank);
    out += p;
    if (i < lits.size() && bKeepLiterals) out += lits.at(i);
  }
  return out;
}

TMaskValidator::TMaskValidator(const TEditMask& mask, QObject* parent) : QValidator(parent), fMask(mask) {}

QValidator::State TMaskValidator::validate(QString& input, int& pos) const {
  const int before = input.size();
  if (!fMask.Normalise(input)) return Invalid;
  pos += input.size() - before;
  if (input.size() > fMask.MaxLength() && fMask.MaxLength() > 0) return Invalid;
  return Acceptable;
}

void TMaskValidator::fixup(QString& input) const {
  input = fMask.Complete(input);
}
