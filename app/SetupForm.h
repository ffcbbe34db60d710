// SPDX-License-Identifier: GPL-3.0-or-later
// The setup window: the application settings without a tool window of their
// own, in a settings grid, and the versions of the program and the driver.
#pragma once
#include <memory>

#include "SettingsGrid.h"
#include "SettingsWindow.h"
#include "settings/SetupData.h"

class QPushButton;

class TSetupForm : public TSettingsWindow {
  Q_OBJECT
 public:
  explicit TSetupForm(QWidget* parent = nullptr);

  void InitWindow() override;
  void InitStatusBar() override;
  void InitLayout() override;
  void RefreshView() override;
  void SaveWindowSettings() override;
  void ShowForm() override;

  void BitBtnOkClick();
  void BitBtnCloseClick();
  void CancelClick() override { BitBtnCloseClick(); }

  // The program's own version, four numbers joined by points.
  static QString ProgramVersion();
  // TSetupData colours (red in the low byte) and back.
  static QColor ToColor(qint32 value);
  static qint32 FromColor(const QColor& c);

  QPushButton* BitBtnOk() const { return fBtnOk; }
  QPushButton* BitBtnClose() const { return fBtnClose; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void BuildItems();
  void LoadGrid();
  void StoreGrid();
  // Closed without OK: the grid's settings as they were when the window
  // was shown.
  void RestoreShown();

  QPushButton* fBtnOk = nullptr;
  QPushButton* fBtnClose = nullptr;
  bool bClosing = false;
  std::unique_ptr<TSetupData> fShown;
};
