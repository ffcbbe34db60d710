// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Convert.h"

#include <limits>

namespace {

// Turns 32-bit values into text in a number base and reads such text back. Reading goes through
// TryConvert, which prepares the blanks and picks the reader of the base; the throwing Convert is
// a wrapper around it. Writing pads the digits to the width of the base and lets MakeItMatch
// insert the grouping blanks of its Template. Converting from text to text joins the two through a
// qint32, so bit 31 may show up as a sign in between.
const QChar kBlank = QLatin1Char(' ');

QString ErrorText(const QString& text) {
  return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

// A decimal integer: an optional sign and at least one digit, nothing else.
// nullopt when it is no number or lies outside min..max.
std::optional<qint64> ParseDecimal(const QString& text, qint64 min, qint64 max) {
  int i = 0;
  bool negative = false;
  if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  // Magnitude limit of the wanted range (the negative side is one larger).
  const quint64 limit = negative ? quint64(-(min + 1)) + 1 : quint64(max);
  quint64 acc = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const quint64 d = c - u'0';
    // Tests before multiplying, so acc never passes the limit or wraps. With a limit of 2147483647
    // and acc 214748364, the digit 7 is taken, but for 8 the quotient is 214748363 and the text is
    // refused.
    if (acc > (limit - d) / 10) return std::nullopt;
    acc = acc * 10 + d;
  }
  // Negating acc - 1 and then subtracting 1 reaches the smallest qint64, whose magnitude does not
  // fit the type. Zero is handled apart because acc - 1 would wrap for "-0".
  if (negative) return acc == 0 ? 0 : -qint64(acc - 1) - 1;
  return qint64(acc);
}

// Blanks made zeros in HEX, removed elsewhere.
QString Prepared(const QString& text, TBase source) {
  QString t = text;
  // In HEX a blank is an empty position that keeps its place, so "1 2" reads as $102. In the other
  // bases it only groups digits.
  if (source == HEX)
    t.replace(kBlank, QLatin1Char('0'));
  else
    t.remove(kBlank);
  return t;
}

}  // namespace

TConvertError::TConvertError(const QString& text, TBase base)
    : std::runtime_error(ErrorText(text).toStdString()), sText(text), fBase(base) {}

qint32 TConvert::BinToInt(const QString& text) {
  int start = 0;
  while (start < text.size() && text.at(start) == QLatin1Char('0')) ++start;
  quint32 result = 0;
  const int n = text.size() - start;
  // Any other character still takes up a bit position, so "1x1" gives 5. The unsigned shift lets
  // bit 31 be set: 32 ones give -1.
  for (int bit = 0; bit < n && bit < 32; ++bit)
    if (text.at(text.size() - 1 - bit) == QLatin1Char('1')) result |= quint32(1) << bit;
  return qint32(result);
}

QString TConvert::IntToBin(qint32 value, int digits) {
  QString s(qMax(digits, 0), QLatin1Char('0'));
  quint32 v = value > 0 ? quint32(value) : 0;
  // Fills from the right and drops the bits that find no place: 5 in two digits gives "01".
  for (int i = s.size() - 1; i >= 0 && v > 0; --i) {
    if (v & 1) s[i] = QLatin1Char('1');
    v >>= 1;
  }
  return s;
}

qint32 TConvert::HexToInt(const QString& text) {
  QString t = text;
  if (!t.isEmpty() && !t.startsWith(QLatin1Char('$'))) t.prepend(QLatin1Char('$'));
  // An empty text or a lone "$" has no digits.
  if (t.size() < 2) return 0;
  quint64 acc = 0;
  for (int i = 1; i < t.size(); ++i) {
    const char16_t c = t.at(i).unicode();
    quint64 d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else
      return 0;
    // The next shift would push the top digit out. Leading zeros do not count towards this limit.
    if (acc >> 60) return 0;  // more than 64 bits
    acc = (acc << 4) | d;
  }
  // Keeps the low 32 bits, so "1FFFFFFFF" gives -1.
  return qint32(quint32(acc));
}

qint32 TConvert::AlphaToInt(const QString& text) {
  quint32 result = 0;
  // "AB" gives 65 * 256 + 66 = 16706.
  for (QChar c : text) result = result * 256u + c.unicode();
  return qint32(result);
}

QString TConvert::IntToAlpha(qint32 value, int Digits) {
  QString s(qMax(Digits, 0), kBlank);
  quint32 v = value > 0 ? quint32(value) : 0;
  for (int i = s.size() - 1; i >= 0 && v > 0; --i) {
    s[i] = QChar(char16_t(v & 0xFF));
    v >>= 8;
  }
  return s;
}

