// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "SettingsEnv.h"
#include "bus/VornMsgs.h"
#include "settings/IniFile.h"
#include "settings/SetupData.h"

namespace {

// Member order matters here. tmp_ comes first because the initialisers of cfg_ and docs_ use its
// path, and destruction in reverse order restores the environment before the folder is deleted.
// Neither cfg nor docs exists when a test starts.
class SetupDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

  QString CfgDir() const { return tmp_.path() + "/cfg"; }
  QString DocDir() const { return tmp_.path() + "/docs"; }
  QString IniPath() const { return CfgDir() + "/VORNTools.ini"; }

  // Replaces the whole file, so table tests can call it once per row. The local QFile closes on
  // return, which puts the text on disk before the next TSetupData is constructed.
  void WriteIni(const QByteArray& text) {
    QDir().mkpath(CfgDir());
    QFile f(IniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray ReadIni() const {
    QFile f(IniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir tmp_;
  ScopedEnv cfg_{"VORN_CONFIG_DIR", (tmp_.path() + "/cfg").toLocal8Bit()};
  ScopedEnv docs_{"VORN_DOCUMENTS_DIR", (tmp_.path() + "/docs").toLocal8Bit()};
};

// value is a QString and not a C string because the folder defaults are put together at run time.
struct Key {
  const char* section;
  const char* key;
  QString value;
};

// Every key in file order with its new-file default ("@" stands for the
// default folder).
QList<Key> NewFileKeys(const QString& doc) {
  // The order of the rows is part of the expectation, since the test takes both the section order
  // and the key order from it. A new key belongs at the position where the file has it. Key names
  // alone are not unique: LINE1 occurs in SEND_CHAR and in SPY.
  return {
      {"GENERAL", "START_WIN", "0"},
      {"GENERAL", "SHOW_HINTS", "1"},
      {"GENERAL", "BASE", "Hex"},
      {"GENERAL", "USE_WATCHTIMER", "0"},
      {"GENERAL", "WATCHTIMER", "2000"},
      {"SEARCH_AND_LOAD", "GROUP_FROM", "00"},
      {"SEARCH_AND_LOAD", "GROUP_TO", "00"},
      {"SEARCH_AND_LOAD", "STN_ADDR_FROM", "All stations"},
      {"SEARCH_AND_LOAD", "STN_ADDR_TO", "01"},
      {"SEARCH_AND_LOAD", "TYPE", ""},
      {"SEARCH_AND_LOAD", "ITEM", ""},
      {"SEARCH_AND_LOAD", "VIEW_PLC", "0"},
      {"SEARCH_AND_LOAD", "VIEW_ITEM", "0"},
      {"SEARCH_AND_LOAD", "VIEW_FREE_TEXT", "0"},
      {"SEARCH_AND_LOAD", "SEARCH_DIR", doc},
      {"SEARCH_AND_LOAD", "DOWNLOAD_DIR", doc},
      {"SEARCH_AND_LOAD", "UPLOAD_START_PARAM", "0"},
      {"SEARCH_AND_LOAD", "UPLOAD_STOP_PARAM", "255"},
      {"SEARCH_AND_LOAD", "UPLOAD_MEMORYTYPE", "EEPROM"},
      {"SEARCH_AND_LOAD", "UPLOAD_DIR", doc},
      {"SEARCH_AND_LOAD", "NEW_GROUP", "01"},
      {"SEARCH_AND_LOAD", "NEW_STN_ADDR", "01"},
      {"SEARCH_AND_LOAD", "IGNORE_TYPE", "0"},
      {"SEARCH_AND_LOAD", "COMPARE_DIR", doc},
      {"SEQ_ADDR", "SA_NEW_GROUP", "Ignore group"},
      {"SEQ_ADDR", "SA_NEW_STN_ADDR", "01"},
      {"SEQ_ADDR", "SA_DIR", doc},
      {"SEQ_ADDR", "SA_LIMI_AUTO_INC", "1"},
      {"SEQ_ADDR", "SA_WRITE_GROUP_FLAG", "PX0,PX2,DM1"},
      {"MEMSETUP", "RAMCOLOR", "15780518"},
      {"MEMSETUP", "EEPROMCOLOR", "12639424"},
      {"MEMSETUP", "SHORTNAME", "0"},
      {"MEMSETUP", "MEMORYTYPE", "RAM"},
      {"MEMSETUP", "BYTE_PARAM", "0"},
      {"MEMSETUP", "SHOW_EXTRA_INFO_1", "Yes"},
      {"MEMSETUP", "SHOW_EXTRA_INFO_2", "Yes"},
      {"MEMSETUP", "SHOW_EXTRA_INFO_3", "Yes"},
      {"MEMSETUP", "EXTRA_INFO_BASE_1", "Hex"},
      {"MEMSETUP", "EXTRA_INFO_BASE_2", "Bin"},
      {"MEMSETUP", "EXTRA_INFO_BASE_3", "Show 32 bit"},
      {"MEMSETUP", "MEMSETUP_DIR", doc},
      {"MEMSETUP", "UPDATE_PRIO_PARAM", "Medium"},
      {"MEMSETUP", "USE_MULT_PARAM_COM", "1"},
      {"MEMSETUP", "RECMOD1", ""},
      {"MEMSETUP", "RECMOD2", ""},
      {"MEMSETUP", "RECMOD3", ""},
      {"MEMSETUP", "RECMOD4", ""},
      {"SEND_CHAR", "SAVECOMMANDSSENDCHAR", "1"},
      {"SEND_CHAR", "LINE1", "C0"},
      {"SEND_CHAR", "LINE2", "C0"},
      {"SEND_CHAR", "LINE3", "C0"},
      {"SEND_CHAR", "LINE4", "C0"},
      {"SEND_CHAR", "AUTO_REPAT", "20"},
      {"SEND_CHAR", "SEND_CHAR_DIR", doc},
      {"SPY", "AUTOSCROLL", "1"},
      {"SPY", "LINE1", "1"},
      {"SPY", "DECODE", "1"},
      {"SPY", "SPY_LOGG_FILE", doc + "/SpyLogg.txt"},
  };
}

TEST_F(SetupDataTest, MissingFileIsCreatedWithEveryKeyInOrder) {
  ASSERT_FALSE(QFileInfo::exists(IniPath()));
  TSetupData s;
  EXPECT_EQ(s.IniFileName(), IniPath());
  EXPECT_EQ(s.DefaultDocDir(), DocDir());
  EXPECT_FALSE(QFileInfo::exists(DocDir())) << "made by the first file written there, not before";
  ASSERT_TRUE(QFileInfo::exists(IniPath()));

  IniFile ini(IniPath());
  const QList<Key> keys = NewFileKeys(DocDir());
  QStringList sections;
  for (const Key& k : keys)
    if (!sections.contains(k.section)) sections << k.section;
  EXPECT_EQ(ini.sections(), sections);
  for (const QString& sec : sections) {
    QStringList expected;
    for (const Key& k : keys)
      if (sec == k.section) expected << k.key;
    EXPECT_EQ(ini.keys(sec), expected) << sec.toStdString();
  }
  for (const Key& k : keys) {
    EXPECT_TRUE(ini.contains(k.section, k.key)) << k.section << "/" << k.key;
    EXPECT_EQ(ini.readString(k.section, k.key, "<missing>"), k.value) << k.section << "/" << k.key;
  }
  EXPECT_EQ(s.RecModList(), QStringList({"", "", "", ""}));
  EXPECT_EQ(s.CommandList(), QStringList({"C0", "C0", "C0", "C0"}));
}

TEST_F(SetupDataTest, WatchFlagIsReadBeforeTheInterval) {
  // WatchTimer() is the interval in effect and StoredWatchTimer() the one kept: with the flag at 0
  // and 5000 in the file they are 0 and 5000. Switching the watch on sets the interval to 2000, as
  // the next test shows, so a flag applied after the interval would turn a stored 5000 into 2000.
  const struct {
    const char* file;
    bool useWatch;
    int watchTimer;
    int stored;
  } cases[] = {
      {"[GENERAL]\nUSE_WATCHTIMER=1\n", true, 2000, 2000},
      {"[GENERAL]\nUSE_WATCHTIMER=0\nWATCHTIMER=5000\n", false, 0, 5000},
      {"[GENERAL]\nUSE_WATCHTIMER=1\nWATCHTIMER=5000\n", true, 5000, 5000},
      {"[GENERAL]\nWATCHTIMER=5000\n", false, 0, 5000},
      {"[GENERAL]\nUSE_WATCHTIMER=1\nWATCHTIMER=soon\n", true, 2000, 2000},
  };
  for (const auto& c : cases) {
    WriteIni(c.file);
    TSetupData s;
    EXPECT_EQ(s.UseWatch(), c.useWatch) << c.file;
    EXPECT_EQ(s.WatchTimer(), c.watchTimer) << c.file;
    EXPECT_EQ(s.StoredWatchTimer(), c.stored) << c.file;
  }
}

TEST_F(SetupDataTest, SwitchingTheWatchSetsTheInterval) {
  TSetupData s;
  s.SetWatchTimer(700);
  EXPECT_EQ(s.WatchTimer(), 0);  // off: no watching whatever is stored
  // Switching on does not bring back the 700 stored before; it starts from 2000, and a different
  // interval has to be set afterwards.
  s.SetUseWatch(true);
  EXPECT_EQ(s.WatchTimer(), 2000);
  s.SetWatchTimer(700);
  EXPECT_EQ(s.WatchTimer(), 700);
  s.SetUseWatchStr("No");
  EXPECT_EQ(s.WatchTimer(), 0);
  // Switching off through the setter clears the stored interval too. Loading a file with the flag
  // at 0 does not: there the 5000 survives.
  EXPECT_EQ(s.StoredWatchTimer(), 0);
  s.SetUseWatchStr("Yes");
  EXPECT_EQ(s.WatchTimer(), 2000);
  // The file holds the stored interval.
  s.SetUseWatch(false);
  // The interval is set after switching off, because switching off would reset it to 0. Nothing is
  // being watched now, yet the file must receive 1234.
  s.SetWatchTimer(1234);
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(IniFile(IniPath()).readString("GENERAL", "WATCHTIMER"), "1234");
}

TEST_F(SetupDataTest, UnknownTextFormsFallBackAndAreWrittenInTheirOwnForm) {
  // Texts are matched exactly, including case: "hex" is not "Hex" and "ram" is not "RAM". An
  // unknown text also differs from a missing key: "yes" makes SHOW_EXTRA_INFO_2 false, whereas the
  // absent SHOW_EXTRA_INFO_1 is true.
  WriteIni(
      "[GENERAL]\nBASE=Decimal\n"
      "[MEMSETUP]\nEXTRA_INFO_BASE_1=hex\nEXTRA_INFO_BASE_2=Alpha\nUPDATE_PRIO_PARAM=Off\n"
      "MEMORYTYPE=ram\nSHOW_EXTRA_INFO_2=yes\nSHOW_EXTRA_INFO_3=No\n"
      "[SEARCH_AND_LOAD]\nUPLOAD_MEMORYTYPE=RAM\n");
  TSetupData s;
  EXPECT_EQ(s.Base(), DWORD);
  EXPECT_EQ(s.ExtraInfo(1), DWORD);
  EXPECT_EQ(s.ExtraInfo(2), ALPHA);
  EXPECT_EQ(s.ExtraInfo(3), DWORD);  // missing: its default
  EXPECT_EQ(s.UpdatePrio(), 0);
  EXPECT_EQ(s.MemoryType(), mtEEPROM);
  EXPECT_EQ(s.MemoryTypeUpload(), mtRAM);
  EXPECT_FALSE(s.ShowExtraInfo(2));
  EXPECT_FALSE(s.ShowExtraInfo(3));
  EXPECT_TRUE(s.ShowExtraInfo(1));
  // Saving writes the text that belongs to the value now held, not the text that was read.
  // "Decimal" was taken as DWORD and so goes out as "Show 32 bit".
  ASSERT_TRUE(s.Save());
  const IniFile ini(IniPath());
  EXPECT_EQ(ini.readString("GENERAL", "BASE"), "Show 32 bit");
  EXPECT_EQ(ini.readString("MEMSETUP", "EXTRA_INFO_BASE_1"), "Show 32 bit");
  EXPECT_EQ(ini.readString("MEMSETUP", "UPDATE_PRIO_PARAM"), "Off");
  EXPECT_EQ(ini.readString("MEMSETUP", "MEMORYTYPE"), "EEPROM");
  EXPECT_EQ(ini.readString("MEMSETUP", "SHOW_EXTRA_INFO_2"), "No");
}

TEST_F(SetupDataTest, TextFormsOfTheProperties) {
  TSetupData s;
  // The last row holds the fallback: "low" is unknown, sets 0, and therefore reads back as "Off".
  const struct {
    const char* text;
    int prio;
    const char* back;
  } prios[] = {
      {"High", 2, "High"}, {"Medium", 8, "Medium"}, {"Low", 15, "Low"}, {"Off", 0, "Off"}, {"low", 0, "Off"}};
  for (const auto& p : prios) {
    s.SetUpdatePrioStr(p.text);
    EXPECT_EQ(s.UpdatePrio(), p.prio) << p.text;
    EXPECT_EQ(s.UpdatePrioStr(), p.back) << p.text;
  }
  // A number that none of the four texts stands for gives an empty text, not the nearest name.
  s.SetUpdatePrio(5);
  EXPECT_EQ(s.UpdatePrioStr(), "");

  // The position in this array is the TWinOrder value, so "Spy" at index 5 must be wSPY_WIN. The
  // order has to follow the enumeration, and the loop bound has to follow the array length.
  const char* wins[] = {"None",     "Vorn bus", "Search and load", "Seq addr",
                        "Memsetup", "Spy",      "Send char",       "Setup"};
  for (int i = 0; i < 8; ++i) {
    s.SetStartWinStr(wins[i]);
    EXPECT_EQ(s.StartWin(), TWinOrder(i));
    EXPECT_EQ(s.StartWinStr(), wins[i]);
  }
  s.SetStartWin(wSPY_WIN);
  s.SetStartWinStr("Trend");  // unknown: unchanged
  EXPECT_EQ(s.StartWin(), wSPY_WIN);
  // The setter ignores an ordinal outside the windows and keeps the present one. Loading such an
  // ordinal from a file gives wNONE_WIN instead.
  s.SetStartWin(TWinOrder(42));
  EXPECT_EQ(s.StartWin(), wSPY_WIN);

  // Pairs of member pointers let one loop run the same check on every Yes/No property. A new
  // property of this kind needs only one more pair.
  for (auto [set, get] : std::initializer_list<
           std::pair<void (TSetupData::*)(const QString&), QString (TSetupData::*)() const>>{
           {&TSetupData::SetShowHintsStr, &TSetupData::ShowHintsStr},
           {&TSetupData::SetUseWatchStr, &TSetupData::UseWatchStr},
           {&TSetupData::SetShortNameStr, &TSetupData::ShortNameStr},
           {&TSetupData::SetByteParamStr, &TSetupData::ByteParamStr},
           {&TSetupData::SetUseMultParamComStr, &TSetupData::UseMultParamComStr},
           {&TSetupData::SetSaveCommandLinesStr, &TSetupData::SaveCommandLinesStr},
           {&TSetupData::SetAutoScrollStr, &TSetupData::AutoScrollStr},
           {&TSetupData::SetDecodeStr, &TSetupData::DecodeStr}}) {
    (s.*set)("Yes");
    EXPECT_EQ((s.*get)(), "Yes");
    (s.*set)("YES");
    // Coming after "Yes", this shows that an unknown text clears the flag and does not leave it as
    // it was.
    EXPECT_EQ((s.*get)(), "No");
  }

  s.SetStartParamStr("300");
  EXPECT_EQ(s.StartParam(), 300);
  // A text that is no number leaves the 300 in place. In a file the same kind of text gives the
  // default, here 0.
  s.SetStartParamStr("x");
  EXPECT_EQ(s.StartParam(), 300);
  s.SetStopParamStr("4000");
  EXPECT_EQ(s.StopParamStr(), "4000");

  // Indexes outside 1..3 neither read nor write anything.
  s.SetExtraInfo(0, ALPHA);
  s.SetExtraInfo(4, ALPHA);
  s.SetShowExtraInfo(4, false);
  // DWORD and false are the answers for an index out of range. The checks on 1 and 3 then show
  // that the stray writes did not land in a neighbouring entry.
  EXPECT_EQ(s.ExtraInfo(0), DWORD);
  EXPECT_FALSE(s.ShowExtraInfo(4));
  EXPECT_EQ(s.ExtraInfo(1), HEX);
  EXPECT_EQ(s.ExtraInfo(3), DWORD);
}

// Integer and boolean keys with their missing-key defaults, read back
// through the object.
struct NumberKey {
  const char* section;
  const char* key;
  // The getter reduces its property to an int, so flags, ordinals, colours and plain numbers share
  // one def column.
  std::function<int(const TSetupData&)> get;
  int def;
};

QList<NumberKey> NumberKeys() {
  // In the SPY section the key names do not follow the property names: LINE1 holds Decode() and
  // DECODE holds SaveToFile(). Matching them by name would swap two settings in existing files.
  return {
      {"GENERAL", "START_WIN", [](const TSetupData& s) { return int(s.StartWin()); }, 0},
      {"GENERAL", "SHOW_HINTS", [](const TSetupData& s) { return int(s.ShowHints()); }, 1},
      {"GENERAL", "USE_WATCHTIMER", [](const TSetupData& s) { return int(s.UseWatch()); }, 0},
      {"GENERAL", "WATCHTIMER", [](const TSetupData& s) { return s.StoredWatchTimer(); }, 2000},
      {"SEARCH_AND_LOAD", "VIEW_PLC", [](const TSetupData& s) { return int(s.ViewPlc()); }, 0},
      {"SEARCH_AND_LOAD", "VIEW_ITEM", [](const TSetupData& s) { return int(s.ViewItem()); }, 0},
      {"SEARCH_AND_LOAD", "VIEW_FREE_TEXT", [](const TSetupData& s) { return int(s.ViewFreeText()); }, 0},
      {"SEARCH_AND_LOAD", "UPLOAD_START_PARAM", [](const TSetupData& s) { return s.StartParam(); }, 0},
      {"SEARCH_AND_LOAD", "UPLOAD_STOP_PARAM", [](const TSetupData& s) { return s.StopParam(); }, 255},
      {"SEARCH_AND_LOAD", "IGNORE_TYPE", [](const TSetupData& s) { return int(s.IgnoreType()); }, 0},
      {"SEQ_ADDR", "SA_LIMI_AUTO_INC", [](const TSetupData& s) { return int(s.LimitAutoInc()); }, 1},
      {"MEMSETUP", "RAMCOLOR", [](const TSetupData& s) { return s.RamColor(); }, 15780518},
      {"MEMSETUP", "EEPROMCOLOR", [](const TSetupData& s) { return s.EEpromColor(); }, 12639424},
      {"MEMSETUP", "SHORTNAME", [](const TSetupData& s) { return int(s.ShortName()); }, 0},
      {"MEMSETUP", "BYTE_PARAM", [](const TSetupData& s) { return int(s.ByteParam()); }, 0},
      {"MEMSETUP", "USE_MULT_PARAM_COM", [](const TSetupData& s) { return int(s.UseMultParamCom()); }, 1},
      {"SEND_CHAR", "SAVECOMMANDSSENDCHAR", [](const TSetupData& s) { return int(s.SaveCommandLines()); }, 1},
      {"SEND_CHAR", "AUTO_REPAT", [](const TSetupData& s) { return s.AutoRepeat(); }, 20},
      {"SPY", "AUTOSCROLL", [](const TSetupData& s) { return int(s.AutoScroll()); }, 1},
      {"SPY", "LINE1", [](const TSetupData& s) { return int(s.Decode()); }, 1},
      {"SPY", "DECODE", [](const TSetupData& s) { return int(s.SaveToFile()); }, 1},
  };
}

TEST_F(SetupDataTest, GarbageInNumberKeysGivesTheirDefaults) {
  // The empty text and a lone minus sign count as garbage as well. "Yes" is in the list because
  // these flags are stored as numbers, so the word is not understood and even a flag that defaults
  // to 0 stays off.
  for (const char* garbage : {"abc", "1.5", "0x10", "", "Yes", "-"}) {
    QByteArray text;
    QString section;
    for (const NumberKey& k : NumberKeys()) {
      // A header is added when the section changes, which relies on the table being grouped by
      // section.
      if (section != k.section) {
        section = k.section;
        text += "[" + section.toLatin1() + "]\n";
      }
      text += QByteArray(k.key) + "=" + garbage + "\n";
    }
    WriteIni(text);
    TSetupData s;
    // The garbage sits in all number keys at once, so one bad key must not disturb another.
    // USE_WATCHTIMER falls back to off here, and the stored interval still has to be 2000.
    for (const NumberKey& k : NumberKeys()) EXPECT_EQ(k.get(s), k.def) << k.key << "='" << garbage << "'";
  }
}

TEST_F(SetupDataTest, NumberKeysReadTheirValues) {
  // Any non-zero integer is a true flag; an ordinal outside the windows is none.
  const struct {
    // Flags pass through bool before they become int, so VIEW_PLC=7 is expected as 1 and not as 7.
    // START_WIN=8 is the first ordinal past the last window, and -1 the one before the first.
    const char* text;
    std::function<int(const TSetupData&)> get;
    int value;
  } cases[] = {
      {"[SEARCH_AND_LOAD]\nVIEW_PLC=7\n", [](const TSetupData& s) { return int(s.ViewPlc()); }, 1},
      {"[SEARCH_AND_LOAD]\nVIEW_PLC=-1\n", [](const TSetupData& s) { return int(s.ViewPlc()); }, 1},
      {"[GENERAL]\nSHOW_HINTS=0\n", [](const TSetupData& s) { return int(s.ShowHints()); }, 0},
      {"[GENERAL]\nSTART_WIN=5\n", [](const TSetupData& s) { return int(s.StartWin()); }, wSPY_WIN},
      {"[GENERAL]\nSTART_WIN=8\n", [](const TSetupData& s) { return int(s.StartWin()); }, wNONE_WIN},
      {"[GENERAL]\nSTART_WIN=-1\n", [](const TSetupData& s) { return int(s.StartWin()); }, wNONE_WIN},
      {"[MEMSETUP]\nRAMCOLOR=255\n", [](const TSetupData& s) { return s.RamColor(); }, 255},
      {"[SEND_CHAR]\nAUTO_REPAT= 150 \n", [](const TSetupData& s) { return s.AutoRepeat(); }, 150},
  };
  for (const auto& c : cases) {
    WriteIni(c.text);
    TSetupData s;
    EXPECT_EQ(c.get(s), c.value) << c.text;
  }
}

TEST_F(SetupDataTest, KeysOfAnExistingFileThatAreMissingTakeTheirDefaults) {
  // START_WIN=2 proves that the file was read; the other getters checked here have no key to read
  // and must supply their own defaults.
  WriteIni("[GENERAL]\nSTART_WIN=2\n");
  TSetupData s;
  EXPECT_EQ(s.StartWin(), wSEARCH_AND_LOAD_WIN);
  EXPECT_EQ(s.SearchDir(), DocDir());
  EXPECT_EQ(s.spyLoggFile(), DocDir() + "/SpyLogg.txt");
  EXPECT_EQ(s.RecModList(), QStringList({"", "", "", ""}));
  EXPECT_EQ(s.CommandList(), QStringList({"C0", "C0", "C0", "C0"}));
  EXPECT_EQ(s.SANewGroup(), "Ignore group");
  EXPECT_EQ(s.WriteGroupFlag(), "PX0,PX2,DM1");
  // Loading does not write an existing file.
  EXPECT_EQ(ReadIni(), "[GENERAL]\nSTART_WIN=2\n");
}

TEST_F(SetupDataTest, AFileWithNoneOfOurKeysLoadsTheNewFileDefaults) {
  // GROUP_FROM and LINE1 are names in use, but in a foreign section. Keys are looked up by section
  // and name together, so the 07 and the x must not reach the object.
  WriteIni("[OTHER]\nGROUP_FROM=07\nLINE1=x\n");
  TSetupData loaded;
  // This object loads the same file first, and SetDefaults then replaces what it holds. Equality
  // therefore says that loading a file without known keys ends in the same state as asking for the
  // defaults.
  TSetupData defaults;
  defaults.SetDefaults();
  EXPECT_TRUE(loaded == defaults);
  // The default flag is off, so the interval in effect is 0 although 2000 is stored.
  EXPECT_EQ(loaded.WatchTimer(), 0);
  EXPECT_EQ(loaded.StoredWatchTimer(), 2000);
}

TEST_F(SetupDataTest, SpyAndSendCharLine1AreIndependent) {
  // The two SPY flags are given opposite values, and LINE1 differs between the sections, so
  // reading the wrong key or section changes a result.
  WriteIni("[SEND_CHAR]\nLINE1=C0 41 BC\n[SPY]\nLINE1=0\nDECODE=1\n");
  TSetupData s;
  EXPECT_FALSE(s.Decode());
  EXPECT_TRUE(s.SaveToFile());
  EXPECT_EQ(s.CommandList().value(0), "C0 41 BC");
  // Both flags are turned round before the save. The file must then show 1 and 0 where it had 0
  // and 1, with the SEND_CHAR line unchanged.
  s.SetDecode(true);
  s.SetSaveToFile(false);
  ASSERT_TRUE(s.Save());
  const IniFile ini(IniPath());
  EXPECT_EQ(ini.readString("SPY", "LINE1"), "1");
  EXPECT_EQ(ini.readString("SPY", "DECODE"), "0");
  EXPECT_EQ(ini.readString("SEND_CHAR", "LINE1"), "C0 41 BC");
}

TEST_F(SetupDataTest, RecentModulesMoveAndDrop) {
  // A module is taken out of its old place if it is there, put at the head, and the list is cut to
  // four: c in a, b, c, d gives c, a, b, d, while the new e pushes d out. "B" does not match "b",
  // so it counts as new and d drops out again.
  const struct {
    const char* name;
    QStringList before;
    QString module;
    QStringList after;
  } cases[] = {
      {"ThirdMovesToTheHead", {"a", "b", "c", "d"}, "c", {"c", "a", "b", "d"}},
      {"HeadStays", {"a", "b", "c", "d"}, "a", {"a", "b", "c", "d"}},
      {"LastMoves", {"a", "b", "c", "d"}, "d", {"d", "a", "b", "c"}},
      {"NewDropsTheFourth", {"a", "b", "c", "d"}, "e", {"e", "a", "b", "c"}},
      {"IntoAnEmptyList", {"", "", "", ""}, "a", {"a", "", "", ""}},
      {"CaseCounts", {"a", "b", "c", "d"}, "B", {"B", "a", "b", "c"}},
  };
  for (const auto& c : cases) {
    TSetupData s;
    // The object has just loaded the list saved by the row before, so the starting list is set
    // explicitly to keep the rows independent.
    s.SetRecModList(c.before);
    // No Save follows this call: it writes the file itself, and the new TSetupData below must
    // already find the changed list.
    s.UpdateRecModList(c.module);
    EXPECT_EQ(s.RecModList(), c.after) << c.name;
    // Saved at once.
    EXPECT_EQ(TSetupData().RecModList(), c.after) << c.name;
  }
  TSetupData s;
  // The overload for a TSel stores the selection as text joined by semicolons, so 5, 12, PX1 and
  // Pump become "5;12;PX1;Pump". That text is also what the file holds.
  s.UpdateRecModList(TSel(5, 12, "PX1", "Pump"));
  EXPECT_EQ(s.RecModList().value(0), "5;12;PX1;Pump");
  EXPECT_EQ(IniFile(IniPath()).readString("MEMSETUP", "RECMOD1"), "5;12;PX1;Pump");
}

TEST_F(SetupDataTest, ListsAlwaysHoldFourEntries) {
  TSetupData s;
  // A short list is filled up with empty entries and a long one is cut, so the fifth command below
  // is lost. Code reading these lists can count on four entries.
  s.SetRecModList({"x"});
  EXPECT_EQ(s.RecModList(), QStringList({"x", "", "", ""}));
  s.SetCommandList({"1", "2", "3", "4", "5"});
  EXPECT_EQ(s.CommandList(), QStringList({"1", "2", "3", "4"}));
  // Command lines count from 0, so index 2 is the third entry and 4 is already outside and
  // ignored. The extra info entries count from 1 instead.
  s.SetCommandLine(2, "C0 01");
  s.SetCommandLine(4, "ignored");
  EXPECT_EQ(s.CommandList(), QStringList({"1", "2", "C0 01", "4"}));
}

// Gives the settings values away from the defaults, so that a key lost in saving or loading falls
// back to its default and breaks the comparison. A new setting needs a line here, or the round
// trip says nothing about it.
void SetEverything(TSetupData& s) {
  s.SetStartWin(wMEMSETUP_WIN);
  s.SetShowHints(false);
  s.SetBase(UNSIGNED_DEC);
  // The flag has to come before the interval, since switching the watch on sets 2000 and would
  // overwrite the 3500.
  s.SetUseWatch(true);
  s.SetWatchTimer(3500);
  s.SetGroupFrom("05");
  s.SetGroupTo("All groups");
  s.SetStnAddrFrom("03");
  s.SetStnAddrTo("63");
  s.Set_Type("PX1");
  // The semicolon and the equals sign in the value test that the file format splits a line only at
  // its first equals sign.
  s.SetItem("Pump; north = 2");
  s.SetViewPlc(true);
  s.SetViewItem(true);
  s.SetViewFreeText(true);
  s.SetSearchDir("/srv/search");
  s.SetDownloadDir("/srv/dl");
  s.SetStartParam(16);
  s.SetStopParam(0x3FFF);
  s.SetMemoryTypeUpload(mtRAM);
  s.SetUploadDir("/srv/ul");
  s.SetNewGroup("07");
  s.SetNewStnAddr("09");
  s.SetIgnoreType(true);
  s.SetCompareDir("/srv/cmp");
  s.SetSANewGroup("12");
  s.SetSANewStnAddr("33");
  s.SetSeqAddrDir("/srv/seq");
  s.SetLimitAutoInc(false);
  s.SetWriteGroupFlag("PX0");
  s.SetRamColor(0x00FF00);
  s.SetEEpromColor(-16777201);  // a system colour
  s.SetShortName(true);
  s.SetMemoryType(mtEEPROM);
  s.SetByteParam(true);
  s.SetShowExtraInfo(1, false);
  s.SetShowExtraInfo(3, false);
  s.SetExtraInfo(1, ALPHA);
  s.SetExtraInfo(2, SIGNED_DEC);
  s.SetExtraInfo(3, UNSIGNED_DEC);
  s.SetMemsetupDir("/srv/mem");
  s.SetUpdatePrio(15);
  s.SetUseMultParamCom(false);
  // The empty third entry must keep its place. If empty entries were skipped on saving or loading,
  // the fourth would move up.
  s.SetRecModList({"1;2;PX1;A", "All;All;;", "", "3;4;;B"});
  s.SetSaveCommandLines(false);
  s.SetCommandList({"C0 41", "", "C0 02 BC", "FF"});
  s.SetAutoRepeat(500);
  s.SetSendCharDir("/srv/send");
  s.SetAutoScroll(false);
  s.SetDecode(false);
  s.SetSaveToFile(false);
  s.SetspyLoggFile("/var/log/spy.txt");
}

TEST_F(SetupDataTest, SaveThenLoadGivesTheSameSettingsKeyForKey) {
  TSetupData s;
  SetEverything(s);
  ASSERT_TRUE(s.Save());
  // The bytes of the first save are kept so that saving the loaded object can be compared with
  // them; a value that changes its form on each pass would show there.
  const QByteArray first = ReadIni();

  TSetupData loaded;
  EXPECT_TRUE(loaded == s);
  EXPECT_EQ(loaded.WatchTimer(), 3500);
  EXPECT_EQ(loaded.Item(), "Pump; north = 2");
  ASSERT_TRUE(loaded.Save());
  EXPECT_EQ(ReadIni(), first);

  // And the defaults survive the same way.
  TSetupData d;
  // The file still holds the values of s, so d starts out with those, and SetDefaults has to
  // replace every one of them for the next comparison to hold.
  d.SetDefaults();
  ASSERT_TRUE(d.Save());
  EXPECT_TRUE(TSetupData() == d);
  // Guards the equality operator itself: if it returned true for any pair, the checks above would
  // prove nothing.
  EXPECT_FALSE(TSetupData() == s);
}

TEST_F(SetupDataTest, SaveKeepsForeignKeysAndReportsFailure) {
  // The text has a comment, an unknown key in a known section, and a whole unknown section. A save
  // that built the file from the settings alone would lose all three.
  WriteIni("; kept\n[GENERAL]\nSTART_WIN=1\nOLD_KEY=x\n[OTHER]\nA=1\n");
  TSetupData s;
  ASSERT_TRUE(s.Save());
  const IniFile ini(IniPath());
  EXPECT_EQ(ini.readString("GENERAL", "OLD_KEY"), "x");
  EXPECT_EQ(ini.readString("OTHER", "A"), "1");
  EXPECT_TRUE(ReadIni().startsWith("; kept\n"));
  EXPECT_EQ(ini.readString("GENERAL", "START_WIN"), "1");

  // A folder where the file should be: nothing to read, and the write fails.
  QFile::remove(IniPath());
  // The file is removed first because a folder cannot be made under a name that is taken.
  ASSERT_TRUE(QDir().mkpath(IniPath()));
  TSetupData broken;
  // An unreadable target is no error on construction; the object simply carries the default. The
  // failure becomes visible in the result of Save.
  EXPECT_EQ(broken.StartWin(), wNONE_WIN);
  EXPECT_FALSE(broken.Save());
  // A failed save must leave what stands in its way as it was, not delete or replace it.
  EXPECT_TRUE(QFileInfo(IniPath()).isDir());
}

}  // namespace

namespace {

// A VORNTools.ini that is too big (a file of 100,000 foreign keys) is said
// and never replaced by the defaults: not by the recent modules, not at close.
TEST_F(SetupDataTest, ARefusedFileIsSaidAndNeverWrittenOver) {
  QByteArray big = "[GENERAL]\nSTART_WIN=3\n[RECENT]\n";
  for (int i = 0; big.size() <= IniFile::MaxFileSize; ++i)
    big += "FOREIGN_KEY_" + QByteArray::number(i) + "=1\n";
  WriteIni(big);
  TSetupData sd;
  EXPECT_TRUE(sd.Refused());
  EXPECT_TRUE(sd.LoadError().contains("VORNTools.ini") && sd.LoadError().contains("larger than"))
      << sd.LoadError().toStdString();
  sd.UpdateRecModList(QStringLiteral("03.04"));
  EXPECT_FALSE(sd.Save());
  EXPECT_TRUE(sd.ErrorString().contains("not written")) << sd.ErrorString().toStdString();
  EXPECT_EQ(ReadIni(), big);
}

// A save that fails says why, naming the file.
TEST_F(SetupDataTest, AFailedSaveSaysWhy) {
  TSetupData sd;
  ASSERT_FALSE(sd.Refused());
  ASSERT_TRUE(QFile::remove(IniPath()));
  ASSERT_TRUE(QDir().mkpath(IniPath()));  // a folder where the file was
  EXPECT_FALSE(sd.Save());
  EXPECT_TRUE(sd.ErrorString().contains("VORNTools.ini")) << sd.ErrorString().toStdString();
}

}  // namespace

TEST_F(SetupDataTest, TheArchiveLocationIsKeptButNeverAPassword) {
  {
    TSetupData fresh;
    ASSERT_TRUE(fresh.Save());
    EXPECT_FALSE(ReadIni().contains("ARCHIVE")) << "a file without it stays as it was";
  }
  struct Case {
    const char* location;
    bool kept;
  };
  const Case cases[] = {
      {"/data/site archive.sqlite", true},
      {"postgresql://tech@db.example/vorn?sslmode=verify-full", true},
      {"postgresql:///vorn?host=/run/pg", true},
      {"postgresql://tech:secret@db.example/vorn", false},
      {"postgresql://tech@db.example/vorn?password=secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TSetupData s;
    ASSERT_TRUE(s.SetArchiveLocation("/before.sqlite"));
    EXPECT_EQ(s.SetArchiveLocation(c.location), c.kept);
    EXPECT_EQ(s.ArchiveLocation(), c.kept ? QString(c.location) : QString("/before.sqlite"));
    ASSERT_TRUE(s.Save());
    EXPECT_FALSE(ReadIni().contains("secret"));
    EXPECT_EQ(TSetupData().ArchiveLocation(), s.ArchiveLocation());
  }

  // A password written into the file by hand is dropped, not used or kept.
  WriteIni("[ARCHIVE]\nLOCATION=postgresql://tech:secret@db.example/vorn\n");
  TSetupData loaded;
  EXPECT_EQ(loaded.ArchiveLocation(), "");
  ASSERT_TRUE(loaded.Save());
  EXPECT_FALSE(ReadIni().contains("secret")) << ReadIni().toStdString();
}
