// SPDX-License-Identifier: GPL-3.0-or-later
// "Send Characters": the bus terminal for hand-made messages, a view over
// TSendCharModel.
#pragma once

#include <functional>

#include "BaseForm.h"
#include "tools/sendchar/model/SendCharModel.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QRadioButton;

class TSendCharForm : public TBaseForm {
  Q_OBJECT
 public:
  // The save dialog (title, folder, filter) and the print dialog, replaceable
  // for tests; an empty function restores the real dialog.
  using SaveNameHook = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
  using PrintHook = std::function<bool(QPrinter&)>;
  // Static, so a test can set it before any form exists. It stays in force until replaced.
  static void SetSaveNameHook(SaveNameHook hook);
  static void SetPrintHook(PrintHook hook);

  explicit TSendCharForm(QWidget* parent = nullptr);
  ~TSendCharForm() override;

  bool FormShortCut(QKeyEvent* key) override;
  void FormShow() override;
  void InitWindow() override;
  void BuildOptionsMenu() override;
  void RefreshView() override;
  void Restart() override;
  void Stop() override;
  void MenuSave() override;
  void MenuPrint() override;
  void SaveWindowSettings() override;
  void InitLayout() override;
  // The replies (or a line's text) selected: Ctrl+C copies them.
  bool CopySelection() override;

  // Null before InitWindow. The form keeps ownership.
  TSendCharModel* Model() const { return fModel; }
  // Prints the received list's lines.
  void PrintReceived(QPrinter& printer);

  QLabel* Label6 = nullptr;
  QLabel* LblCommandLine = nullptr;
  // These arrays share one index, which is also the model's line number. Object names count from
  // 1, so index 0 is "RBtnSend1".
  QRadioButton* RBtnSend[TSendCharModel::LineCount] = {};
  QLineEdit* EdtCommandLine[TSendCharModel::LineCount] = {};
  QPushButton* BitBtnSend[TSendCharModel::LineCount] = {};
  QLabel* LblChecksum = nullptr;
  QLineEdit* EdtCheckSum = nullptr;
  QComboBox* CBoxCheckSum = nullptr;
  QCheckBox* CBoxAutoRepeat = nullptr;
  QLineEdit* EdtAutoRepeat = nullptr;
  QLabel* LblMs = nullptr;
  QLabel* LblReceived = nullptr;
  QLabel* LblResponse = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QAction* MainMenuClear = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void BuildControls();
  void BitBtnSendClick(int i);
  void CBoxCheckSumChange();
  void CBoxAutoRepeatClick(bool on);
  void EdtAutoRepeatExit();
  void OnSent(const TSendResult& r);
  void ShowResponse();
  // The status bar's text, whole: on a row of its own when it is long.
  void ShowStatus(const QString& text);
  void PlaceAtBottom();

  TSendCharModel* fModel = nullptr;
  bool bHistoryOffSaid = false;
  // Set on the first show, so later shows keep the window's position.
  bool bPlaced = false;
};
