// SPDX-License-Identifier: GPL-3.0-or-later
// The Search and Load window: searching the bus, downloading a PLC program
// file into the chosen modules, uploading one module's memory into a file,
// saving and comparing searches, editing addresses and texts in the result
// tree, and identifying modules.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPersistentModelIndex>
#include <functional>

#include "BaseForm.h"
#include "bus/VornMsgs.h"
#include "model/SearchCompare.h"
#include "model/SearchTreeModel.h"
#include "threads/SearchThreads.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeView;
class TBaseEdit;
class TIdentifyThreadCtrl;
class TLoadThreadsCtrl;
class TSearchThreadCtrl;
class TVSearchTree;

class TSearchAndLoadForm : public TBaseForm {
  Q_OBJECT
 public:
  enum TTab { tabSearch, tabDownload, tabUpload, tabCompare };
  enum TFileDialog { fdDownload, fdUpload, fdCompare, fdSave };

  explicit TSearchAndLoadForm(QWidget* parent = nullptr);
  ~TSearchAndLoadForm() override;

  // --- window base ---
  void InitWindow() override;
  void RefreshView() override;
  void ComSettingsChanged() override;
  void MenuSave() override;
  void MenuPrint() override;
  void InitLayout() override;
  // The selected rows of the tree shown (or a field's selected text):
  // Ctrl+C copies them, one line a row, the cells tab-separated.
  bool CopySelection() override;
  void Stop() override;
  void Restart() override;
  void FormShow() override;

  void ToolsMessage(int code, qintptr lParam) override;
  void CopyData(int id, const void* data, int size) override;
  void WindowMessage(int msg, qintptr wParam, qintptr lParam) override;

  // --- jobs (the buttons) ---
  void SearchClick();
  void DownloadClick();
  void UploadClick();
  void CompareClick();
  // Writes the result tree: filter 0 the saved search, 1 HTML, 2 text, 3 CSV.
  bool SaveTree(const QString& fileName, int filter);
  // The memory setup for the focused node (tools message 10 to the main window).
  void StartMemSetup();
  // "Identify" on a node: marks or unmarks it and restarts the writes.
  void IdentifyNode(TVNode* node);
  void StopIdentify();
  // Modules of the selection dropped on a group node.
  void DropOnGroup(TVNode* target);
  // "Create Group".
  void CreateGroup();
  // The file name check of an upload.
  bool CheckFileName(const QString& fileName);

  // Replaces the file dialogs (tests): answers whether a file was chosen,
  // with its name and, for fdSave, the filter index.
  std::function<bool(TFileDialog kind, QString& fileName, int& filter)> FileDialog;

