// SPDX-License-Identifier: GPL-3.0-or-later
// The application settings (everything but the communication settings), kept
// in "VORNTools.ini" in the settings folder. One object for the whole program;
// windows read and write it directly, the file is written only by Save().
#pragma once
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include "common/VornTypes.h"

class IniFile;
class TSel;

// The tool windows, in their fixed order (START_WIN stores the ordinal).
enum TWinOrder {
  wNONE_WIN = 0,
  wVORNBUS_WIN = 1,
  wSEARCH_AND_LOAD_WIN = 2,
  wSEQ_ADDR = 3,
  wMEMSETUP_WIN = 4,
  wSPY_WIN = 5,
  wSENDCHAR_WIN = 6,
  wSETUP_WIN = 7
};

class TSetupData {
 public:
  static constexpr int RecModCount = 4;
  static constexpr int CommandCount = 4;
  static constexpr int ExtraInfoCount = 3;

  // Fixes the default folder (created) and the settings file path, then Load().
  TSetupData();
  TSetupData(const TSetupData&) = default;
  TSetupData& operator=(const TSetupData&) = default;

  // Reads every key; a missing file gets the defaults and is written at once.
  // A file that is there but cannot be read or is refused (too big, not a
  // regular file) gives the defaults and is never written over (Refused).
  void Load();
  // Writes every key (atomically). False when the file cannot be written,
  // with the reason in ErrorString.
  bool Save() const;
  bool Refused() const { return !sLoadError.isEmpty(); }
  // Why Load refused the file, naming it; empty when it was read or made.
  QString LoadError() const { return sLoadError; }
  // Why the last Save failed, naming the file.
  QString ErrorString() const { return sSaveError; }
  // The same two on a file's content, without the file: LoadFrom reads every
  // key (defaults for the missing ones), SaveTo writes every key into ini and
  // keeps what else it holds.
  void LoadFrom(const IniFile& ini);
  void SaveTo(IniFile& ini) const;
  // Every setting to its new-file default.
  void SetDefaults();
  // Puts the module at the head of the recent modules and saves.
  void UpdateRecModList(const TSel& sel);
  void UpdateRecModList(const QString& selText);
  // The same without the save.
  void PutRecModFirst(const QString& selText);

  // Full path of "VORNTools.ini".
  QString IniFileName() const { return iniFileStr; }
  // Default folder of the file dialogs.
  QString DefaultDocDir() const { return DefDocDir; }

  // Text forms shared with the setup window.
  static QString WinOrderStr(TWinOrder win);
  // false (and win unchanged) for a text that names no window.
  static bool StrToWinOrder(const QString& text, TWinOrder& win);
  static QString YesNoStr(bool value);
  static bool StrToYesNo(const QString& text);  // exactly "Yes" is true
  static QString MemoryTypeToStr(TMemoryType type);
  static TMemoryType StrToMemoryType(const QString& text);  // "RAM", else EEPROM
  static QString UpdatePrioToStr(int prio);                 // 0,2,8,15; else ""
  static int StrToUpdatePrio(const QString& text);          // High/Medium/Low, else 0

  // GENERAL
  TWinOrder StartWin() const { return sStartWin; }
  void SetStartWin(TWinOrder win);  // out-of-range values are ignored
  QString StartWinStr() const { return WinOrderStr(sStartWin); }
  void SetStartWinStr(const QString& text);  // unknown text: unchanged
  bool ShowHints() const { return bShowHints; }
  void SetShowHints(bool v) { bShowHints = v; }
  QString ShowHintsStr() const { return YesNoStr(bShowHints); }
  void SetShowHintsStr(const QString& t) { bShowHints = StrToYesNo(t); }
  TBase Base() const { return sBase; }
  void SetBase(TBase base);
  QString BaseStr() const;
  void SetBaseStr(const QString& text);  // unknown text gives DWORD
  // Switching the watch on sets the interval to 2000 ms, off to 0.
  bool UseWatch() const { return bUseWatch; }
  void SetUseWatch(bool v);
  QString UseWatchStr() const { return YesNoStr(bUseWatch); }
  void SetUseWatchStr(const QString& t) { SetUseWatch(StrToYesNo(t)); }
  // The bus watch interval in ms; 0 while the watch is off.
  int WatchTimer() const { return bUseWatch ? iWatchTimer : 0; }
  void SetWatchTimer(int ms) { iWatchTimer = ms; }
  // The interval as stored, whatever UseWatch says (what WATCHTIMER holds).
  int StoredWatchTimer() const { return iWatchTimer; }

