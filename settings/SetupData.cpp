#include "settings/SetupData.h"

#include <QFileInfo>

#include "bus/VornMsgs.h"
#include "common/Convert.h"
#include "settings/ConfigDir.h"
#include "settings/IniFile.h"

namespace {

const QString kGeneral = QStringLiteral("GENERAL");
const QString kSearch = QStringLiteral("SEARCH_AND_LOAD");
const QString kSeqAddr = QStringLiteral("SEQ_ADDR");
const QString kMemSetup = QStringLiteral("MEMSETUP");
const QString kSendChar = QStringLiteral("SEND_CHAR");
const QString kSpy = QStringLiteral("SPY");

const QString kIniName = QStringLiteral("VORNTools.ini");
const QString kSpyLogName = QStringLiteral("SpyLogg.txt");
const QString kDefaultCommand = QStringLiteral("C0");
// The watch interval of a new file, and what switching the watch on sets.
constexpr int kWatchMs = 2000;

const char* const kWinTexts[] = {"None",     "Vorn bus", "Search and load", "Seq addr",
                                 "Memsetup", "Spy",      "Send char",       "Setup"};

QStringList FourEntries(QStringList list) {
  while (list.size() < 4) list.append(QString());
  while (list.size() > 4) list.removeLast();
  return list;
}

QString Numbered(const char* key, int n) {
  return QString::fromLatin1(key) + QString::number(n);
}

}  // namespace

TSetupData::TSetupData() {
  DefDocDir = vornconfig::DocumentsDir();
  iniFileStr = vornconfig::ConfigDirOr(vornconfig::HomeDir()) + QLatin1Char('/') + kIniName;
  Load();
}

// ---- text forms

QString TSetupData::WinOrderStr(TWinOrder win) {
  if (win < wNONE_WIN || win > wSETUP_WIN) return QString();
  return QString::fromLatin1(kWinTexts[win]);
}

bool TSetupData::StrToWinOrder(const QString& text, TWinOrder& win) {
  for (int i = wNONE_WIN; i <= wSETUP_WIN; ++i) {
    if (text == QLatin1String(kWinTexts[i])) {
      win = TWinOrder(i);
      return true;
    }
  }
  return false;
}

QString TSetupData::YesNoStr(bool value) {
  return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

bool TSetupData::StrToYesNo(const QString& text) {
  return text == QLatin1String("Yes");
}

QString TSetupData::MemoryTypeToStr(TMemoryType type) {
  return type == mtRAM ? QStringLiteral("RAM") : QStringLiteral("EEPROM");
}

TMemoryType TSetupData::StrToMemoryType(const QString& text) {
  return text == QLatin1String("RAM") ? mtRAM : mtEEPROM;
}

QString TSetupData::UpdatePrioToStr(int prio) {
  switch (prio) {
    case 0:
      return QStringLiteral("Off");
    case 2:
      return QStringLiteral("High");
    case 8:
      return QStringLiteral("Medium");
    case 15:
      return QStringLiteral("Low");
    default:
      return QString();
  }
}

int TSetupData::StrToUpdatePrio(const QString& text) {
  if (text == QLatin1String("High")) return 2;
  if (text == QLatin1String("Medium")) return 8;
  if (text == QLatin1String("Low")) return 15;
  return 0;
}

// ---- properties

void TSetupData::SetStartWin(TWinOrder win) {
  if (win >= wNONE_WIN && win <= wSETUP_WIN) sStartWin = win;
}

void TSetupData::SetStartWinStr(const QString& text) {
  StrToWinOrder(text, sStartWin);
}

void TSetupData::SetBase(TBase base) {
  if (base >= HEX && base <= DWORD) sBase = base;
}

QString TSetupData::BaseStr() const {
  return TConvert::BaseStr(sBase);
}

void TSetupData::SetBaseStr(const QString& text) {
  sBase = TConvert::StrToBase(text);
}

void TSetupData::SetUseWatch(bool v) {
  bUseWatch = v;
  iWatchTimer = v ? kWatchMs : 0;
}

void TSetupData::SetStartParamStr(const QString& t) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok, 10);
  if (ok) iStartParam = v;
}

