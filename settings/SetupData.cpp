// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SetupData.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <functional>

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
const QString kWindows = QStringLiteral("WINDOWS");
const QString kArchive = QStringLiteral("ARCHIVE");
// The position is the index into sWindowPlaces, so reordering these names would hand a window the
// place of another.
const char* const kWindowKeys[TSetupData::WindowPlaceCount] = {
    "MAIN_WIN",     "VORNBUS_WIN", "SEARCH_AND_LOAD_WIN", "SEQ_ADDR_WIN",
    "MEMSETUP_WIN", "SPY_WIN",     "SENDCHAR_WIN",        "SETUP_WIN"};

const QString kIniName = QStringLiteral("VORNTools.ini");
const QString kSpyLogName = QStringLiteral("SpyLogg.txt");
const QString kDefaultCommand = QStringLiteral("C0");
// The watch interval of a new file, and what switching the watch on sets.
constexpr int kWatchMs = 2000;

// Indexed by TWinOrder, so the order must follow the enum from wNONE_WIN to wSETUP_WIN.
// StrToWinOrder searches the same texts for the way back.
const char* const kWinTexts[] = {"None",     "Vorn bus", "Search and load", "Seq addr",
                                 "Memsetup", "Spy",      "Send char",       "Setup"};

// Pads with empty texts or drops from the end until there are four: a list of one gains three
// empty entries, and a fifth entry is lost. Callers rely on this to index the list right after.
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
  // Both paths must be set before Load(): the folder defaults are built on DefDocDir, and Load()
  // reads iniFileStr. While there is no settings file, constructing an object also tries to write
  // one.
  DefDocDir = vornconfig::DocumentsDir();
  iniFileStr = vornconfig::ConfigDirOr(vornconfig::HomeDir()) + QLatin1Char('/') + kIniName;
  Load();
}

// ---- text forms

QString TSetupData::WinOrderStr(TWinOrder win) {
  // Guards the array access below; a value outside the enum gives a null text.
  if (win < wNONE_WIN || win > wSETUP_WIN) return QString();
  return QString::fromLatin1(kWinTexts[win]);
}

// The match is exact, case included. win is left alone when nothing matches, and SetStartWinStr
// relies on that to keep the old window.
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

// Whatever is not exactly "Yes" counts as false, "yes" and an empty text included.
bool TSetupData::StrToYesNo(const QString& text) {
  return text == QLatin1String("Yes");
}

QString TSetupData::MemoryTypeToStr(TMemoryType type) {
  return type == mtRAM ? QStringLiteral("RAM") : QStringLiteral("EEPROM");
}

// EEPROM is the fallback both ways: an unknown text reads as mtEEPROM, and a type other than mtRAM
// is shown as "EEPROM".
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
    // A priority without a name gives an empty text, which StrToUpdatePrio turns into 0, the same
    // as "Off".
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
  // A value outside the enum is ignored and the old window stays, which keeps WinOrderStr supplied
  // with a valid index.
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

// Flag and interval change together: on sets 2000 ms whatever stood there before, off sets 0. Code
// that wants another interval must set it after this call.
void TSetupData::SetUseWatch(bool v) {
  bUseWatch = v;
  iWatchTimer = v ? kWatchMs : 0;
}

void TSetupData::SetStartParamStr(const QString& t) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok, 10);
  // Text that is no decimal integer leaves the old parameter in place.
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
  // Brings the list to four entries first, so a valid index can be written even while the list is
  // empty or short.
  sCommandList = FourEntries(sCommandList);
  if (index >= 0 && index < CommandCount) sCommandList[index] = line;
}

bool TSetupData::rShowExtraInfo(int index) const {
  // Callers count from 1, the array from 0: index 1 reads fShowExtraInfo[0]. An index outside the
  // range gives false instead of a read beyond the array.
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
  // Index and base must both be in range, else nothing changes.
  if (index >= 1 && index <= ExtraInfoCount && v >= HEX && v <= DWORD) fExtraInfo[index - 1] = v;
}

