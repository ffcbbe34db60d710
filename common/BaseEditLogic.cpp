// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/BaseEditLogic.h"

#include "common/Convert.h"

namespace {

bool IsAsciiDigit(QChar c) {
  // Compared by range because QChar::isDigit also accepts digits of other scripts.
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool IsAsciiLetter(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}
bool IsSign(QChar c) {
  return c == QLatin1Char('+') || c == QLatin1Char('-');
}

// These control codes arrive as ordinary characters and are picked out before any test against the
// base or the mask.
constexpr char16_t kBackspace = 8;
constexpr char16_t kEnter = 13;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kEscape = 27;
constexpr char16_t kDelete = 127;

}  // namespace

// Reads a template of up to three parts: positions, keep literals, blank character. "$!aaaa;1;0"
// gives the literal $ and four alphanumeric places, right-aligned, with the literals kept and 0 as
// the blank.
TMaskTemplate::TMaskTemplate(const QString& tmpl) : sTemplate(tmpl) {
  const QStringList parts = tmpl.split(QLatin1Char(';'));
  if (parts.size() > 1) bKeepLiterals = parts.at(1).trimmed() != QLatin1String("0");
  if (parts.size() > 2 && !parts.at(2).isEmpty()) {
    cBlank = parts.at(2).at(0);
    bHasBlank = true;
  }
  const QString positions = parts.value(0);
  for (int i = 0; i < positions.size(); ++i) {
    QChar c = positions.at(i);
    switch (c.unicode()) {
      case u'!':
        bRightAligned = true;
        // The mark takes no place in the text, so it skips the push to fLiterals below as well.
        continue;
      case u'a':
      case u'A':
        fSlots.push_back(sAlnum);
        break;
      case u'9':
      case u'0':
        fSlots.push_back(sDigit);
        break;
      case u'#':
        fSlots.push_back(sSignDigit);
        break;
      case u'c':
      case u'C':
        fSlots.push_back(sAny);
        break;
      case u'\\':
        // A backslash at the very end has nothing to escape and adds no position.
        if (i + 1 >= positions.size()) continue;
        c = positions.at(++i);
        fSlots.push_back(sLiteral);
        break;
      default:
        fSlots.push_back(sLiteral);
        break;
    }
    // Pushed for editable places too, as a null character, so that fSlots and fLiterals share one
    // index.
    fLiterals.push_back(fSlots.back() == sLiteral ? c : QChar());
  }
}

bool TMaskTemplate::Accepts(int pos, QChar c) const {
  if (pos < 0 || pos >= Length()) return false;
  // A typed blank fills only a position that takes any character (in a
  // whole text it also stands for an empty position).
  const TSlot kind = fSlots.at(pos);
  // FitsFree lets a space through for any kind, even a literal; the second test is what turns it
  // away here.
  return FitsFree(kind, c) && (c != QLatin1Char(' ') || kind == sAny);
}

// Looks at pos itself first and counts a negative pos as 0; -1 means no editable place is left.
int TMaskTemplate::NextEditable(int pos) const {
  for (int i = qMax(pos, 0); i < Length(); ++i)
    if (fSlots.at(i) != sLiteral) return i;
  return -1;
}

// Looks strictly to the left of pos, unlike NextEditable. With a $ and four places, pos 5 gives 4
// and pos 1 gives -1.
int TMaskTemplate::PrevEditable(int pos) const {
  for (int i = qMin(pos, Length()) - 1; i >= 0; --i)
    if (fSlots.at(i) != sLiteral) return i;
  return -1;
}

QString TMaskTemplate::Empty() const {
  QString s(Length(), cBlank);
  for (int i = 0; i < Length(); ++i)
    if (fSlots.at(i) == sLiteral) s[i] = fLiterals.at(i);
  return s;
}

// A text with the right length and literals comes back as it is. Otherwise the literals are taken
// out and the rest is laid into an empty mask: "$1F" on "$!aaaa;1;0" leaves "1F" and becomes
// "$001F".
QString TMaskTemplate::Fit(const QString& text) const {
  if (text.size() == Length()) {
    bool shaped = true;
    for (int i = 0; i < Length() && shaped; ++i)
      if (fSlots.at(i) == sLiteral && text.at(i) != fLiterals.at(i)) shaped = false;
    if (shaped) return text;
  }
  QString data;
  for (QChar c : text)
    if (!fLiterals.contains(c) || c.isNull()) data += c;
  int positions = 0;
  for (TSlot k : fSlots)
    if (k != sLiteral) ++positions;
  // Only leading characters without weight are given up, and only as many as needed: "00012"
  // becomes "0012" for four places.
  while (data.size() > positions &&
         (data.at(0) == QLatin1Char('0') || data.at(0) == cBlank || data.at(0).isSpace()))
    data.remove(0, 1);
  // Cutting further would change the value, so the text is returned untouched. Callers must
  // therefore expect a result that is not Length() long.
  if (data.size() > positions) return text;
  QString s = Empty();
  if (bRightAligned) {
    int d = data.size() - 1;
    for (int i = Length() - 1; i >= 0 && d >= 0; --i)
      if (fSlots.at(i) != sLiteral) s[i] = data.at(d--);
  } else {
    int d = 0;
    for (int i = 0; i < Length() && d < data.size(); ++i)
      if (fSlots.at(i) != sLiteral) s[i] = data.at(d++);
  }
  return s;
}

bool TMaskTemplate::FitsFree(TSlot kind, QChar c) const {
  // This comes before the switch, so even a literal slot accepts a space; callers that mind must
  // check for it themselves.
  if (c == QLatin1Char(' ')) return true;  // an empty position
  switch (kind) {
    case sAlnum:
      return IsAsciiDigit(c) || IsAsciiLetter(c);
    case sDigit:
      return IsAsciiDigit(c);
    case sSignDigit:
      return IsAsciiDigit(c) || IsSign(c);
    case sAny:
      return c.unicode() >= 32;
    case sLiteral:
      return false;
  }
  return false;
}

// The editable runs between the literals, and the literals between them.
QVector<int> TMaskTemplate::FieldWidths() const {
  // Begins with one field, and each literal opens another, so there is always one width more than
  // there are literals. A $ followed by four places gives 0 and 4.
  QVector<int> widths(1, 0);
  for (TSlot s : fSlots) {
    if (s == sLiteral)
      widths.push_back(0);
    else
      ++widths.back();
  }
  return widths;
}

QVector<QChar> TMaskTemplate::FieldLiterals() const {
  QVector<QChar> lits;
  for (int i = 0; i < Length(); ++i)
    if (fSlots.at(i) == sLiteral) lits.push_back(fLiterals.at(i));
  return lits;
}

// Checks a text that may still be unfinished: fields can be short or missing, but not too long.
// With a $ and four places "$1F" passes, while "1F" fails because the field before the $ has width
// 0.
bool TMaskTemplate::Accepts(const QString& text) const {
  if (fSlots.isEmpty()) return true;
  const QVector<int> widths = FieldWidths();
  const QVector<QChar> lits = FieldLiterals();
  // The slot kinds of each field, in order.
  QVector<QVector<TSlot>> kinds(1);
  for (TSlot s : fSlots) {
    if (s == sLiteral)
      kinds.push_back({});
    else
      kinds.back().push_back(s);
  }
  int field = 0;
  int used = 0;
  for (QChar c : text) {
    // The literal is tried first, so it closes the current field even when that is not full.
    if (field < lits.size() && c == lits.at(field)) {
      ++field;
      used = 0;
      continue;
    }
    if (field >= widths.size() || used >= widths.at(field)) return false;
    // Right-aligned fields take the characters in any position of the field.
    if (!FitsFree(kinds.at(field).at(bRightAligned ? 0 : used), c)) return false;
    ++used;
  }
  return true;
}

// Puts in literals that were left out: "1F" becomes "$1F" where the mask begins with $. The
// caller's text is replaced only if the result passes Accepts; on false it is unchanged.
bool TMaskTemplate::Normalise(QString& text) const {
  if (Accepts(text)) return true;
  const QVector<int> widths = FieldWidths();
  const QVector<QChar> lits = FieldLiterals();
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
    // A full field followed by another character means that the literal between them is missing.
    if (field < widths.size() && used >= widths.at(field) && field < lits.size()) {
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

QString TMaskTemplate::Complete(const QString& text) const {
  if (fSlots.isEmpty()) return text;
  // Without a blank character there is nothing to pad with, so only the outer spaces go.
  if (!bHasBlank) return text.trimmed();
  const QVector<int> widths = FieldWidths();
  const QVector<QChar> lits = FieldLiterals();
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
  for (int i = 0; i < widths.size(); ++i) {
    const int width = widths.at(i);
    // A field the text did not reach yields an empty part here and comes out as blanks alone; one
    // that is too long is cut to its width.
    const QString p = parts.value(i).trimmed().left(width);
    out += bRightAligned ? p.rightJustified(width, cBlank) : p.leftJustified(width, cBlank);
    if (i < lits.size() && bKeepLiterals) out += lits.at(i);
  }
  return out;
}

TBaseEditLogic::TBaseEditLogic(TKind kind)
    : fKind(kind), sBase(UNSIGNED_DEC), fMask(TemplateFor(kind, UNSIGNED_DEC)) {}

// A refused base leaves sBase and fMask as they were. Both must change together, since the mask
// decides positions and the base decides characters and conversion. The range test relies on HEX
// being the first and DWORD the last value.
bool TBaseEditLogic::SetBase(TBase base) {
  if (base < HEX || base > DWORD) return false;
  if (fKind == Entry && base != HEX && base != UNSIGNED_DEC) return false;
  sBase = base;
  fMask = TMaskTemplate(TemplateFor(fKind, base));
  return true;
}

QString TBaseEditLogic::TemplateFor(TKind kind, TBase base) {
  if (kind == Entry && base == HEX) return QStringLiteral("$!aaaa;1;0");
  return TConvert::Template(base);
}

// Besides answering, this turns a to f into capitals in c itself for HEX, so callers must go on
// with the changed character. The control codes pass for every base.
bool TBaseEditLogic::FilterChar(TBase base, QChar& c) {
  switch (c.unicode()) {
    case kEnter:
    case kLineFeed:
    case kEscape:
    case kBackspace:
    case kDelete:
      return true;
    default:
      break;
  }
  switch (base) {
    case HEX:
      if (IsAsciiDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))) return true;
      if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) {
        c = c.toUpper();
        return true;
      }
      return false;
    case ALPHA:
      return IsAsciiDigit(c) || IsAsciiLetter(c);
    case BIN:
      return c == QLatin1Char('0') || c == QLatin1Char('1');
    case UNSIGNED_DEC:
    case DWORD:
      return IsAsciiDigit(c);
    case SIGNED_DEC:
      return IsAsciiDigit(c) || IsSign(c);
  }
  return false;
}