void TSetupData::SetStopParamStr(const QString& t) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok, 10);
  if (ok) iStopParam = v;
}

void TSetupData::SetRecModList(const QStringList& list) {
  sRecModList = FourEntries(list);
}

void TSetupData::SetCommandList(const QStringList& list) {
  sCommandList = FourEntries(list);
}

void TSetupData::SetCommandLine(int index, const QString& line) {
  sCommandList = FourEntries(sCommandList);
  if (index >= 0 && index < CommandCount) sCommandList[index] = line;
}

bool TSetupData::rShowExtraInfo(int index) const {
  return index >= 1 && index <= ExtraInfoCount ? fShowExtraInfo[index - 1] : false;
}

void TSetupData::wShowExtraInfo(int index, bool v) {
  if (index >= 1 && index <= ExtraInfoCount) fShowExtraInfo[index - 1] = v;
}

QString TSetupData::rShowExtraInfoStr(int index) const {
  return YesNoStr(rShowExtraInfo(index));
}

void TSetupData::wShowExtraInfoStr(int index, const QString& t) {
  wShowExtraInfo(index, StrToYesNo(t));
}

TBase TSetupData::rExtraInfo(int index) const {
  return index >= 1 && index <= ExtraInfoCount ? fExtraInfo[index - 1] : DWORD;
}

void TSetupData::wExtraInfo(int index, TBase v) {
  if (index >= 1 && index <= ExtraInfoCount && v >= HEX && v <= DWORD) fExtraInfo[index - 1] = v;
}

QString TSetupData::rExtraInfoStr(int index) const {
  return TConvert::BaseStr(rExtraInfo(index));
}

void TSetupData::wExtraInfoStr(int index, const QString& t) {
  wExtraInfo(index, TConvert::StrToBase(t));
}

// ---- file

void TSetupData::SetDefaults() {
  sStartWin = wNONE_WIN;
  bShowHints = true;
  sBase = HEX;
  bUseWatch = false;
  iWatchTimer = kWatchMs;

  sGroupFrom = QStringLiteral("00");
  sGroupTo = QStringLiteral("00");
  sStnAddrFrom = QStringLiteral("All stations");
  sStnAddrTo = QStringLiteral("01");
  sType.clear();
  sItem.clear();
  bViewPlc = bViewItem = bViewFreeText = false;
  sSearchDir = DefDocDir;
  sDownloadDir = DefDocDir;
  iStartParam = 0;
  iStopParam = 255;
  fUploadMemType = mtEEPROM;
  sUploadDir = DefDocDir;
  sNewGroup = QStringLiteral("01");
  sNewStnAddr = QStringLiteral("01");
  bIgnoreType = false;
  sCompareDir = DefDocDir;

  sSANewGroup = QStringLiteral("Ignore group");
  sSANewStnAddr = QStringLiteral("01");
  sSeqAddrDir = DefDocDir;
  bLimitAutoInc = true;
  sWriteGroupFlag = QStringLiteral("PX0,PX2,DM1");

  fRAMColor = 15780518;
  fEEpromColor = 12639424;
  fShortName = false;
  fMemSetupMemType = mtRAM;
  sByteParam = false;
  for (bool& b : fShowExtraInfo) b = true;
  fExtraInfo[0] = HEX;
  fExtraInfo[1] = BIN;
  fExtraInfo[2] = DWORD;
  sMemsetupDir = DefDocDir;
  sUpdatePrio = 8;
  bUseMultParamCom = true;
  sRecModList = FourEntries({});

  bSaveCommandLines = true;
  sCommandList = QStringList(CommandCount, kDefaultCommand);
  AutoRepeatMs = 20;
  sSendCharDir = DefDocDir;

  bAutoScroll = true;
  bDecode = true;
  bSaveToFile = true;
  sSpyLoggFile = DefDocDir + QLatin1Char('/') + kSpyLogName;
}

