// SPDX-License-Identifier: GPL-3.0-or-later
// Communication settings: how the program reaches the bus (serial port or
// network gateway), kept in VORNBus.ini in the settings folder.
//
// Lifetime and the file: no destructor writes the file. The program-wide
// object is saved explicitly (at the end of the program and where a window
// asks for it), so a copy made by a window or a search can be dropped at any
// time without its values reaching the file.
//
// Not locked: threads may read the program-wide object while nobody changes
// it (the windows stop their bus work before they apply new settings).
#pragma once

#include <QString>
#include <memory>

#include "common/VornTypes.h"
#include "settings/VornCheckData.h"
#include "settings/VornNetData.h"
#include "settings/VornSerialData.h"

// Written when there is no file or no address yet: a private-network address
// in the form nnn.nnn.nnn.nnn.
inline constexpr char kDefaultGatewayAddress[] = "192.168.000.100";

// Number of entries of the recent address list in the file.
inline constexpr int kIPAddressListSize = 10;

class TSettings {
 public:
  // The file VORNBus.ini in vornconfig::ConfigDir(); the port list is read
  // from the COM-name map. All numbers are 0 until Load or LoadDefault.
  TSettings();
  // Another file (tests, tools).
  explicit TSettings(const QString& iniFile);
  // Never writes the file; see above.
  virtual ~TSettings();

  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  TComMode ComMode() const { return fComMode; }
  void SetComMode(TComMode mode);
  QString ComModeStr() const;  // "Serial" or "Net"
  void SetComModeStr(const QString& text);

  tCheck Check() const { return sCheck; }
  void SetCheck(tCheck check);
  QString CheckStr() const;  // "Yes" or "No"
  void SetCheckStr(const QString& text);

  TVornSerialData* SerialData() { return FSerialData.get(); }
  const TVornSerialData* SerialData() const { return FSerialData.get(); }
  // Copies the given data in; null is ignored.
  void SetSerialData(const TVornSerialData* data);

  TVornNetData* NetData() { return FNetData.get(); }
  const TVornNetData* NetData() const { return FNetData.get(); }
  void SetNetData(const TVornNetData* data);

  // Longest wait of one exchange, ms: in net mode the net time-out, in
  // serial mode the time-out times the repeat count.
  int MaxWait() const;

  QString IniFileName() const { return iniFileStr; }
  void SetIniFileName(const QString& file) {
    iniFileStr = file;
    bRefused = false;
  }

  // Reads the file. A missing file gets the LoadDefault values and is written
  // at once. Missing or garbled keys take their defaults. False when the file
  // could not be read or created.
  bool Load();
  // The values of a new file.
  void LoadDefault();
  // Writes every key (keys in their fixed order). The current address goes
  // to the head of the address list unless the list holds it already. False
  // when the file could not be written (the old file is then left as it was).
  bool Save();
  // Why the last Load or Save failed, naming the file; empty after success.
  QString ErrorString() const { return sError; }
  // The file was there but could not be read or was refused (too big, not a
  // regular file): the defaults apply and Save never writes over it.
  bool Refused() const { return bRefused; }

  // Makes dst when it is null (with this one's file name), then copies mode,
  // serial data, net data and the check flag; an existing dst keeps its file
  // name. Onto itself: nothing.
  void CopyTo(std::unique_ptr<TSettings>& dst) const;
  void CopyTo(TSettings& dst) const;
  // A new copy (same file name).
  std::unique_ptr<TSettings> Clone() const;
  // Mode, check flag, serial data and net data equal.
  bool Comp(const TSettings& other) const;

  // Short: "COM1, 4800" or the address (every status bar). Long:
  // "Serial mode\r\n..." or "Net mode\r\n..." (the status bar's hint).
  QString ToString(bool Short) const;

  const TVornCheckData& CheckData() const { return m_checkData; }

  // Flags of the bus settings window.
  bool bSaveSettings = false;
  bool bAlsoOpenSearch = false;

 private:
  struct NoPortSearch {};
  TSettings(const QString& iniFile, NoPortSearch);

  TComMode fComMode = Serial;
  tCheck sCheck = No;
  std::unique_ptr<TVornSerialData> FSerialData;
  std::unique_ptr<TVornNetData> FNetData;
  QString iniFileStr;
  QString sError;
  bool bRefused = false;
  TVornCheckData m_checkData;
};
