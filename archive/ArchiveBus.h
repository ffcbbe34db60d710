// SPDX-License-Identifier: GPL-3.0-or-later
// The archive's bus work shared by the windows and vornctl: a module's range
// read into a backup, and the installation open in the program, whose bus
// work every window keeps as its events.
#pragma once

#include <QString>
#include <QVector>
#include <functional>
#include <memory>

#include "archive/Archive.h"

class TVornCtrl;
class TSel;
class TSignalReceiver;

// "05.07".
QString ArchiveModuleName(int group, int stnAddr);

// Reads a range of the module through the upload thread (the events keep
// running meanwhile). progress(done, total) follows every parameter read and
// may answer false to abort. False with the reason when not all was read.
bool ReadModuleRange(TVornCtrl* ctrl, const TSel& sel, TMemoryType mem, int first, int last,
                     QVector<quint16>& values, QString& why,
                     const std::function<bool(int done, int total)>& progress = {});

// Reads the range and keeps it as a backup of the installation; backup
// carries the module's type and item in, and its record out.
bool BackUpModule(TArchive& archive, TVornCtrl* ctrl, const TSel& sel, TParamBackup& backup, int last,
                  QString& why, const std::function<bool(int done, int total)>& progress = {});

// The type and item text of a module: from the newest snapshot of the
// installation that holds it, else asked on the bus (when ctrl is given).
void ModuleIdentity(TArchive& a, const TInstallation& inst, TVornCtrl* ctrl, const TSel& sel, QString& type,
                    QString& item);

// The installation open in the program. One for the program, so that a
// change broadcast to every window is kept once.
class TArchiveLog {
 public:
  static TArchiveLog& Instance();

  // location: as TArchive::Open takes it. Address changes broadcast to the
  // windows are kept from now on.
  void SetOpen(const QString& location, const TInstallation& inst);
  void Close();
  bool IsOpen() const { return !fInst.Stamp.Id.isNull(); }
  const TInstallation& Installation() const { return fInst; }
  const QString& Location() const { return sLocation; }

  // Keeps the event for the open installation (true, doing nothing, when
  // none is open). The bus work is done either way: a failure is only told,
  // in error if given, else to the reporter, and answered false.
  bool Record(TArchiveEvent ev, QString* error = nullptr);
  // Told why an event could not be kept.
  std::function<void(const QString&)> Reporter;

 private:
  TArchiveLog() = default;
  TInstallation fInst;
  QString sLocation;
  std::unique_ptr<TSignalReceiver> fRx;
};
