// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/VornMsgs.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <optional>

#include "common/DelimitedText.h"

namespace {

// Turns bus messages into bytes and back. A selector (group, station, type and item text) is
// clamped as it is set, then encoded as the address part of a command; the send side appends the
// command data, a sign-off byte and a checksum, and puts the start character in front. The receive
// side finds the sign-off in a reply, checks the checksum over what precedes it, and keeps the
// data for the hex decoders. SetData therefore has to run before toMsgString or any GetData. A
// stored group is 0 for none, 64 for all, or the number plus 64.
constexpr quint8 kAllGroups = 64;

std::optional<int> hexValue(const char* p, int n) {
  if (n <= 0) return std::nullopt;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

// A whole number as the settings texts carry it: decimal with an optional
// sign, or hexadecimal after "$".
std::optional<int> readInt(const QString& s) {
  // "$1F" gives 31. A sign after "$" and values above 0x7FFFFFFF are refused, so the narrowing to
  // int below cannot wrap.
  if (s.startsWith(QLatin1Char('$'))) {
    bool ok = false;
    const qlonglong v = s.mid(1).toLongLong(&ok, 16);
    if (!ok || s.size() < 2 || v > 0x7FFFFFFF || s.at(1) == QLatin1Char('-') || s.at(1) == QLatin1Char('+'))
      return std::nullopt;
    return int(v);
  }
  bool ok = false;
  const int v = s.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

// ---------------------------------------------------------------- TSel

TSel::TSel() = default;

TSel::TSel(int group, int stnAddr, const QString& type, const QString& item) {
  SetGroup(group);
  SetStnAddr(stnAddr);
  Set_Type(type);
  SetItem(item);
}

TSel::TSel(const TSel* other) {
  if (other) *this = *other;
}

TSel::TSel(const QString& text) {
  parse(text);
}

void TSel::parse(const QString& text) {
  *this = TSel();
  const QStringList parts = SplitDelimited(text);
  // Anything but four fields, or a station that is not a number, leaves the default selector set
  // above; an unreadable group merely counts as no group.
  if (parts.size() != 4) return;
  const auto stn = readInt(parts.at(1));
  if (!stn) return;
  const auto group = readInt(parts.at(0));
  SetGroup(group ? *group : 0);
  SetStnAddr(*stn);
  Set_Type(parts.at(2));
  SetItem(parts.at(3));
}

int TSel::Group() const {
  if (sGroup == kAllGroups) return -1;
  if (sGroup == 0) return 0;
  return sGroup - kAllGroups;
}

// Takes the plain number, not the stored form: 5 is stored as 69 and Group() gives 5 back.
// Negative numbers and 64 mean all groups, while 65 and above fall back to no group.
void TSel::SetGroup(int group) {
  if (group < 0 || group == 64)
    sGroup = kAllGroups;
  else if (group == 0 || group >= 65)
    sGroup = 0;
  else
    sGroup = quint8(group + kAllGroups);
}

QString TSel::GroupStr() const {
  const int g = Group();
  if (g == -1) return QStringLiteral("All");
  if (g == 0) return QString();
  return QString::number(g);
}

int TSel::StnAddr() const {
  return sStnAddr;
}

// 0 addresses all stations; a number outside 0..63 becomes station 1.
void TSel::SetStnAddr(int stnAddr) {
  if (stnAddr >= 0 && stnAddr <= 63)
    sStnAddr = quint8(stnAddr);
  else
    sStnAddr = 1;
}

QString TSel::StnAddrStr() const {
  return sStnAddr == 0 ? QStringLiteral("All") : QString::number(sStnAddr);
}

void TSel::Set_Type(const QString& type) {
  sType = type.left(MaxTypeLen);
}

void TSel::SetItem(const QString& item) {
  sItem = item.left(MaxItemLen);
}

// Group 5, station 3, type "AB" and item "X" give the bytes 69, 3, 'T', 'A', 'B', 'I', 'X', 0.
// Without a group its byte is left out, so the station comes first.
QByteArray TSel::toMsgString() const {
  QByteArray m;
  if (sGroup != 0) m.append(char(sGroup));
  m.append(char(sStnAddr));
  if (!sType.isEmpty()) {
    m.append('T');
    m.append(sType.toLatin1());
  }
  if (!sItem.isEmpty()) {
    m.append('I');
    m.append(sItem.toLatin1());
    m.append('\0');
  }
  return m;
}

QString TSel::ToString() const {
  return GroupStr() + QLatin1Char(';') + StnAddrStr() + QLatin1Char(';') + sType + QLatin1Char(';') + sItem;
}

QString TSel::ToALongString() const {
  QString s;
  if (Group() != 0) s += QStringLiteral("Group:") + QString::asprintf("%.2d", Group());
  s += QStringLiteral("  ");
  if (sStnAddr != 0)
    s += QStringLiteral("Station:") + QString::asprintf("%.2d", int(sStnAddr));
  else
    s += QStringLiteral("All");
  if (!sType.isEmpty()) s += QStringLiteral(" Type: ") + sType;
  if (!sItem.isEmpty()) s += QStringLiteral(" Item:") + sItem;
  return s;
}

// A null pointer receives a new selector that the caller must delete; an existing one is
// overwritten in place.
void TSel::CopyTo(TSel*& Sel) const {
  if (!Sel)
    Sel = new TSel(*this);
  else if (Sel != this)
    *Sel = *this;
}

void TSel::CopyTo(TSel& Sel) const {
  Sel = *this;
}

bool TSel::Comp(const TSel& o) const {
  return sGroup == o.sGroup && sStnAddr == o.sStnAddr && sType == o.sType && sItem == o.sItem;
}

// ---------------------------------------------------------------- TBaseMsg

TBaseMsg::TBaseMsg() {
  std::memset(_Data, 0, sizeof(_Data));
}

bool TBaseMsg::isSignOff(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0xB8 && u <= 0xBF;
}

// Sums the bytes modulo 256 up to and including the first sign-off, inverts the sum and keeps
// seven bits. For "12" and $BC the sum is $11F, cut to $1F, and the result $60. Being below $80, a
// checksum can never be mistaken for a sign-off.
char TBaseMsg::CalcCS(const char* ptrChar, int count) {
  unsigned char sum = 0;
  if (ptrChar) {
    for (int i = 0; i < count; ++i) {
      sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(ptrChar[i]));
      if (isSignOff(ptrChar[i])) break;
    }
  }
  return char(static_cast<unsigned char>(~sum) & 0x7F);
}

void TBaseMsg::SetSignOff(char c) {
  if (isSignOff(c)) cSignOff = c;
}

// ---------------------------------------------------------------- TSendMsg

TSendMsg::TSendMsg() {
  start = StartChar;
}

TSendMsg::TSendMsg(const TSel* sel) : fSel(sel) {
  start = StartChar;
}

bool TSendMsg::SetData(const QByteArray& command) {
  std::memset(_Data, 0, sizeof(_Data));
  // Oversized data is refused whole, and toMsgString then answers an empty array instead of a cut
  // command.
  if (command.size() > MaxDataSize) {
    _DataSize = 0;
    bDataOk = false;
    return false;
  }
  std::memcpy(_Data, command.constData(), size_t(command.size()));
  _DataSize = qint32(command.size());
  bDataOk = true;
  return true;
}

QByteArray TSendMsg::toMsgString() const {
  if (!bDataOk) return QByteArray();
  QByteArray body = fSel.toMsgString();
  body.append(_Data, _DataSize);
  if (isSignOff(cSignOff)) body.append(cSignOff);
  // Computed before the start character is put in front, which the checksum does not cover.
  const char cs = CalcCS(body);
  QByteArray m;
  m.reserve(body.size() + 2);
  m.append(start);
  m.append(body);
  m.append(cs);
  return m;
}

// ---------------------------------------------------------------- TRecMsg

TRecMsg::TRecMsg() = default;

void TRecMsg::SetData(const char* ptrChar, int count) {
  bMsgOk = false;
  if (count > MaxReplySize) return;
  if (!ptrChar || count < 0) count = 0;
  // Searches backwards, so the last sign-off ends the data and the byte after it is taken as the
  // checksum.
  int p = count - 1;
  while (p >= 0 && !isSignOff(ptrChar[p])) --p;
  const int dataSize = p >= 0 ? p : count;
  if (dataSize > MaxDataSize) return;
  std::memset(_Data, 0, sizeof(_Data));
  if (p >= 0) {
    cSignOff = ptrChar[p];
    if (p == count - 1) return;
    cCS = ptrChar[p + 1];
    _DataSize = p;
    std::memcpy(_Data, ptrChar, size_t(p));
    bMsgOk = CalcCS(ptrChar, p + 1) == cCS;
  } else {
    // Without a sign-off the bytes are still kept for reading, but bMsgOk stays false.
    _DataSize = count;
    if (count > 0) std::memcpy(_Data, ptrChar, size_t(count));
  }
}

QString TRecMsg::Data() const {
  const int n = int(::strnlen(_Data, size_t(_DataSize)));
  return QString::fromLatin1(_Data, n);
}

// Both index and Count are positions counted from the first word: decoding runs from index up to
// Count, and Count returns the position where it stopped. A word that is not hex is stored as 0,
// and the result speaks for the last word decoded.
bool TRecMsg::GetData(quint16* Values, int index, int& Count) const {
  bool res = false;
  int k = std::max(index, 0);
  for (; k < Count; ++k) {
    // The last word may have three digits: 7 bytes give two words, the second read from bytes 4 to
    // 6.
    if (_DataSize < 4 * k + 3) break;
    const int n = std::min(4, _DataSize - 4 * k);
    const auto v = hexValue(_Data + 4 * k, n);
    if (Values) Values[k] = v ? quint16(*v) : 0;
    res = v.has_value();
  }
  Count = std::max(k, 0);
  return res;
}

bool TRecMsg::GetData(QString& Value, int& Count, int index) const {
  bool res = false;
  Value.clear();
  int k = std::max(index, 0);
  for (; k < Count; ++k) {
    // A single digit left at the end still makes a character, so 5 bytes give three.
    if (_DataSize < 2 * k + 1) break;
    const int n = std::min(2, _DataSize - 2 * k);
    const auto v = hexValue(_Data + 2 * k, n);
    if (v) {
      Value += QChar(char16_t(*v));
      res = true;
    } else {
      // A bad pair drops the text gathered so far; later good pairs start it afresh.
      Value.clear();
      res = false;
    }
  }
  Count = std::max(k, 0);
  return res;
}

bool TRecMsg::GetData(char* buffer, int index, int& Count) const {
  // All or nothing: a range reaching past the data copies no byte and sets Count to 0. The 64-bit
  // sum keeps a large index plus Count from overflowing.
  if (index < 0 || Count < 0 || !buffer || qint64(_DataSize) < qint64(index) + Count) {
    Count = 0;
    return false;
  }
  std::memcpy(buffer, _Data + index, size_t(Count));
  return true;
}
