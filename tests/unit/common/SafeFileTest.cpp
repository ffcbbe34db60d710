// The one write path: a failed write, at any point, leaves the old file as it
// was and says why. Writes are made to fail through the file size limit
// (EFBIG), which needs no special rights, and through a full tmpfs when the
// test may mount one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

}  // namespace
