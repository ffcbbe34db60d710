// SPDX-License-Identifier: GPL-3.0-or-later
// The bus settings window: the communication settings in a settings grid,
// edited on a private copy that takes effect on OK, and the search for
// settings that work.
#pragma once
#include <memory>
#include <vector>

#include "SettingsGrid.h"
#include "SettingsWindow.h"

class QPushButton;
class TFindThreadCtrls;
class TSettings;

class TVornSettingsForm : public TSettingsWindow {
  Q_OBJECT
 public:
  explicit TVornSettingsForm(QWidget* parent = nullptr);
  ~TVornSettingsForm() override;

  void InitWindow() override;
  void InitStatusBar() override;
  void InitLayout() override;
  void RefreshView() override;
  void SaveWindowSettings() override;
  void ShowForm() override;
  void ComSettingsChanged() override;
  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;

  // The mask of the item being edited, by its caption ("" for none).
  static QString EditMaskFor(const QString& caption);
  // The validated display text of an edited item, by its name.
  static QString ValidatedText(const QString& name, const QString& text);
  // Why a typed gateway address is refused (not four numbers of 0 to 255),
  // or empty.
  static QString AddressRefusal(const QString& typed);
  // Two texts of the same IPv4 address ("127.0.0.1", "127.000.000.001").
  static bool SameAddress(const QString& a, const QString& b);

  // The buttons' actions.
  void BitBtnOKClick();
  void BitBtnCancelClick();
  void CancelClick() override { BitBtnCancelClick(); }
  void BitBtnVerifyClick();

  QPushButton* BitBtnOK() const { return fBtnOK; }
  QPushButton* BitBtnVerify() const { return fBtnVerify; }
  QPushButton* BitBtnCancel() const { return fBtnCancel; }
  TSettings* NewSettings() const { return fNewSettings.get(); }
  const std::vector<std::unique_ptr<TSettings>>& FoundList() const { return fFoundList; }
  TSettingsItem* Selected() const { return fSelected; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildItems();
  void LoadGrid();
  void StoreGrid();
  void ItemSelected(TSettingsItem* item);
  void ItemDoubleClicked(TSettingsItem* item);
  void SelectFound(TSettingsItem* item);
  // False when the settings could not be stored (said, nothing changed).
  bool ApplyNewSettings();
  void RemoveFoundGroup();
  void ShowHelpFor(TSettingsItem* item);
  bool PaintValue(QPainter* p, const QStyleOptionViewItem& opt, TSettingsItem* item);
  static int FoundNumber(const TSettingsItem* item);
  bool IsFound(const TSettingsItem* item) const;

  QPushButton* fBtnOK = nullptr;
  QPushButton* fBtnVerify = nullptr;
  QPushButton* fBtnCancel = nullptr;
  std::unique_ptr<TSettings> fNewSettings;
  // What the search works on: a copy of its own, untouched while it runs.
  std::unique_ptr<TSettings> fFindSettings;
  std::vector<std::unique_ptr<TSettings>> fOldFindSettings;
  std::vector<std::unique_ptr<TSettings>> fFoundList;
  TFindThreadCtrls* fFindCtrl = nullptr;
  TSettingsItem* fSelected = nullptr;
  bool bSelecting = false;
  // A search stopped every window's bus work; closing must restart it.
  bool bOthersStopped = false;
};
