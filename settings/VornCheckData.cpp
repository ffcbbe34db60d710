// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/VornCheckData.h"

#include <algorithm>
#include <climits>

namespace {

// Leading blanks stay, unlike with trimmed(), so callers that count characters from the left, such
// as ComPort, still see them.
QString TrimRight(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1).isSpace()) --n;
  return s.left(n);
}

// The text form of a numeric rule: the typed rule's result, or the fallback
// when the text is no number.
QString NumberText(const QString& text, int (*rule)(int), const char* fallback) {
  int v = 0;
  // Only text that is no number takes the fallback; a number out of range goes through the rule.
  // For SerialModeTimeout "abc" gives "110", but "500000" gives "99999".
  if (!TVornCheckData::ToNumber(TrimRight(text), v)) return QString::fromLatin1(fallback);
  return QString::number(rule(v));
}

}  // namespace

// On false, value is left as it was, so a caller has to supply its own fallback.
bool TVornCheckData::ToNumber(const QString& text, int& value) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  qsizetype i = 0;
  if (t.at(0) == QLatin1Char('+') || t.at(0) == QLatin1Char('-')) ++i;
  if (i == t.size()) return false;
  // Once only ASCII digits after an optional sign are let through, toLongLong can fail only by
  // overflow, which the else branch below relies on.
  for (qsizetype k = i; k < t.size(); ++k)
    if (t.at(k) < QLatin1Char('0') || t.at(k) > QLatin1Char('9')) return false;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, 10);
  if (ok) {
    // Clamping comes before the narrowing cast, which would otherwise wrap: 4294967297 would turn
    // into 1 and pass as a valid small value.
    value = static_cast<int>(std::clamp<qlonglong>(v, INT_MIN, INT_MAX));
  } else {
    // Digits beyond 64 bits: still a number, and far out of every range.
    value = t.at(0) == QLatin1Char('-') ? INT_MIN : INT_MAX;
  }
  return true;
}

int TVornCheckData::Baudrate(int value) {
  for (int r : kBaudrates)
    if (r == value) return value;
  // Unlisted rates inside the range are not rounded to a neighbour: 14400 gives 4800, not 9600 or
  // 19200.
  if (value > 19200) return 19200;
  if (value < 300) return 300;
  return 4800;
}

QString TVornCheckData::Baudrate(const QString& text) {
  return NumberText(text, Baudrate, "4800");
}

QString TVornCheckData::ComPort(const QString& text) {
  int n = 0;
  // The first three characters are skipped unchecked: "COM12" gives 12, while a bare "12" leaves
  // nothing to read and gives COM1.
  if (!ToNumber(TrimRight(text).mid(3), n)) n = 1;
  if (n >= 256) n = 255;
  if (n <= 0) n = 1;
  return QStringLiteral("COM") + QString::number(n);
}

int TVornCheckData::SerialModeTimeout(int value) {
  if (value >= 100000) return 99999;
  if (value <= 0) return 1;
  return value;
}

QString TVornCheckData::SerialModeTimeout(const QString& text) {
  return NumberText(text, SerialModeTimeout, "110");
}

int TVornCheckData::SerialModeRepeats(int value) {
  if (value >= 10000) return 9999;
  if (value < 0) return 0;
  return value;
}

QString TVornCheckData::SerialModeRepeats(const QString& text) {
  return NumberText(text, SerialModeRepeats, "3");
}

int TVornCheckData::NetModePort(int value) {
  if (value >= 10000) return 9999;
  if (value < 1024) return 1024;
  return value;
}

QString TVornCheckData::NetModePort(const QString& text) {
  return NumberText(text, NetModePort, "1024");
}

int TVornCheckData::NetModeTimeOut(int value) {
  if (value >= 100000) return 99999;
  if (value < 100) return 100;
  return value;
}

QString TVornCheckData::NetModeTimeOut(const QString& text) {
  return NumberText(text, NetModeTimeOut, "2000");
}

QString TVornCheckData::ServerAddress(const QString& text) {
  QString s = text;
  s.replace(QLatin1Char(' '), QLatin1Char('0'));
  return s;
}

TComMode TVornCheckData::ComMode(int value) {
  return value == Net ? Net : Serial;
}

QString TVornCheckData::ComMode(const QString& text) {
  // A leading blank defeats the match, so " serial" gives "Net", as does empty text.
  return TrimRight(text).toUpper() == QLatin1String("SERIAL") ? QStringLiteral("Serial")
                                                              : QStringLiteral("Net");
}

tCheck TVornCheckData::CheckSettings(int value) {
  return value == Yes ? Yes : No;
}

QString TVornCheckData::CheckSettings(const QString& text) {
  // Empty text gives "Yes", whereas an unknown number in the typed form gives No.
  return TrimRight(text).toUpper() == QLatin1String("NO") ? QStringLiteral("No") : QStringLiteral("Yes");
}
