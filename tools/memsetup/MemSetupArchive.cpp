// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemSetupArchive.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>

#include "MemSetupForm.h"
#include "MessageBox.h"
#include "archive/ArchiveBus.h"
#include "bus/VornCtrls.h"
#include "settings/VornSettings.h"
#include "tools/memsetup/model/MemSetupThread.h"

namespace {

QString Hex4(int v) {
  return QStringLiteral("$%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

bool ParseParam(QString text, int& v) {
  text = text.trimmed();
  if (text.startsWith('$')) text.remove(0, 1);
  bool ok = false;
  v = text.toInt(&ok, 16);
  return ok && v >= 0 && v <= TVornCtrl::MaxParam;
}

}  // namespace

TMemSetupArchive::TMemSetupArchive(TMemSetupForm* form) : QObject(form), fForm(form) {
  setObjectName(QStringLiteral("MemSetupArchive"));
}

void TMemSetupArchive::AddTo(QMenu* menu) {
  fBackup = menu->addAction(QStringLiteral("Back up to archive..."), this, [this] { BackUp(); });
  fBackup->setObjectName(QStringLiteral("MenuBackupArchive"));
  fBackup->setToolTip(QStringLiteral("Keep the module's EEPROM in the site archive"));
}

bool TMemSetupArchive::AskRange(int& first, int& last) {
  first = 0;
  last = TVornCtrl::MaxParam;
  if (ChooseRange) return ChooseRange(first, last);
  QDialog dlg(fForm);
  dlg.setWindowTitle(QStringLiteral("Back up to archive"));
  auto* form = new QFormLayout(&dlg);
  auto* from = new QLineEdit(Hex4(first));
  auto* to = new QLineEdit(Hex4(last));
  form->addRow(QStringLiteral("EEPROM from:"), from);
  form->addRow(QStringLiteral("to:"), to);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  if (dlg.exec() != QDialog::Accepted) return false;
  return ParseParam(from->text(), first) && ParseParam(to->text(), last);
}

void TMemSetupArchive::BackUp() {
  int first = 0, last = 0;
  if (!AskRange(first, last)) return;
  BackUp(first, last);
}

bool TMemSetupArchive::BackUp(int first, int last) {
  auto error = [this](const QString& text) {
    vornui::ShowMessage(fForm, QMessageBox::Critical, QStringLiteral("Error"), text);
    return false;
  };
  if (first < 0 || last > TVornCtrl::MaxParam || first > last)
    return error(QStringLiteral("Give a range within $0000-$3FFF, its start not after its end."));
  if (!fForm->VornCtrl()) return error(QStringLiteral("There is no bus to read the module from."));
  const QString location = vornui::ArchiveLocation(Location);
  TArchive a;
  if (!a.Open(location)) return error(a.Error());
  TInstallation inst;
  const QString bus = fForm->ComSettings() ? fForm->ComSettings()->ToString(true) : QString();
  if (!vornui::PickArchiveInstallation(fForm, location, a, true, bus, ChooseInstallation, inst)) return false;
  const TSel sel = fForm->Module();
  QString type, item;
  ModuleIdentity(a, inst, fForm->VornCtrl(), sel, type, item);
  // The upload has the line to itself; polling goes on afterwards.
  TMemSetupThreadCtrl* poll = fForm->ThreadCtrl();
  const bool polling = poll && poll->Status() == tRunning;
  if (polling) poll->Pause();
  const bool kept = vornui::BackUpToArchive(fForm, fForm->VornCtrl(), a, inst, sel, type, item, first, last);
  if (polling) poll->Resume();
  if (kept)
    vornui::ShowMessage(fForm, QMessageBox::Information, QStringLiteral("Site archive"),
                        QStringLiteral("Backed up to %1: %2, EEPROM %3 to %4.")
                            .arg(inst.Name, sel.ToALongString(), Hex4(first), Hex4(last)));
  return kept;
}

QString TMemSetupArchive::NoteWrite(const TSel& sel, TMemoryType mem, int param, const QString& before,
                                    quint16 after) {
  const QString at = QStringLiteral("%1 %2 = ").arg(mem == mtRAM ? "RAM" : "EEPROM", Hex4(param));
  TArchiveEvent ev;
  ev.Kind = "write";
  ev.Module = ArchiveModuleName(sel.Group(), sel.StnAddr());
  // A cell not read yet (or silent) holds no value to keep.
  if (before.trimmed().startsWith('$')) ev.Before = at + before.trimmed();
  ev.After = at + Hex4(after);
  QString why;
  return TArchiveLog::Instance().Record(ev, &why) ? QString() : why;
}
