// Any bytes as "VORNTools.ini": loading never fails and leaves every setting
// in its range, and what Save writes loads back as the same settings (a
// second save gives the same bytes).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "settings/SetupData.h"

namespace {

// A private settings and documents folder for the whole run. Every save is
// synced to disk: a memory file system, where there is one, keeps it quick.
QTemporaryDir& RunDir() {
  static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                               ? QStringLiteral("/dev/shm/vorn-fuzz-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/vorn-fuzz-XXXXXX"));
  return dir;
}

const QString& IniPath() {
  static const QString path = [] {
    QTemporaryDir& dir = RunDir();
    if (!dir.isValid()) std::abort();
    qputenv("VORN_CONFIG_DIR", (dir.path() + "/cfg").toLocal8Bit());
    qputenv("VORN_DOCUMENTS_DIR", (dir.path() + "/docs").toLocal8Bit());
    QDir().mkpath(dir.path() + "/cfg");
    return dir.path() + "/cfg/VORNTools.ini";
  }();
  return path;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
}

void CheckRanges(const TSetupData& s) {
  if (s.StartWin() < wNONE_WIN || s.StartWin() > wSETUP_WIN) std::abort();
  if (s.Base() < HEX || s.Base() > DWORD) std::abort();
  for (int i = 1; i <= TSetupData::ExtraInfoCount; ++i)
    if (s.ExtraInfo(i) < HEX || s.ExtraInfo(i) > DWORD) std::abort();
  if (s.RecModList().size() != TSetupData::RecModCount) std::abort();
  if (s.CommandList().size() != TSetupData::CommandCount) std::abort();
  if (!s.UseWatch() && s.WatchTimer() != 0) std::abort();
  const int prio = s.UpdatePrio();
  if (prio != 0 && prio != 2 && prio != 8 && prio != 15) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString& path = IniPath();
  WriteAll(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

  TSetupData loaded;
  CheckRanges(loaded);
  if (!loaded.Save()) std::abort();
  const QByteArray saved = ReadAll(path);

  TSetupData again;
  if (!(again == loaded)) std::abort();
  if (!again.Save() || ReadAll(path) != saved) std::abort();

  // A text taken from the file goes to the head of the recent modules.
  again.UpdateRecModList(again.Item());
  if (again.RecModList().first() != again.Item()) std::abort();
  CheckRanges(again);
  if (!(TSetupData() == again)) std::abort();
  return 0;
}
