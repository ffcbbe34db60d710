// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/VornSerialData.h"

#include <QRegularExpression>
#include <algorithm>

#include "driver/PortMap.h"

namespace {
// Whether the text names a port the settings can hold (COM1 to COM255, in
// any case, with leading zeros), or asks for none ("", "---").
bool NamesPort(const QString& text) {
  static const QRegularExpression com(QStringLiteral("^COM0*([1-9][0-9]{0,2})$"),
                                      QRegularExpression::CaseInsensitiveOption);
  const QString t = text.trimmed();
  if (t.isEmpty() || t == QLatin1String("---")) return true;
  const auto m = com.match(t);
  return m.hasMatch() && m.captured(1).toInt() <= 255;
}
}  // namespace

TVornSerialData::TVornSerialData() {
  searchForComPortsFromReg();
}

TVornSerialData::TVornSerialData(NoPortSearch) {}

void TVornSerialData::SetBaudrate(int value) {
  // Code 7 reads index 4 and gives 4800. The text setter knows no codes: "7" is taken as a rate
  // and raised to 300.
  if (value >= 3 && value <= 9) value = TVornCheckData::kBaudrates[value - 3];
  iBaudrate = m_checkData.Baudrate(value);
}

void TVornSerialData::SetBaudrateStr(const QString& text) {
  iBaudrate = m_checkData.Baudrate(text).toInt();
}

void TVornSerialData::SetTimeOut(int value) {
  iTimeOut = m_checkData.SerialModeTimeout(value);
}

void TVornSerialData::SetTimeOutStr(const QString& text) {
  iTimeOut = m_checkData.SerialModeTimeout(text).toInt();
}

void TVornSerialData::SetRepeats(int value) {
  iRepeats = m_checkData.SerialModeRepeats(value);
}

void TVornSerialData::SetRepeatsStr(const QString& text) {
  iRepeats = m_checkData.SerialModeRepeats(text).toInt();
}

void TVornSerialData::SetCOMPort(const QString& text) {
  sCOMPort = m_checkData.ComPort(text);
  sFellBackFrom.clear();
  // A text that names no port (a typo, a device path, COM300) is not
  // silently another port: it stays what the settings asked for, as an
  // unplugged port does, and says so wherever the port is shown or used.
  if (!NamesPort(text)) sFellBackFrom = text.trimmed();
  VerifyComPort();
}

void TVornSerialData::ForceCOMPort(const QString& text) {
  sCOMPort = m_checkData.ComPort(text);
  sFellBackFrom.clear();
}

QString TVornSerialData::COMPortDevice() const {
  return QString::fromStdString(vornport::ResolveComName(sCOMPort.toStdString()));
}

void TVornSerialData::copyTo(std::unique_ptr<TVornSerialData>& dst) const {
  if (!dst) dst = std::make_unique<TVornSerialData>(NoPortSearch{});
  copyTo(*dst);
}

void TVornSerialData::copyTo(TVornSerialData& dst) const {
  if (&dst == this) return;
  dst.SetRepeats(iRepeats);
  dst.SetTimeOut(iTimeOut);
  dst.SetBaudrate(iBaudrate);
  dst._ComPortList = _ComPortList;
  dst.SetCOMPort(sCOMPort);
  // The port this one asked for wins over what the copy made of "---".
  if (!sFellBackFrom.isEmpty()) dst.sFellBackFrom = sFellBackFrom;
}

bool TVornSerialData::Comp(const TVornSerialData& other) const {
  // The port asked for belongs to the settings too: it is what a save writes.
  return sCOMPort == other.sCOMPort && sFellBackFrom == other.sFellBackFrom && iBaudrate == other.iBaudrate &&
         iTimeOut == other.iTimeOut && iRepeats == other.iRepeats;
}

QString TVornSerialData::ToString(bool Short) const {
  if (Short) return sCOMPort + QStringLiteral(", ") + QString::number(iBaudrate);
  return sCOMPort + QStringLiteral("\r\nBaudRate: ") + QString::number(iBaudrate) +
         QStringLiteral("\r\nTimeOut: ") + QString::number(iTimeOut) + QStringLiteral("\r\nRepeats: ") +
         QString::number(iRepeats) + QStringLiteral("\r\n");
}

void TVornSerialData::searchForComPortsFromReg() {
  _ComPortList.clear();
  for (const auto& p : vornport::ListPorts()) _ComPortList << QString::fromStdString(p.comName);
  // Keeps the list non-empty after a search, so on a computer without ports VerifyComPort sets the
  // port to "---".
  if (_ComPortList.isEmpty()) _ComPortList << QStringLiteral("---");
  // The order also decides the fallback port: with COM3 and COM10 present, COM10 sorts first and
  // replaces an unknown port.
  std::sort(_ComPortList.begin(), _ComPortList.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

void TVornSerialData::VerifyComPort() {
  if (_ComPortList.isEmpty()) return;  // nothing to choose from (a copy before its list arrives)
  if (_ComPortList.contains(sCOMPort, Qt::CaseInsensitive)) return;
  if (sFellBackFrom.isEmpty()) sFellBackFrom = sCOMPort;
  sCOMPort = _ComPortList.first();
}

bool TVornSerialData::IncBaudrate() {
  const bool below = iBaudrate < 19200;
  // Each listed rate is twice the one before, so doubling lands on the next. From 19200 it gives
  // 38400, which the setter brings back to 19200.
  SetBaudrate(iBaudrate * 2);
  return below;
}

bool TVornSerialData::DecBaudrate() {
  const bool above = iBaudrate > 300;
  SetBaudrate(iBaudrate / 2);
  return above;
}
