// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/ConfigDir.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/SafeFile.h"
#include "driver/PortMap.h"

namespace vornconfig {
namespace {

// The folder itself or, while it does not exist, its nearest existing parent.
QString NearestExisting(QString dir) {
  while (!dir.isEmpty() && !QFileInfo(dir).exists()) {
    const QString up = QFileInfo(dir).path();
    if (up == dir) return QString();
    dir = up;
  }
  return dir;
}

// A folder we can write to, or one that can be made: what exists of it is a
// writable folder.
bool CanBeUsed(const QString& dir) {
  if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) return false;
  const QFileInfo info(NearestExisting(dir));
  return info.isDir() && info.isWritable();
}

}  // namespace

QString ConfigDirOr(const QString& fallback) {
  // The same rule as the driver's port map, so both find the same folder. A
  // folder that exists but may not be written still holds the settings to
  // read: only a folder that cannot be made falls back.
  const QString dir = QDir::cleanPath(QString::fromStdString(vornport::ConfigDir()));
  if (dir.isEmpty()) return fallback;
  QDir().mkpath(dir);
  return QFileInfo(dir).isDir() ? dir : fallback;
}

QString ConfigDir() {
  const QString dir = ConfigDirOr(QString());
  return dir.isEmpty() ? SessionConfigDir() : dir;
}

QString SessionConfigDir() {
  // Never the program's own folder (/usr/bin is no place for settings, and
  // root could write there): a private folder that lasts for the session.
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir::isAbsolutePath(base) || !QFileInfo(base).isWritable()) base = QDir::tempPath();
  const QString dir = QDir(base).filePath(QStringLiteral("vorn-tools-%1").arg(::getuid()));
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Said once, so that the user knows the settings will not last.
  static bool said = false;
  if (!said) {
    said = true;
    qWarning(
        "The settings folder %s cannot be made (no usable home folder?): the settings go to %s "
        "for this session only. Set VORN_CONFIG_DIR to keep them.",
        qPrintable(QString::fromStdString(vornport::ConfigDir())), qPrintable(dir));
  }
  return dir;
}

QString DocumentsDir() {
  QString dir = qEnvironmentVariable("VORN_DOCUMENTS_DIR");
  if (dir.isEmpty()) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty()) dir = docs + QStringLiteral("/Ravelmont/VORNTools");
  }
  dir = QDir::cleanPath(dir);
  if (!CanBeUsed(dir)) return HomeDir();
  AddFirstUseFolder(dir);
  return dir;
}

QString DialogDir(const QString& dir) {
  if (dir.isEmpty()) return HomeDir();
  QString d = NearestExisting(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
  if (!d.isEmpty() && !QFileInfo(d).isDir()) d = QFileInfo(d).path();
  return d.isEmpty() || !QFileInfo(d).isDir() ? HomeDir() : d;
}

QString ProgramDir() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  const QString target = exe.symLinkTarget();
  return target.isEmpty() ? QDir::currentPath() : QFileInfo(target).absolutePath();
}

QString HomeDir() {
  return QDir::homePath();
}

}  // namespace vornconfig
