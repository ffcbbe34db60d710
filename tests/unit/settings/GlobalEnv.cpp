// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever a test forgets, the program as a whole never reaches the real
// settings folder, port map or serial devices.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

namespace {

class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    const QByteArray root = dir_->path().toLocal8Bit();
    qputenv("VORN_CONFIG_DIR", root + "/cfg");
    qputenv("VORN_SERIALCOMM", root + "/cfg/serialcomm.ini");
    qputenv("VORN_SYSFS_ROOT", root + "/sys");
    qputenv("VORN_DEV_ROOT", root + "/dev");
    qputenv("VORN_DOCUMENTS_DIR", root + "/docs");
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

}  // namespace
