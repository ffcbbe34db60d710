// SPDX-License-Identifier: GPL-3.0-or-later
// What a save keeps of a file it did not write itself, and which files a load
// refuses to read at all.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "SettingsEnv.h"
#include "settings/IniFile.h"

namespace {

class IniFileBytes : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return tmp.filePath(name); }
  void Write(const QString& f, const QByteArray& b) {
    QFile out(f);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(b);
  }
  QByteArray Read(const QString& f) {
    QFile in(f);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }
  QTemporaryDir tmp;
};

// One line that is not UTF-8 must not make the UTF-8 lines read as Latin-1
// (they would be written back encoded twice), and neither kind of line may
// change when another key is edited.
TEST_F(IniFileBytes, LinesNobodyEditedKeepTheirBytes) {
  const QByteArray file =
      "; Pfad von J\xC3\xB6rg\r\n"
      "[DIRS]\r\n"
      "SEARCH_DIR=/home/j\xC3\xB6rg/M\xC3\xA4rz\r\n"
      "OLD_DIR=C:\\Daten\\M\xE4rz\r\n"
      "ODD_SPACING =  x \r\n"
      "[GENERAL]\r\n"
      "START_WIN=0\r\n";
  Write(Path("t.ini"), file);
  IniFile ini(Path("t.ini"));
  EXPECT_EQ(ini.readString("DIRS", "SEARCH_DIR"), QString::fromUtf8("/home/j\xC3\xB6rg/M\xC3\xA4rz"));
  EXPECT_EQ(ini.readString("DIRS", "OLD_DIR"), QString::fromLatin1("C:\\Daten\\M\xE4rz"));
  ASSERT_TRUE(ini.writeString("GENERAL", "START_WIN", "2"));
  ASSERT_TRUE(ini.writeString("DIRS", "ODD_SPACING", "x"));  // the same value: the line stays as it was
  ASSERT_TRUE(ini.save()) << ini.errorString().toStdString();
  QByteArray want = file;
  want.replace("START_WIN=0", "START_WIN=2");
  EXPECT_EQ(Read(Path("t.ini")), want);
}

TEST_F(IniFileBytes, LargeFilesAndOtherKindsOfFileAreRefusedByName) {
  Write(Path("big.ini"), QByteArray(IniFile::MaxFileSize + 1, 'x'));
  ASSERT_EQ(mkfifo(Path("fifo.ini").toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", Path("zero.ini")));
  ASSERT_TRUE(QDir().mkpath(Path("dir.ini")));
  for (const char* name : {"big.ini", "fifo.ini", "zero.ini", "dir.ini"}) {
    IniFile ini;
    EXPECT_FALSE(ini.load(Path(name))) << name;
    EXPECT_TRUE(ini.sections().isEmpty()) << name;
    EXPECT_TRUE(ini.errorString().contains(name)) << ini.errorString().toStdString();
  }
}

TEST_F(IniFileBytes, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  Write(Path("t.ini"), "[S]\nK=old\n");
  IniFile ini(Path("t.ini"));
  ini.writeString("S", "K", QString(20000, 'n'));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved = ini.save();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(ini.errorString().contains("t.ini")) << ini.errorString().toStdString();
  EXPECT_EQ(Read(Path("t.ini")), "[S]\nK=old\n");
}

// Found by fuzzing: a CR, then a byte-order mark.
TEST_F(IniFileBytes, OddStartsSurviveARoundTrip) {
  for (const QByteArray& start :
       {QByteArray("\r\xEF\xBB\xBF[S]\nK=1\n"), QByteArray("\xEF\xBB\xBF\r\n[S]\r\nK=1\r\n"),
        QByteArray("a\r\r\nb\n"), QByteArray("\xEF\xBB\xBF[S]\nK=1")}) {
    IniFile a;
    a.loadFromData(start);
    IniFile b;
    b.loadFromData(a.toData());
    EXPECT_EQ(b.toData(), a.toData()) << start.toHex().toStdString();
    EXPECT_EQ(b.sections(), a.sections());
  }
}

// A settings file saved by an editor as "Unicode" (UTF-16 with its byte-order
// mark, as Windows editors do): read as the text it is, and a save writes
// it back as UTF-8 with its line ends, never appended to the UTF-16 bytes.
TEST_F(IniFileBytes, Utf16FilesReadAsTheirText) {
  const QString text =
      QStringLiteral("[SERIAL]\r\nBAUDRATE=9600\r\nCOMPORT=COM3\r\n[NET]\r\nIPADDRESS=127.0.0.5\r\n");
  QByteArray le("\xFF\xFE");
  QByteArray be("\xFE\xFF");
  for (QChar c : text) {
    le += char(c.unicode() & 0xFF);
    le += char(c.unicode() >> 8);
    be += char(c.unicode() >> 8);
    be += char(c.unicode() & 0xFF);
  }
  for (const QByteArray& file : {le, be}) {
    SCOPED_TRACE(file.left(2).toHex().toStdString());
    Write(Path("u16.ini"), file);
    IniFile ini;
    ASSERT_TRUE(ini.load(Path("u16.ini"))) << ini.errorString().toStdString();
    EXPECT_EQ(ini.sections(), (QStringList{"SERIAL", "NET"}));
    EXPECT_EQ(ini.readInt("SERIAL", "BAUDRATE", 0), 9600);
    EXPECT_EQ(ini.readString("NET", "IPADDRESS"), QStringLiteral("127.0.0.5"));
    ASSERT_TRUE(ini.writeInt("SERIAL", "BAUDRATE", 19200));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(Read(Path("u16.ini")),
              QByteArray("[SERIAL]\r\nBAUDRATE=19200\r\nCOMPORT=COM3\r\n[NET]\r\nIPADDRESS=127.0.0.5\r\n"));
  }
}

}  // namespace
