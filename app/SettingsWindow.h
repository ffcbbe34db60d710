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
  // Left edge of the work area, top pixels down (or lower, at least minTop),
  // 318 x 450 or wide enough for two columns of the widest caption; no
  // wider than the work area, no higher than half of it, moved to lie
  // inside it. That size is also the smallest.
  void PlaceSettingsWindow(int top, const QString& widestCaption, int minTop = 0);
  // "Error": a grid item that a setting belongs to is missing.
  void ShowSettingAccessError();
  // The bus watch stays off from now until the window closes.
  void HoldWatch();

  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

  TSettingsGrid* fGrid = nullptr;
  THelpLabel* fLblHelpText = nullptr;
};
