// SPDX-License-Identifier: GPL-3.0-or-later
// The one write path: a failed write, at any point, leaves the old file as it
// was and says why. Writes are made to fail through the file size limit
// (EFBIG), which needs no special rights, and through a full tmpfs when the
// test may mount one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "common/SafeFile.h"

namespace {

QByteArray Read(const QString& f) {
  QFile in(f);
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

void Put(const QString& f, const QByteArray& b) {
  QFile out(f);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(b);
}

// While it lives, no file of this process may grow past `bytes`.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &fOld);
    fOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit r = fOld;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &fOld);
    signal(SIGXFSZ, fOldHandler);
  }

 private:
  rlimit fOld{};
  sighandler_t fOldHandler;
};

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    file = tmp.filePath("data.txt");
    Put(file, "old content\n");
  }
  QTemporaryDir tmp;
  QString file;
};

TEST_F(SafeFile, ReplacesTheFileWhole) {
  QString err;
  ASSERT_TRUE(WriteFileSafely(file, "new\n", &err)) << err.toStdString();
  EXPECT_EQ(Read(file), "new\n");
  EXPECT_TRUE(err.isEmpty());
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"data.txt"}) << "no temporary file left";
}

TEST_F(SafeFile, PiecesWrittenInTurnMakeTheFile) {
  TSafeFile f(file);
  ASSERT_TRUE(f.Open());
  EXPECT_TRUE(f.Write("one "));
  EXPECT_TRUE(f.Write(QByteArray("two")));
  ASSERT_TRUE(f.Commit()) << f.ErrorString().toStdString();
  EXPECT_EQ(Read(file), "one two");
}

TEST_F(SafeFile, NotCommittedKeepsTheOldFile) {
  {
    TSafeFile f(file);
    ASSERT_TRUE(f.Open());
    f.Write("half a file");
  }
  EXPECT_EQ(Read(file), "old content\n");
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"data.txt"});
}

// Small writes stay in the buffer and fail only at the flush; large ones fail
// at once: both must end in a refused commit with the old file in place.
TEST_F(SafeFile, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  const struct {
    const char* what;
    int pieces;
    int size;
  } cases[] = {{"buffered", 1, 6000}, {"direct", 1, 200000}, {"many pieces", 400, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(file, "old content\n");
    TSafeFile f(file);
    ASSERT_TRUE(f.Open());
    bool committed = false;
    {
      TFileSizeLimit limit(4096);
      for (int i = 0; i < c.pieces; ++i) f.Write(QByteArray(c.size, 'x'));
      committed = f.Commit();
    }
    EXPECT_FALSE(committed);
    EXPECT_TRUE(f.Failed());
    EXPECT_TRUE(f.ErrorString().contains("data.txt")) << f.ErrorString().toStdString();
    EXPECT_EQ(Read(file), "old content\n");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"data.txt"});
  }
}

TEST_F(SafeFile, AFolderThatCannotBeWrittenIsReported) {
  QString err;
  EXPECT_FALSE(WriteFileSafely(tmp.filePath("no/such/folder/x.txt"), "x", &err));
  EXPECT_TRUE(err.contains("x.txt")) << err.toStdString();
}

