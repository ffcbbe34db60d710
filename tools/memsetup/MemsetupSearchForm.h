// SPDX-License-Identifier: GPL-3.0-or-later
// The "Searching" dialog: a find-next search up or down from a module that
// ends at the first module found; any key stops it.
#pragma once

#include <QEventLoop>

#include "BaseForm.h"
#include "threads/SearchThreads.h"

class QLabel;
class QProgressBar;
class QPushButton;

// A modal run of a TBaseForm window: shown over its owner, centred, until
// Done; answers the result.
class TModalRun {
 public:
  enum { mrNone = 0, mrOk = 1, mrCancel = 2 };
  int Exec(QWidget* window, QWidget* owner);
  void Done(QWidget* window, int result);
  bool Running() const { return fLoop != nullptr; }

 private:
  QEventLoop* fLoop = nullptr;
  int iResult = mrNone;
};

class TMemsetupSearchForm : public TBaseForm {
  Q_OBJECT
 public:
  explicit TMemsetupSearchForm(QWidget* owner = nullptr);
  ~TMemsetupSearchForm() override;

  int ShowModalUp(const TSel& sel, TCfgRec* CfgRec);
  int ShowModalDown(const TSel& sel, TCfgRec* CfgRec);

  void InitWindow() override;
  void InitStatusBar() override;
  void RefreshView() override;
  void InitLayout() override;
  void FormDeactivate() override;
  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;

  QLabel* LabelSearch() const { return fLabel; }
  QPushButton* BitBtnCancel() const { return fCancel; }
  TSearchThreadCtrl* SearchCtrl() const { return fSearchCtrl; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  int Search(const TSel& sel, TCfgRec* CfgRec);
  void StopSearch();

  TSearchThreadCtrl* fSearchCtrl = nullptr;
  TSearchOptions SearchOption;
  TCfgRec* CfgRec = nullptr;
  QWidget* fOwner;
  QLabel* fLabel = nullptr;
  QProgressBar* fProgress = nullptr;
  QPushButton* fCancel = nullptr;
  bool bKeyPreview = false;
  TModalRun fModal;
};