// Returns the key to use, or 0 to swallow it; a capital may come back for a small letter, as 65
// for 97 with kind 0. An unknown kind passes the key on unchanged.
int TBaseEditLogic::FilterKey(int key, int kind) {
  if (key == kBackspace || key == kEscape || key == kDelete) return key;
  // Kind 1 is settled here, so the ALPHA entry in the table only keeps the other indexes in place.
  if (kind == 1) return key < 128 ? key : 0;
  static constexpr TBase kBases[] = {HEX, ALPHA, BIN, UNSIGNED_DEC, SIGNED_DEC};
  if (kind < 0 || kind > 4) return key;
  // Enter and line feed are stopped here because FilterChar would let them through.
  if (key <= 0 || key > 0xFFFF || key == kEnter || key == kLineFeed) return 0;
  QChar c{char16_t(key)};
  return FilterChar(kBases[kind], c) ? c.unicode() : 0;
}

QString TBaseEditLogic::TextOf(qint32 value) const {
  QString text = TConvert::Convert(value, sBase);
  if (fKind == Entry && sBase == HEX) text.prepend(QLatin1Char('$'));
  return fMask.Fit(text);
}

qint32 TBaseEditLogic::ValueOf(const QString& text) const {
  return TConvert::Convert(text, sBase);
}