void TSetupData::Load() {
  // A key that is missing takes its new-file default: every read falls back
  // to the value SetDefaults gave.
  SetDefaults();
  if (!QFileInfo::exists(iniFileStr)) {
    Save();
    return;
  }
  const IniFile ini(iniFileStr);

  const int startWin = ini.readInt(kGeneral, QStringLiteral("START_WIN"), sStartWin);
  sStartWin = startWin >= wNONE_WIN && startWin <= wSETUP_WIN ? TWinOrder(startWin) : wNONE_WIN;
  bShowHints = ini.readBool(kGeneral, QStringLiteral("SHOW_HINTS"), bShowHints);
  SetBaseStr(ini.readString(kGeneral, QStringLiteral("BASE"), BaseStr()));
  // The flag first: the stored interval wins over the one switching it sets.
  const int watchMs = iWatchTimer;
  SetUseWatch(ini.readBool(kGeneral, QStringLiteral("USE_WATCHTIMER"), bUseWatch));
  iWatchTimer = ini.readInt(kGeneral, QStringLiteral("WATCHTIMER"), watchMs);

  sGroupFrom = ini.readString(kSearch, QStringLiteral("GROUP_FROM"), sGroupFrom);
  sGroupTo = ini.readString(kSearch, QStringLiteral("GROUP_TO"), sGroupTo);
  sStnAddrFrom = ini.readString(kSearch, QStringLiteral("STN_ADDR_FROM"), sStnAddrFrom);
  sStnAddrTo = ini.readString(kSearch, QStringLiteral("STN_ADDR_TO"), sStnAddrTo);
  sType = ini.readString(kSearch, QStringLiteral("TYPE"), sType);
  sItem = ini.readString(kSearch, QStringLiteral("ITEM"), sItem);
  bViewPlc = ini.readBool(kSearch, QStringLiteral("VIEW_PLC"), bViewPlc);
  bViewItem = ini.readBool(kSearch, QStringLiteral("VIEW_ITEM"), bViewItem);
  bViewFreeText = ini.readBool(kSearch, QStringLiteral("VIEW_FREE_TEXT"), bViewFreeText);
  sSearchDir = ini.readString(kSearch, QStringLiteral("SEARCH_DIR"), sSearchDir);
  sDownloadDir = ini.readString(kSearch, QStringLiteral("DOWNLOAD_DIR"), sDownloadDir);
  iStartParam = ini.readInt(kSearch, QStringLiteral("UPLOAD_START_PARAM"), iStartParam);
  iStopParam = ini.readInt(kSearch, QStringLiteral("UPLOAD_STOP_PARAM"), iStopParam);
  SetMemoryTypeUploadStr(ini.readString(kSearch, QStringLiteral("UPLOAD_MEMORYTYPE"), MemoryTypeUploadStr()));
  sUploadDir = ini.readString(kSearch, QStringLiteral("UPLOAD_DIR"), sUploadDir);
  sNewGroup = ini.readString(kSearch, QStringLiteral("NEW_GROUP"), sNewGroup);
  sNewStnAddr = ini.readString(kSearch, QStringLiteral("NEW_STN_ADDR"), sNewStnAddr);
  bIgnoreType = ini.readBool(kSearch, QStringLiteral("IGNORE_TYPE"), bIgnoreType);
  sCompareDir = ini.readString(kSearch, QStringLiteral("COMPARE_DIR"), sCompareDir);

  sSANewGroup = ini.readString(kSeqAddr, QStringLiteral("SA_NEW_GROUP"), sSANewGroup);
  sSANewStnAddr = ini.readString(kSeqAddr, QStringLiteral("SA_NEW_STN_ADDR"), sSANewStnAddr);
  sSeqAddrDir = ini.readString(kSeqAddr, QStringLiteral("SA_DIR"), sSeqAddrDir);
  bLimitAutoInc = ini.readBool(kSeqAddr, QStringLiteral("SA_LIMI_AUTO_INC"), bLimitAutoInc);
  sWriteGroupFlag = ini.readString(kSeqAddr, QStringLiteral("SA_WRITE_GROUP_FLAG"), sWriteGroupFlag);

  fRAMColor = ini.readInt(kMemSetup, QStringLiteral("RAMCOLOR"), fRAMColor);
  fEEpromColor = ini.readInt(kMemSetup, QStringLiteral("EEPROMCOLOR"), fEEpromColor);
  fShortName = ini.readBool(kMemSetup, QStringLiteral("SHORTNAME"), fShortName);
  SetMemoryTypeStr(ini.readString(kMemSetup, QStringLiteral("MEMORYTYPE"), MemoryTypeStr()));
  sByteParam = ini.readBool(kMemSetup, QStringLiteral("BYTE_PARAM"), sByteParam);
  for (int i = 1; i <= ExtraInfoCount; ++i)
    wShowExtraInfoStr(i, ini.readString(kMemSetup, Numbered("SHOW_EXTRA_INFO_", i), rShowExtraInfoStr(i)));
  for (int i = 1; i <= ExtraInfoCount; ++i)
    wExtraInfoStr(i, ini.readString(kMemSetup, Numbered("EXTRA_INFO_BASE_", i), rExtraInfoStr(i)));
  sMemsetupDir = ini.readString(kMemSetup, QStringLiteral("MEMSETUP_DIR"), sMemsetupDir);
  SetUpdatePrioStr(ini.readString(kMemSetup, QStringLiteral("UPDATE_PRIO_PARAM"), UpdatePrioStr()));
  bUseMultParamCom = ini.readBool(kMemSetup, QStringLiteral("USE_MULT_PARAM_COM"), bUseMultParamCom);
  for (int i = 1; i <= RecModCount; ++i)
    sRecModList[i - 1] = ini.readString(kMemSetup, Numbered("RECMOD", i), sRecModList.at(i - 1));

  bSaveCommandLines = ini.readBool(kSendChar, QStringLiteral("SAVECOMMANDSSENDCHAR"), bSaveCommandLines);
  for (int i = 1; i <= CommandCount; ++i)
    sCommandList[i - 1] = ini.readString(kSendChar, Numbered("LINE", i), sCommandList.at(i - 1));
  AutoRepeatMs = ini.readInt(kSendChar, QStringLiteral("AUTO_REPAT"), AutoRepeatMs);
  sSendCharDir = ini.readString(kSendChar, QStringLiteral("SEND_CHAR_DIR"), sSendCharDir);

  bAutoScroll = ini.readBool(kSpy, QStringLiteral("AUTOSCROLL"), bAutoScroll);
  // Existing files keep the decode flag under LINE1 and the log flag under DECODE.
  bDecode = ini.readBool(kSpy, QStringLiteral("LINE1"), bDecode);
  bSaveToFile = ini.readBool(kSpy, QStringLiteral("DECODE"), bSaveToFile);
  // The program's folder is not writable once installed: a missing path is
  // the documents folder's, as in a new file.
  sSpyLoggFile = ini.readString(kSpy, QStringLiteral("SPY_LOGG_FILE"), sSpyLoggFile);
}

