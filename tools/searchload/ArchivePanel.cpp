// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchivePanel.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include "BaseForm.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SearchAndLoadForm.h"
#include "SearchVTrees.h"
#include "StatusPanels.h"
#include "archive/ArchiveBus.h"
#include "archive/ArchiveFiles.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/LoadThreads.h"
#include "threads/NodeChangeInfo.h"
#include "threads/SearchThreads.h"
#include "threads/ToolsReceiver.h"

namespace vornui {

namespace {

// Adds the site archive's commands to the search and load window: search snapshots can be saved,
// compared and listed, and module parameters backed up and restored. A command opens a TArchive of
// its own, lets the user pick an installation and ends at the first step that fails. The pick also
// opens the shared TArchiveLog for that installation, which is where a finished download is noted
// when the tree signals it. The panel remembers the installation picked last and closes the log in
// its destructor if that one is still open. Commands that use the bus first ask Idle, which
// refuses while the window's search or load threads are at work.
QString When(const QDateTime& t) {
  return t.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// Puts a button under one of the tab's buttons, in a column of their own, so
// that the tab's fields keep their width.
void Below(QPushButton* existing, QPushButton* added) {
  auto* box = qobject_cast<QBoxLayout*>(existing->parentWidget()->layout());
  // Only a button that sits directly in its parent's box layout can be wrapped; with another kind
  // of layout, or the button in a nested one, the existing arrangement stays as it is.
  if (!box || box->indexOf(existing) < 0) return;
  // The position is read before the button is removed, so that the new column takes the very slot
  // the button had.
  const int at = box->indexOf(existing);
  box->removeWidget(existing);
  auto* column = new QVBoxLayout;
  column->addWidget(existing);
  column->addWidget(added);
  column->addStretch(1);
  box->insertLayout(at, column);
}

void Error(QWidget* parent, const QString& text) {
  ShowMessage(parent, QMessageBox::Critical, QStringLiteral("Error"), text);
}

}  // namespace

QString ArchiveLocation(const QString& given) {
  const TSetupData* sd = vornapp::SetupData();
  return TArchive::ChooseLocation(given, sd ? sd->ArchiveLocation() : QString());
}

// The panel and its actions are children of the form and go with it. Each extra button is made
// only when the form has the button it belongs under, so fCompare, fBackup and fRestore depend on
// the form's layout.
TSearchArchivePanel::TSearchArchivePanel(TSearchAndLoadForm* form, QAction* saveAction)
    : QObject(form), fForm(form) {
  setObjectName(QStringLiteral("SearchArchivePanel"));
  // The menu is found through the parent of the Save action. When that parent is not a menu, both
  // new actions are attached to the form itself.
  QMenu* menu = saveAction ? qobject_cast<QMenu*>(saveAction->parent()) : nullptr;
  fSave = new QAction(QStringLiteral("Save to archive..."), form);
  fSave->setObjectName(QStringLiteral("MenuSaveToArchive"));
  fSave->setToolTip(QStringLiteral("Keep this search as a snapshot of the installation in the site archive"));
  fHistory = new QAction(QStringLiteral("Archive history..."), form);
  fHistory->setObjectName(QStringLiteral("MenuArchiveHistory"));
  if (menu) {
    // Beside Save: before the entry that follows it.
    const QList<QAction*> actions = menu->actions();
    const int at = int(actions.indexOf(saveAction));
    // A null next makes insertAction append, which covers Save being the last entry or not being
    // in the list. Both actions go before the same next, so "Save to archive" ends up above
    // "Archive history".
    QAction* next = at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
    menu->insertAction(next, fSave);
    menu->insertAction(next, fHistory);
  } else {
    form->addAction(fSave);
    form->addAction(fHistory);
  }
  connect(fSave, &QAction::triggered, this, [this] { SaveToArchive(); });
  connect(fHistory, &QAction::triggered, this, [this] { ShowHistory(); });

  if (QPushButton* compare = form->CompareButton()) {
    fCompare = new QPushButton(QStringLiteral("Compare with &archive"));
    fCompare->setObjectName(QStringLiteral("BtnCompareArchive"));
    fCompare->setToolTip(
        QStringLiteral("Compare the search with a snapshot of the installation in the site archive"));
    Below(compare, fCompare);
    connect(fCompare, &QPushButton::clicked, this, [this] { CompareWithSnapshot(); });
  }
  auto beside = [](QPushButton* existing, const QString& text, const char* name, const QString& hint) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    Below(existing, b);
    return b;
  };
  if (QPushButton* up = form->UploadButton()) {
    fBackup = beside(up, QStringLiteral("Back up to archive"), "BtnBackupArchive",
                     QStringLiteral("Keep the whole EEPROM of each selected module in the site archive"));
    connect(fBackup, &QPushButton::clicked, this, [this] { BackUpSelected(); });
  }
  if (QPushButton* down = form->DownloadButton()) {
    fRestore = beside(down, QStringLiteral("Restore from archive"), "BtnRestoreArchive",
                      QStringLiteral("Download the newest backup of the module that had this address"));
    connect(fRestore, &QPushButton::clicked, this, [this] { RestoreFocused(); });
  }
  // A module loaded by this window's download: the event, with the file's
  // values kept as the module's backup.
  if (TSearchTreeModel* tree = form->Tree())
    connect(tree, &TSearchTreeModel::loadStatusSet, this, [this, tree](const QModelIndex& index) {
      // The signal comes for status changes in general, so four things must hold before a download
      // is noted: the index has a node, an installation is open, the tree is in its downloading
      // state, and the status begins with the text for code 1.
      const TVNode* n = tree->NodeOf(index);
      if (!n || !TArchiveLog::Instance().IsOpen() || tree->Status() != tsDownloading ||
          !n->Data.LoadStatus.startsWith(TSearchTreeModel::DownloadStatusText(1)))
        return;
      NoteDownload(n->Data, fForm->DownloadFile() ? fForm->DownloadFile()->text() : QString());
    });
}

TSearchArchivePanel::~TSearchArchivePanel() {
  // The installation stays open only while the window that opened it does.
  TArchiveLog& log = TArchiveLog::Instance();
  // Another pick may have put a different installation into the shared log since; the Id test
  // leaves that one open. A null fOpened means this panel never picked one.
  if (!fOpened.isNull() && log.Installation().Stamp.Id == fOpened) {
    log.Close();
    log.Reporter = nullptr;
  }
}

// Keeps each parameter block of the file as a backup under the node's address, then records one
// event. A file that BackupsFromCfg turns down still gives an event, only without a backup. An
// archive that does not open, or refuses a block, ends the method before the event.
void TSearchArchivePanel::NoteDownload(const TVNodeRec& node, const QString& file) {
  TArchiveLog& log = TArchiveLog::Instance();
  TArchiveEvent ev;
  ev.Kind = "download";
  ev.Module = ArchiveModuleName(node.Group, node.StnAddr);
  ev.After = QFileInfo(file).fileName() + ": " + node.LoadStatus;
  QList<TParamBackup> blocks;
  QString why;
  if (BackupsFromCfg(file, blocks, &why)) {
    TArchive a;
    if (!a.Open(log.Location())) {
      Error(fForm, a.Error());
      return;
    }
    // By reference, because the installation and the module's identity are filled in here, from
    // the open log and the node, before the block is stored.
    for (TParamBackup& b : blocks) {
      b.Installation = log.Installation().Stamp.Id;
      b.Group = node.Group;
      b.StnAddr = node.StnAddr;
      b.TypeId = node.TypeId;
      b.Item = node.Item;
      if (!a.AddBackup(b)) {
        Error(fForm, a.Error());
        return;
      }
      // The event has room for one backup Id, so with several blocks it points at the first.
      if (ev.Backup.isNull()) ev.Backup = b.Stamp.Id;
    }
  }
  // The module is loaded either way; a failure to note it is only reported.
  log.Record(ev);
}

// Shows the message itself, so callers just return on false. A controller that does not exist
// counts as waiting, but a missing VornCtrl counts as busy, since nothing could be read or written
// without it.
bool TSearchArchivePanel::Idle() {
  const bool busy = (fForm->SearchController() && fForm->SearchController()->Status() != tWaiting) ||
                    (fForm->LoadController() && fForm->LoadController()->Status() != tWaiting);
  if (busy || !fForm->VornCtrl()) {
    ShowMessage(fForm, QMessageBox::Warning, QStringLiteral("Error"),
                QStringLiteral("Wait until the search, download or upload has ended."));
    return false;
  }
  return true;
}

bool TSearchArchivePanel::Read(const TSel& sel, TMemoryType mem, int first, int last,
                               QVector<quint16>& values, QString& why) {
  // Both ends of the range are read, hence the + 1 in the number of steps.
  QProgressDialog progress(QStringLiteral("Reading %1").arg(sel.ToALongString()), QStringLiteral("Abort"), 0,
                           last - first + 1, fForm);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(300);
  return ReadModuleRange(fForm->VornCtrl(), sel, mem, first, last, values, why, [&](int done, int) {
    // On a window-modal dialog setValue also processes events, which is what lets a click on Abort
    // be seen while the read blocks. Returning false asks ReadModuleRange to break off.
    progress.setValue(done);
    return !progress.wasCanceled();
  });
}

void TSearchArchivePanel::BackUpSelected() {
  QList<TVNode*> nodes;
  if (TVSearchTree* t = fForm->SearchTree())
    for (TVNode* n : t->SelectedNodes())
      if (n->IsModule()) nodes << n;
  if (nodes.isEmpty()) {
    ShowMessage(fForm, QMessageBox::Warning, QStringLiteral("Error"),
                QStringLiteral("Select the modules to back up in the search result."));
    return;
  }
  if (!Idle()) return;
  TArchive a;
  if (!Open(a)) return;
  TInstallation inst;
  if (!PickInstallation(a, true, inst)) return;
  QStringList done;
  // The first module that fails or is aborted ends the run without the closing summary. Modules
  // handled before it already have their backups, and BackUpToArchive has shown the reason.
  for (const TVNode* n : nodes) {
    const TSel sel(n->Data.Group, n->Data.StnAddr);
    if (!BackUpToArchive(fForm, fForm->VornCtrl(), a, inst, sel, n->Data.TypeId, n->Data.Item, 0, 0x3FFF))
      return;
    done << sel.ToALongString();
  }
  ShowMessage(fForm, QMessageBox::Information, QStringLiteral("Site archive"),
              QStringLiteral("Backed up to %1: %2.").arg(inst.Name, done.join(", ")));
}

// Works in a fixed order: find the newest backup, read the same range from the module, show what
// differs, and write only after an Ok. Up to that question nothing has been changed in the module.
// Once a download has run, its outcome goes into the archive as an event, whether it succeeded or
// not.
void TSearchArchivePanel::RestoreFocused() {
  TVNode* n = fForm->SearchTree() ? fForm->SearchTree()->FocusedNode() : nullptr;
  if (!n || !n->IsModule()) {
    ShowMessage(fForm, QMessageBox::Warning, QStringLiteral("Error"),
                QStringLiteral("Select the module to restore in the search result."));
    return;
  }
  if (!Idle()) return;
  TArchive a;
  if (!Open(a)) return;
  TInstallation inst;
  if (!PickInstallation(a, false, inst)) return;
  TParamBackup b;
  if (!a.NewestBackupFor(inst.Stamp.Id, n->Data.Group, n->Data.StnAddr, n->Data.Item, b)) {
    Error(fForm, a.Error());
    return;
  }
  const TSel sel(n->Data.Group, n->Data.StnAddr);
  // Last parameter of the backup, inclusive: a backup from 256 with 100 values ends at 355.
  const int last = b.First + int(b.Values.size()) - 1;
  QVector<quint16> now;
  QString why;
  // The present values are needed for the comparison, and a module that cannot be read is not
  // written either.
  if (!Read(sel, b.Memory, b.First, last, now, why)) {
    Error(fForm, QStringLiteral("%1: %2; nothing written.").arg(sel.ToALongString(), why));
    return;
  }
  int differs = 0;
  const QStringList lines = DiffValues(b, now, 12, &differs);
  QString text = QStringLiteral("Backup of %1 (%2, type %3): %4 parameters differ.")
                     .arg(When(b.Stamp.At), b.Stamp.User, b.TypeId)
                     .arg(differs);
  if (!lines.isEmpty()) text += "\n\n" + lines.join('\n');
  // The list may be shorter than the count: 40 differences with 12 of them listed add "... and 28
  // more".
  if (differs > lines.size()) text += QStringLiteral("\n... and %1 more").arg(differs - lines.size());
  text += QStringLiteral("\n\nDownload the backup into %1 and read it back?").arg(sel.ToALongString());
  if (ShowMessage(fForm, QMessageBox::Question, QStringLiteral("Restore from archive"), text,
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return;

  // StartDownload works from a file, so the backup is written out as one. The directory is deleted
  // by tmp's destructor, so tmp has to stay in scope until the wait loop below has ended.
  QTemporaryDir tmp;
  const QString file = tmp.filePath("restore.cfg");
  if (!WriteBackupCfg(b, file, &why)) {
    Error(fForm, why);
    return;
  }
  const QList<TSel> modules{sel};
  // Starting from dlStopped means that a download which ends without a tmDlModuleEnd message is
  // reported as not restored.
  int status = dlStopped;
  QString cause, verified;
  bool ended = false, verifiedOk = false;
  // The maximum is the file's size in bytes, so the value in tmDlProgress is taken on that same
  // scale.
  QProgressDialog progress(QStringLiteral("Restoring %1").arg(sel.ToALongString()), QStringLiteral("Abort"),
                           0, int(QFileInfo(file).size()), fForm);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(300);
  // Declared before load and therefore destroyed after it, so the receiver outlives the download
  // controller that reports to it. The variables its handlers capture are declared earlier still.
  TSignalReceiver rx;
  connect(&rx, &TSignalReceiver::toolsMessage, &progress, [&](int code, qintptr l) {
    if (code == tmDlProgress) progress.setValue(int(l));
    if (code == tmDlVerified && l) {
      // The message carries a pointer in l; text and verdict are copied out during the signal, and
      // the pointer is not kept.
      const auto* r = reinterpret_cast<const TDlVerifyResult*>(l);
      verified = r->Text();
      verifiedOk = r->Ok();
    }
    if (code == tmDlModuleEnd) status = int(l);
    if (code == tmDlDestroyed) ended = true;
  });
  connect(&rx, &TSignalReceiver::toolsText, &progress, [&](int code, const QString& t) {
    if (code == tmDlCause) cause = t;
  });
  TLoadThreadsCtrl load;
  // The receiver and the module list are passed by address, so both must stay alive until the loop
  // below has seen the end of the download.
  if (!load.StartDownload(fForm->VornCtrl(), &rx, file, &modules, true)) {
    Error(fForm, QStringLiteral("The download did not start."));
    return;
  }
  bool aborted = false;
  // Both conditions are needed: tmDlDestroyed shows that the thread's last report has been
  // received, and tWaiting that the controller is finished with it. Leaving earlier would read
  // status too soon and destroy locals still in use.
  while (!(ended && load.Status() == tWaiting)) {
    // Abort is sent once, and the loop then goes on until the thread has really ended.
    if (progress.wasCanceled() && !aborted) {
      load.Abort(TAbort::tAll);
      aborted = true;
    }
    // Keeps the window painted and lets the click on Abort through while this function waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  progress.reset();
  // The cause text sent by the thread is preferred; without one the bare status number is shown.
  const QString result =
      status == dlOk ? QStringLiteral("restored")
                     : QStringLiteral("not restored: ") + (cause.isEmpty() ? QString::number(status) : cause);
  TArchiveEvent ev;
  ev.Installation = inst.Stamp.Id;
  ev.Kind = "restore";
  // Two digits each, padded with zeros: group 3, station 7 becomes "03.07".
  ev.Module =
      QStringLiteral("%1.%2").arg(sel.Group(), 2, 10, QChar('0')).arg(sel.StnAddr(), 2, 10, QChar('0'));
  ev.Before = QStringLiteral("%1 parameters differed").arg(differs);
  ev.After = verified.isEmpty() ? result : result + "; " + verified;
  ev.Backup = b.Stamp.Id;
  const bool logged = a.AddEvent(ev);
  // Success is claimed only when the download, its verification and the archive entry all went
  // well. A restored module whose event could not be stored therefore ends in the error box, with
  // the archive's reason on a second line.
  if (status == dlOk && verifiedOk && logged)
    ShowMessage(fForm, QMessageBox::Information, QStringLiteral("Restore from archive"),
                QStringLiteral("%1: %2.").arg(sel.ToALongString(), ev.After));
  else
    Error(fForm, QStringLiteral("%1: %2.%3")
                     .arg(sel.ToALongString(), ev.After, logged ? QString() : "\n" + a.Error()));
}

bool TSearchArchivePanel::Open(TArchive& a) {
  if (a.Open(ArchiveLocation(Location))) return true;
  Error(fForm, a.Error());
  return false;
}

QString TSearchArchivePanel::BusText() const {
  TSettings* s = fForm->ComSettings();
  return s ? s->ToString(true) : QString();
}

bool TSearchArchivePanel::PickInstallation(TArchive& a, bool make, TInstallation& inst) {
  if (!PickArchiveInstallation(fForm, ArchiveLocation(Location), a, make, BusText(), ChooseInstallation,
                               inst))
    return false;
  // Remembered for the destructor; a later pick replaces it.
  fOpened = inst.Stamp.Id;
  return true;
}

// Lets the user choose an installation by name, creates it when make allows that, and opens the
// shared log for it. It returns false with the log untouched after a cancel, a blank name, an
// unknown name without make, or a refused AddInstallation.
bool PickArchiveInstallation(QWidget* parent, const QString& location, TArchive& a, bool make,
                             const QString& bus, const TChooseInstallation& choose, TInstallation& inst) {
  const QList<TInstallation> all = a.Installations();
  QStringList names;
  int preset = -1;
  // The installation these bus settings reached last is the likely one.
  for (int i = 0; i < all.size(); ++i) {
    names << all[i].Name;
    // A later match overwrites an earlier one, so with matches at 1 and 4 the preset is 4; without
    // a match it stays -1.
    if (!bus.isEmpty() && all[i].Bus == bus) preset = i;
  }
  if (!make && names.isEmpty()) {
    Error(parent, QStringLiteral("The archive %1 holds no installation yet.").arg(a.Location()));
    return false;
  }
  QString chosen;
  // A given callback takes the place of the dialog. It receives the preset as it is, possibly -1,
  // while the dialog gets at least 0 because it needs a row to start on.
  if (choose) {
    if (!choose(names, preset, chosen)) return false;
  } else {
    bool ok = false;
    // The make flag is also the dialog's editable flag: a new name can be typed only when it may
    // create an installation.
    chosen = QInputDialog::getItem(
        parent, QStringLiteral("Site archive"),
        make ? QStringLiteral("Installation (a new name makes one):") : QStringLiteral("Installation:"),
        names, qMax(preset, 0), make, &ok);
    if (!ok) return false;
  }
  // Without the trim, a stray blank would miss the existing name and, with make set, create a
  // second installation beside it.
  chosen = chosen.trimmed();
  if (chosen.isEmpty()) return false;
  bool found = false;
  for (const TInstallation& i : all)
    if (i.Name == chosen) {
      inst = i;
      found = true;
    }
  if (!found && !make) {
    Error(parent, QStringLiteral("No installation \"%1\" in %2").arg(chosen, a.Location()));
    return false;
  }
  if (!found) {
    // Reset first, so that nothing the caller left in inst gets into the new entry.
    inst = TInstallation();
    inst.Name = chosen;
    inst.Bus = bus;
    if (!a.AddInstallation(inst)) {
      Error(parent, a.Error());
      return false;
    }
  }
  // The bus work of every window is kept for it from now on.
  TArchiveLog& log = TArchiveLog::Instance();
  log.SetOpen(location, inst);
  // Said in the status bar of the window that opened it, as long as it is there.
  QPointer<QWidget> at(parent);
  log.Reporter = [at](const QString& why) {
    auto* f = qobject_cast<TBaseForm*>(at.data());
    if (!f || !f->StatusPanels()) {
      Error(QApplication::activeWindow(), why);
      return;
    }
    f->StatusPanels()->SetText(TBaseForm::PanelText, why);
    f->StatusPanels()->SetHint(TBaseForm::PanelText, why);
  };
  return true;
}

// Backs up the EEPROM range first to last, both included; 0 to $3FFF makes 16384 steps on the
// progress bar. The record is prepared here with everything but the values and the address, which
// sel carries into BackUpModule.
bool BackUpToArchive(QWidget* parent, TVornCtrl* ctrl, TArchive& a, const TInstallation& inst,
                     const TSel& sel, const QString& typeId, const QString& item, int first, int last) {
  TParamBackup b;
  b.Installation = inst.Stamp.Id;
  b.TypeId = typeId;
  b.Item = item;
  b.Memory = mtEEPROM;
  b.First = first;
  QProgressDialog progress(QStringLiteral("Reading %1").arg(sel.ToALongString()), QStringLiteral("Abort"), 0,
                           last - first + 1, parent);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(300);
  QString why;
  if (!BackUpModule(a, ctrl, sel, b, last, why, [&](int done, int) {
        progress.setValue(done);
        // Abort makes the callback return false; if BackUpModule then fails, it is reported just
        // like a read error, with the note that no backup was kept.
        return !progress.wasCanceled();
      })) {
    Error(parent, QStringLiteral("%1: %2; no backup kept.").arg(sel.ToALongString(), why));
    return false;
  }
  return true;
}

void TSearchArchivePanel::SaveToArchive() {
  TSearchTreeModel* tree = fForm->Tree();
  if (!tree || tree->IsEmpty()) {
    ShowMessage(fForm, QMessageBox::Warning, QStringLiteral("Error"),
                QStringLiteral("You have to do a search before you can save it to the archive."));
    return;
  }
  TArchive a;
  if (!Open(a)) return;
  TInstallation inst;
  if (!PickInstallation(a, true, inst)) return;
  // The snapshot is complete in memory before AddSnapshot is called: range, options and the tree's
  // modules. An option box the form does not have is treated like one that is not checked.
  TSnapshot s;
  s.Installation = inst.Stamp.Id;
  const TSel& sel = fForm->LastSearchSel();
  s.Range = sel.ToALongString();
  QStringList opts;
  if (fForm->ViewPlc() && fForm->ViewPlc()->isChecked()) opts << "PLC name";
  if (fForm->ViewItem() && fForm->ViewItem()->isChecked()) opts << "item text";
  if (fForm->ViewFreeText() && fForm->ViewFreeText()->isChecked()) opts << "free text";
  if (fForm->QuickSearch() && fForm->QuickSearch()->isChecked()) opts << "quick";
  s.Options = opts.join(", ");
  s.TakeModules(*tree);
  if (!a.AddSnapshot(s)) {
    Error(fForm, a.Error());
    return;
  }
  ShowMessage(fForm, QMessageBox::Information, QStringLiteral("Site archive"),
              QStringLiteral("The search was kept as a snapshot of %1 (%2 entries).")
                  .arg(inst.Name)
                  .arg(s.Modules.size()));
}

void TSearchArchivePanel::CompareWithSnapshot() {
  TSearchTreeModel* tree = fForm->Tree();
  if (!tree || tree->IsEmpty()) {
    ShowMessage(fForm, QMessageBox::Warning, QStringLiteral("Error"),
                QStringLiteral("You have to do a search before you can compare."));
    return;
  }
  TArchive a;
  if (!Open(a)) return;
  TInstallation inst;
  if (!PickInstallation(a, false, inst)) return;
  const QList<TSnapshot> snaps = a.Snapshots(inst.Stamp.Id);
  if (snaps.isEmpty()) {
    Error(fForm, QStringLiteral("%1 has no snapshot yet.").arg(inst.Name));
    return;
  }
  // Rows and snaps run in parallel, so a row number is also the index of its snapshot.
  QStringList rows;
  for (const TSnapshot& s : snaps)
    rows << QStringLiteral("%1  %2@%3  %4 entries")
                .arg(When(s.Stamp.At), s.Stamp.User, s.Stamp.Host)
                .arg(s.Modules.size());
  int row = int(rows.size()) - 1;  // the newest
  if (ChooseSnapshot) {
    // The callback gets the newest row as its preset and changes it in place; false cancels.
    if (!ChooseSnapshot(rows, row)) return;
  } else {
    bool ok = false;
    const QString item = QInputDialog::getItem(fForm, QStringLiteral("Site archive"),
                                               QStringLiteral("Snapshot:"), rows, row, false, &ok);
    if (!ok) return;
    // The dialog returns the text of the row, which has to be turned back into its position.
    row = int(rows.indexOf(item));
  }
  // Catches a -1 from the text search as well as a row out of range from the callback.
  if (row < 0 || row >= snaps.size()) return;
  TSnapshot s;
  // The snapshot is loaded by its Id into a record of its own, and that one fills the tree.
  if (!a.LoadSnapshot(snaps[row].Stamp.Id, s)) {
    Error(fForm, a.Error());
    return;
  }
  TSearchTreeModel* saved = fForm->SavedTree();
  // The snapshot goes into the form's saved tree and replaces what was there, so the comparison
  // runs between two models of the same kind.
  s.FillModel(*saved);
  const TCompareResult r =
      CompareSearches(*tree, *saved, fForm->IgnoreType() && fForm->IgnoreType()->isChecked());
  fForm->CompareModel()->SetResult(r);
  fForm->PageControl()->setCurrentIndex(TSearchAndLoadForm::tabCompare);
  if (QTreeView* v = fForm->CompareTree()) {
    v->collapse(fForm->CompareModel()->index(0, 0));
    v->expand(fForm->CompareModel()->index(1, 0));
    v->expand(fForm->CompareModel()->index(2, 0));
  }
}

void TSearchArchivePanel::ShowHistory() {
  TArchive a;
  if (!Open(a)) return;
  TInstallation inst;
  if (!PickInstallation(a, false, inst)) return;
  const QList<THistoryEntry> h = a.History(inst.Stamp.Id);
  auto* dlg = new QDialog(fForm);
  dlg->setObjectName(QStringLiteral("ArchiveHistory"));
  // The window is shown without blocking and frees itself when closed. It works on text copied
  // into the list items, so the local archive and the history list may go when this method
  // returns.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(QStringLiteral("History of %1").arg(inst.Name));
  auto* v = new QVBoxLayout(dlg);
  auto* list = new QTreeWidget;
  list->setObjectName(QStringLiteral("HistoryList"));
  list->setRootIsDecorated(false);
  list->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("By"), QStringLiteral("What")});
  // Indexed by e.Kind, so the order of the names has to follow that enumeration, and a new kind
  // needs an entry here.
  static const char* const kinds[] = {"snapshot", "backup", "event"};
  for (const THistoryEntry& e : h) {
    auto* item = new QTreeWidgetItem(list, {When(e.Stamp.At), e.Stamp.User + '@' + e.Stamp.Host, e.Text});
    // The Id is hidden in column 0 and the kind in column 1; the activation handler below reads
    // both back from there.
    item->setData(0, Qt::UserRole, e.Stamp.Id.toString());
    item->setData(1, Qt::UserRole, QString::fromLatin1(kinds[e.Kind]));
  }
  list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  v->addWidget(list);
  // A snapshot opens as the tree it was.
  connect(list, &QTreeWidget::itemActivated, dlg, [this, dlg](QTreeWidgetItem* item) {
    if (item->data(1, Qt::UserRole).toString() != "snapshot") return;
    // The archive opened above is gone by the time a row is activated, so the handler opens its
    // own.
    TArchive a2;
    if (!Open(a2)) return;
    TSnapshot s;
    if (!a2.LoadSnapshot(QUuid::fromString(item->data(0, Qt::UserRole).toString()), s)) {
      Error(dlg, a2.Error());
      return;
    }
    // A child of the history window, so snapshots still open disappear together with it.
    auto* view = new QDialog(dlg);
    view->setObjectName(QStringLiteral("ArchiveSnapshot"));
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QStringLiteral("Snapshot of %1").arg(When(s.Stamp.At)));
    // Owned by the dialog, because a view does not take ownership of its model.
    auto* model = new TSearchTreeModel(view);
    s.FillModel(*model);
    auto* tree = new QTreeView;
    tree->setModel(model);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->expandAll();
    auto* lay = new QVBoxLayout(view);
    lay->addWidget(tree);
    view->resize(520, 420);
    view->show();
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  // The Close button has the reject role and so arrives as rejected; close() then triggers the
  // deletion asked for above.
  connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::close);
  v->addWidget(buttons);
  dlg->resize(640, 400);
  dlg->show();
}

}  // namespace vornui