  // SEARCH_AND_LOAD
  QString GroupFrom() const { return sGroupFrom; }
  void SetGroupFrom(const QString& v) { sGroupFrom = v; }
  QString GroupTo() const { return sGroupTo; }
  void SetGroupTo(const QString& v) { sGroupTo = v; }
  QString StnAddrFrom() const { return sStnAddrFrom; }
  void SetStnAddrFrom(const QString& v) { sStnAddrFrom = v; }
  QString StnAddrTo() const { return sStnAddrTo; }
  void SetStnAddrTo(const QString& v) { sStnAddrTo = v; }
  QString _Type() const { return sType; }
  void Set_Type(const QString& v) { sType = v; }
  QString Item() const { return sItem; }
  void SetItem(const QString& v) { sItem = v; }
  bool ViewPlc() const { return bViewPlc; }
  void SetViewPlc(bool v) { bViewPlc = v; }
  bool ViewItem() const { return bViewItem; }
  void SetViewItem(bool v) { bViewItem = v; }
  bool ViewFreeText() const { return bViewFreeText; }
  void SetViewFreeText(bool v) { bViewFreeText = v; }
  QString SearchDir() const { return sSearchDir; }
  void SetSearchDir(const QString& v) { sSearchDir = v; }
  QString DownloadDir() const { return sDownloadDir; }
  void SetDownloadDir(const QString& v) { sDownloadDir = v; }
  int StartParam() const { return iStartParam; }
  void SetStartParam(int v) { iStartParam = v; }
  QString StartParamStr() const { return QString::number(iStartParam); }
  void SetStartParamStr(const QString& t);  // not a number: unchanged
  int StopParam() const { return iStopParam; }
  void SetStopParam(int v) { iStopParam = v; }
  QString StopParamStr() const { return QString::number(iStopParam); }
  void SetStopParamStr(const QString& t);  // not a number: unchanged
  TMemoryType MemoryTypeUpload() const { return fUploadMemType; }
  void SetMemoryTypeUpload(TMemoryType v) { fUploadMemType = v; }
  QString MemoryTypeUploadStr() const { return MemoryTypeToStr(fUploadMemType); }
  void SetMemoryTypeUploadStr(const QString& t) { fUploadMemType = StrToMemoryType(t); }
  QString UploadDir() const { return sUploadDir; }
  void SetUploadDir(const QString& v) { sUploadDir = v; }
  QString NewGroup() const { return sNewGroup; }
  void SetNewGroup(const QString& v) { sNewGroup = v; }
  QString NewStnAddr() const { return sNewStnAddr; }
  void SetNewStnAddr(const QString& v) { sNewStnAddr = v; }
  bool IgnoreType() const { return bIgnoreType; }
  void SetIgnoreType(bool v) { bIgnoreType = v; }
  QString CompareDir() const { return sCompareDir; }
  void SetCompareDir(const QString& v) { sCompareDir = v; }

  // SEQ_ADDR
  QString SANewGroup() const { return sSANewGroup; }
  void SetSANewGroup(const QString& v) { sSANewGroup = v; }
  QString SANewStnAddr() const { return sSANewStnAddr; }
  void SetSANewStnAddr(const QString& v) { sSANewStnAddr = v; }
  QString SeqAddrDir() const { return sSeqAddrDir; }
  void SetSeqAddrDir(const QString& v) { sSeqAddrDir = v; }
  bool LimitAutoInc() const { return bLimitAutoInc; }
  void SetLimitAutoInc(bool v) { bLimitAutoInc = v; }
  QString WriteGroupFlag() const { return sWriteGroupFlag; }
  void SetWriteGroupFlag(const QString& v) { sWriteGroupFlag = v; }