bool TSetupData::Save() const {
  // Keys and comments of the file that are not ours are kept.
  IniFile ini;
  if (QFileInfo::exists(iniFileStr)) ini.load(iniFileStr);
  ini.setFileName(iniFileStr);

  ini.writeInt(kGeneral, QStringLiteral("START_WIN"), sStartWin);
  ini.writeBool(kGeneral, QStringLiteral("SHOW_HINTS"), bShowHints);
  ini.writeString(kGeneral, QStringLiteral("BASE"), BaseStr());
  ini.writeBool(kGeneral, QStringLiteral("USE_WATCHTIMER"), bUseWatch);
  ini.writeInt(kGeneral, QStringLiteral("WATCHTIMER"), iWatchTimer);

  ini.writeString(kSearch, QStringLiteral("GROUP_FROM"), sGroupFrom);
  ini.writeString(kSearch, QStringLiteral("GROUP_TO"), sGroupTo);
  ini.writeString(kSearch, QStringLiteral("STN_ADDR_FROM"), sStnAddrFrom);
  ini.writeString(kSearch, QStringLiteral("STN_ADDR_TO"), sStnAddrTo);
  ini.writeString(kSearch, QStringLiteral("TYPE"), sType);
  ini.writeString(kSearch, QStringLiteral("ITEM"), sItem);
  ini.writeBool(kSearch, QStringLiteral("VIEW_PLC"), bViewPlc);
  ini.writeBool(kSearch, QStringLiteral("VIEW_ITEM"), bViewItem);
  ini.writeBool(kSearch, QStringLiteral("VIEW_FREE_TEXT"), bViewFreeText);
  ini.writeString(kSearch, QStringLiteral("SEARCH_DIR"), sSearchDir);
  ini.writeString(kSearch, QStringLiteral("DOWNLOAD_DIR"), sDownloadDir);
  ini.writeInt(kSearch, QStringLiteral("UPLOAD_START_PARAM"), iStartParam);
  ini.writeInt(kSearch, QStringLiteral("UPLOAD_STOP_PARAM"), iStopParam);
  ini.writeString(kSearch, QStringLiteral("UPLOAD_MEMORYTYPE"), MemoryTypeUploadStr());
  ini.writeString(kSearch, QStringLiteral("UPLOAD_DIR"), sUploadDir);
  ini.writeString(kSearch, QStringLiteral("NEW_GROUP"), sNewGroup);
  ini.writeString(kSearch, QStringLiteral("NEW_STN_ADDR"), sNewStnAddr);
  ini.writeBool(kSearch, QStringLiteral("IGNORE_TYPE"), bIgnoreType);
  ini.writeString(kSearch, QStringLiteral("COMPARE_DIR"), sCompareDir);

  ini.writeString(kSeqAddr, QStringLiteral("SA_NEW_GROUP"), sSANewGroup);
  ini.writeString(kSeqAddr, QStringLiteral("SA_NEW_STN_ADDR"), sSANewStnAddr);
  ini.writeString(kSeqAddr, QStringLiteral("SA_DIR"), sSeqAddrDir);
  ini.writeBool(kSeqAddr, QStringLiteral("SA_LIMI_AUTO_INC"), bLimitAutoInc);
  ini.writeString(kSeqAddr, QStringLiteral("SA_WRITE_GROUP_FLAG"), sWriteGroupFlag);

  ini.writeInt(kMemSetup, QStringLiteral("RAMCOLOR"), fRAMColor);
  ini.writeInt(kMemSetup, QStringLiteral("EEPROMCOLOR"), fEEpromColor);
  ini.writeBool(kMemSetup, QStringLiteral("SHORTNAME"), fShortName);
  ini.writeString(kMemSetup, QStringLiteral("MEMORYTYPE"), MemoryTypeStr());
  ini.writeBool(kMemSetup, QStringLiteral("BYTE_PARAM"), sByteParam);
  for (int i = 1; i <= ExtraInfoCount; ++i)
    ini.writeString(kMemSetup, Numbered("SHOW_EXTRA_INFO_", i), rShowExtraInfoStr(i));
  for (int i = 1; i <= ExtraInfoCount; ++i)
    ini.writeString(kMemSetup, Numbered("EXTRA_INFO_BASE_", i), rExtraInfoStr(i));
  ini.writeString(kMemSetup, QStringLiteral("MEMSETUP_DIR"), sMemsetupDir);
  ini.writeString(kMemSetup, QStringLiteral("UPDATE_PRIO_PARAM"), UpdatePrioStr());
  ini.writeBool(kMemSetup, QStringLiteral("USE_MULT_PARAM_COM"), bUseMultParamCom);
  for (int i = 1; i <= RecModCount && i <= sRecModList.size(); ++i)
    ini.writeString(kMemSetup, Numbered("RECMOD", i), sRecModList.at(i - 1));

  ini.writeBool(kSendChar, QStringLiteral("SAVECOMMANDSSENDCHAR"), bSaveCommandLines);
  for (int i = 1; i <= CommandCount && i <= sCommandList.size(); ++i)
    ini.writeString(kSendChar, Numbered("LINE", i), sCommandList.at(i - 1));
  ini.writeInt(kSendChar, QStringLiteral("AUTO_REPAT"), AutoRepeatMs);
  ini.writeString(kSendChar, QStringLiteral("SEND_CHAR_DIR"), sSendCharDir);

  ini.writeBool(kSpy, QStringLiteral("AUTOSCROLL"), bAutoScroll);
  ini.writeBool(kSpy, QStringLiteral("LINE1"), bDecode);
  ini.writeBool(kSpy, QStringLiteral("DECODE"), bSaveToFile);
  ini.writeString(kSpy, QStringLiteral("SPY_LOGG_FILE"), sSpyLoggFile);

  return ini.save();
}

