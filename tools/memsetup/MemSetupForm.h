// SPDX-License-Identifier: GPL-3.0-or-later
// The memory setup window: the live view of one module's parameters in RAM
// or EEPROM, the selected parameter in three editor panels, writes to the
// module (following its own address and baud-rate changes), search and
// selection of another module, export and printing.
#pragma once

#include <QPointer>

#include "BaseForm.h"
#include "threads/NodeChangeInfo.h"
#include "tools/memsetup/model/MemSetupInfo.h"
#include "tools/memsetup/model/MemSetupThread.h"

class QLabel;
class TBaseEdit;
class TMemSetupEdit;
class TMemSetupGrid;
class TMemsetupSearchForm;
class QVBoxLayout;
class TTrendModel;
class TTrendPlot;

struct TBackUpData {
  bool Edit = false;
};

class TMemSetupForm : public TBaseForm {
  Q_OBJECT
 public:
  explicit TMemSetupForm(QWidget* parent = nullptr);
  ~TMemSetupForm() override;

  // The window on a module (none: no group, station 1).
  void Show(const TSel* sel);

  bool FormShortCut(QKeyEvent* key) override;
  void InitWindow() override;
  void InitStatusBar() override;
  void BuildOptionsMenu() override;
  void RefreshView() override;
  void AfterRefreshView() override;
  void Restart() override;
  void Stop() override;
  void MenuSave() override;
  void MenuPrint() override;
  void SaveWindowSettings() override;
  void InitLayout() override;
  void FormShow() override;
  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;

  // The export to a file (the save command without its dialog); false when
  // it could not be written (the message is shown).
  bool ExportTo(const QString& fileName);
  // Writes parameter P with value V, follows address and baud changes and
  // shows what the module holds afterwards; false when the write was not
  // made, refused, or the module holds another value (the status bar says so).
  bool WriteParam(int P, quint16 V);
  // The status bar's notice (empty: the help texts show).
  QString Notice() const { return sNotice; }
  void ShowNotice(const QString& text);

  void ToggleMemory();
  void ToggleByteParam();
  void SearchUp() { Search(true); }
  void SearchDown() { Search(false); }
  void SelectModule();
  void ToggleStop();
  void ShowSelParamText();
  void CopyAsCsv();
  // Ctrl+C in the grid: the selected cells' values (tab between columns, a
  // line per row); nothing selected there closes the window.
  bool CopySelection() override;

  const TMemSetupRec& Options() const { return Option; }
  const TSel& Module() const { return Option.Sel; }
  TMemSetupThreadCtrl* ThreadCtrl() const { return MemSetupThreadCtrl; }
  TMemSetupGrid* Grid() const { return MemSetupGrid1; }
  TMemSetupEdit* Edit(int i) const { return i == 1 ? MemSetupEdit1 : i == 2 ? MemSetupEdit2 : MemSetupEdit3; }
  TBaseEdit* ActiveParamNr() const { return EditActiveParamNr; }
  TMemsetupSearchForm* SearchDialog() const { return SearchForm; }
  bool Editing() const { return EditParam.Edit; }
  QString HelpText(int i) const { return i == 1 ? HelpText1 : HelpText2; }
  QAction* StopAction() const { return MenuItemStop; }
  QWidget* TrendHost() const { return fTrendHost; }
  TTrendModel* Trend() const { return fTrend; }
  TTrendPlot* TrendPlot() const { return fTrendPlot; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RefreshCaption();
  void ComputeVisibleRange();
  void ShowActiveParamNr();
  void ActiveParamNrEntered();
  void SelectionChanged(int p);
  void RefreshEditorFromGrid();
  void StartEdit();
  void EndEdit();
  void CancelEdit();
  void ShowHeld(int p);
  void ForgetValues();
  void LineFailed(TVornStatus st);
  void FocusChanged(QWidget* old, QWidget* now);
  void GetInfoText(const QString& sep, QString& text);
  void Search(bool up);
  void NodeChanged(const TNodeChangeInfo& info);
  void SnapHeight();
  void StartPolling();
  void LayoutHelpLabel();
  void FitOnScreen();
  bool bPlaced = false;
  int iFitTries = 0;

  TMemSetupThreadCtrl* MemSetupThreadCtrl = nullptr;
  TMemSetupRec Option;
  TBackUpData EditParam;
  QString HelpText1, HelpText2;
  TMemsetupSearchForm* SearchForm = nullptr;
  QAction* MenuItemByte = nullptr;
  QMenu* MenuItemMemory = nullptr;
  QAction* MenuItemEEprom = nullptr;
  QAction* MenuItemRam = nullptr;
  QMenu* MenuItemBaudrate = nullptr;
  QAction* MenuItemBaudrateUp = nullptr;
  QAction* MenuItemBaudrateDown = nullptr;
  QMenu* MenuItemSearch = nullptr;
  QAction* MenuItemSearchUp = nullptr;
  QAction* MenuItemSearchDown = nullptr;
  QAction* MenuItemSearchSelect = nullptr;
  QAction* MenuItemStop = nullptr;
  QAction* MenuItemCsv = nullptr;

  QLabel* LblParamNr = nullptr;
  TBaseEdit* EditActiveParamNr = nullptr;
  TMemSetupEdit* MemSetupEdit1 = nullptr;
  TMemSetupEdit* MemSetupEdit2 = nullptr;
  TMemSetupEdit* MemSetupEdit3 = nullptr;
  TMemSetupGrid* MemSetupGrid1 = nullptr;
  QWidget* fTrendHost = nullptr;
  TTrendModel* fTrend = nullptr;
  TTrendPlot* fTrendPlot = nullptr;
  QAction* MenuItemTrend = nullptr;
  void FollowTrend();
  QLabel* fHelpLabel = nullptr;
  bool bSnapping = false;
  QString sNotice;
  bool bLineDown = false;
  bool bCaptionAfterRestart = false;
};
