// SPDX-License-Identifier: GPL-3.0-or-later
// Serial settings: COM port, baud rate, time-out (ms) and repeat count.
// Every setter goes through TVornCheckData, so the values are always valid.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "settings/VornCheckData.h"

class TVornSerialData {
 public:
  // Fills the port list from the COM-name map (searchForComPortsFromReg).
  // The numbers stay 0 and the port empty until the owner loads them.
  TVornSerialData();
  // Leaves the port list empty; for copies whose list is copied over.
  struct NoPortSearch {};
  explicit TVornSerialData(NoPortSearch);

  TVornSerialData(const TVornSerialData&) = delete;
  TVornSerialData& operator=(const TVornSerialData&) = delete;

  // 3..9 are codes for the seven rates (3 is 300 ... 9 is 19200); anything
  // else goes through the validator.
  int Baudrate() const { return iBaudrate; }
  void SetBaudrate(int value);
  QString BaudrateStr() const { return QString::number(iBaudrate); }
  void SetBaudrateStr(const QString& text);

  int TimeOut() const { return iTimeOut; }
  void SetTimeOut(int value);
  QString TimeOutStr() const { return QString::number(iTimeOut); }
  void SetTimeOutStr(const QString& text);

  int Repeats() const { return iRepeats; }
  void SetRepeats(int value);
  QString RepeatsStr() const { return QString::number(iRepeats); }
  void SetRepeatsStr(const QString& text);

  // Validated to "COMn", then VerifyComPort.
  QString COMPort() const { return sCOMPort; }
  void SetCOMPort(const QString& text);
  // The device the COM port stands for ("" when the map has none), as the
  // driver will open it.
  QString COMPortDevice() const;

  // The serial ports of the computer, sorted case-insensitively ("COM10"
  // before "COM2"); "---" alone when there are none.
  const QStringList& ComPortList() const { return _ComPortList; }

  // Makes dst when it is null; copies repeats, time-out and baud rate through
  // the setters, the port list, then the port through the setter.
  void copyTo(std::unique_ptr<TVornSerialData>& dst) const;
  void copyTo(TVornSerialData& dst) const;
  // Port text, baud rate, time-out and repeats equal.
  bool Comp(const TVornSerialData& other) const;
  // Short: "COM1, 4800". Long: "COM1\r\nBaudRate: 4800\r\nTimeOut: 110\r\nRepeats: 3\r\n".
  QString ToString(bool Short) const;

  // Rebuilds the port list from vornport::ListPorts().
  void searchForComPortsFromReg();
  // A port that is not in the list (case-insensitive) becomes the list's
  // first entry; FellBackFrom() keeps the port that was asked for.
  void VerifyComPort();
  // The port that was asked for when the last SetCOMPort fell back to
  // another one because it is not there ("" when it did not).
  QString FellBackFrom() const { return sFellBackFrom; }
  // The port as given, not checked against the list: a command that waits
  // for a device that is not there yet.
  void ForceCOMPort(const QString& text);
  // Doubles (halves) the rate through the setter; true when the old rate
  // was below 19200 (above 300).
  bool IncBaudrate();
  bool DecBaudrate();

  const TVornCheckData& CheckData() const { return m_checkData; }

 private:
  int iBaudrate = 0;
  int iTimeOut = 0;
  int iRepeats = 0;
  QString sCOMPort;
  QString sFellBackFrom;
  QStringList _ComPortList;
  TVornCheckData m_checkData;
};
