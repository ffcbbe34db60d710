// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendCharLine.h"

#include <QRandomGenerator>

#include "bus/VornMsgs.h"

namespace sendchar {

namespace {

// Gives -1 for anything but a hex digit, in either case, so callers can test for a negative value.
int HexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

QString Hex2(int v) {
  return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString CheckSumModeText(TCheckSumMode mode) {
  switch (mode) {
    case csRandom:
      return QStringLiteral("Random Checksum");
    case csSkip:
      return QStringLiteral("Skip Checksum");
    case csTyped:
      return QStringLiteral("Typed Checksum");
    case csCorrect:
    default:
      return QStringLiteral("Correct Checksum");
  }
}

bool ExpandLine(const QString& line, QString& hex, QString* error) {
  // A pasted line brings tabs, line breaks and no-break spaces: blanks all.
  QString t;
  t.reserve(line.size());
  for (QChar c : line)
    if (!c.isSpace()) t += c;
  QString out;
  out.reserve(t.size() * 2);
  const int n = int(t.size());
  int i = 0;
  while (i < n) {
    const QChar c = t.at(i);
    if (c != QLatin1Char('\'')) {
      out += c;
      ++i;
      continue;
    }
    out += c;
    ++i;
    const int close = int(t.indexOf(QLatin1Char('\''), i));
    // Without a closing quote the last character stays as typed.
    const int end = close >= 0 ? close : n - 1;
    for (; i < end; ++i) {
      const ushort code = t.at(i).unicode();
      if (code > 0xFF) {
        if (error)
          *error =
              QStringLiteral("The character \"%1\" has no one-byte code and cannot be sent").arg(t.at(i));
        return false;
      }
      out += Hex2(code);
    }
    if (close >= 0) {
      out += QLatin1Char('\'');
      i = close + 1;
    }
  }
  out.remove(QLatin1Char('\''));
  hex = out;
  return true;
}

bool LineToBytes(const QString& line, QByteArray& bytes, QString* error) {
  bytes.clear();
  QString hex;
  if (!ExpandLine(line, hex, error)) return false;
  if (hex.isEmpty()) {
    if (error) *error = QStringLiteral("The line holds no bytes to send");
    return false;
  }
  QByteArray out;
  out.reserve(hex.size() / 2 + 1);
  for (int i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex.at(i));
    if (i + 1 >= hex.size()) {
      if (hi < 0) {
        if (error) *error = QStringLiteral("'%1' is not a valid hexadecimal value").arg(hex.mid(i));
        return false;
      }
      out.append(char(hi));
      break;
    }
    const int lo = HexDigit(hex.at(i + 1));
    if (hi < 0 || lo < 0) {
      if (error) *error = QStringLiteral("'%1' is not a valid hexadecimal value").arg(hex.mid(i, 2));
      return false;
    }
    out.append(char(hi << 4 | lo));
  }
  if (out.size() + 1 > MaxMessageBytes) {
    if (error)
      *error = QStringLiteral("The message is %1 bytes long with its checksum; at most %2 bytes can be sent")
                   .arg(out.size() + 1)
                   .arg(MaxMessageBytes);
    return false;
  }
  bytes = out;
  return true;
}

quint8 CorrectCheckSum(const QByteArray& bytes) {
  // With no byte after the start character, the checksum is taken over nothing, and no pointer
  // past the data is formed.
  if (bytes.size() < 2) return quint8(TBaseMsg::CalcCS(nullptr, 0));
  return quint8(TBaseMsg::CalcCS(bytes.constData() + 1, int(bytes.size()) - 1));
}

bool CheckSumByte(TCheckSumMode mode, const QByteArray& bytes, const QString& typed, QRandomGenerator& rng,
                  quint8& cs, QString& shown, QString* error) {
  switch (mode) {
    case csCorrect:
      cs = CorrectCheckSum(bytes);
      shown = Hex2(cs);
      return true;
    case csRandom:
      // The upper bound of bounded() is exclusive, so 00 and FF do not occur. The value can still
      // happen to equal the correct checksum.
      cs = quint8(rng.bounded(1, 255));
      shown = Hex2(cs);
      return true;
    case csSkip:
      cs = 0;
      shown.clear();
      return true;
    case csTyped: {
      const QString t = typed.trimmed();
      int v = 0;
      // Empty text passes and gives 0. "1F" gives 1 * 16 + 15 = 31.
      bool ok = t.size() <= 2;
      for (QChar c : t) {
        const int d = HexDigit(c);
        ok = ok && d >= 0;
        v = v * 16 + qMax(d, 0);
      }
      if (!ok) {
        if (error)
          *error = QStringLiteral("'%1' is not a checksum of one or two hexadecimal digits").arg(typed);
        return false;
      }
      cs = quint8(v);
      shown = typed;
      return true;
    }
  }
  return false;
}

void ReplyLines(const QByteArray& reply, QString& hexLine, QString& charLine) {
  hexLine.clear();
  charLine.clear();
  for (char ch : reply) {
    const quint8 b = quint8(ch);
    hexLine += Hex2(b) + QLatin1Char(' ');
    // Codes 32 to 122 are shown as they are, so "z" is the last character kept and "{" already
    // becomes "-".
    charLine += (b < 32 || b > 122) ? QLatin1Char('-') : QChar(QLatin1Char(char(b)));
    // Tested after adding, so at most 100 bytes are shown, which makes 300 characters in the hex
    // line.
    if (charLine.size() >= 100) break;
  }
}

QString ExchangeProblem(bool failed, int result, bool gotReply) {
  if (!failed) return QString();
  switch (result) {
    case 1:
      // Through a gateway a garbled reply comes back as silent with its bytes.
      return gotReply ? QStringLiteral("Garbled reply: more than one module answered")
                      : QStringLiteral("No answer");
    case 2:
      return QStringLiteral("No bus");
    case 3:
      return QStringLiteral("Bus not open");
    case 4:
      return QStringLiteral("Not supported");
    case 5:
      return QStringLiteral("Bus shorted");
    case 6:
      return gotReply ? QStringLiteral("Refused or a bad reply")
                      : QStringLiteral("Not sent: the driver refused the message");
    case 7:
      return QStringLiteral("Garbled reply: more than one module answered");
    case 8:
      return QStringLiteral("Bus busy: another master on the line never left it free");
    default:
      return QStringLiteral("Line failure (driver result %1)").arg(result);
  }
}

QString ButtonText(const QString& line) {
  QString t = line.toUpper();
  for (QChar& c : t)
    if (c.isSpace()) c = QLatin1Char(' ');
  return t;
}

QString HexBytes(const QByteArray& bytes) {
  QString s;
  for (int i = 0; i < bytes.size(); ++i) {
    if (i) s += QLatin1Char(' ');
    s += Hex2(quint8(bytes.at(i)));
  }
  return s;
}

}  // namespace sendchar
