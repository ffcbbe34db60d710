// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as "VORNTools.ini": loading never fails and leaves every setting
// in its range, and what Save writes loads back as the same settings (a
// second save gives the same bytes). The round trips go through the file's
// content in memory, as Load and Save do around the file itself, so that an
// input costs no file system work.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "settings/IniFile.h"
#include "settings/SetupData.h"

namespace {

// Settings made once in a private settings and documents folder (the
// constructor writes a new file there), copied for every input.
const TSetupData& Fresh() {
  static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                               ? QStringLiteral("/dev/shm/vorn-fuzz-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/vorn-fuzz-XXXXXX"));
  static const TSetupData made = [] {
    if (!dir.isValid()) std::abort();
    qputenv("VORN_CONFIG_DIR", (dir.path() + "/cfg").toLocal8Bit());
    qputenv("VORN_DOCUMENTS_DIR", (dir.path() + "/docs").toLocal8Bit());
    QDir().mkpath(dir.path() + "/cfg");
    return TSetupData();
  }();
  return made;
}

// Load of a file with these bytes.
TSetupData Loaded(const IniFile& file) {
  TSetupData s(Fresh());
  s.LoadFrom(file);
  return s;
}

// Save over a file with that content: its other keys and comments stay.
QByteArray Saved(const TSetupData& s, IniFile file) {
  s.SaveTo(file);
  return file.toData();
}

IniFile FromData(const QByteArray& bytes) {
  IniFile f;
  f.loadFromData(bytes);
  return f;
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
  const IniFile input =
      FromData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

  const TSetupData loaded = Loaded(input);
  CheckRanges(loaded);
  const QByteArray saved = Saved(loaded, input);

  const IniFile savedFile = FromData(saved);
  TSetupData again = Loaded(savedFile);
  if (!(again == loaded)) std::abort();
  if (Saved(again, savedFile) != saved) std::abort();

  // A text taken from the file goes to the head of the recent modules.
  again.PutRecModFirst(again.Item());
  if (again.RecModList().first() != again.Item()) std::abort();
  CheckRanges(again);
  if (!(Loaded(FromData(Saved(again, savedFile))) == again)) std::abort();
  return 0;
}