void TSetupData::UpdateRecModList(const TSel& sel) {
  UpdateRecModList(sel.ToString());
}

void TSetupData::UpdateRecModList(const QString& selText) {
  sRecModList = FourEntries(sRecModList);
  const int at = sRecModList.indexOf(selText);
  if (at >= 0) {
    sRecModList.move(at, 0);
  } else {
    sRecModList.prepend(selText);
    sRecModList.removeLast();
  }
  Save();
}

bool TSetupData::operator==(const TSetupData& o) const {
  for (int i = 0; i < ExtraInfoCount; ++i)
    if (fShowExtraInfo[i] != o.fShowExtraInfo[i] || fExtraInfo[i] != o.fExtraInfo[i]) return false;
  return sStartWin == o.sStartWin && bShowHints == o.bShowHints && sBase == o.sBase &&
         bUseWatch == o.bUseWatch && iWatchTimer == o.iWatchTimer && sGroupFrom == o.sGroupFrom &&
         sGroupTo == o.sGroupTo && sStnAddrFrom == o.sStnAddrFrom && sStnAddrTo == o.sStnAddrTo &&
         sType == o.sType && sItem == o.sItem && bViewPlc == o.bViewPlc && bViewItem == o.bViewItem &&
         bViewFreeText == o.bViewFreeText && sSearchDir == o.sSearchDir && sDownloadDir == o.sDownloadDir &&
         iStartParam == o.iStartParam && iStopParam == o.iStopParam && fUploadMemType == o.fUploadMemType &&
         sUploadDir == o.sUploadDir && sNewGroup == o.sNewGroup && sNewStnAddr == o.sNewStnAddr &&
         bIgnoreType == o.bIgnoreType && sCompareDir == o.sCompareDir && sSANewGroup == o.sSANewGroup &&
         sSANewStnAddr == o.sSANewStnAddr && sSeqAddrDir == o.sSeqAddrDir &&
         bLimitAutoInc == o.bLimitAutoInc && sWriteGroupFlag == o.sWriteGroupFlag &&
         fRAMColor == o.fRAMColor && fEEpromColor == o.fEEpromColor && fShortName == o.fShortName &&
         fMemSetupMemType == o.fMemSetupMemType && sByteParam == o.sByteParam &&
         sRecModList == o.sRecModList && sMemsetupDir == o.sMemsetupDir && sUpdatePrio == o.sUpdatePrio &&
         bUseMultParamCom == o.bUseMultParamCom && bSaveCommandLines == o.bSaveCommandLines &&
         sCommandList == o.sCommandList && AutoRepeatMs == o.AutoRepeatMs && sSendCharDir == o.sSendCharDir &&
         bAutoScroll == o.bAutoScroll && bDecode == o.bDecode && bSaveToFile == o.bSaveToFile &&
         sSpyLoggFile == o.sSpyLoggFile;
}
