// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/VornNetData.h"

#include <QStringList>
#include <cctype>

// Keeps the gateway address, port and time-out, and puts what the setters here receive through
// m_checkData before storing it. The text setters let the checker work on the text and then
// convert its answer with toInt. Stepping an address ends in SetIPAddress too, so the new text is
// checked like a typed one. ParseAddressPort stands apart: it changes no object and applies its
// own port range.
void TVornNetData::SetIPAddress(const QString& text) {
  _IPAddress = m_checkData.ServerAddress(text).trimmed();
}

void TVornNetData::SetPortNumber(int value) {
  iPortNumber = m_checkData.NetModePort(value);
}

void TVornNetData::SetPortNumberStr(const QString& text) {
  iPortNumber = m_checkData.NetModePort(text).toInt();
}

void TVornNetData::SetTimeOut(int value) {
  iTimeOut = m_checkData.NetModeTimeOut(value);
}

void TVornNetData::SetTimeOutStr(const QString& text) {
  iTimeOut = m_checkData.NetModeTimeOut(text).toInt();
}

void TVornNetData::CopyTo(std::unique_ptr<TVornNetData>& dst) const {
  if (!dst) dst = std::make_unique<TVornNetData>();
  CopyTo(*dst);
}

void TVornNetData::CopyTo(TVornNetData& dst) const {
  if (&dst == this) return;
  dst.SetPortNumber(iPortNumber);
  dst.iTimeOut = iTimeOut;
  dst.SetIPAddress(_IPAddress);
  dst._IPAddressList = _IPAddressList;
}

bool TVornNetData::Comp(const TVornNetData& other) const {
  return iPortNumber == other.iPortNumber && iTimeOut == other.iTimeOut && _IPAddress == other._IPAddress;
}

QString TVornNetData::ToString(bool Short) const {
  if (Short) return _IPAddress;
  return QStringLiteral("Server address: ") + _IPAddress + QStringLiteral("\r\nPortnumber: ") +
         QString::number(iPortNumber) + QStringLiteral("\r\nTimeOut: ") + QString::number(iTimeOut) +
         QStringLiteral("\r\n");
}

bool TVornNetData::IncIPAddress() {
  return StepIPAddress(+1);
}

bool TVornNetData::DecIPAddress() {
  return StepIPAddress(-1);
}

bool TVornNetData::ParseAddressPort(const QString& text, QString& address, int& port) {
  const QString v = text.trimmed();
  const qsizetype colon = v.lastIndexOf(QLatin1Char(':'));
  // Refuses a text without a colon (-1) and one with nothing before it (0).
  if (colon <= 0) return false;
  // The numbers of the command line: decimal, or hexadecimal with $ or 0x.
  QString p = v.mid(colon + 1).trimmed();
  int base = 10;
  if (p.startsWith(QLatin1Char('$'))) {
    p = p.mid(1);
    base = 16;
  } else if (p.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    p = p.mid(2);
    base = 16;
  }
  // The prefix is gone by now, so five characters are the digits alone; even FFFFF is only 1048575
  // and cannot overflow toInt.
  bool ok = !p.isEmpty() && p.size() <= 5;
  for (QChar c : p) ok = ok && (base == 16 ? isxdigit(c.unicode()) != 0 : c.isDigit() && c.unicode() < 128);
  const int n = ok ? p.toInt(nullptr, base) : 0;
  // A text that failed the digit check arrives here as 0 and is refused with the numbers out of
  // range. "$1000" is 4096 and passes, "80" does not. The outputs are set only after this, so on
  // false the caller's values are untouched.
  if (n < 1024 || n > 9999) return false;
  address = v.left(colon);
  port = n;
  return true;
}

bool TVornNetData::StepIPAddress(int delta) {
  QString a = _IPAddress;
  a.remove(QLatin1Char(' '));
  const QStringList parts = a.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  quint32 addr = 0;
  for (const QString& p : parts) {
    if (p.isEmpty() || p.size() > 3) return false;
    for (QChar c : p)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    // Read as decimal even with leading zeros: "017" is 17.
    const int v = p.toInt();
    if (v > 255) return false;
    addr = (addr << 8) | static_cast<quint32>(v);
  }
  // Unsigned arithmetic would wrap round at both ends, so they are refused before the step.
  if ((delta > 0 && addr == 0xFFFFFFFFu) || (delta < 0 && addr == 0)) return false;
  addr = delta > 0 ? addr + 1 : addr - 1;
  SetIPAddress(QStringLiteral("%1.%2.%3.%4")
                   .arg(addr >> 24)
                   .arg((addr >> 16) & 0xFF)
                   .arg((addr >> 8) & 0xFF)
                   .arg(addr & 0xFF));
  return true;
}