QString TSetupData::rExtraInfoStr(int index) const {
  return TConvert::BaseStr(rExtraInfo(index));
}

void TSetupData::wExtraInfoStr(int index, const QString& t) {
  wExtraInfo(index, TConvert::StrToBase(t));
}

// ---- the key table

// One key of the file: where it stands, how the file holds it, its new-file
// default and how it reaches the setting. Defaults, load, save and
// comparison all run over this one table, in file order.
struct TSetupData::TKey {
  enum TKind { Int, Bool, Text };
  QString section;
  QString key;
  // Picks the IniFile call for reading and writing, so it must agree with the type that get
  // returns and set takes.
  TKind kind;
  QVariant def;           // in the key's kind
  // def stays without the folder, because the table is built once while DefDocDir is set by the
  // constructor; DefaultOf joins the two.
  bool inDocDir = false;  // a Text default below the default folder
  // Both take the object as an argument, so one shared table serves any TSetupData.
  std::function<QVariant(const TSetupData&)> get;
  std::function<void(TSetupData&, const QVariant&)> set;
  // Not written while empty and absent from the file, so files without it
  // stay as they were.
  bool optional = false;
};

namespace {

using TKey = TSetupData::TKey;
using D = TSetupData;

// Builds a key straight over a data member. The lambdas hold the member pointer and no object, so
// they stay valid in the shared table. optional is not given here and stays false; a caller that
// needs it sets it afterwards.
template <class T>
TKey Member(const QString& section, const char* key, TKey::TKind kind, const QVariant& def, T D::*m) {
  return {section,
          QString::fromLatin1(key),
          kind,
          def,
          false,
          [m](const D& d) { return QVariant::fromValue(d.*m); },
          [m](D& d, const QVariant& v) { d.*m = v.value<T>(); }};
}
TKey IntKey(const QString& section, const char* key, int def, int D::*m) {
  return Member(section, key, TKey::Int, def, m);
}
TKey BoolKey(const QString& section, const char* key, bool def, bool D::*m) {
  return Member(section, key, TKey::Bool, def, m);
}
TKey TextKey(const QString& section, const char* key, const QString& def, QString D::*m) {
  return Member(section, key, TKey::Text, def, m);
}
// A folder (or a file below one): its default lies in the default folder.
TKey DirKey(const QString& section, const char* key, QString D::*m, const QString& below = QString()) {
  // below is appended to the folder as it is, so it has to start with '/'; an empty one means the
  // folder itself.
  TKey k = Member(section, key, TKey::Text, below, m);
  k.inDocDir = true;
  return k;
}
// A setting the file holds in its text form.
TKey FormKey(const QString& section, const QString& key, const QString& def, QString (D::*get)() const,
             void (D::*set)(const QString&)) {
  // Goes through the string accessors, so the file gets the readable form and a loaded text is
  // converted by the setter.
  return {section,
          key,
          TKey::Text,
          def,
          false,
          [get](const D& d) { return QVariant((d.*get)()); },
          [set](D& d, const QVariant& v) { (d.*set)(v.toString()); }};
}
// The indexed settings (1-based in the key name).
TKey IndexedFormKey(const QString& section, const char* key, int i, const QString& def,
                    QString (D::*get)(int) const, void (D::*set)(int, const QString&)) {
  // With i = 2 and "EXTRA_INFO_BASE_" the key is EXTRA_INFO_BASE_2, and the accessors get the same
  // 2; the shift to a 0-based array is theirs.
  return {section,
          Numbered(key, i),
          TKey::Text,
          def,
          false,
          [get, i](const D& d) { return QVariant((d.*get)(i)); },
          [set, i](D& d, const QVariant& v) { (d.*set)(i, v.toString()); }};
}

}  // namespace

