// SPDX-License-Identifier: GPL-3.0-or-later
// The spy window: starts and stops the capture, shows the messages, writes
// them to the log file while capturing, opens a log file, exports and prints.
#pragma once
#include <QPointer>
#include <functional>
#include <memory>

#include "app/BaseForm.h"
#include "tools/spy/model/SpyLog.h"

class QCheckBox;
class QLabel;
class QTimer;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class TSpyThreadCtrl;
class TSpyTreeView;
class TVSpyTree;

class TSpyForm : public TBaseForm {
  Q_OBJECT
 public:
  // A file dialog: title, start folder, filters (Qt form), default suffix,
  // save or open; answers the name ("" when cancelled) and the filter chosen.
  struct TFileRequest {
    QString title, dir, filters, suffix;
    bool save = true;
  };
  using TFileDialog = std::function<QString(QWidget* parent, const TFileRequest& req, QString* chosenFilter)>;
  // Replaces the dialogs (tests); an empty handler restores them.
  static void SetFileDialogHandler(TFileDialog handler);

  explicit TSpyForm(QWidget* parent = nullptr);
  ~TSpyForm() override;

  void InitWindow() override;
  void BuildOptionsMenu() override;
  void RefreshView() override;
  void FormShow() override;
  void SaveWindowSettings() override;
  void Restart() override;
  void Stop() override;
  void MenuSave() override;
  void MenuPrint() override;
  void InitLayout() override;

  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;
  // Ctrl+C: the selected rows as log lines; false when none is selected.
  bool CopySelection() override;
  // Shows the rows that came since the last call, writes them to the log.
  void CommitRows();

  // The commands, as the buttons and the menu call them.
  void StartStopClick();
  void SelectLogFileClick();
  void MenuOpenClick();

  bool Capturing() const;
  TVSpyTree* SpyList() const { return fList; }
  TSpyTreeView* VSpyTree1() const { return fView; }
  QCheckBox* CBoxSaveToFile() const { return fSaveToFile; }
  QLineEdit* EdtLoggFile() const { return fLogFile; }
  QToolButton* BitBtnSelectLoggFile() const { return fSelect; }
  QPushButton* BitBtnStartStop() const { return fStartStop; }
  QAction* MenuItemOpen() const { return fMenuOpen; }
  QWidget* ToolPanel() const { return fPanel; }
  const TSpyLog& FileStream() const { return fLog; }
  // The line failure the capture waits out ("" while the line is there).
  QString LineLost() const { return sLineLost; }
  QLabel* LineBanner() const { return fBanner; }
  qint64 OverrunRows() const { return fOverrunRows; }

 private:
  void SetCapturingLook(bool capturing);
  void ShowLogError();
  void ShowStatus();
  QString FileDialog(const TFileRequest& req, QString* chosenFilter = nullptr);
  QString LogFolder() const;

  TSpyThreadCtrl* SpyCtrl = nullptr;
  TVSpyTree* fList = nullptr;
  TSpyTreeView* fView = nullptr;
  QWidget* fPanel = nullptr;
  QCheckBox* fSaveToFile = nullptr;
  QLineEdit* fLogFile = nullptr;
  QToolButton* fSelect = nullptr;
  QPushButton* fStartStop = nullptr;
  QAction* fMenuOpen = nullptr;
  QLabel* fBanner = nullptr;
  QTimer* fCommit = nullptr;
  TSpyLog fLog;
  qint64 fStartWallUs = 0;
  bool bLogErrorShown = false;
  bool bPlaced = false;
  QString sLineLost;
  qint64 fOverrunRows = 0;
  qint64 fFirstOverrunNo = -1;
};
