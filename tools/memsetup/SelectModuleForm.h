// SPDX-License-Identifier: GPL-3.0-or-later
// The "Select module" dialog: group, station, type and item of a module.
#pragma once

#include "BaseForm.h"
#include "MemsetupSearchForm.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class TSel;

class TSelectModuleForm : public TBaseForm {
  Q_OBJECT
 public:
  explicit TSelectModuleForm(QWidget* owner = nullptr);

  // 0 without a selector; otherwise OK (1, sel filled in) or Cancel (2).
  int ShowModal(TSel* sel);

  void InitWindow() override;
  void InitStatusBar() override;
  void InitLayout() override;

  QComboBox* CBGroup() const { return fGroup; }
  QComboBox* CBStnAddr() const { return fStn; }
  QLineEdit* EditType() const { return fType; }
  QLineEdit* EditItem() const { return fItem; }
  QPushButton* BitBtnOk() const { return fOk; }
  QPushButton* BitBtnCancel() const { return fCancel; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Ok();
  TSel* sel = nullptr;
  QWidget* fOwner;
  QComboBox* fGroup = nullptr;
  QComboBox* fStn = nullptr;
  QLineEdit* fType = nullptr;
  QLineEdit* fItem = nullptr;
  QPushButton* fOk = nullptr;
  QPushButton* fCancel = nullptr;
  TModalRun fModal;
};
