// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/CheckData.h"

// Corrects numbers and texts to the ranges the tool windows accept, without keeping any state. The
// number rules return the corrected value; the text rules shorten their argument in place and
// answer whether its characters pass. StartParam and StopParam take the other end of the range as
// a limit, so correct that end first.
int TCheckData::StartParam(int value, int stopParam) const {
  if (value > stopParam) return stopParam;
  return qMax(value, 0);
}

int TCheckData::StopParam(int value, int startParam) const {
  if (value < startParam) return startParam;
  return qMin(value, MaxParamNr);
}

int TCheckData::ParamNr(int value) const {
  return qBound(0, value, MaxParamNr);
}

int TCheckData::ParamNrAsByte(int value) const {
  // The limit is even and the value no longer negative, so the step down stays in range: 7 gives
  // 6, 40000 gives 32766.
  const int v = qBound(0, value, 32766);
  return v % 2 ? v - 1 : v;
}

int TCheckData::Group(int value) const {
  return qBound(0, value, 63);
}

int TCheckData::StnAddr(int value) const {
  if (value <= 0) return 1;
  return qMin(value, 63);
}

bool TCheckData::ItemCode(QString& text) const {
  if (text.size() > MaxTextLen) text.truncate(MaxTextLen);
  // Only the characters left after the cut count, and the text stays cut even when the answer is
  // false.
  for (QChar c : text)
    if (c.unicode() < 32 || c.unicode() > 127) return false;
  return true;
}

bool TCheckData::FreeText(QString& text) const {
  return ItemCode(text);
}

int TCheckData::AutoReapeat(int value) const {
  if (value <= 9) return 10;
  return qMin(value, 9999);
}

QString TCheckData::AutoReapeat(const QString& text) const {
  QString t = text;
  t.remove(QLatin1Char(' '));
  // Any length of digits is a number; a huge one is simply too large.
  int i = 0;
  bool negative = false;
  if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))) {
    negative = t.at(i) == QLatin1Char('-');
    ++i;
  }
  if (i >= t.size()) return QStringLiteral("20");
  qint64 acc = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t.at(i).unicode();
    if (c < u'0' || c > u'9') return QStringLiteral("20");
    // Stops the growth before qint64 can overflow: "123456789" stays at 123456, which still
    // corrects to 9999. The loop runs on, so a later non-digit still gives "20".
    if (acc < 100000) acc = acc * 10 + (c - u'0');
  }
  const int v = int(negative ? -acc : acc);
  return QString::number(AutoReapeat(v));
}