// A real full file system, where the test may mount one (root in a mount
// namespace of its own, as CI machines usually run).
TEST_F(SafeFile, AFullDiskKeepsTheOldFile) {
  const QString mnt = tmp.filePath("small");
  ASSERT_TRUE(QDir().mkpath(mnt));
  if (mount("tmpfs", mnt.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  const QString target = mnt + "/data.txt";
  Put(target, "old content\n");
  QString err;
  const bool ok = WriteFileSafely(target, QByteArray(256 * 1024, 'x'), &err);
  const QByteArray after = Read(target);
  umount(mnt.toLocal8Bit().constData());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.isEmpty());
  EXPECT_EQ(after, "old content\n");
}

// Only a regular file or a new name is written: a device node, a FIFO, a
// folder or a link to one of them is refused, named, and left as it was.
TEST_F(SafeFile, WritesOnlyOverRegularFiles) {
  const QString fifo = tmp.filePath("fifo");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString node = tmp.filePath("null");
  const bool haveNode = ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_TRUE(QDir().mkpath(tmp.filePath("folder")));
  // As root the links lead to nodes of the test's own (a writer that
  // followed them must not replace the system's /dev/full); without root
  // the system's nodes cannot be replaced anyway.
  auto device = [&](const char* name, int minor) {
    const QString own = tmp.filePath(QStringLiteral("dev-") + name);
    return haveNode && ::mknod(QFile::encodeName(own).constData(), S_IFCHR | 0666, makedev(1, minor)) == 0
               ? own
               : QStringLiteral("/dev/") + name;
  };
  struct TCase {
    const char* name;
    QString target;  // what the name links to; empty: no link
    const char* kind;
  };
  const TCase cases[] = {
      {"fifo", {}, "a FIFO (named pipe)"},
      {"null", {}, "a character device"},
      {"folder", {}, "a folder"},
      {"to-full", device("full", 7), "a character device"},
      {"to-zero", device("zero", 5), "a character device"},
      {"to-fifo", fifo, "a FIFO (named pipe)"},
      {"to-nothing", tmp.filePath("missing/x"), "leads to no file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = tmp.filePath(c.name);
    if (QLatin1String(c.name) == QLatin1String("null") && !haveNode) {
      std::printf("[ SKIPPED  ] the device node row: mknod needs root\n");
      continue;
    }
    if (!c.target.isEmpty()) {
      ASSERT_TRUE(QFile::link(c.target, name));
    }
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &before), 0);
    QString err;
    EXPECT_FALSE(WriteFileSafely(name, "written\n", &err));
    EXPECT_TRUE(err.contains(c.kind)) << err.toStdString();
    EXPECT_TRUE(err.contains(c.name)) << err.toStdString();
    EXPECT_FALSE(err.contains("ermission")) << err.toStdString();
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  // Nothing was left behind beside them.
  QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  left.sort();
  QStringList want{"data.txt", "fifo", "folder", "to-fifo", "to-full", "to-nothing", "to-zero"};
  if (haveNode)
    want << "null"
         << "dev-full"
         << "dev-zero";
  want.sort();
  EXPECT_EQ(left, want);
}

TEST_F(SafeFile, WritesALinkedRegularFileThroughTheLink) {
  const QString link = tmp.filePath("link.txt");
  ASSERT_TRUE(QFile::link(file, link));
  QString err;
  ASSERT_TRUE(WriteFileSafely(link, "new content\n", &err)) << err.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Read(file), "new content\n");
}

// Reading outside files never blocks nor reads without end, whatever the name is.
TEST(ReadFileBounded, RefusesWhatIsNoRegularFileOrTooBig) {
  QTemporaryDir tmp;
  const QString fifo = tmp.filePath("fifo");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);  // no writer: open() would block
  const QString big = tmp.filePath("big.txt");
  Put(big, QByteArray(4097, 'x'));
  const QString small = tmp.filePath("small.txt");
  Put(small, QByteArray(4096, 'y'));
  struct TCase {
    QString name;
    const char* says;  // empty: read
  } const cases[] = {
      {fifo, "a FIFO (named pipe)"},   {"/dev/zero", "a character device"},       {tmp.path(), "a folder"},
      {big, "larger than 4096 bytes"}, {tmp.filePath("missing"), "No such file"}, {small, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QByteArray data = "stale";
    QString err;
    const bool ok = ReadFileBounded(c.name, 4096, &data, &err);
    if (!*c.says) {
      EXPECT_TRUE(ok) << err.toStdString();
      EXPECT_EQ(data, QByteArray(4096, 'y'));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(data.isEmpty());
      EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
      EXPECT_TRUE(err.contains(QFileInfo(c.name).fileName())) << err.toStdString();
    }
  }
}

}  // namespace