// Stricter than the mask alone: the length and the literals must match, blanks are allowed in
// editable places, and the whole must convert.
bool TBaseEditLogic::Acceptable(const QString& text) const {
  if (text.size() != fMask.Length()) return false;
  for (int i = 0; i < text.size(); ++i) {
    if (!fMask.IsEditable(i)) {
      if (text.at(i) != fMask.LiteralAt(i)) return false;
      continue;
    }
    QChar c = text.at(i);
    if (c == fMask.BlankChar()) continue;
    const QChar typed = c;
    // FilterChar may turn a letter into a capital; the comparison with typed then refuses the
    // text, so small hex letters do not pass.
    if (!FilterChar(sBase, c) || c != typed || !fMask.Accepts(i, c)) return false;
  }
  return TConvert::TryConvert(text, sBase).has_value();
}

bool TBaseEditLogic::InRange(const QString& text) const {
  return RangeError(text).isEmpty();
}

// An empty result means no range error, not a valid number: text whose digits and signs do not
// parse also gives one. For UNSIGNED_DEC, 70000 is reported against 0 to 65535.
QString TBaseEditLogic::RangeError(const QString& text) const {
  qint64 lo = 0, hi = 0;
  QString name;
  switch (sBase) {
    case UNSIGNED_DEC:
      hi = 0xFFFF, name = QStringLiteral("unsigned decimal");
      break;
    case SIGNED_DEC:
      lo = -0x8000, hi = 0x7FFF, name = QStringLiteral("signed decimal");
      break;
    case DWORD:
      hi = 0xFFFFFFFFll, name = QStringLiteral("32 bit decimal");
      break;
    default:
      return QString();  // every text of these bases fits
  }
  QString digits;
  for (QChar c : text)
    if (IsAsciiDigit(c) || IsSign(c)) digits += c;
  bool ok = false;
  const qint64 v = digits.toLongLong(&ok);
  if (!ok || (v >= lo && v <= hi)) return QString();
  return QStringLiteral("Not written: %1 is out of range for %2 (%3 to %4)")
      .arg(QString::number(v), name, QString::number(lo), QString::number(hi));
}

