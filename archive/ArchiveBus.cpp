// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/ArchiveBus.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include "archive/ArchiveFiles.h"
#include "bus/VornCtrls.h"
#include "threads/LoadThreads.h"
#include "threads/NodeChangeInfo.h"
#include "threads/ToolsReceiver.h"

// Reads parameter ranges from modules on the bus, keeps them as backups, and logs bus work as
// events of the open installation. A backup goes from the upload thread through a temporary file
// into a value list, and from there into the archive. The log holds one installation and its
// location; the receiver it creates on opening turns address change messages into events, and
// other callers hand theirs to the same recording method.
QString ArchiveModuleName(int group, int stnAddr) {
  return QStringLiteral("%1.%2").arg(group, 2, 10, QChar('0')).arg(stnAddr, 2, 10, QChar('0'));
}

bool ReadModuleRange(TVornCtrl* ctrl, const TSel& sel, TMemoryType mem, int first, int last,
                     QVector<quint16>& values, QString& why,
                     const std::function<bool(int done, int total)>& progress) {
  QTemporaryDir tmp;
  const QString file = tmp.filePath("read.cfg");
  TCfgULRec rec;
  rec.MemoryType = mem;
  rec.StartModuleAddr = first;
  rec.StopModuleAddr = last;
  const int total = last - first + 1;
  int status = ulStopped, done = 0;
  bool ended = false, aborted = false;
  TSignalReceiver rx;
  // Each progress message counts one parameter, with or without a callback. The callback is still
  // called for messages that arrive after it answered false.
  QObject::connect(&rx, &TSignalReceiver::toolsMessage, &rx, [&](int code, qintptr l) {
    if (code == tmUlProgress && progress && !progress(++done, total)) aborted = true;
    if (code == tmUlProgress && !progress) ++done;
    if (code == tmUlEnded) status = int(l);
    if (code == tmUlDestroyed) ended = true;
  });
  TLoadThreadsCtrl load;
  if (!ctrl || !load.StartUpload(ctrl, &rx, file, &sel, rec)) {
    why = QStringLiteral("the upload did not start");
    return false;
  }
  bool stopped = false;
  // Both conditions must hold before leaving: the temporary folder, the receiver and the captured
  // locals end with this function, while the upload still uses them. Processing events here is
  // what lets its messages arrive.
  while (!(ended && load.Status() == tWaiting)) {
    // The abort is sent once, then the loop keeps waiting for the upload to wind down.
    if (aborted && !stopped) {
      load.Abort(TAbort::tAll);
      stopped = true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  if (status != ulOk) {
    why = QStringLiteral("%1 of %2 parameters read").arg(done).arg(total);
    return false;
  }
  QList<TParamBackup> read;
  if (!BackupsFromCfg(file, read, &why)) return false;
  // Both ends count, so 10 to 14 needs exactly 5 values in a single block.
  if (read.size() != 1 || read[0].Values.size() != total) {
    why = QStringLiteral("the upload's file holds another range");
    return false;
  }
  values = read[0].Values;
  return true;
}

// The caller sets Memory and First beforehand, as they choose what is read; nothing is stored
// unless the whole range arrived.
bool BackUpModule(TArchive& archive, TVornCtrl* ctrl, const TSel& sel, TParamBackup& backup, int last,
                  QString& why, const std::function<bool(int done, int total)>& progress) {
  backup.Group = sel.Group();
  backup.StnAddr = sel.StnAddr();
  if (!ReadModuleRange(ctrl, sel, backup.Memory, backup.First, last, backup.Values, why, progress))
    return false;
  if (!archive.AddBackup(backup)) {
    why = archive.Error();
    return false;
  }
  return true;
}

void ModuleIdentity(TArchive& a, const TInstallation& inst, TVornCtrl* ctrl, const TSel& sel, QString& type,
                    QString& item) {
  const QList<TSnapshot> snaps = a.Snapshots(inst.Stamp.Id);
  // Snapshots come oldest first, so this walks back from the end. A match with an empty type
  // doesn't end the search, and a snapshot that fails to load leaves the question to the bus.
  for (int i = int(snaps.size()) - 1; i >= 0 && type.isEmpty(); --i) {
    TSnapshot s;
    if (!a.LoadSnapshot(snaps[i].Stamp.Id, s)) break;
    for (const TSnapshotModule& m : s.Modules)
      if (m.NodeType != tErrorNode && m.Group == sel.Group() && m.StnAddr == sel.StnAddr()) {
        type = m.TypeId;
        item = m.Item;
      }
  }
  if (type.isEmpty() && ctrl) {
    ctrl->EnquiryTypeText(&sel, type);
    type = type.trimmed();
    item = ctrl->EEPromReadText(&sel, TVornCtrl::ItemTextParam, 31);
  }
}

TArchiveLog& TArchiveLog::Instance() {
  // Never destroyed: its receiver must not outlive the receivers' registry.
  static TArchiveLog* log = new TArchiveLog;
  return *log;
}

void TArchiveLog::SetOpen(const QString& location, const TInstallation& inst) {
  sLocation = location;
  fInst = inst;
  // The existing receiver reads the members when a message arrives, so it already serves the new
  // installation.
  if (fRx) return;
  fRx = std::make_unique<TSignalReceiver>();
  QObject::connect(fRx.get(), &TSignalReceiver::toolsMessage, fRx.get(), [this](int code, qintptr l) {
    if (code != tmNodeChanged || !l) return;
    const auto* info = reinterpret_cast<const TNodeChangeInfo*>(l);
    TArchiveEvent ev;
    ev.Kind = "address";
    ev.Module = ArchiveModuleName(info->OldGroup, info->OldStnAddr);
    ev.Before = ev.Module;
    ev.After = ArchiveModuleName(info->NewGroup, info->NewStnAddr);
    Record(ev);
  });
}

void TArchiveLog::Close() {
  fRx.reset();
  fInst = TInstallation();
  sLocation.clear();
}

// The event is taken by value so that the installation's id can be filled in. Each call opens its
// own archive, whose error text covers a failed open as well as a failed insert.
bool TArchiveLog::Record(TArchiveEvent ev, QString* error) {
  if (!IsOpen()) return true;
  ev.Installation = fInst.Stamp.Id;
  TArchive a;
  if (a.Open(sLocation) && a.AddEvent(ev)) return true;
  const QString why =
      QStringLiteral("The %1 of %2 was not kept in the archive: %3").arg(ev.Kind, ev.Module, a.Error());
  if (error)
    *error = why;
  else if (Reporter)
    Reporter(why);
  return false;
}