const QList<TSetupData::TKey>& TSetupData::Keys() {
  // Built once, at the first call. The order matters twice: a new file gets its keys in it, and
  // the setters run in it on loading, so a key whose setter also touches another setting must come
  // before that setting's own key.
  static const QList<TKey> keys = [] {
    QList<TKey> k;
    k << TKey{kGeneral,
              QStringLiteral("START_WIN"),
              TKey::Int,
              int(wNONE_WIN),
              false,
              [](const D& d) { return QVariant(int(d.sStartWin)); },
              [](D& d, const QVariant& v) {
                const int w = v.toInt();
                // A number outside the enum becomes wNONE_WIN, whereas SetStartWin would keep the
                // old window.
                d.sStartWin = w >= wNONE_WIN && w <= wSETUP_WIN ? TWinOrder(w) : wNONE_WIN;
              }}
      << BoolKey(kGeneral, "SHOW_HINTS", true, &D::bShowHints)
      << FormKey(kGeneral, QStringLiteral("BASE"), QStringLiteral("Hex"), &D::BaseStr, &D::SetBaseStr)
      // The flag before the interval: switching the watch sets an interval,
      // the stored one wins.
      << TKey{kGeneral,
              QStringLiteral("USE_WATCHTIMER"),
              TKey::Bool,
              false,
              false,
              [](const D& d) { return QVariant(d.bUseWatch); },
              [](D& d, const QVariant& v) { d.SetUseWatch(v.toBool()); }}
      << IntKey(kGeneral, "WATCHTIMER", kWatchMs, &D::iWatchTimer);

    k << TextKey(kSearch, "GROUP_FROM", QStringLiteral("00"), &D::sGroupFrom)
      << TextKey(kSearch, "GROUP_TO", QStringLiteral("00"), &D::sGroupTo)
      << TextKey(kSearch, "STN_ADDR_FROM", QStringLiteral("All stations"), &D::sStnAddrFrom)
      << TextKey(kSearch, "STN_ADDR_TO", QStringLiteral("01"), &D::sStnAddrTo)
      << TextKey(kSearch, "TYPE", QString(), &D::sType) << TextKey(kSearch, "ITEM", QString(), &D::sItem)
      << BoolKey(kSearch, "VIEW_PLC", false, &D::bViewPlc)
      << BoolKey(kSearch, "VIEW_ITEM", false, &D::bViewItem)
      << BoolKey(kSearch, "VIEW_FREE_TEXT", false, &D::bViewFreeText)
      << DirKey(kSearch, "SEARCH_DIR", &D::sSearchDir) << DirKey(kSearch, "DOWNLOAD_DIR", &D::sDownloadDir)
      << IntKey(kSearch, "UPLOAD_START_PARAM", 0, &D::iStartParam)
      << IntKey(kSearch, "UPLOAD_STOP_PARAM", 255, &D::iStopParam)
      << FormKey(kSearch, QStringLiteral("UPLOAD_MEMORYTYPE"), QStringLiteral("EEPROM"),
                 &D::MemoryTypeUploadStr, &D::SetMemoryTypeUploadStr)
      << DirKey(kSearch, "UPLOAD_DIR", &D::sUploadDir)
      << TextKey(kSearch, "NEW_GROUP", QStringLiteral("01"), &D::sNewGroup)
      << TextKey(kSearch, "NEW_STN_ADDR", QStringLiteral("01"), &D::sNewStnAddr)
      << BoolKey(kSearch, "IGNORE_TYPE", false, &D::bIgnoreType)
      << DirKey(kSearch, "COMPARE_DIR", &D::sCompareDir);

    k << TextKey(kSeqAddr, "SA_NEW_GROUP", QStringLiteral("Ignore group"), &D::sSANewGroup)
      << TextKey(kSeqAddr, "SA_NEW_STN_ADDR", QStringLiteral("01"), &D::sSANewStnAddr)
      << DirKey(kSeqAddr, "SA_DIR", &D::sSeqAddrDir)
      << BoolKey(kSeqAddr, "SA_LIMI_AUTO_INC", true, &D::bLimitAutoInc)
      << TextKey(kSeqAddr, "SA_WRITE_GROUP_FLAG", QStringLiteral("PX0,PX2,DM1"), &D::sWriteGroupFlag);

    k << IntKey(kMemSetup, "RAMCOLOR", 15780518, &D::fRAMColor)
      << IntKey(kMemSetup, "EEPROMCOLOR", 12639424, &D::fEEpromColor)
      << BoolKey(kMemSetup, "SHORTNAME", false, &D::fShortName)
      << FormKey(kMemSetup, QStringLiteral("MEMORYTYPE"), QStringLiteral("RAM"), &D::MemoryTypeStr,
                 &D::SetMemoryTypeStr)
      << BoolKey(kMemSetup, "BYTE_PARAM", false, &D::sByteParam);
    for (int i = 1; i <= ExtraInfoCount; ++i)
      k << IndexedFormKey(kMemSetup, "SHOW_EXTRA_INFO_", i, QStringLiteral("Yes"), &D::rShowExtraInfoStr,
                          &D::wShowExtraInfoStr);
    // One default per extra info entry, in order: entry 1 takes "Hex", entry 2 "Bin". They reach
    // the setting through StrToBase, so each must be a text it knows.
    const char* const extraBases[ExtraInfoCount] = {"Hex", "Bin", "Show 32 bit"};
    for (int i = 1; i <= ExtraInfoCount; ++i)
      k << IndexedFormKey(kMemSetup, "EXTRA_INFO_BASE_", i, QString::fromLatin1(extraBases[i - 1]),
                          &D::rExtraInfoStr, &D::wExtraInfoStr);
    k << DirKey(kMemSetup, "MEMSETUP_DIR", &D::sMemsetupDir)
      << FormKey(kMemSetup, QStringLiteral("UPDATE_PRIO_PARAM"), QStringLiteral("Medium"), &D::UpdatePrioStr,
                 &D::SetUpdatePrioStr)
      << BoolKey(kMemSetup, "USE_MULT_PARAM_COM", true, &D::bUseMultParamCom);
    // RECMOD1 holds list entry 0. Reading with value() gives an empty text for a missing entry;
    // writing first brings the list to four, because operator[] needs an entry that exists.
    for (int i = 1; i <= RecModCount; ++i)
      k << TKey{kMemSetup,
                Numbered("RECMOD", i),
                TKey::Text,
                QString(),
                false,
                [i](const D& d) { return QVariant(d.sRecModList.value(i - 1)); },
                [i](D& d, const QVariant& v) {
                  d.sRecModList = FourEntries(d.sRecModList);
                  d.sRecModList[i - 1] = v.toString();
                }};

    k << BoolKey(kSendChar, "SAVECOMMANDSSENDCHAR", true, &D::bSaveCommandLines);
    // LINE1 here is a command, while LINE1 in the SPY section is a flag; the section name keeps
    // them apart.
    for (int i = 1; i <= CommandCount; ++i)
      k << TKey{kSendChar,
                Numbered("LINE", i),
                TKey::Text,
                kDefaultCommand,
                false,
                [i](const D& d) { return QVariant(d.sCommandList.value(i - 1)); },
                [i](D& d, const QVariant& v) { d.SetCommandLine(i - 1, v.toString()); }};
    k << IntKey(kSendChar, "AUTO_REPAT", 20, &D::AutoRepeatMs)
      << DirKey(kSendChar, "SEND_CHAR_DIR", &D::sSendCharDir);

    // Existing files keep the decode flag under LINE1 and the log flag under
    // DECODE. The program's folder is not writable once installed: the log
    // lies in the default folder, as in a new file.
    k << BoolKey(kSpy, "AUTOSCROLL", true, &D::bAutoScroll) << BoolKey(kSpy, "LINE1", true, &D::bDecode)
      << BoolKey(kSpy, "DECODE", true, &D::bSaveToFile)
      << DirKey(kSpy, "SPY_LOGG_FILE", &D::sSpyLoggFile, QLatin1Char('/') + kSpyLogName);

    TKey screen = TextKey(kWindows, "SCREEN", QString(), &D::sWindowScreen);
    screen.optional = true;
    k << screen;
    // i is captured by value, because the lambdas live on in the table after the loop has ended.
    for (int i = 0; i < WindowPlaceCount; ++i) {
      TKey place{kWindows,
                 QString::fromLatin1(kWindowKeys[i]),
                 TKey::Text,
                 QString(),
                 false,
                 [i](const D& d) { return QVariant(d.sWindowPlaces[i]); },
                 [i](D& d, const QVariant& v) { d.sWindowPlaces[i] = v.toString(); }};
      place.optional = true;
      k << place;
    }
    TKey archive{kArchive,
                 QStringLiteral("LOCATION"),
                 TKey::Text,
                 QString(),
                 false,
                 [](const D& d) { return QVariant(d.sArchiveLocation); },
                 [](D& d, const QVariant& v) {
                   const QString t = v.toString().trimmed();
                   // A location with a password is dropped on loading. Since the key stands in the
                   // file, the next save writes it empty unless a new location was set by then,
                   // which takes the password out of the file as well.
                   d.sArchiveLocation = HoldsPassword(t) ? QString() : t;
                 }};
    archive.optional = true;
    k << archive;
    return k;
  }();
  return keys;
}