  // MEMSETUP. Colours: red in the low byte, then green, then blue.
  qint32 RamColor() const { return fRAMColor; }
  void SetRamColor(qint32 v) { fRAMColor = v; }
  qint32 EEpromColor() const { return fEEpromColor; }
  void SetEEpromColor(qint32 v) { fEEpromColor = v; }
  bool ShortName() const { return fShortName; }
  void SetShortName(bool v) { fShortName = v; }
  QString ShortNameStr() const { return YesNoStr(fShortName); }
  void SetShortNameStr(const QString& t) { fShortName = StrToYesNo(t); }
  TMemoryType MemoryType() const { return fMemSetupMemType; }
  void SetMemoryType(TMemoryType v) { fMemSetupMemType = v; }
  QString MemoryTypeStr() const { return MemoryTypeToStr(fMemSetupMemType); }
  void SetMemoryTypeStr(const QString& t) { fMemSetupMemType = StrToMemoryType(t); }
  bool ByteParam() const { return sByteParam; }
  void SetByteParam(bool v) { sByteParam = v; }
  QString ByteParamStr() const { return YesNoStr(sByteParam); }
  void SetByteParamStr(const QString& t) { sByteParam = StrToYesNo(t); }
  // Most recent first, always four entries ("" where none).
  const QStringList& RecModList() const { return sRecModList; }
  void SetRecModList(const QStringList& list);  // made four entries long
  // Extra info columns, index 1 to 3; other indexes read false / DWORD and
  // write nothing.
  bool ShowExtraInfo(int index) const { return rShowExtraInfo(index); }
  void SetShowExtraInfo(int index, bool v) { wShowExtraInfo(index, v); }
  QString ShowExtraInfoStr(int index) const { return rShowExtraInfoStr(index); }
  void SetShowExtraInfoStr(int index, const QString& t) { wShowExtraInfoStr(index, t); }
  TBase ExtraInfo(int index) const { return rExtraInfo(index); }
  void SetExtraInfo(int index, TBase v) { wExtraInfo(index, v); }
  QString ExtraInfoStr(int index) const { return rExtraInfoStr(index); }
  void SetExtraInfoStr(int index, const QString& t) { wExtraInfoStr(index, t); }
  QString MemsetupDir() const { return sMemsetupDir; }
  void SetMemsetupDir(const QString& v) { sMemsetupDir = v; }
  // Re-read the selected parameter every UpdatePrio block reads; 0 never.
  int UpdatePrio() const { return sUpdatePrio; }
  void SetUpdatePrio(int v) { sUpdatePrio = v; }
  QString UpdatePrioStr() const { return UpdatePrioToStr(sUpdatePrio); }
  void SetUpdatePrioStr(const QString& t) { sUpdatePrio = StrToUpdatePrio(t); }
  bool UseMultParamCom() const { return bUseMultParamCom; }
  void SetUseMultParamCom(bool v) { bUseMultParamCom = v; }
  QString UseMultParamComStr() const { return YesNoStr(bUseMultParamCom); }
  void SetUseMultParamComStr(const QString& t) { bUseMultParamCom = StrToYesNo(t); }

  // SEND_CHAR
  bool SaveCommandLines() const { return bSaveCommandLines; }
  void SetSaveCommandLines(bool v) { bSaveCommandLines = v; }
  QString SaveCommandLinesStr() const { return YesNoStr(bSaveCommandLines); }
  void SetSaveCommandLinesStr(const QString& t) { bSaveCommandLines = StrToYesNo(t); }
  // The four command lines, always four entries.
  const QStringList& CommandList() const { return sCommandList; }
  void SetCommandList(const QStringList& list);         // made four entries long
  void SetCommandLine(int index, const QString& line);  // index 0 to 3
  int AutoRepeat() const { return AutoRepeatMs; }
  void SetAutoRepeat(int ms) { AutoRepeatMs = ms; }
  QString SendCharDir() const { return sSendCharDir; }
  void SetSendCharDir(const QString& v) { sSendCharDir = v; }

