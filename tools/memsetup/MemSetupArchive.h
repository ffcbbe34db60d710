// SPDX-License-Identifier: GPL-3.0-or-later
// The site archive in memory setup: "Back up to archive" for the module
// shown (EEPROM $0000 to $3FFF unless a range is given), and the window's
// parameter writes kept as events of the open installation.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "common/VornTypes.h"
#include "tools/searchload/ArchivePanel.h"

class QAction;
class QMenu;
class TMemSetupForm;
class TSel;

class TMemSetupArchive : public QObject {
  Q_OBJECT
 public:
  explicit TMemSetupArchive(TMemSetupForm* form);
  // Adds "Back up to archive..." to the menu.
  void AddTo(QMenu* menu);
  QAction* BackupAction() const { return fBackup; }

  // Asks the range and the installation, then backs up.
  void BackUp();
  bool BackUp(int first, int last);

  // A parameter written: an event of the open installation. before: the
  // cell as the window showed it ("" when not read). The reason when it was
  // not kept, else "".
  static QString NoteWrite(const TSel& sel, TMemoryType mem, int param, const QString& before, quint16 after);

  // The archive to use; empty: the command line's rules.
  QString Location;
  // Replace the dialogs (tests).
  vornui::TChooseInstallation ChooseInstallation;
  std::function<bool(int& first, int& last)> ChooseRange;

 private:
  bool AskRange(int& first, int& last);

  TMemSetupForm* fForm;
  QAction* fBackup = nullptr;
};