  // --- what tests look at ---
  TVSearchTree* SearchTree() const { return VSearchTree1; }
  TSearchTreeModel* Tree() const;
  TSearchTreeModel* SavedTree() const { return SavedVSearchTree1; }
  TCompareModel* CompareModel() const { return fCompareModel; }
  QTreeView* CompareTree() const { return fCompareTree; }
  QTabWidget* PageControl() const { return PageControl1; }
  QComboBox* GroupFrom() const { return CBGroupFrom; }
  QComboBox* GroupTo() const { return CBGroupTo; }
  QComboBox* StnAddrFrom() const { return CBStnAddrFrom; }
  QComboBox* StnAddrTo() const { return CBStnAddrTo; }
  QLineEdit* TypeEdit() const { return EditType; }
  QLineEdit* ItemEdit() const { return EditItem; }
  QCheckBox* ViewPlc() const { return CBViewPlc; }
  QCheckBox* ViewItem() const { return CBViewItem; }
  QCheckBox* ViewFreeText() const { return CBViewFreeText; }
  QCheckBox* QuickSearch() const { return CBQuick; }
  QCheckBox* IgnoreType() const { return CBIgnoreType; }
  QPushButton* SearchButton() const { return BtnSearch; }
  QPushButton* DownloadButton() const { return BtnDownload; }
  QCheckBox* VerifyBox() const { return CBVerify; }
  QPushButton* UploadButton() const { return BtnUpload; }
  QPushButton* CompareButton() const { return BtnCompare; }
  QLineEdit* DownloadFile() const { return EditDownloadFile; }
  QLineEdit* UploadFile() const { return EditUploadFile; }
  QLineEdit* CompareFile() const { return EditCompareFile; }
  TBaseEdit* StartParamEdit() const { return EditStartParam; }
  TBaseEdit* StopParamEdit() const { return EditStopParam; }
  QComboBox* MemoryBox() const { return CBMemory; }
  QString InfoText(int tab) const;
  const QList<TSel>& IdentifyList() const { return identifyList; }
  TIdentifyThreadCtrl* IdentifyController() const { return IdentifyCtrl; }
  TSearchThreadCtrl* SearchController() const { return SearchCtrl; }
  TLoadThreadsCtrl* LoadController() const { return LoadCtrl; }
  const TSel& LastSearchSel() const { return LastSearch; }
  // The context menu for a click at a viewport point (built, not shown).
  QMenu* BuildTreeMenu(const QPoint& pos);
  QMenu* TreeMenu() const { return PopupMenu1; }
  int PendingEdits() const { return int(EditNodeList.size()); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* BuildSearchTab();
  QWidget* BuildDownloadTab();
  QWidget* BuildUploadTab();
  QWidget* BuildCompareTab();
  void GroupFromChanged();
  void StnAddrFromChanged();
  void TabChanged(int index);
  void SetSearchOptionsEnabled(bool on);
  void RepaintStatus();
  bool Busy() const;
  TSel NodeSel(const TVNode* node, const TSel& filters) const;
  bool OpenFileDialog(TFileDialog kind, QString& fileName, int& filter);
  // The file a save with that filter writes (an export takes its extension).
  static QString SaveTarget(const QString& fileName, int filter);
  void TreeContextMenu(const QPoint& pos);

  // Address and text editing.
  bool EditingAllowed(TVNode* node, int column);
  void NewText(TVNode* node, int column, const QString& text);
  void EditEnded(TVNode* node, int column, bool cancelled);
  void EditNextNode();
  bool AddressFree(int group, int station);
  bool ChangeNodeAddress(TVNode* node, int newGroup, int newStation);
  void SendNodeChange(int oldGroup, int oldStation, int newGroup, int newStation);
  void WriteNodeText(TVNode* node, int column, const QString& text);
  void ShowHintBelow(TVNode* node, int column, const QString& text);

  TSel SelStart, SelStop;
  TSearchTreeModel* SavedVSearchTree1 = nullptr;
  TSearchOptions SearchOption;
  TSel LastSearch;
  QPersistentModelIndex EditNode;
  TLoadThreadsCtrl* LoadCtrl = nullptr;
  TSearchThreadCtrl* SearchCtrl = nullptr;
  TIdentifyThreadCtrl* IdentifyCtrl = nullptr;
  QString SearchInfo, DownloadInfo, UploadInfo, CompareInfo;
  QString UploadCause;   // why the upload wrote no file, or where its part is kept
  QString DownloadHint;  // the summary with its reasons, the status bar's hint
  QString LoadProgress;  // module, percent and time left of the running load
  QElapsedTimer ProgressShown;
  QString DownloadHalted;  // the module's program left halted (report 48)
  bool bReadBackFailed = false;
  QString SearchFailure;  // why the running search ended early (the line failed)
  QString DownloadCause;  // of the current module's failure (report 47)
  bool ContinueEditing = false;
  QList<TSel> identifyList;
  QList<QPersistentModelIndex> EditNodeList;

  QTabWidget* PageControl1 = nullptr;
  QStackedWidget* fTrees = nullptr;
  TVSearchTree* VSearchTree1 = nullptr;
  QTreeView* fCompareTree = nullptr;
  TCompareModel* fCompareModel = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* MenuCreateGroup = nullptr;
  QAction* MenuMemSetup = nullptr;
  QAction* MenuDownload = nullptr;
  QAction* MenuUpload = nullptr;
  QAction* MenuChangeAddress = nullptr;
  QAction* MenuIdentify = nullptr;
  int iMenuColumn = 0;
  QPersistentModelIndex fMenuIndex;

  QGroupBox* GBSearch = nullptr;
  QComboBox *CBGroupFrom = nullptr, *CBGroupTo = nullptr, *CBStnAddrFrom = nullptr, *CBStnAddrTo = nullptr;
  QLineEdit *EditType = nullptr, *EditItem = nullptr;
  QCheckBox *CBViewPlc = nullptr, *CBViewItem = nullptr, *CBViewFreeText = nullptr, *CBQuick = nullptr;
  QLabel* LabelQuick = nullptr;
  QPushButton* BtnSearch = nullptr;
  QGroupBox* GBDownload = nullptr;
  QLineEdit* EditDownloadFile = nullptr;
  QToolButton* BtnBrowseDownload = nullptr;
  QPushButton* BtnDownload = nullptr;
  QGroupBox* GBUpload = nullptr;
  QLineEdit* EditUploadFile = nullptr;
  QToolButton* BtnBrowseUpload = nullptr;
  TBaseEdit *EditStartParam = nullptr, *EditStopParam = nullptr;
  QComboBox* CBMemory = nullptr;
  QPushButton* BtnUpload = nullptr;
  QGroupBox* GBCompare = nullptr;
  QLineEdit* EditCompareFile = nullptr;
  QToolButton* BtnBrowseCompare = nullptr;
  QCheckBox* CBIgnoreType = nullptr;
  QCheckBox* CBVerify = nullptr;
  QPushButton* BtnCompare = nullptr;
  int iLastTab = 0;
  bool bTabGuard = false;
};
