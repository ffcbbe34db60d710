// SPDX-License-Identifier: GPL-3.0-or-later
// A private settings folder, port map and empty device tree for each test, so
// nothing reads the machine's serial ports or touches ~/.config.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

// Sets a variable for the lifetime of the object and puts the former state back in the destructor.
// Copying is disabled because a second owner would restore the variable twice.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
    // old_ stays empty for a variable that was not set, which keeps "unset" apart from "set to
    // nothing"; the destructor then removes the variable.
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    qputenv(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<QByteArray> old_;
};

class SettingsEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    QDir(tmp_.path()).mkpath(QStringLiteral("sys/class/tty"));
    QDir(tmp_.path()).mkpath(QStringLiteral("dev"));
    QDir(tmp_.path()).mkpath(QStringLiteral("ports"));
    // The cfg and docs folders are named but not created, so a test starts without them.
    Set("VORN_CONFIG_DIR", Path("cfg"));
    Set("VORN_SERIALCOMM", Path("cfg/serialcomm.ini"));
    Set("VORN_SYSFS_ROOT", Path("sys"));
    Set("VORN_DEV_ROOT", Path("dev"));
    Set("VORN_DOCUMENTS_DIR", Path("docs"));
  }
  void TearDown() override { envs_.clear(); }

  QString Path(const QString& rel) const { return tmp_.path() + QLatin1Char('/') + rel; }
  QString IniPath() const { return Path(QStringLiteral("cfg/VORNBus.ini")); }

  void Set(const char* name, const QString& value) {
    envs_.push_back(std::make_unique<ScopedEnv>(name, value.toLocal8Bit()));
  }

  // A port map whose devices exist (plain files stand in for the devices).
  void SetPorts(const QStringList& comNames) {
    // The map has one line per name and no section header: "COM3" gives "COM3=" followed by the
    // path of ports/com3.
    QByteArray map;
    for (const QString& n : comNames) {
      const QString dev = Path(QStringLiteral("ports/") + n.toLower());
      QFile f(dev);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      map += n.toLatin1() + '=' + dev.toLocal8Bit() + '\n';
    }
    WriteFile(Path(QStringLiteral("cfg/serialcomm.ini")), map);
  }

  static void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
  }

  static QByteArray ReadFile(const QString& path) {
    // A missing file and an empty one both return empty bytes.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

  QTemporaryDir tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};
