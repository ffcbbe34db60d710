// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/VornSettings.h"

#include <QDir>
#include <QFileInfo>

#include "settings/ConfigDir.h"
#include "settings/IniFile.h"

namespace {

const QString kGeneral = QStringLiteral("GENERAL");
const QString kSerial = QStringLiteral("SERIAL");
const QString kNet = QStringLiteral("NET");

QString ListKey(int i) {
  // Load and Save count i from 0, so the ten keys end in 0 to 9.
  return QStringLiteral("VALID_IPADDRESS_%1").arg(i);
}

// A number key: its value when it is a number, else the default.
int ReadNumber(const IniFile& ini, const QString& section, const QString& key, int def) {
  int v = def;
  // A number out of range is returned as read and left to the setter: a TIMEOUT of 0 becomes 1,
  // while "abc" becomes 110.
  if (!TVornCheckData::ToNumber(ini.readString(section, key), v)) v = def;
  return v;
}

}  // namespace

TSettings::TSettings() : TSettings(vornconfig::ConfigDir() + QStringLiteral("/VORNBus.ini")) {}

TSettings::TSettings(const QString& iniFile)
    : FSerialData(std::make_unique<TVornSerialData>()),
      FNetData(std::make_unique<TVornNetData>()),
      iniFileStr(iniFile) {}

TSettings::TSettings(const QString& iniFile, NoPortSearch)
    : FSerialData(std::make_unique<TVornSerialData>(TVornSerialData::NoPortSearch{})),
      FNetData(std::make_unique<TVornNetData>()),
      iniFileStr(iniFile) {}

TSettings::~TSettings() = default;

void TSettings::SetComMode(TComMode mode) {
  fComMode = m_checkData.ComMode(mode);
}

QString TSettings::ComModeStr() const {
  return fComMode == Net ? QStringLiteral("Net") : QStringLiteral("Serial");
}

void TSettings::SetComModeStr(const QString& text) {
  // Trimmed on both sides here, as the validator trims only the right. Its answer is one of two
  // texts, so one comparison decides.
  fComMode = m_checkData.ComMode(text.trimmed()) == QLatin1String("Serial") ? Serial : Net;
}

void TSettings::SetCheck(tCheck check) {
  sCheck = m_checkData.CheckSettings(check);
}

QString TSettings::CheckStr() const {
  return sCheck == Yes ? QStringLiteral("Yes") : QStringLiteral("No");
}

void TSettings::SetCheckStr(const QString& text) {
  sCheck = m_checkData.CheckSettings(text.trimmed()) == QLatin1String("No") ? No : Yes;
}

void TSettings::SetSerialData(const TVornSerialData* data) {
  // Copies into the existing object, so pointers handed out by SerialData() stay valid. Passing
  // that same object changes nothing.
  if (data) data->copyTo(*FSerialData);
}

void TSettings::SetNetData(const TVornNetData* data) {
  if (data) data->CopyTo(*FNetData);
}

int TSettings::MaxWait() const {
  if (fComMode == Net) return FNetData->TimeOut();
  // The default values give 110 * 3 = 330 ms. The largest product, 99999 * 9999 = 999890001, still
  // fits an int.
  return FSerialData->TimeOut() * FSerialData->Repeats();
}

bool TSettings::Load() {
  if (!QFileInfo::exists(iniFileStr)) {
    LoadDefault();
    return Save();
  }
  IniFile ini;
  const bool read = ini.load(iniFileStr);
  sError = ini.errorString();
  bRefused = !read;

  SetCheckStr(ini.readString(kGeneral, QStringLiteral("CHECKSETTINGS"), QStringLiteral("Yes")));
  SetComModeStr(ini.readString(kGeneral, QStringLiteral("COMMODE"), QStringLiteral("Serial")));

  FSerialData->SetBaudrate(ReadNumber(ini, kSerial, QStringLiteral("BAUDRATE"), 4800));
  FSerialData->SetTimeOut(ReadNumber(ini, kSerial, QStringLiteral("TIMEOUT"), 110));
  FSerialData->SetRepeats(ReadNumber(ini, kSerial, QStringLiteral("REPEATS"), 3));
  // As the file has it: a port name comes out as "COM<n>" in any case, and a
  // text that names no port is kept as it was written.
  FSerialData->SetCOMPort(ini.readString(kSerial, QStringLiteral("COMPORT"), QStringLiteral("COM1")));

  FNetData->SetIPAddress(
      ini.readString(kNet, QStringLiteral("IPADDRESS"), QString::fromLatin1(kDefaultGatewayAddress)));
  FNetData->SetPortNumber(ReadNumber(ini, kNet, QStringLiteral("NETPORT"), 1024));
  FNetData->SetTimeOut(ReadNumber(ini, kNet, QStringLiteral("NETTIMEOUT"), 2000));

  // Replaced, not appended to: a second Load must give the file's list.
  QStringList& list = FNetData->IPAddressList();
  list.clear();
  for (int i = 0; i < kIPAddressListSize; ++i) list << ini.readString(kNet, ListKey(i));
  return read;
}