// The order matters: selStart is bounded first, because the longest allowed selection is measured
// from it.
void TBaseEditLogic::Normalise(TEditState& state) const {
  if (state.text.size() != fMask.Length()) state.text = fMask.Fit(state.text);
  const int n = fMask.Length();
  state.cursor = qBound(0, state.cursor, n);
  state.selStart = qBound(0, state.selStart, n);
  state.selLength = qBound(0, state.selLength, n - state.selStart);
}

// Blanks the selected places and leaves the literals standing. The selection must lie within the
// text, which is why callers run Normalise first.
void TBaseEditLogic::ClearSelection(TEditState& state) const {
  if (state.selLength <= 0) return;
  for (int i = state.selStart; i < state.selStart + state.selLength; ++i)
    if (fMask.IsEditable(i)) state.text[i] = fMask.BlankChar();
  state.cursor = state.selStart;
  state.selLength = 0;
}

// Sign places are passed over, so a number with only its sign set still counts as blank.
bool TBaseEditLogic::AllBlank(const QString& text) const {
  for (int i = 0; i < fMask.Length() && i < text.size(); ++i)
    if (fMask.IsEditable(i) && fMask.SlotAt(i) != TMaskTemplate::sSignDigit &&
        text.at(i) != fMask.BlankChar())
      return false;
  return true;
}

// True when the cursor is behind the last editable place, when the number is blank, or when the
// selection covers it whole. With a $ and four places that takes a selection from 1 or before to
// 5; a smaller one is overtyped in place.
bool TBaseEditLogic::EntersFromTheRight(const TEditState& state) const {
  if (!fMask.RightAligned()) return false;
  if (state.selLength > 0) {
    // A selection of the whole number (Ctrl+A) starts a new entry.
    const int first = fMask.NextEditable(0);
    const int last = fMask.PrevEditable(fMask.Length());
    return first >= 0 && state.selStart <= first && state.selStart + state.selLength > last;
  }
  return fMask.NextEditable(state.cursor) < 0 || AllBlank(state.text);
}

// Lays the characters against the right edge and fills the rest with blanks: "12" on four places
// with blank 0 reads 0012. Sign places are not touched.
bool TBaseEditLogic::LayEntry(TEditState& state, const QString& entry) const {
  QString run = entry;
  while (!run.isEmpty() && run.at(0) == fMask.BlankChar()) run.remove(0, 1);
  QVector<int> places;
  for (int i = 0; i < fMask.Length(); ++i)
    if (fMask.IsEditable(i) && fMask.SlotAt(i) != TMaskTemplate::sSignDigit) places.push_back(i);
  // Nothing has been written yet, so a refused entry leaves the state as it was.
  if (run.size() > places.size()) return false;
  QString text = state.text;
  for (int k = 0; k < places.size(); ++k) {
    const int fromRight = places.size() - 1 - k;
    text[places.at(k)] = fromRight < run.size() ? run.at(run.size() - 1 - fromRight) : fMask.BlankChar();
  }
  // Only the shown text is made even; entry keeps what was typed. So 1 shows as 0, and a 3 after
  // it gives 13, shown as 12, instead of starting from the 0.
  if (bEvenOnly) {
    const auto v = TConvert::TryConvert(text, sBase);
    if (v && (*v & 1)) {
      const QString even = TextOf(*v - 1);
      if (even.size() == text.size()) text = even;
    }
  }
  state.text = text;
  state.entry = run;
  // Remembers which text the entry belongs to. If the text has changed since, KeyPress and
  // Backspace find the two different and read the places again.
  state.entryText = text;
  state.cursor = state.selStart = fMask.Length();
  state.selLength = 0;
  return true;
}

