// SPDX-License-Identifier: GPL-3.0-or-later
// The sequential addressing window: the first new group and station, the
// limit of the increment, Start/Stop and Skip, and the list of the modules
// that took an address. A view over TSeqAddrThreadCtrl and TSeqListModel.
#pragma once

#include <functional>

#include "app/BaseForm.h"
#include "tools/seqaddr/model/SeqAddrThreads.h"
#include "tools/seqaddr/model/SeqVTrees.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;
class QWidget;
class QPrinter;

class TSeqAddrForm : public TBaseForm {
  Q_OBJECT
 public:
  explicit TSeqAddrForm(QWidget* parent = nullptr);
  ~TSeqAddrForm() override;

  void InitWindow() override;
  void RefreshView() override;
  void SaveWindowSettings() override;
  void MenuSave() override;
  void MenuPrint() override;
  void InitLayout() override;
  void FormShow() override;
  void Stop() override;
  void Restart() override;

  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;

  // The save dialog: answers the file name (empty: cancelled) and the filter
  // chosen. Tests replace it.
  std::function<QString(QWidget* parent, const QString& dir, QString* filter)> AskSaveFileName;
  // The print dialog: answers whether to print. Tests replace it.
  std::function<bool(QWidget* parent, QPrinter* printer)> AskPrint;

  // The filters of the save dialog, in order.
  static QString HtmlFilter();
  static QString TextFilter();
  static QString CsvFilter();

  TSeqListModel* List() const { return fList; }
  TSeqAddrThreadCtrl* SeqAddrCtrl() const { return fSeqAddrCtrl; }
  QComboBox* GroupBox() const { return fGroupBox; }
  QComboBox* StationBox() const { return fStationBox; }
  QCheckBox* LimitBox() const { return fLimitBox; }
  QPushButton* StartButton() const { return fStartButton; }
  QPushButton* SkipButton() const { return fSkipButton; }
  QTreeView* ListView() const { return fListView; }
  QWidget* OptionsPanel() const { return fOptions; }

  // The buttons' actions.
  void StartClick();
  void SkipClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // No wider than half the work area, no higher than it, and inside it.
  void FitIntoWorkArea();
  void LimitChanged();
  // The status text of the address now offered (empty: none).
  void ShowOffered(const QString& text);
  void FillBoxes(bool limited);
  void ShowIdle();
  // Writes the document as the list's text or HTML; false with a message.
  bool WriteExport(const QString& fileName, const QByteArray& data);
  void UpdateDoubleNote();

  TSeqAddrThreadCtrl* fSeqAddrCtrl = nullptr;
  TSeqData seqData;
  TSeqListModel* fList = nullptr;
  QWidget* fOptions = nullptr;
  QComboBox* fGroupBox = nullptr;
  QComboBox* fStationBox = nullptr;
  QCheckBox* fLimitBox = nullptr;
  QPushButton* fStartButton = nullptr;
  QPushButton* fSkipButton = nullptr;
  QTreeView* fListView = nullptr;
  QLabel* fDoubleNote = nullptr;
  QLabel* fOfferLabel = nullptr;
  bool bWidened = false;
  QString fLineFailure;  // why the addressing stopped (the line failed)
};
