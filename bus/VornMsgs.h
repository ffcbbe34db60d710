// SPDX-License-Identifier: GPL-3.0-or-later
// The module selector and the bus message frame.
//
// Texts (type, item, reply data read as text) are QString and go onto the
// wire as Latin-1, one byte a character; raw message bytes are QByteArray.
//
// Frame: $C0, [group], station, ["T" type], ["I" item $00], command,
// sign-off, checksum. The checksum covers everything after $C0 up to and
// including the sign-off.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "common/VornTypes.h"

// Selects the modules a message is for: group, station, type and item.
class TSel {
 public:
  static constexpr int MaxTypeLen = 3;
  static constexpr int MaxItemLen = 31;

  // No group, station 1, empty type and item.
  TSel();
  // Through the property writes (see SetGroup, SetStnAddr, ...).
  TSel(int group, int stnAddr, const QString& type = QString(), const QString& item = QString());
  // A copy of another selector; nullptr gives the defaults of TSel().
  explicit TSel(const TSel* other);
  // Parses the text form made by ToString().
  explicit TSel(const QString& text);
  TSel(const TSel&) = default;
  TSel& operator=(const TSel&) = default;

  // -1 all groups, 0 no group, else 1..63.
  int Group() const;
  // below 0 or 64: all groups; 0 and 65 and above: no group; 1..63 that group.
  void SetGroup(int group);
  // "All", "" for no group, or the number.
  QString GroupStr() const;

  // 0 all stations, else 1..63.
  int StnAddr() const;
  // 0: all stations; 1..63 that station; any other value: station 1.
  void SetStnAddr(int stnAddr);
  // "All" for station 0, else the number.
  QString StnAddrStr() const;

  QString _Type() const { return sType; }
  void Set_Type(const QString& type);  // keeps the first 3 characters
  QString Item() const { return sItem; }
  void SetItem(const QString& item);  // keeps the first 31 characters

  // Group byte as it goes on the wire: 0 none, 64 all, 65..127 groups 1..63.
  quint8 GroupByte() const { return sGroup; }

  // The address part of a message.
  QByteArray toMsgString() const;
  // Group;Station;Type;Item, e.g. "5;12;PX1;Pump".
  QString ToString() const;
  // The form of progress texts, e.g. "Group:05  Station:12 Type: PX1 Item:Pump".
  QString ToALongString() const;

  // Copies into *Sel; a null Sel becomes a new copy (owned by the caller).
  void CopyTo(TSel*& Sel) const;
  void CopyTo(TSel& Sel) const;
  // Group, station, type and item all equal (case counts). nullptr: false.
  bool Comp(const TSel& other) const;
  bool Comp(const TSel* other) const { return other && Comp(*other); }

  bool operator==(const TSel& o) const { return Comp(o); }

 private:
  void parse(const QString& text);

  quint8 sGroup = 0;
  quint8 sStnAddr = 1;
  QString sType;
  QString sItem;
};

// Common part of the outgoing message and the reply.
class TBaseMsg {
 public:
  static constexpr int MaxDataSize = 300;
  static constexpr char StartChar = char(0xC0);

  TBaseMsg();
  virtual ~TBaseMsg() = default;

  // $B8..$BF.
  static bool isSignOff(char c);
  // Adds up to count bytes, stopping after the first sign-off (included);
  // answers (NOT sum) AND $7F. Never reads past ptrChar[count - 1].
  static char CalcCS(const char* ptrChar, int count);
  static char CalcCS(const QByteArray& bytes) { return CalcCS(bytes.constData(), int(bytes.size())); }

  char Start() const { return start; }
  char SignOff() const { return cSignOff; }
  // Ignores a character that is not a sign-off character.
  void SetSignOff(char c);
  char CS() const { return cCS; }
  void SetCS(char c) { cCS = c; }
  int DataSize() const { return _DataSize; }
  int MsgSize() const { return _DataSize + 2; }

 protected:
  char start = 0;
  char _Data[MaxDataSize + 1];
  qint32 _DataSize = 0;
  char cSignOff = 0;
  char cCS = 0;
};

// A command to a module. The selector is owned (a copy).
class TSendMsg : public TBaseMsg {
 public:
  TSendMsg();
  explicit TSendMsg(const TSel* sel);
  explicit TSendMsg(const TSel& sel) : TSendMsg(&sel) {}

  TSel& Sel() { return fSel; }
  const TSel& Sel() const { return fSel; }

  // Stores the command. A command longer than MaxDataSize is refused: the
  // data stay empty and the message is not sendable (toMsgString() answers
  // an empty array); Data write then answers false.
  bool SetData(const QByteArray& command);
  QByteArray Data() const { return QByteArray(_Data, _DataSize); }
  bool DataOk() const { return bDataOk; }

  // The complete message, start character to checksum; empty when the last
  // Data write was refused.
  QByteArray toMsgString() const;

 private:
  TSel fSel;
  bool bDataOk = true;
};

// A parsed reply: data, sign-off, checksum.
class TRecMsg : public TBaseMsg {
 public:
  static constexpr int MaxReplySize = 512;

  TRecMsg();

  // Parses count characters as the driver hands them back. Over 512
  // characters, or a data part over MaxDataSize characters, is not parsed:
  // MsgOk false and nothing else changes.
  void SetData(const char* ptrChar, int count);
  void SetData(const QByteArray& reply) { SetData(reply.constData(), int(reply.size())); }

  bool MsgOk() const { return bMsgOk; }
  // The first DataSize data characters, ending early at a NUL (Latin-1).
  QString Data() const;
  // All DataSize data characters, NULs included.
  QByteArray DataBytes() const { return QByteArray(_Data, _DataSize); }

  // Hex words: word k at data positions 4k..4k+3 (from 0), for k from index
  // while k < Count; Values must hold Count words. Count := the k reached.
  // Answers the result of the last word taken (false when none).
  bool GetData(quint16* Values, int index, int& Count) const;
  // Characters as hex pairs at positions 2k, 2k+1, for k from index while
  // k < Count. Count := the k reached.
  bool GetData(QString& Value, int& Count, int index) const;
  // Raw characters: Count data characters from position index into buffer;
  // false and Count := 0 when the data are too short.
  bool GetData(char* buffer, int index, int& Count) const;

 private:
  bool bMsgOk = false;
};