TBaseEditLogic::TKeyResult TBaseEditLogic::KeyPress(TEditState& state, QChar c) const {
  switch (c.unicode()) {
    case kEnter:
    case kLineFeed:
    case kEscape:
      return kPassed;
    case kBackspace:
      Backspace(state);
      return kEdited;
    case kDelete:
      Delete(state);
      return kEdited;
    default:
      break;
  }
  if (!FilterChar(sBase, c)) return kDropped;
  Normalise(state);
  // The work is done on a copy, so that a key dropped halfway loses neither the selection nor the
  // text.
  if (EntersFromTheRight(state)) {
    // A short number stands right-aligned: typed characters go in from the
    // right and push the earlier ones left.
    TEditState st = state;
    QString entry;
    if (st.selLength > 0) {
      ClearSelection(st);
      for (int i = 0; i < fMask.Length(); ++i)
        if (fMask.IsEditable(i) && fMask.SlotAt(i) == TMaskTemplate::sSignDigit && !IsSign(st.text.at(i)))
          st.text[i] = QLatin1Char('+');
    } else if (!st.entry.isEmpty() && st.entryText == st.text) {
      entry = st.entry;
    } else {
      // The blanks are collected too; LayEntry removes the leading ones.
      for (int i = 0; i < fMask.Length(); ++i)
        if (fMask.IsEditable(i) && fMask.SlotAt(i) != TMaskTemplate::sSignDigit) entry += st.text.at(i);
    }
    // A sign replaces the one in its own place whatever the digits are, and is dropped if the mask
    // has no such place.
    if (IsSign(c)) {
      int sign = -1;
      for (int i = 0; i < fMask.Length() && sign < 0; ++i)
        if (fMask.IsEditable(i) && fMask.SlotAt(i) == TMaskTemplate::sSignDigit) sign = i;
      if (sign < 0) return kDropped;
      st.text[sign] = c;
    } else {
      entry += c;
    }
    // With four places full, a fifth character does not fit and the key is dropped rather than
    // pushing the first one out.
    if (!LayEntry(st, entry)) return kDropped;
    state = st;
    return kEdited;
  }
  const int at = state.selLength > 0 ? state.selStart : state.cursor;
  // A signed number is typed sign first.
  if (sBase == SIGNED_DEC && at == 0 && !IsSign(c)) return kDropped;
  // The place is found and tested before the selection is cleared, so a refused character leaves
  // the selection alone.
  const int pos = fMask.NextEditable(at);
  if (pos < 0 || !fMask.Accepts(pos, c)) return kDropped;
  ClearSelection(state);
  state.text[pos] = c;
  const int next = fMask.NextEditable(pos + 1);
  // Behind the last place the cursor goes to the end, from where a right-aligned mask takes
  // further characters from the right.
  state.cursor = next < 0 ? fMask.Length() : next;
  state.selStart = state.cursor;
  return kEdited;
}

void TBaseEditLogic::Backspace(TEditState& state) const {
  Normalise(state);
  if (state.selLength > 0) {
    ClearSelection(state);
    return;
  }
  if (fMask.RightAligned() && fMask.NextEditable(state.cursor) < 0) {
    // At the end of a right-aligned number the last character goes and the
    // others move right.
    QString entry;
    // The typed characters are preferred over the shown ones: with even numbers only, 13 shown as
    // 12 goes back to the entry 1.
    if (!state.entry.isEmpty() && state.entryText == state.text) {
      entry = state.entry;
    } else {
      for (int i = 0; i < fMask.Length(); ++i)
        if (fMask.IsEditable(i) && fMask.SlotAt(i) != TMaskTemplate::sSignDigit) entry += state.text.at(i);
    }
    entry.chop(1);
    // One character fewer always fits, so the result needs no check.
    LayEntry(state, entry);
    return;
  }
  const int pos = fMask.PrevEditable(state.cursor);
  if (pos < 0) return;
  state.text[pos] = fMask.BlankChar();
  state.cursor = state.selStart = pos;
}

void TBaseEditLogic::Delete(TEditState& state) const {
  Normalise(state);
  if (state.selLength > 0) {
    ClearSelection(state);
    return;
  }
  const int pos = fMask.NextEditable(state.cursor);
  // Blanks the place without closing the gap, and the cursor stays where it is.
  if (pos >= 0) state.text[pos] = fMask.BlankChar();
}

// Feeds the text through KeyPress one character at a time, so characters that do not fit are left
// out and the others still go in: "$12" in HEX enters 1 and 2. Control codes are skipped, or a
// backspace in the text would delete.
void TBaseEditLogic::Paste(TEditState& state, const QString& text) const {
  Normalise(state);
  ClearSelection(state);
  for (QChar c : text)
    if (c.unicode() >= 32 && c.unicode() != kDelete) KeyPress(state, c);
}
