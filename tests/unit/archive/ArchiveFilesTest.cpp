// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter backups read from PLC program files and written back, and the
// comparison of two snapshots.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "archive/ArchiveFiles.h"

namespace {

struct Block {
  TMemoryType mem;
  int first;
  QVector<quint16> values;
};

TEST(ArchiveFiles, PlcProgramFilesBecomeOneBackupPerRun) {
  struct Case {
    const char* name;
    QByteArray text;
    QList<Block> blocks;  // empty: refused
  } cases[] = {
      {"one block", "P0000\r\n0001 0002 0003 ", {{mtEEPROM, 0, {1, 2, 3}}}},
      {"with a header", "MODULE 5.7 pump\r\nR0010\r\nABCD ", {{mtRAM, 0x10, {0xABCD}}}},
      {"two memories", "R0000\r\n0001 \r\nP0000\r\n0002 ", {{mtRAM, 0, {1}}, {mtEEPROM, 0, {2}}}},
      {"a gap splits",
       "P0000\r\n0001 0002 \r\nP0010\r\n0003 ",
       {{mtEEPROM, 0, {1, 2}}, {mtEEPROM, 0x10, {3}}}},
      {"the last write counts", "P0000\r\n0001 0002 \r\nP0001\r\n0009 ", {{mtEEPROM, 0, {1, 9}}}},
      {"not a program", "hello world", {}},
      {"empty", "", {}},
      {"header only", "MODULE 5.7\r\n", {}},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    const QString path = dir.filePath("x.cfg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.text);
    f.close();
    QList<TParamBackup> got;
    QString err;
    const bool ok = BackupsFromCfg(path, got, &err);
    ASSERT_EQ(ok, !c.blocks.isEmpty()) << c.name << ": " << err.toStdString();
    if (!ok) {
      EXPECT_FALSE(err.isEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), c.blocks.size()) << c.name;
    for (int i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Memory, c.blocks[i].mem) << c.name;
      EXPECT_EQ(got[i].First, c.blocks[i].first) << c.name;
      EXPECT_EQ(got[i].Values, c.blocks[i].values) << c.name;
    }
  }
}

TEST(ArchiveFiles, ABackupWrittenAsAFileReadsBackTheSame) {
  QTemporaryDir dir;
  TParamBackup b;
  b.Memory = mtEEPROM;
  b.First = 0x3F00;
  for (int i = 0; i < 256; ++i) b.Values << quint16(i * 257);
  const QString path = dir.filePath("b.cfg");
  QString err;
  ASSERT_TRUE(WriteBackupCfg(b, path, &err)) << err.toStdString();
  QList<TParamBackup> back;
  ASSERT_TRUE(BackupsFromCfg(path, back, &err)) << err.toStdString();
  ASSERT_EQ(back.size(), 1);
  EXPECT_EQ(back[0].First, 0x3F00);
  EXPECT_EQ(back[0].Values, b.Values);
  // A folder that is not there: the error names the file, nothing is left.
  EXPECT_FALSE(WriteBackupCfg(b, dir.filePath("no/such/b.cfg"), &err));
  EXPECT_TRUE(err.contains("b.cfg")) << err.toStdString();
}

TEST(ArchiveFiles, ValuesThatDifferAreListedUpToTheLimit) {
  TParamBackup b;
  b.First = 0x10;
  b.Values = {1, 2, 3, 4};
  int n = 0;
  EXPECT_TRUE(DiffValues(b, {1, 2, 3, 4}, 5, &n).isEmpty());
  EXPECT_EQ(n, 0);
  const QStringList d = DiffValues(b, {1, 0xAB, 3}, 1, &n);
  EXPECT_EQ(n, 2) << "the second differs, the fourth was not read";
  EXPECT_EQ(d, QStringList{"$0011: 00AB on the module, 0002 in the backup"});
}

TEST(ArchiveFiles, SnapshotDiffListsChangedTextsOfTheSameModule) {
  auto mod = [](int g, int s, const QString& type, const QString& item) {
    TSnapshotModule m;
    m.Group = g;
    m.StnAddr = s;
    m.Caption = QString::asprintf("%.2d", s);
    m.TypeId = type;
    m.Item = item;
    return m;
  };
  TSnapshot a, b;
  a.Modules = {mod(1, 1, "A12", "Pump"), mod(1, 2, "A12", "Fan"), mod(1, 3, "A12", "")};
  b.Modules = {mod(1, 1, "A12", "Pump 2"), mod(1, 2, "B7", "Fan"), mod(1, 4, "A12", "")};
  const TSnapshotDiff d = DiffSnapshots(a, b);
  EXPECT_EQ(d.Compare.Identical, QStringList{"1:01"});
  EXPECT_EQ(d.Compare.New, QStringList{"1:02"}) << "another type";
  EXPECT_EQ(d.Compare.Lost, QStringList{"1:02"});
  ASSERT_EQ(d.Compare.Moved.size(), 1) << "the same type and item at another address";
  EXPECT_EQ(d.Compare.Moved[0].Text(), "1:03 to 1:04  A12");
  EXPECT_EQ(d.Changed, QStringList{"1:01 item \"Pump\" -> \"Pump 2\""});
}

}  // namespace