QVariant TSetupData::DefaultOf(const TKey& k) const {
  // SPY_LOGG_FILE gets DefDocDir followed by "/SpyLogg.txt"; UPLOAD_DIR, with an empty def, gets
  // DefDocDir itself.
  return k.inDocDir ? QVariant(DefDocDir + k.def.toString()) : k.def;
}

// ---- file

void TSetupData::SetDefaults() {
  // Both lists start from four empty entries; the table then puts "C0" into the LINE entries and
  // leaves the RECMOD ones empty.
  sRecModList = FourEntries({});
  sCommandList = FourEntries({});
  for (const TKey& k : Keys()) k.set(*this, DefaultOf(k));
}

void TSetupData::Load() {
  sLoadError.clear();
  if (!QFileInfo::exists(iniFileStr)) {
    SetDefaults();
    // Writes the defaults at once, so a first start leaves a file with the keys in place, apart
    // from the optional ones that are empty.
    Save();
    return;
  }
  const IniFile ini(iniFileStr);
  // The IniFile constructor returns no result, so the error text is the sign of a failed read. The
  // content is empty then, and LoadFrom ends up with the defaults.
  if (!ini.errorString().isEmpty()) sLoadError = ini.errorString();
  LoadFrom(ini);
}

// The defaults go in first for the sake of setters that ignore a value they cannot use, such as
// wExtraInfo with a base out of range: they then leave the default and not a value from earlier.
void TSetupData::LoadFrom(const IniFile& ini) {
  // A key that is missing takes its new-file default.
  SetDefaults();
  for (const TKey& k : Keys()) {
    const QVariant def = DefaultOf(k);
    switch (k.kind) {
      case TKey::Int:
        // The default also stands in for an unreadable number: "WATCHTIMER=abc" gives 2000.
        k.set(*this, ini.readInt(k.section, k.key, def.toInt()));
        break;
      case TKey::Bool:
        k.set(*this, ini.readBool(k.section, k.key, def.toBool()));
        break;
      case TKey::Text:
        k.set(*this, ini.readString(k.section, k.key, def.toString()));
        break;
    }
  }
}