void TSettings::LoadDefault() {
  SetCheckStr(QStringLiteral("No"));
  SetComModeStr(QStringLiteral("Serial"));
  FSerialData->SetBaudrate(4800);
  FSerialData->SetTimeOut(110);
  FSerialData->SetRepeats(3);
  FSerialData->SetCOMPort(QStringLiteral("COM1"));
  FNetData->SetIPAddress(QString::fromLatin1(kDefaultGatewayAddress));
  FNetData->SetPortNumber(1024);
  FNetData->SetTimeOut(2000);
  QStringList list;
  list << QString::fromLatin1(kDefaultGatewayAddress);
  while (list.size() < kIPAddressListSize) list << QString();
  FNetData->SetIPAddressList(list);
}

bool TSettings::Save() {
  // Written into the file as it is: comments, keys of other tools and its
  // line ends stay, and so do the order and bytes of unchanged keys.
  // A file that could not be read is never replaced by what the program
  // made of it (its defaults).
  if (bRefused) {
    sError = QStringLiteral("\"%1\" is not written: it could not be read when it was loaded")
                 .arg(QDir::toNativeSeparators(iniFileStr));
    return false;
  }
  IniFile ini;
  if (QFileInfo::exists(iniFileStr) && !ini.load(iniFileStr)) {
    sError = ini.errorString();
    return false;
  }
  ini.setFileName(iniFileStr);
  ini.writeString(kGeneral, QStringLiteral("CHECKSETTINGS"), CheckStr());
  ini.writeString(kGeneral, QStringLiteral("COMMODE"), ComModeStr());
  ini.writeInt(kSerial, QStringLiteral("BAUDRATE"), FSerialData->Baudrate());
  ini.writeInt(kSerial, QStringLiteral("TIMEOUT"), FSerialData->TimeOut());
  ini.writeInt(kSerial, QStringLiteral("REPEATS"), FSerialData->Repeats());
  // A port that is only unplugged now stays the port of the file: the one
  // used meanwhile is not the technician's choice.
  const QString port =
      FSerialData->FellBackFrom().isEmpty() ? FSerialData->COMPort() : FSerialData->FellBackFrom();
  ini.writeString(kSerial, QStringLiteral("COMPORT"), port);
  ini.writeString(kNet, QStringLiteral("IPADDRESS"), FNetData->IPAddress());
  ini.writeInt(kNet, QStringLiteral("NETPORT"), FNetData->PortNumber());
  ini.writeInt(kNet, QStringLiteral("NETTIMEOUT"), FNetData->TimeOut());

  // Ten entries, whatever state the list was left in.
  QStringList& list = FNetData->IPAddressList();
  while (list.size() < kIPAddressListSize) list << QString();
  while (list.size() > kIPAddressListSize) list.removeLast();
  if (!list.contains(FNetData->IPAddress())) {
    list.removeLast();
    list.prepend(FNetData->IPAddress());
  }
  for (int i = 0; i < kIPAddressListSize; ++i) ini.writeString(kNet, ListKey(i), list.at(i));
  const bool saved = ini.save();
  sError = ini.errorString();
  return saved;
}

void TSettings::CopyTo(std::unique_ptr<TSettings>& dst) const {
  // This constructor is private, so make_unique could not call it.
  if (!dst) dst.reset(new TSettings(iniFileStr, NoPortSearch{}));
  CopyTo(*dst);
}

void TSettings::CopyTo(TSettings& dst) const {
  if (&dst == this) return;
  // The file name, error text and two window flags of dst are left as they were.
  dst.SetComMode(fComMode);
  FSerialData->copyTo(*dst.FSerialData);
  FNetData->CopyTo(*dst.FNetData);
  dst.SetCheck(sCheck);
}

std::unique_ptr<TSettings> TSettings::Clone() const {
  std::unique_ptr<TSettings> c;
  CopyTo(c);
  return c;
}

bool TSettings::Comp(const TSettings& other) const {
  return fComMode == other.fComMode && sCheck == other.sCheck && FSerialData->Comp(*other.FSerialData) &&
         FNetData->Comp(*other.FNetData);
}

QString TSettings::ToString(bool Short) const {
  if (fComMode == Net) {
    if (Short) return FNetData->ToString(true);
    return QStringLiteral("Net mode\r\n") + FNetData->ToString(false);
  }
  if (Short) return FSerialData->ToString(true);
  return QStringLiteral("Serial mode\r\n") + FSerialData->ToString(false);
}