QString TConvert::Convert(qint32 value, TBase target) {
  const quint32 u = quint32(value);
  switch (target) {
    case HEX:
      // Four digits are a minimum, not a limit: $12345 keeps all five. The HEX template has no
      // blanks, so MakeItMatch is not needed.
      return QString::asprintf("%.4X", u);
    case ALPHA:
      return MakeItMatch(IntToAlpha(value, 2), Template(ALPHA));
    case BIN:
      return MakeItMatch(IntToBin(value, 16), Template(BIN));
    case UNSIGNED_DEC:
      return MakeItMatch(QString::asprintf("%.5u", u), Template(UNSIGNED_DEC));
    case SIGNED_DEC: {
      // The sign follows the low 16 bits, so a negative number keeps its minus.
      const quint16 low = quint16(u & 0xFFFF);
      // Both forms are six characters long, as the template expects. 65535 has the low half $FFFF,
      // which is -1 as qint16, and becomes "-00 001"; 5 becomes "+00 005".
      const QString s =
          low <= 0x7FFF ? QString::asprintf("+%.5d", int(low)) : QString::asprintf("%.5d", int(qint16(low)));
      return MakeItMatch(s, Template(SIGNED_DEC));
    }
    case DWORD:
    default:
      return MakeItMatch(QString::asprintf("%.10u", u), Template(DWORD));
  }
}

QString TConvert::Convert(const QString& text, TBase source, TBase target) {
  return Convert(Convert(text, source), source, target);
}

qint32 TConvert::Convert(const QString& text, TBase source) {
  const std::optional<qint32> v = TryConvert(text, source);
  // The exception carries the prepared text, so the message shows it without the blanks the user
  // saw in a decimal box.
  if (!v) throw TConvertError(Prepared(text, source), source);
  return *v;
}

QString TConvert::Convert(qint32 value, TBase source, TBase target) {
  // Dividing as unsigned keeps the result in 0..65535 even with bit 31 set: $12345678 gives $1234.
  if (source == DWORD && target != DWORD) value = qint32(quint32(value) / 0x10000u);
  return Convert(value, target);
}

std::optional<qint32> TConvert::TryConvert(const QString& text, TBase source) {
  QString t = Prepared(text, source);
  // An empty box is 0 in every base (an ALPHA "0" would read as 48).
  if (t.isEmpty()) return 0;
  switch (source) {
    case HEX:
      return HexToInt(t);
    case ALPHA:
      return AlphaToInt(t);
    case BIN:
      return BinToInt(t);
    case UNSIGNED_DEC: {
      // The range is that of qint32 with its sign, so 70000 and "-5" are both read; the 16-bit
      // limit is not applied here.
      const auto v = ParseDecimal(t, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
      if (!v) return std::nullopt;
      return qint32(*v);
    }
    case SIGNED_DEC: {
      t.remove(QLatin1Char('+'));
      const auto v = ParseDecimal(t, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
      if (!v) return std::nullopt;
      return qint32(*v);
    }
    case DWORD:
    default: {
      // Read in 64 bits and then cut to the low 32, so that the upper half of the unsigned range
      // can be read: "4294967295" gives -1.
      const auto v = ParseDecimal(t, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
      if (!v) return std::nullopt;
      return qint32(quint32(quint64(*v)));
    }
  }
}

QString TConvert::MakeItMatch(const QString& text, const QString& tmpl) {
  const QString positions = tmpl.section(QLatin1Char(';'), 0, 0);
  QString s = text;
  // Counting from the right makes the leading "!" harmless and lets shorter texts line up. For
  // "12345" in "!99 999" the blank has three positions to its right and goes in at 5 - 3 = 2,
  // giving "12 345". Going leftwards, each count already includes the blanks inserted before.
  for (int i = positions.size() - 1; i >= 0; --i) {
    if (positions.at(i) != kBlank) continue;
    const int right = positions.size() - 1 - i;  // characters to stand right of it
    s.insert(qMax(0, int(s.size()) - right), kBlank);
  }
  return s;
}

QString TConvert::Template(TBase base) {
  switch (base) {
    case HEX:
      return QStringLiteral("!aaaa;1;0");
    case ALPHA:
      return QStringLiteral("!a a;1; ");
    case BIN:
      return QStringLiteral("!9999 9999 9999 9999;1;0");
    case UNSIGNED_DEC:
      return QStringLiteral("!99 999;1;0");
    case SIGNED_DEC:
      return QStringLiteral("!#99 999;1;0");
    case DWORD:
    default:
      return QStringLiteral("!9 999 999 999;1;0");
  }
}

// StrToBase compares with these texts exactly, case included. Changing one makes settings stored
// with the old text read as DWORD.
QString TConvert::BaseStr(TBase base) {
  switch (base) {
    case HEX:
      return QStringLiteral("Hex");
    case ALPHA:
      return QStringLiteral("Alpha");
    case BIN:
      return QStringLiteral("Bin");
    case UNSIGNED_DEC:
      return QStringLiteral("Unsigned dec");
    case SIGNED_DEC:
      return QStringLiteral("Signed dec");
    case DWORD:
    default:
      return QStringLiteral("Show 32 bit");
  }
}

TBase TConvert::StrToBase(const QString& text) {
  for (TBase b : {HEX, ALPHA, BIN, UNSIGNED_DEC, SIGNED_DEC})
    if (text == BaseStr(b)) return b;
  return DWORD;
}
