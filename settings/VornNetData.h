// SPDX-License-Identifier: GPL-3.0-or-later
// Network gateway settings: address, TCP port, time-out (ms) and the list of
// recently used addresses (most recent first).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "settings/VornCheckData.h"

class TVornNetData {
 public:
  TVornNetData() = default;
  TVornNetData(const TVornNetData&) = delete;
  TVornNetData& operator=(const TVornNetData&) = delete;

  // Blanks become "0", then the text is trimmed.
  QString IPAddress() const { return _IPAddress; }
  void SetIPAddress(const QString& text);

  // Recently used addresses; ten entries after a load (empty texts fill up).
  const QStringList& IPAddressList() const { return _IPAddressList; }
  QStringList& IPAddressList() { return _IPAddressList; }
  void SetIPAddressList(const QStringList& list) { _IPAddressList = list; }

  int PortNumber() const { return iPortNumber; }
  void SetPortNumber(int value);
  QString PortNumberStr() const { return QString::number(iPortNumber); }
  void SetPortNumberStr(const QString& text);

  int TimeOut() const { return iTimeOut; }
  void SetTimeOut(int value);
  QString TimeOutStr() const { return QString::number(iTimeOut); }
  void SetTimeOutStr(const QString& text);

  // Makes dst when it is null; port and address through the setters, the
  // time-out and the address list as they are.
  void CopyTo(std::unique_ptr<TVornNetData>& dst) const;
  void CopyTo(TVornNetData& dst) const;
  // Port, time-out and address text equal (the list does not count).
  bool Comp(const TVornNetData& other) const;
  // Short: the address. Long: "Server address: a\r\nPortnumber: p\r\nTimeOut: t\r\n".
  QString ToString(bool Short) const;

  // The next (previous) address: blanks removed, read as four numbers
  // 0..255 separated by ".", one added (taken), written back without
  // leading zeros ("10.000.000.017" becomes "10.0.0.18"). An address that is
  // not of that form, or 255.255.255.255 going up and 0.0.0.0 going down,
  // stays as it is and the answer is false.
  bool IncIPAddress();
  bool DecIPAddress();

  // "address:port" as the command line gives a gateway (blanks around it
  // ignored, the port after the last colon, 1024..9999). False when it is
  // not of that form.
  static bool ParseAddressPort(const QString& text, QString& address, int& port);

  const TVornCheckData& CheckData() const { return m_checkData; }

 private:
  bool StepIPAddress(int delta);

  int iPortNumber = 0;
  int iTimeOut = 0;
  QString _IPAddress;
  QStringList _IPAddressList;
  TVornCheckData m_checkData;
};
