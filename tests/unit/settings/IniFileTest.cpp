// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "SettingsEnv.h"
#include "settings/IniFile.h"

namespace {

// Parses text without touching the disk. The returned object has no file name, so tests read it
// back through toData instead of saving it.
IniFile FromText(const QByteArray& text) {
  IniFile ini;
  ini.loadFromData(text);
  return ini;
}

TEST(IniFileRead, WindowsFormat) {
  // One text mixes the odd cases: blanks around names and values, a semicolon inside a value, a
  // line without an equals sign, a repeated key, and a section that comes back in another case.
  const IniFile ini = FromText(
      "; leading comment\r\n"
      "\r\n"
      "[General]\r\n"
      "Start_Win = 3 \r\n"
      "  name=with ; semicolon;inside\r\n"
      "; KEY=commented out\r\n"
      "empty=\r\n"
      "novalue\r\n"
      "dup=first\r\n"
      "DUP=second\r\n"
      "[ spaced name ]\r\n"
      "a=b=c\r\n"
      "[general]\r\n"
      "late=merged\r\n"
      "dup=third\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* want;  // nullptr: missing
  } cases[] = {
      {"GENERAL", "START_WIN", "3"},
      {"general", "start_win", "3"},
      {"General", "name", "with ; semicolon;inside"},
      {"General", "; KEY", nullptr},
      {"General", "KEY", nullptr},
      {"General", "empty", ""},
      {"General", "novalue", nullptr},
      {"General", "dup", "first"},
      {"General", "late", "merged"},
      {"spaced name", "a", "b=c"},
      {"SPACED NAME", "A", "b=c"},
      {"missing", "a", nullptr},
      {"General", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // Presence and value are checked apart because "empty=" is present and reads as "", while a
    // line such as "novalue" counts as missing and yields the caller's default.
    EXPECT_EQ(ini.contains(c.section, c.key), c.want != nullptr);
    EXPECT_EQ(ini.readString(c.section, c.key, QStringLiteral("<def>")).toStdString(),
              c.want ? c.want : "<def>");
  }
  // "[general]" joins the earlier "[General]", so the section is listed once under its first
  // spelling. The first "dup" wins over both later ones and keeps its place, and "late" follows at
  // the end.
  EXPECT_EQ(ini.sections(), (QStringList{"General", "spaced name"}));
  EXPECT_EQ(ini.keys("GENERAL"), (QStringList{"Start_Win", "name", "empty", "dup", "late"}));
}

TEST(IniFileRead, IntegersAndBooleansFallBackOnGarbage) {
  struct Case {
    const char* value;
    int wantInt;    // default 42
    bool wantBool;  // default true
  } cases[] = {
      {"0", 0, false},
      {"1", 1, true},
      {"-7", -7, true},
      {" 15 ", 15, true},
      {"+3", 3, true},
      {"2147483647", INT_MAX, true},
      {"-2147483648", INT_MIN, true},
      {"2147483648", 42, true},
      {"99999999999", 42, true},
      {"", 42, true},
      {"abc", 42, true},
      {"12abc", 42, true},
      {"1 2", 42, true},
      {"0x10", 42, true},
      {"Yes", 42, true},
      {"No", 42, true},
      {"1.5", 42, true},
  };
  // The whole trimmed text must be an integer that fits an int: 2147483647 is accepted, while
  // 2147483648 takes the default 42 instead of wrapping round. For booleans any such integer
  // except 0 is true, so -7 is true.
  for (const auto& c : cases) {
    const IniFile ini = FromText(QByteArray("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ini.readInt("S", "K", 42), c.wantInt) << "'" << c.value << "'";
    EXPECT_EQ(ini.readBool("S", "K", true), c.wantBool) << "'" << c.value << "'";
  }
  // Garbage takes the given default, whatever it is.
  const IniFile ini = FromText("[S]\nK=No\n");
  // The table's default of true cannot tell a fallback from a value read as true. With false as
  // the default, "No" is shown to give back the default.
  EXPECT_FALSE(ini.readBool("S", "K", false));
  EXPECT_EQ(ini.readInt("S", "missing", -1), -1);
}

TEST(IniFileRead, EncodingsAndLineEnds) {
  // The literals are split before the "e" because a hex escape takes in all hex digits that
  // follow; unsplit, "\x9Fe" would be one escape.
  struct Case {
    const char* name;
    QByteArray data;
    QString want;
    QByteArray lineEnd;
  } cases[] = {
      {"utf8",
       "[S]\nK=Gr\xC3\xBC\xC3\x9F"
       "e\n",
       QStringLiteral("Grüße"), "\n"},
      {"bom", "\xEF\xBB\xBF[S]\r\nK=x\r\n", QStringLiteral("x"), "\r\n"},
      {"latin1",
       "[S]\r\nK=Gr\xFC\xDF"
       "e\r\n",
       QStringLiteral("Grüße"), "\r\n"},
      {"no final line end", "[S]\nK=last", QStringLiteral("last"), "\n"},
      {"lone CR inside", "[S]\nK=a\rb\n", QStringLiteral("ab"), "\n"},
  };
  for (const auto& c : cases) {
    const IniFile ini = FromText(c.data);
    EXPECT_EQ(ini.readString("S", "K"), c.want) << c.name;
    // The line end is found from the text even if the last line has none. A lone CR inside a line
    // does not count as one: it is dropped, so "a\rb" reads as "ab".
    EXPECT_EQ(ini.lineEnd(), c.lineEnd) << c.name;
  }
}

TEST(IniFileWrite, KeepsOrderCommentsAndLineEnds) {
  IniFile ini = FromText(
      "; settings\r\n"
      "[B]\r\n"
      "z=1\r\n"
      "; about a\r\n"
      "a=2\r\n"
      "\r\n"
      "[A]\r\n"
      "k=v\r\n");
  EXPECT_TRUE(ini.writeString("b", "A", "changed"));  // existing key keeps its place and spelling
  EXPECT_TRUE(ini.writeInt("B", "new", -5));          // new key: end of its section, before the gap
  EXPECT_TRUE(ini.writeBool("C", "flag", true));      // new section at the end
  EXPECT_TRUE(ini.writeBool("C", "off", false));
  // Comparing all bytes shows that added lines take the CRLF of the loaded text, that untouched
  // lines and comments stay, and that booleans are written as 1 and 0.
  EXPECT_EQ(ini.toData(),
            "; settings\r\n"
            "[B]\r\n"
            "z=1\r\n"
            "; about a\r\n"
            "a=changed\r\n"
            "new=-5\r\n"
            "\r\n"
            "[A]\r\n"
            "k=v\r\n"
            "[C]\r\n"
            "flag=1\r\n"
            "off=0\r\n");

  // With nothing loaded there is no line end to copy, and "\n" is used.
  IniFile fresh;
  fresh.writeString("S", "K", "v");
  EXPECT_EQ(fresh.toData(), "[S]\nK=v\n");
}

TEST(IniFileWrite, RefusesNamesTheFormatCannotHoldAndFlattensLineBreaks) {
  // These names would not read back as given: key "a=b" with value "v" would parse as key "a" with
  // value "b=v", and ";k" would become a comment.
  struct Case {
    const char* section;
    const char* key;
  } bad[] = {{"", "k"},   {"S", ""},     {"S", "   "}, {"S", "a=b"},   {"S", ";k"},
             {"S", "[k"}, {"S", "a\nb"}, {"S]", "k"},  {"S\r\nX", "k"}};
  for (const auto& b : bad) {
    // A new object for each row makes the empty output meaningful: a refused write must not leave
    // even a section header behind.
    IniFile ini;
    EXPECT_FALSE(ini.writeString(b.section, b.key, "v")) << b.section << "/" << b.key;
    EXPECT_TRUE(ini.toData().isEmpty());
  }
  IniFile ini;
  // CR LF becomes one blank, not two. The key written afterwards proves that no part of the value
  // spilled onto a line of its own.
  ASSERT_TRUE(ini.writeString("S", "K", "one\r\ntwo\nthree\rfour"));
  ASSERT_TRUE(ini.writeString("S", "After", "x"));
  const IniFile back = FromText(ini.toData());
  EXPECT_EQ(back.readString("S", "K"), "one two three four");
  EXPECT_EQ(back.keys("S"), (QStringList{"K", "After"}));
}

TEST(IniFileWrite, RoundTripOfEveryValueKind) {
  IniFile ini;
  const QString values[] = {"",
                            "plain",
                            "a;b;c",
                            "x=y",
                            "[not a section]",
                            "  ; spaced",
                            QStringLiteral("Ünïcödé"),
                            "1;2;PX0;Item text"};
  int i = 0;
  for (const QString& v : values) ini.writeString("S", QStringLiteral("K%1").arg(i++), v);
  const IniFile back = FromText(ini.toData());
  // The counter starts again so that K0 to K7 meet the values they were written with. Outer blanks
  // are not kept, hence trimmed(): "  ; spaced" comes back as "; spaced".
  i = 0;
  for (const QString& v : values)
    EXPECT_EQ(back.readString("S", QStringLiteral("K%1").arg(i++)), v.trimmed()) << v.toStdString();
}

TEST(IniFileWrite, RemovesKeysAndSections) {
  IniFile ini = FromText("[A]\nx=1\ny=2\n[B]\nz=3\n");
  ini.removeKey("a", "X");
  ini.removeSection("b");
  EXPECT_EQ(ini.toData(), "[A]\ny=2\n");
}

class IniFileSave : public SettingsEnvTest {};

TEST_F(IniFileSave, CreatesFoldersAndReplacesTheFileWhole) {
  const QString file = Path("deep/er/test.ini");
  IniFile ini;
  ini.setFileName(file);
  ini.writeString("S", "K", "v1");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(ReadFile(file), "[S]\nK=v1\n");

  IniFile again(file);
  EXPECT_EQ(again.readString("S", "K"), "v1");
  again.writeString("S", "K", "v2");
  ASSERT_TRUE(again.save());
  EXPECT_EQ(ReadFile(file), "[S]\nK=v2\n");
  // Hidden files are listed too, so a temporary file left over from a save would fail this.
  EXPECT_EQ(QDir(Path("deep/er")).entryList(QDir::Files | QDir::Hidden), QStringList{"test.ini"});
}

TEST_F(IniFileSave, TargetThatIsNoFileFails) {
  QDir().mkpath(Path("taken/test.ini"));
  WriteFile(Path("taken/test.ini/inside"), "keep");
  WriteFile(Path("plainfile"), "x");
  // The first target is itself a folder, and the second needs a folder below a plain file, which
  // cannot be made.
  for (const QString& target : {Path("taken/test.ini"), Path("plainfile/sub/test.ini")}) {
    IniFile ini;
    ini.writeString("S", "K", "v");
    EXPECT_FALSE(ini.save(target)) << target.toStdString();
  }
  EXPECT_EQ(ReadFile(Path("taken/test.ini/inside")), "keep");
  EXPECT_EQ(ReadFile(Path("plainfile")), "x");
}

TEST_F(IniFileSave, FailureLeavesTheOldFile) {
  const QString file = Path("ro/test.ini");
  WriteFile(file, "[S]\nK=old\n");
  // The folder loses its write right while the file keeps its own, so a save that has to create or
  // rename an entry there fails.
  QFile::setPermissions(Path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  IniFile ini(file);
  ini.writeString("S", "K", "new");
  if (QFileInfo(Path("ro")).isWritable()) {
    // Rights that ignore folder permissions (root): a write that fails.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process. Ignored, the signal leaves the write to fail
    // with an error that save() can report. Only the soft limit is lowered, so it can be raised
    // again afterwards.
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit none = old;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
    EXPECT_FALSE(ini.save());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  } else {
    EXPECT_FALSE(ini.save());
  }
  EXPECT_EQ(ReadFile(file), "[S]\nK=old\n");
  // Without the write right back, the temporary folder could not delete its contents.
  QFile::setPermissions(Path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(IniFileSave, MissingFileLoadsEmptyButKeepsItsName) {
  IniFile ini;
  EXPECT_FALSE(ini.load(Path("none.ini")));
  EXPECT_TRUE(ini.sections().isEmpty());
  // The name is recorded although the load failed, so the object still knows where its file
  // belongs.
  EXPECT_EQ(ini.fileName(), Path("none.ini"));
  EXPECT_FALSE(IniFile().save());  // no name: nowhere to write
}

}  // namespace