  // SPY
  bool AutoScroll() const { return bAutoScroll; }
  void SetAutoScroll(bool v) { bAutoScroll = v; }
  QString AutoScrollStr() const { return YesNoStr(bAutoScroll); }
  void SetAutoScrollStr(const QString& t) { bAutoScroll = StrToYesNo(t); }
  bool Decode() const { return bDecode; }
  void SetDecode(bool v) { bDecode = v; }
  QString DecodeStr() const { return YesNoStr(bDecode); }
  void SetDecodeStr(const QString& t) { bDecode = StrToYesNo(t); }
  bool SaveToFile() const { return bSaveToFile; }
  void SetSaveToFile(bool v) { bSaveToFile = v; }
  QString spyLoggFile() const { return sSpyLoggFile; }
  void SetspyLoggFile(const QString& v) { sSpyLoggFile = v; }

  // WINDOWS (kept beyond the original settings): the frame's top left and
  // the client size of the main window (0) and of each window of TWinOrder
  // (1 to 7), and the screen they were taken on; an empty rectangle when
  // none is kept. The section is written only once something is kept.
  static constexpr int WindowPlaceCount = 8;
  QRect WindowPlace(int order) const;
  void SetWindowPlace(int order, const QRect& place);
  QString WindowScreen() const { return sWindowScreen; }
  void SetWindowScreen(const QString& screen) { sWindowScreen = screen; }

  // The site archive: an SQLite file's path or a postgresql:// URL; empty:
  // the default file. A password never comes here (libpq's own files hold
  // it): one is refused (false, unchanged) and dropped from the file.
  QString ArchiveLocation() const { return sArchiveLocation; }
  bool SetArchiveLocation(const QString& location);
  static bool HoldsPassword(const QString& location);

  // Every setting equal (the file path and default folder not compared).
  bool operator==(const TSetupData& other) const;

  // One key of the file (SetupData.cpp); the table drives defaults, load,
  // save and comparison.
  struct TKey;

 private:
  static const QList<TKey>& Keys();
  QVariant DefaultOf(const TKey& k) const;

  bool rShowExtraInfo(int index) const;
  void wShowExtraInfo(int index, bool v);
  QString rShowExtraInfoStr(int index) const;
  void wShowExtraInfoStr(int index, const QString& t);
  TBase rExtraInfo(int index) const;
  void wExtraInfo(int index, TBase v);
  QString rExtraInfoStr(int index) const;
  void wExtraInfoStr(int index, const QString& t);

  QString iniFileStr;
  QString DefDocDir;
  QString sLoadError;
  mutable QString sSaveError;
  // The settings: set by SetDefaults (the constructor loads).
  TWinOrder sStartWin;
  bool bShowHints;
  TBase sBase;
  bool bUseWatch;
  int iWatchTimer;
  QString sGroupFrom, sGroupTo;
  QString sStnAddrFrom, sStnAddrTo;
  QString sType, sItem;
  bool bViewPlc, bViewItem, bViewFreeText;
  QString sSearchDir;
  QString sDownloadDir;
  int iStartParam, iStopParam;
  TMemoryType fUploadMemType;
  QString sUploadDir;
  QString sNewGroup, sNewStnAddr;
  bool bIgnoreType;
  QString sCompareDir;
  QString sSANewGroup, sSANewStnAddr;
  QString sSeqAddrDir;
  bool bLimitAutoInc;
  QString sWriteGroupFlag;
  qint32 fRAMColor, fEEpromColor;
  bool fShortName;
  TMemoryType fMemSetupMemType;
  bool sByteParam;
  QStringList sRecModList;
  bool fShowExtraInfo[ExtraInfoCount];
  TBase fExtraInfo[ExtraInfoCount];
  QString sMemsetupDir;
  int sUpdatePrio;
  bool bUseMultParamCom;
  bool bSaveCommandLines;
  QStringList sCommandList;
  int AutoRepeatMs;
  QString sSendCharDir;
  bool bAutoScroll;
  bool bDecode;
  bool bSaveToFile;
  QString sSpyLoggFile;
  QString sWindowScreen;
  QString sArchiveLocation;
  QString sWindowPlaces[WindowPlaceCount];
};
