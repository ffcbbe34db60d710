#include "common/BaseEditLogic.h"

#include "common/Convert.h"

namespace {

bool IsAsciiDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool IsAsciiLetter(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}
bool IsSign(QChar c) {
  return c == QLatin1Char('+') || c == QLatin1Char('-');
}

constexpr char16_t kBackspace = 8;
constexpr char16_t kEnter = 13;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kEscape = 27;
constexpr char16_t kDelete = 127;

}  // namespace

TMaskTemplate::TMaskTemplate(const QString& tmpl) : sTemplate(tmpl) {
  const QStringList parts = tmpl.split(QLatin1Char(';'));
  if (parts.size() > 2 && !parts.at(2).isEmpty()) cBlank = parts.at(2).at(0);
  for (QChar c : parts.value(0)) {
    switch (c.unicode()) {
      case u'!':
        bRightAligned = true;
        continue;
      case u'a':
        fSlots.push_back(sAlnum);
        break;
      case u'9':
        fSlots.push_back(sDigit);
        break;
      case u'#':
        fSlots.push_back(sSignDigit);
        break;
      default:
        fSlots.push_back(sLiteral);
        break;
    }
    fLiterals.push_back(fSlots.back() == sLiteral ? c : QChar());
  }
}

bool TMaskTemplate::Accepts(int pos, QChar c) const {
  if (pos < 0 || pos >= Length()) return false;
  switch (fSlots.at(pos)) {
    case sAlnum:
      return IsAsciiDigit(c) || IsAsciiLetter(c);
    case sDigit:
      return IsAsciiDigit(c);
    case sSignDigit:
      return IsAsciiDigit(c) || IsSign(c);
    case sLiteral:
      return false;
  }
  return false;
}

int TMaskTemplate::NextEditable(int pos) const {
  for (int i = qMax(pos, 0); i < Length(); ++i)
    if (fSlots.at(i) != sLiteral) return i;
  return -1;
}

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

TBaseEditLogic::TBaseEditLogic(TKind kind)
    : fKind(kind), sBase(UNSIGNED_DEC), fMask(TemplateFor(kind, UNSIGNED_DEC)) {}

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

QString TBaseEditLogic::TextOf(qint32 value) const {
  QString text = TConvert::Convert(value, sBase);
  if (fKind == Entry && sBase == HEX) text.prepend(QLatin1Char('$'));
  return fMask.Fit(text);
}

qint32 TBaseEditLogic::ValueOf(const QString& text) const {
  return TConvert::Convert(text, sBase);
}

void TBaseEditLogic::Normalise(TEditState& state) const {
  if (state.text.size() != fMask.Length()) state.text = fMask.Fit(state.text);
  const int n = fMask.Length();
  state.cursor = qBound(0, state.cursor, n);
  state.selStart = qBound(0, state.selStart, n);
  state.selLength = qBound(0, state.selLength, n - state.selStart);
}

void TBaseEditLogic::ClearSelection(TEditState& state) const {
  if (state.selLength <= 0) return;
  for (int i = state.selStart; i < state.selStart + state.selLength; ++i)
    if (fMask.IsEditable(i)) state.text[i] = fMask.BlankChar();
  state.cursor = state.selStart;
  state.selLength = 0;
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
  const int at = state.selLength > 0 ? state.selStart : state.cursor;
  // A signed number is typed sign first.
  if (sBase == SIGNED_DEC && at == 0 && !IsSign(c)) return kDropped;
  const int pos = fMask.NextEditable(at);
  if (pos < 0 || !fMask.Accepts(pos, c)) return kDropped;
  ClearSelection(state);
  state.text[pos] = c;
  const int next = fMask.NextEditable(pos + 1);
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
  if (pos >= 0) state.text[pos] = fMask.BlankChar();
}

void TBaseEditLogic::Paste(TEditState& state, const QString& text) const {
  Normalise(state);
  ClearSelection(state);
  for (QChar c : text)
    if (c.unicode() >= 32 && c.unicode() != kDelete) KeyPress(state, c);
}
