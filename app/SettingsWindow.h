// SPDX-License-Identifier: GPL-3.0-or-later
// The base of the two settings windows: the settings grid with the help text
// under it and a row of buttons, their default place and size, the bus watch
// held off while they are open, Escape as Cancel, and the message shown when
// a grid item cannot be found.
#pragma once
#include "BaseForm.h"

class QHBoxLayout;
class TSettingsGrid;
class THelpLabel;

class TSettingsWindow : public TBaseForm {
  Q_OBJECT
 public:
  explicit TSettingsWindow(QWidget* parent = nullptr);
  ~TSettingsWindow() override;

  TSettingsGrid* SettingsGrid1() const { return fGrid; }
  THelpLabel* LblHelpText() const { return fLblHelpText; }

  // The window's Cancel button.
  virtual void CancelClick() = 0;

 protected:
  // Makes the central widget: the grid, the help text and the button row,
  // which it answers.
  QHBoxLayout* BuildSettingsLayout();
  // Left edge of the work area, top pixels down, 318 x 450 or wide enough
  // for two columns of the widest caption; the frame no wider than the
  // work area and no higher than half of it. The window base then fits the
  // frame inside the work area, clear of the main window and the other
  // settings window. The user may shrink it well below that (the grid
  // scrolls).
  void PlaceSettingsWindow(int top, const QString& widestCaption);
  QList<QWidget*> PlaceObstacles() const override;
  // "Error": a grid item that a setting belongs to is missing.
  void ShowSettingAccessError();
  // The bus watch stays off from now until the window closes.
  void HoldWatch();

  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

  TSettingsGrid* fGrid = nullptr;
  THelpLabel* fLblHelpText = nullptr;
};
