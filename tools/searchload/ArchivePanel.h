// SPDX-License-Identifier: GPL-3.0-or-later
// The site archive in the Search and Load window: "Save to archive" beside
// Save, a comparison with any snapshot of the installation on the Compare
// tab, and the installation's history. A thin view over archive/.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "archive/Archive.h"
#include "archive/ArchiveBus.h"
#include "bus/VornMsgs.h"

class QAction;
class QPushButton;
class TSearchAndLoadForm;
class TVornCtrl;
class QWidget;

namespace vornui {

// The archive to use: given (the tests'), else $VORN_ARCHIVE, else the
// application setting, else the default file.
QString ArchiveLocation(const QString& given);

using TChooseInstallation = std::function<bool(const QStringList& names, int preset, QString& chosen)>;

// The installation to work on (at location, opened as a), asked of the user
// or of choose; make: a new name is made one. It becomes the program's open
// installation, whose bus work every window keeps.
bool PickArchiveInstallation(QWidget* parent, const QString& location, TArchive& a, bool make,
                             const QString& bus, const TChooseInstallation& choose, TInstallation& inst);
// A range of the module's EEPROM kept as its backup, with the upload's
// progress; a failure is told.
bool BackUpToArchive(QWidget* parent, TVornCtrl* ctrl, TArchive& a, const TInstallation& inst,
                     const TSel& sel, const QString& typeId, const QString& item, int first, int last);

class TSearchArchivePanel : public QObject {
  Q_OBJECT
 public:
  // Adds its commands to the form; saveAction is the form's "Save".
  TSearchArchivePanel(TSearchAndLoadForm* form, QAction* saveAction);
  ~TSearchArchivePanel() override;

  void SaveToArchive();
  void CompareWithSnapshot();
  void ShowHistory();
  // Upload tab: the whole EEPROM of each selected module into the archive.
  void BackUpSelected();
  // Download tab: the newest backup of the module that had the focused
  // module's address (else its item text), what differs, then a download
  // with read-back.
  void RestoreFocused();

  QAction* SaveAction() const { return fSave; }
  QAction* HistoryAction() const { return fHistory; }
  QPushButton* CompareButton() const { return fCompare; }
  QPushButton* BackupButton() const { return fBackup; }
  QPushButton* RestoreButton() const { return fRestore; }
  // The installation open in the program (last chosen in any window): the
  // bus work of every window is kept as its events while it is open.
  const TInstallation& OpenInstallation() const { return TArchiveLog::Instance().Installation(); }

  // The archive to use; empty: the command line's rules ($VORN_ARCHIVE, else
  // the default file).
  QString Location;
  // Replace the choosing dialogs (tests): the installation by name (a new
  // name makes one), and the snapshot by its row (the newest preselected).
  TChooseInstallation ChooseInstallation;
  std::function<bool(const QStringList& snapshots, int& row)> ChooseSnapshot;

 private:
  bool Open(TArchive& a);
  // The installation to work on; make: a new name is made one.
  bool PickInstallation(TArchive& a, bool make, TInstallation& inst);
  QString BusText() const;
  bool Idle();
  void NoteDownload(const TVNodeRec& node, const QString& file);
  // Reads a range of the module through the upload thread.
  bool Read(const TSel& sel, TMemoryType mem, int first, int last, QVector<quint16>& values, QString& why);

  TSearchAndLoadForm* fForm;
  QAction* fSave = nullptr;
  QAction* fHistory = nullptr;
  QPushButton* fCompare = nullptr;
  QPushButton* fBackup = nullptr;
  QPushButton* fRestore = nullptr;
  QUuid fOpened;  // the installation this window opened
};

}  // namespace vornui