// Reads the file again before writing, so foreign keys changed since Load() are kept as they are
// now, while the table's keys take this object's values. sSaveError holds the reason of a failure
// and is empty after success.
bool TSetupData::Save() const {
  // Keys and comments of the file that are not ours are kept.
  // Never what the program made of a file it could not read (its defaults)
  // over that file.
  if (Refused()) {
    sSaveError = QStringLiteral("\"%1\" is not written: it could not be read when it was loaded")
                     .arg(QDir::toNativeSeparators(iniFileStr));
    return false;
  }
  IniFile ini;
  // A file that exists but cannot be read stops the save; going on would replace it with one that
  // holds our keys alone.
  if (QFileInfo::exists(iniFileStr) && !ini.load(iniFileStr)) {
    sSaveError = ini.errorString();
    return false;
  }
  // Needed when there was no file to load: the fresh object has no name for save() to use.
  ini.setFileName(iniFileStr);
  SaveTo(ini);
  if (!ini.save()) {
    sSaveError = ini.errorString();
    return false;
  }
  sSaveError.clear();
  return true;
}

void TSetupData::SaveTo(IniFile& ini) const {
  for (const TKey& k : Keys()) {
    const QVariant v = k.get(*this);
    // An empty SCREEN that the file lacks is skipped. If the file has the key, the empty value is
    // written, so that a cleared setting replaces the old one.
    if (k.optional && v.toString().isEmpty() && !ini.contains(k.section, k.key)) continue;
    switch (k.kind) {
      case TKey::Int:
        ini.writeInt(k.section, k.key, v.toInt());
        break;
      case TKey::Bool:
        ini.writeBool(k.section, k.key, v.toBool());
        break;
      case TKey::Text:
        ini.writeString(k.section, k.key, v.toString());
        break;
    }
  }
}

