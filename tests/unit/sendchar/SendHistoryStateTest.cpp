// SPDX-License-Identifier: GPL-3.0-or-later
// The history of the lines sent is state: it lives in $XDG_STATE_HOME, and a
// history kept in the settings folder before is read from there and moved.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tools/sendchar/model/SendHistory.h"

namespace {

// Runs the send history against a private temporary folder, so that the environment variables
// alone decide where its file lies. SetUp saves five variables, unsets the two overrides and
// points HOME and the XDG folders below that folder; the tests then build TSendHistory without a
// file name, and TearDown puts the environment back. Covered are the default place, the move of an
// old file, and the two overrides.
class SendHistoryState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    for (const char* v : {"VORN_STATE_DIR", "VORN_CONFIG_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME"})
      saved.append({v, qgetenv(v)});
    qunsetenv("VORN_STATE_DIR");
    qunsetenv("VORN_CONFIG_DIR");
    qputenv("HOME", Path("home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", Path("config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", Path("state").toLocal8Bit());
  }
  void TearDown() override {
    // qgetenv gives a null array for a variable that was not set, so null means unset again; one
    // that was set but empty is put back as empty.
    for (const auto& [name, value] : saved)
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
  }
  QString Path(const QString& rel) const { return QDir(tmp.path()).filePath(rel); }
  // Makes the parent folders first, since opening a QFile creates none. A failed ASSERT here
  // leaves only this helper, not the calling test.
  static void Write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }

  QTemporaryDir tmp;
  QList<QPair<const char*, QByteArray>> saved;
};

TEST_F(SendHistoryState, KeptInTheStateFolderMadeWhenFirstUsed) {
  const QString want = Path("state/Ravelmont/VORN/SendCharHistory.txt");
  EXPECT_EQ(TSendHistory::DefaultFileName(), want);
  EXPECT_FALSE(QFileInfo::exists(Path("state"))) << "nothing made before a line is sent";
  TSendHistory h;
  ASSERT_TRUE(h.Load());
  ASSERT_TRUE(h.Add("C0 01"));
  QFile f(want);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "C0 01\n");
  EXPECT_FALSE(QFileInfo::exists(Path("config/Ravelmont/VORN/SendCharHistory.txt")));
}

TEST_F(SendHistoryState, TheOldFileIsReadAndMovedOnce) {
  const QString old = Path("config/Ravelmont/VORN/SendCharHistory.txt");
  Write(old, "C0 01\nC0 02\n");
  EXPECT_EQ(TSendHistory::OldFileName(), old);
  TSendHistory h;
  ASSERT_TRUE(h.Load());
  EXPECT_EQ(h.Entries(), (QStringList{"C0 01", "C0 02"}));
  EXPECT_FALSE(QFileInfo::exists(old)) << "moved";
  TSendHistory again;
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Entries(), (QStringList{"C0 01", "C0 02"}));
  // A newer file in the state folder wins over an old one that came back.
  Write(old, "C0 09\n");
  TSendHistory third;
  ASSERT_TRUE(third.Load());
  EXPECT_EQ(third.Entries(), (QStringList{"C0 01", "C0 02"}));
}

TEST_F(SendHistoryState, AnExplicitFolderHoldsEverything) {
  qputenv("VORN_CONFIG_DIR", Path("one").toLocal8Bit());
  // With only the settings override set, the file lies directly in that folder; a state override
  // set as well wins over it.
  EXPECT_EQ(TSendHistory::DefaultFileName(), Path("one/SendCharHistory.txt"));
  qputenv("VORN_STATE_DIR", Path("st").toLocal8Bit());
  EXPECT_EQ(TSendHistory::DefaultFileName(), Path("st/SendCharHistory.txt"));
}

}  // namespace