// Reads "x,y,width,height": "10,20,300,200" gives a 300 by 200 rectangle at 10,20. A wrong number
// of parts (an empty text splits into one), a part that is no integer, or a width or height of
// zero or less gives a null QRect, the sign for no stored place.
QRect TSetupData::WindowPlace(int order) const {
  if (order < 0 || order >= WindowPlaceCount) return QRect();
  const QStringList p = sWindowPlaces[order].split(QLatin1Char(','));
  if (p.size() != 4) return QRect();
  int n[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    n[i] = p.at(i).trimmed().toInt(&ok);
    if (!ok) return QRect();
  }
  const QRect r(n[0], n[1], n[2], n[3]);
  return r.width() > 0 && r.height() > 0 ? r : QRect();
}

void TSetupData::SetWindowPlace(int order, const QRect& place) {
  if (order < 0 || order >= WindowPlaceCount) return;
  // An invalid rectangle clears the entry, which SaveTo then treats as an empty optional key. A
  // negative x or y is kept, since WindowPlace checks the size alone.
  sWindowPlaces[order] =
      place.isValid()
          ? QStringLiteral("%1,%2,%3,%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())
          : QString();
}

void TSetupData::UpdateRecModList(const TSel& sel) {
  UpdateRecModList(sel.ToString());
}

// Saves all settings at once, not just the list; PutRecModFirst alone changes memory only. A
// failed save shows in sSaveError, as nothing is returned.
void TSetupData::UpdateRecModList(const QString& selText) {
  PutRecModFirst(selText);
  Save();
}

// With A, B, C, D in the list, C gives C, A, B, D, and a new E gives E, A, B, C, so D is dropped.
// The length stays four, and a text already present moves instead of being doubled.
void TSetupData::PutRecModFirst(const QString& selText) {
  sRecModList = FourEntries(sRecModList);
  const int at = sRecModList.indexOf(selText);
  if (at >= 0) {
    sRecModList.move(at, 0);
  } else {
    sRecModList.prepend(selText);
    sRecModList.removeLast();
  }
}

// Two settings are equal when they write the same keys.
bool TSetupData::operator==(const TSetupData& o) const {
  // The file path and the error texts are not in the table, so objects with the same settings are
  // equal whatever file they came from.
  for (const TKey& k : Keys())
    if (k.get(*this) != k.get(o)) return false;
  return true;
}

bool TSetupData::HoldsPassword(const QString& location) {
  // Without "://" the text counts as a plain path and is not parsed, so an '@' or '?' in a folder
  // name does no harm.
  if (!location.contains(QLatin1String("://"))) return false;
  const QUrl url(location);
  // Covers two forms: a password in the user part before the host, and a query item named
  // "password".
  return !url.password().isEmpty() || QUrlQuery(url).hasQueryItem(QStringLiteral("password"));
}

bool TSetupData::SetArchiveLocation(const QString& location) {
  const QString t = location.trimmed();
  // Tested before anything is stored, so a refused location leaves the old one in place. An empty
  // text passes and clears the setting.
  if (HoldsPassword(t)) return false;
  sArchiveLocation = t;
  return true;
}
