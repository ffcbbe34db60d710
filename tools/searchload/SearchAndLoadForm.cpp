// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchAndLoadForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ArchivePanel.h"
#include "BaseEdit.h"
#include "MainForms.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SearchVTrees.h"
#include "StatusPanels.h"
#include "bus/VornCtrls.h"
#include "common/Convert.h"
#include "common/ListExport.h"
#include "common/SafeFile.h"
#include "model/IdentifyThread.h"
#include "settings/ConfigDir.h"
#include "settings/SetupData.h"
#include "threads/LoadThreads.h"
#include "threads/NodeChangeInfo.h"

namespace {

// Runs the window that searches a bus for modules, loads files to and from them, compares searches
// and edits addresses and texts in the tree. The buttons start or stop controllers, whose news
// comes back through ToolsMessage and CopyData to fill the tree, relabel the buttons and set the
// status text. The tree's status is the lock: while it is not tsWaiting, tab changes, edits and
// the context menu are refused. An edit passes through EditingAllowed, NewText and EditEnded,
// which share EditNode and ContinueEditing; a drop queues modules in EditNodeList for the same
// path.
const char* const GroupTakenText =
    "There already is a grouo with this address. Enter a different address or 'Escape' to cancel";
const char* const StationTakenText =
    "There already is a module at this address. Enter a different address or 'Escape' to cancel";
const char* const ItemRefusedText = "Item code can only be ASCII characters, please try again";
const char* const FreeTextRefusedText = "Free text can only be ASCII characters, please try again";

// Pads to two decimal digits: 7 gives "07", 12 gives "12". SelectByText looks these texts up, so a
// saved address has to be written the same way to be found.
QString Two(int v) {
  return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// A text that is not in the list leaves the current choice alone. This matters for a "To" list,
// which may have been shortened and no longer hold the saved value.
void SelectByText(QComboBox* box, const QString& text) {
  const int i = box->findText(text);
  if (i >= 0) box->setCurrentIndex(i);
}

QPushButton* StartButton(const QString& text, const QString& hint, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(QLatin1String(name));
  b->setToolTip(hint);
  b->setMinimumWidth(90);
  return b;
}

QToolButton* BrowseButton(const QString& hint, const char* name) {
  auto* b = new QToolButton;
  b->setObjectName(QLatin1String(name));
  b->setText(QStringLiteral("..."));
  b->setToolTip(hint);
  return b;
}

// The field is read-only; OpenFileDialog fills it in. The click handlers take an empty field as a
// request to open that dialog first.
QLineEdit* FileField(const QString& placeholder, const QString& hint, const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(QLatin1String(name));
  e->setReadOnly(true);
  e->setPlaceholderText(placeholder);
  e->setToolTip(hint);
  return e;
}

}  // namespace

// Builds nothing itself; InitWindow does. Until then there is no tree and no controller, which is
// why Tree and Busy test for the one and Stop and the destructor for the others.
TSearchAndLoadForm::TSearchAndLoadForm(QWidget* parent) : TBaseForm(parent) {}

// The order counts: the receiver is detached first, so no late message reaches a half destroyed
// window. Then all three controllers are told to stop before the first is deleted, so their
// threads can wind down side by side instead of one after the other.
TSearchAndLoadForm::~TSearchAndLoadForm() {
  DetachReceiver();
  if (SearchCtrl) SearchCtrl->Stop();
  if (LoadCtrl) LoadCtrl->Stop();
  if (IdentifyCtrl) IdentifyCtrl->Stop();
  // The controllers wait for their threads before the bus controller goes.
  delete SearchCtrl;
  delete LoadCtrl;
  delete IdentifyCtrl;
  SearchCtrl = nullptr;
  LoadCtrl = nullptr;
  IdentifyCtrl = nullptr;
}

TSearchTreeModel* TSearchAndLoadForm::Tree() const {
  return VSearchTree1 ? VSearchTree1->Model() : nullptr;
}

// --- layout -----------------------------------------------------------------

void TSearchAndLoadForm::InitLayout() {
  // Stands in for the work area when the platform reports no screen.
  QRect area(0, 0, 1280, 1024);
  if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
  int w = qMin(523, area.width());
  int h = qMin(550, area.height() * 3 / 4);
  // QRect::right() is left + width - 1, hence the + 1. On an area 1280 wide starting at 0 the
  // window sits at 320. On one 800 wide, min(320, 799 - 523 + 1) gives 277, and 277 + 523 ends
  // exactly at the edge.
  int left = qMin(area.left() + 320, area.right() - w + 1);
  int top = qMin(area.top(), area.bottom() - h + 1);
  left = qMax(left, area.left());
  top = qMax(top, area.top());
  // The frame (title bar included) lies inside the work area.
  resize(w, h);
  move(left, top);
  WidthMin = w;
  HeightMin = h;
}

QWidget* TSearchAndLoadForm::BuildSearchTab() {
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  GBSearch = new QGroupBox;
  GBSearch->setObjectName(QStringLiteral("GBSearch"));
  auto* g = new QGridLayout(GBSearch);
  g->setContentsMargins(6, 4, 6, 4);
  g->setVerticalSpacing(3);
  CBGroupFrom = new QComboBox;
  CBGroupFrom->setObjectName(QStringLiteral("CBGroupFrom"));
  // The value 64 lies outside the real groups 0 to 63 and means all of them; GroupFromChanged,
  // SetSearchOptionsEnabled and SearchClick test for it. The groups after it come in the order of
  // WalkGroupOrder, which GroupFromChanged carries over into the "To" list.
  CBGroupFrom->addItem(QStringLiteral("All groups"), 64);
  for (int v : WalkGroupOrder()) CBGroupFrom->addItem(Two(v), v);
  CBGroupTo = new QComboBox;
  CBGroupTo->setObjectName(QStringLiteral("CBGroupTo"));
  for (int v = 0; v <= 63; ++v) CBGroupTo->addItem(Two(v), v);
  const QString groupHint = QStringLiteral("Select the the group addres to search to");
  CBGroupFrom->setToolTip(groupHint);
  CBGroupTo->setToolTip(groupHint);
  CBStnAddrFrom = new QComboBox;
  CBStnAddrFrom->setObjectName(QStringLiteral("CBStnAddrFrom"));
  // Stations start at 1, which leaves 0 free to mean all of them; SearchClick turns it into the
  // range 1 to 63.
  CBStnAddrFrom->addItem(QStringLiteral("All stations"), 0);
  for (int v = 1; v <= 63; ++v) CBStnAddrFrom->addItem(Two(v), v);
  CBStnAddrTo = new QComboBox;
  CBStnAddrTo->setObjectName(QStringLiteral("CBStnAddrTo"));
  for (int v = 1; v <= 63; ++v) CBStnAddrTo->addItem(Two(v), v);
  const QString stnHint = QStringLiteral("Select the the station addres to search from");
  CBStnAddrFrom->setToolTip(stnHint);
  CBStnAddrTo->setToolTip(stnHint);
  EditType = new QLineEdit;
  EditType->setObjectName(QStringLiteral("EditType"));
  EditType->setMaxLength(3);
  EditType->setPlaceholderText(QStringLiteral("All"));
  EditType->setToolTip(
      QStringLiteral("To only search for a specific type in the name of that type\r\nSample: \"PX1\""));
  AsciiVerify(EditType);
  // textEdited comes from the user's typing only, so the setText below does not call this handler
  // again. setText also moves the cursor to the end, so its place is put back: an "x" typed in the
  // middle of "P1" leaves the cursor right behind the "X".
  connect(EditType, &QLineEdit::textEdited, this, [this](const QString& t) {
    const int at = EditType->cursorPosition();
    if (t != t.toUpper()) {
      EditType->setText(t.toUpper());
      EditType->setCursorPosition(at);
    }
  });
  EditItem = new QLineEdit;
  EditItem->setObjectName(QStringLiteral("EditItem"));
  EditItem->setMaxLength(30);
  EditItem->setPlaceholderText(QStringLiteral("All"));
  EditItem->setToolTip(QStringLiteral(
      "To only search for a specific item in the name of that item\r\nSample: \"1234\"\r\nObserve that it's "
      "case sensitive"));
  AsciiVerify(EditItem);
  CBViewPlc = new QCheckBox(QStringLiteral("View PLC name"));
  CBViewPlc->setObjectName(QStringLiteral("CBViewPlc"));
  CBViewPlc->setToolTip(QStringLiteral("If checked the PLC-name will be displayed in the searchview"));
  CBViewItem = new QCheckBox(QStringLiteral("View item text"));
  CBViewItem->setObjectName(QStringLiteral("CBViewItem"));
  CBViewItem->setToolTip(QStringLiteral("If checked the item text will be displayed in the searchview"));
  CBViewFreeText = new QCheckBox(QStringLiteral("View free text"));
  CBViewFreeText->setObjectName(QStringLiteral("CBViewFreeText"));
  CBViewFreeText->setToolTip(QStringLiteral("If checked the free text will be displayed in the searchview"));
  CBQuick = new QCheckBox(QStringLiteral("Quick search"));
  CBQuick->setObjectName(QStringLiteral("CBQuick"));
  CBQuick->setToolTip(QuickSearchAssumptions());
  LabelQuick =
      new QLabel(QStringLiteral("Quick search: every module answers its group's all-stations address"));
  LabelQuick->setObjectName(QStringLiteral("LabelQuick"));
  LabelQuick->setToolTip(QuickSearchAssumptions());
  QFont small = LabelQuick->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  LabelQuick->setFont(small);

  g->addWidget(new QLabel(QStringLiteral("From:")), 0, 1);
  g->addWidget(new QLabel(QStringLiteral("To:")), 0, 2);
  g->addWidget(new QLabel(QStringLiteral("Group:")), 1, 0);
  g->addWidget(CBGroupFrom, 1, 1);
  g->addWidget(CBGroupTo, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("Station:")), 2, 0);
  g->addWidget(CBStnAddrFrom, 2, 1);
  g->addWidget(CBStnAddrTo, 2, 2);
  g->addWidget(new QLabel(QStringLiteral("Type:")), 3, 0);
  g->addWidget(EditType, 3, 1);
  g->addWidget(new QLabel(QStringLiteral("Item")), 4, 0);
  g->addWidget(EditItem, 4, 1, 1, 2);
  g->addWidget(CBViewPlc, 0, 3);
  g->addWidget(CBViewItem, 1, 3);
  g->addWidget(CBViewFreeText, 2, 3);
  g->addWidget(CBQuick, 3, 3);
  g->addWidget(new QWidget, 4, 3);
  g->addWidget(LabelQuick, 5, 0, 1, 4);
  g->setColumnStretch(3, 1);
  outer->addWidget(GBSearch, 1);
  BtnSearch = StartButton(QStringLiteral("&Search"),
                          QStringLiteral("Press this button to start searching for modules"), "BtnSearch");
  outer->addWidget(BtnSearch, 0, Qt::AlignTop);
  // activated reports only a choice made by the user. Code that sets a "From" list, as RefreshView
  // does, has to call GroupFromChanged or StnAddrFromChanged itself.
  connect(CBGroupFrom, &QComboBox::activated, this, [this] { GroupFromChanged(); });
  connect(CBStnAddrFrom, &QComboBox::activated, this, [this] { StnAddrFromChanged(); });
  connect(BtnSearch, &QPushButton::clicked, this, [this] { SearchClick(); });
  return page;
}

QWidget* TSearchAndLoadForm::BuildDownloadTab() {
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  GBDownload = new QGroupBox;
  GBDownload->setObjectName(QStringLiteral("GBDownload"));
  auto* g = new QGridLayout(GBDownload);
  EditDownloadFile =
      FileField(QStringLiteral("File to download"),
                QStringLiteral("Press this button to open a file to download"), "EditDownloadFile");
  BtnBrowseDownload = BrowseButton(
      QStringLiteral("Enter the path to a file to download \r\nor press the button to the right"),
      "BtnBrowseDownload");
  g->addWidget(new QLabel(QStringLiteral("Select a file to download")), 0, 0, 1, 2);
  g->addWidget(EditDownloadFile, 1, 0);
  g->addWidget(BtnBrowseDownload, 1, 1);
  CBVerify = new QCheckBox(QStringLiteral("Read back after download"));
  CBVerify->setObjectName(QStringLiteral("CBVerify"));
  CBVerify->setToolTip(
      QStringLiteral("Read every written parameter back after each module and show the first one that "
                     "differs"));
  g->addWidget(CBVerify, 2, 0, 1, 2);
  g->setRowStretch(3, 1);
  outer->addWidget(GBDownload, 1);
  BtnDownload =
      StartButton(QStringLiteral("&Download"),
                  QStringLiteral(" Press tihs button to download the selected file"), "BtnDownload");
  outer->addWidget(BtnDownload, 0, Qt::AlignTop);
  // The path and filter that come back are dropped on purpose: OpenFileDialog has already put the
  // path into the field and its folder into the settings.
  connect(BtnBrowseDownload, &QToolButton::clicked, this, [this] {
    QString f;
    int filter = 0;
    OpenFileDialog(fdDownload, f, filter);
  });
  connect(BtnDownload, &QPushButton::clicked, this, [this] { DownloadClick(); });
  return page;
}

QWidget* TSearchAndLoadForm::BuildUploadTab() {
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  GBUpload = new QGroupBox;
  GBUpload->setObjectName(QStringLiteral("GBUpload"));
  auto* g = new QGridLayout(GBUpload);
  EditUploadFile =
      FileField(QStringLiteral("Filename"),
                QStringLiteral("Enter the path to a file to upload to \r\nor press the button to the right"),
                "EditUploadFile");
  BtnBrowseUpload =
      BrowseButton(QStringLiteral("Press this button to select a file to upload to"), "BtnBrowseUpload");
  EditStartParam = new TBaseEdit;
  EditStartParam->setObjectName(QStringLiteral("EditStartParam"));
  EditStartParam->setToolTip(QStringLiteral("Enter the start parameter (Hex) where to upload from"));
  EditStopParam = new TBaseEdit;
  EditStopParam->setObjectName(QStringLiteral("EditStopParam"));
  EditStopParam->setToolTip(QStringLiteral("Enter the stop parameter (Hex) where to upload from"));
  CBMemory = new QComboBox;
  CBMemory->setObjectName(QStringLiteral("CBMemory"));
  // UploadClick compares the chosen text with "RAM" and takes anything else as EEPROM, so renaming
  // the first entry would silently change which memory is read.
  FillComboBox(CBMemory, QStringLiteral("RAM,EEPROM"));
  CBMemory->setToolTip(QStringLiteral("Select the memory to upload from"));
  g->addWidget(new QLabel(QStringLiteral("Save to file")), 0, 0, 1, 4);
  g->addWidget(EditUploadFile, 1, 0, 1, 3);
  g->addWidget(BtnBrowseUpload, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("Start at parameter:")), 2, 0);
  g->addWidget(EditStartParam, 2, 1);
  g->addWidget(new QLabel(QStringLiteral("Memory")), 2, 2);
  g->addWidget(CBMemory, 2, 3);
  g->addWidget(new QLabel(QStringLiteral("Stop at parameter:")), 3, 0);
  g->addWidget(EditStopParam, 3, 1);
  g->setColumnStretch(1, 1);
  outer->addWidget(GBUpload, 1);
  BtnUpload = StartButton(QStringLiteral("&Upload"),
                          QStringLiteral("Press tihs button to start upload from the bus"), "BtnUpload");
  outer->addWidget(BtnUpload, 0, Qt::AlignTop);
  // Leaving one of the two fields corrects that field against the other. If either text does not
  // convert, Value throws and both fields stay as typed; UploadClick refuses them later.
  // UploadClick also triggers this correction by hand when a field still has the focus.
  auto correct = [this](bool start) {
    try {
      const int a = EditStartParam->Value(), b = EditStopParam->Value();
      if (start)
        EditStartParam->SetValue(Check.StartParam(a, b));
      else
        EditStopParam->SetValue(Check.StopParam(b, a));
    } catch (const TConvertError&) {
    }
  };
  connect(EditStartParam, &QLineEdit::editingFinished, this, [correct] { correct(true); });
  connect(EditStopParam, &QLineEdit::editingFinished, this, [correct] { correct(false); });
  connect(BtnBrowseUpload, &QToolButton::clicked, this, [this] {
    QString f;
    int filter = 0;
    OpenFileDialog(fdUpload, f, filter);
  });
  connect(BtnUpload, &QPushButton::clicked, this, [this] { UploadClick(); });
  return page;
}

QWidget* TSearchAndLoadForm::BuildCompareTab() {
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  GBCompare = new QGroupBox;
  GBCompare->setObjectName(QStringLiteral("GBCompare"));
  auto* g = new QGridLayout(GBCompare);
  EditCompareFile =
      FileField(QStringLiteral("File to compare"),
                QStringLiteral("Enter the path to a file to compare to \r\nor press the button to the right"),
                "EditCompareFile");
  BtnBrowseCompare =
      BrowseButton(QStringLiteral("Press this button to select a file to compare to"), "BtnBrowseCompare");
  CBIgnoreType = new QCheckBox(QStringLiteral("Ignore module type when comparing"));
  CBIgnoreType->setObjectName(QStringLiteral("CBIgnoreType"));
  CBIgnoreType->setToolTip(QStringLiteral("If enabled the comparison will ignore module type"));
  g->addWidget(new QLabel(QStringLiteral("Saved search to compare")), 0, 0, 1, 2);
  g->addWidget(EditCompareFile, 1, 0);
  g->addWidget(BtnBrowseCompare, 1, 1);
  g->addWidget(CBIgnoreType, 2, 0, 1, 2);
  g->setRowStretch(3, 1);
  outer->addWidget(GBCompare, 1);
  BtnCompare = StartButton(QStringLiteral("&Compare"), QStringLiteral("Press this button to start comparing"),
                           "BtnCompare");
  outer->addWidget(BtnCompare, 0, Qt::AlignTop);
  connect(BtnBrowseCompare, &QToolButton::clicked, this, [this] {
    QString f;
    int filter = 0;
    OpenFileDialog(fdCompare, f, filter);
  });
  connect(BtnCompare, &QPushButton::clicked, this, [this] { CompareClick(); });
  return page;
}

void TSearchAndLoadForm::InitWindow() {
  TBaseForm::InitWindow();
  setWindowTitle(QStringLiteral("Search and Load"));
  setObjectName(QStringLiteral("SearchAndLoadForm"));
  SetHelpContext(1004);
  // The controllers are made before the tabs because the handlers connected there use them without
  // a null test.
  SearchCtrl = new TSearchThreadCtrl;
  LoadCtrl = new TLoadThreadsCtrl;
  IdentifyCtrl = new TIdentifyThreadCtrl;

  auto* central = new QWidget;
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(4, 4, 4, 0);
  PageControl1 = new QTabWidget;
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->addTab(BuildSearchTab(), QStringLiteral("Search"));
  PageControl1->addTab(BuildDownloadTab(), QStringLiteral("Download"));
  PageControl1->addTab(BuildUploadTab(), QStringLiteral("Upload"));
  PageControl1->addTab(BuildCompareTab(), QStringLiteral("Compare"));
  // Holds the tabs at their own height. The space gained by enlarging the window then goes to the
  // trees, which have the only stretch factor in this layout.
  PageControl1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) { TabChanged(i); });
  v->addWidget(PageControl1);

  VSearchTree1 = new TVSearchTree;
  VSearchTree1->setObjectName(QStringLiteral("VSearchTree1"));
  VSearchTree1->Init();
  // Has no view attached here: CompareClick loads the saved search into it, and what the user sees
  // is the result in fCompareModel.
  SavedVSearchTree1 = new TSearchTreeModel(this);
  fCompareModel = new TCompareModel(this);
  fCompareTree = new QTreeView;
  fCompareTree->setObjectName(QStringLiteral("CompareTree"));
  fCompareTree->setModel(fCompareModel);
  fCompareTree->setHeaderHidden(true);
  fCompareTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fTrees = new QStackedWidget;
  fTrees->addWidget(VSearchTree1);
  fTrees->addWidget(fCompareTree);
  v->addWidget(fTrees, 1);
  setCentralWidget(central);

  // The link in the load cell gives up the current module only (tCurrent), while Stop, used when
  // the window closes, aborts with tAll. The status test ignores a click that arrives after the
  // load has ended.
  VSearchTree1->OnAbortClick = [this] {
    if (LoadCtrl->Status() != tWaiting) LoadCtrl->Abort(TAbort::tCurrent);
  };
  // EditEnded acts on the ContinueEditing that NewText has set, so the tree has to deliver the new
  // text before it reports the end of the edit.
  VSearchTree1->OnEditing = [this](TVNode* n, int c) { return EditingAllowed(n, c); };
  VSearchTree1->OnNewText = [this](TVNode* n, int c, const QString& t) { NewText(n, c, t); };
  VSearchTree1->OnEditEnded = [this](TVNode* n, int c, bool cancelled) { EditEnded(n, c, cancelled); };
  VSearchTree1->OnDrop = [this](TVNode* t) { DropOnGroup(t); };
  connect(VSearchTree1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { TreeContextMenu(p); });
  connect(VSearchTree1, &QAbstractItemView::doubleClicked, this, [this] {
    if (!Busy()) StartMemSetup();
  });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  MenuCreateGroup = PopupMenu1->addAction(QStringLiteral("Create Group"), this, [this] { CreateGroup(); });
  MenuMemSetup = PopupMenu1->addAction(QStringLiteral("Start memsetup"), this, [this] { StartMemSetup(); });
  // Only brings the tab to the front; the transfer starts with that tab's own button, after the
  // user has chosen a file.
  MenuDownload = PopupMenu1->addAction(QStringLiteral("Download"), this, [this] {
    if (!Busy()) PageControl1->setCurrentIndex(tabDownload);
  });
  MenuUpload = PopupMenu1->addAction(QStringLiteral("Upload"), this, [this] {
    if (!Busy()) PageControl1->setCurrentIndex(tabUpload);
  });
  // fMenuIndex is a persistent index taken when the menu was built. It follows its row when the
  // tree is sorted and turns invalid when the row goes, where a stored pointer would dangle. A
  // click in column 3 edits the item code, any other click the address.
  MenuChangeAddress = PopupMenu1->addAction(QStringLiteral("Change address"), this, [this] {
    if (TVNode* n = Tree()->NodeOf(fMenuIndex)) VSearchTree1->EditNode(n, iMenuColumn == 3 ? 3 : 0);
  });
  MenuIdentify = PopupMenu1->addAction(QStringLiteral("Identify"), this, [this] {
    TVNode* n = Tree()->NodeOf(fMenuIndex);
    if (!n) n = VSearchTree1->FocusedNode();
    IdentifyNode(n);
  });
  MenuIdentify->setCheckable(true);
  new vornui::TSearchArchivePanel(this, MenuItemSave);

  PageControl1->setCurrentIndex(tabSearch);
  // Brings both "To" lists in line with the first "From" choices, since no signal has done so yet.
  StnAddrFromChanged();
  GroupFromChanged();
}

void TSearchAndLoadForm::RefreshView() {
  if (TSetupData* sd = vornapp::SetupData()) {
    // The sequence matters: a "To" list is rebuilt from its "From" choice, so that choice is set
    // and its handler run before the saved "To" is looked up. The other way round, the saved end
    // of the range would be searched for in the old list and could be lost in the rebuild.
    SelectByText(CBGroupFrom, sd->GroupFrom());
    GroupFromChanged();
    SelectByText(CBGroupTo, sd->GroupTo());
    SelectByText(CBStnAddrFrom, sd->StnAddrFrom());
    StnAddrFromChanged();
    SelectByText(CBStnAddrTo, sd->StnAddrTo());
    EditType->setText(sd->_Type().left(3).toUpper());
    EditItem->setText(sd->Item().left(30));
    CBViewPlc->setChecked(sd->ViewPlc());
    CBViewItem->setChecked(sd->ViewItem());
    CBViewFreeText->setChecked(sd->ViewFreeText());
    EditStartParam->SetBase(sd->Base());
    EditStopParam->SetBase(sd->Base());
    EditStartParam->SetValue(sd->StartParam());
    EditStopParam->SetValue(sd->StopParam());
    SelectByText(CBMemory, sd->MemoryTypeUploadStr());
    CBIgnoreType->setChecked(sd->IgnoreType());
  }
  SearchInfo.clear();
  DownloadInfo.clear();
  UploadInfo.clear();
  CompareInfo.clear();
  TBaseForm::RefreshView();
  RepaintStatus();
}

void TSearchAndLoadForm::ComSettingsChanged() {
  TBaseForm::ComSettingsChanged();
  if (TSetupData* sd = vornapp::SetupData()) {
    EditStartParam->SetValue(sd->StartParam());
    EditStopParam->SetValue(sd->StopParam());
    SelectByText(CBMemory, sd->MemoryTypeUploadStr());
  }
}

void TSearchAndLoadForm::FormShow() {
  TBaseForm::FormShow();
  Restart();
}

void TSearchAndLoadForm::Stop() {
  // The three threads are told to end before ExitVornBus, since they work through the same bus
  // controller. Each test allows for a window that was never fully set up.
  if (SearchCtrl) SearchCtrl->Stop();
  if (LoadCtrl) LoadCtrl->Abort(TAbort::tAll);
  StopIdentify();
  if (VornCtrl()) VornCtrl()->ExitVornBus();
  TBaseForm::Stop();
}

void TSearchAndLoadForm::Restart() {
  TBaseForm::Restart();
  // Only a visible window sets up the bus controller. A hidden one gets there later, through
  // FormShow, which calls Restart.
  if (isVisible() && VornCtrl()) VornCtrl()->Setup();
}

QString TSearchAndLoadForm::InfoText(int tab) const {
  // During a load the progress follows the tab's text after a dash; if either part is empty, the
  // dash is left out too. LoadProgress serves both load tabs, which works because TabChanged keeps
  // the user on the tab whose load is running.
  switch (tab) {
    case tabSearch:
      return SearchInfo;
    case tabDownload:
      return LoadProgress.isEmpty() || DownloadInfo.isEmpty()
                 ? DownloadInfo
                 : DownloadInfo + QStringLiteral(" - ") + LoadProgress;
    case tabUpload:
      return LoadProgress.isEmpty() || UploadInfo.isEmpty()
                 ? UploadInfo
                 : UploadInfo + QStringLiteral(" - ") + LoadProgress;
    default:
      return CompareInfo;
  }
}

void TSearchAndLoadForm::RepaintStatus() {
  if (TStatusPanels* p = StatusPanels(); p && PageControl1) {
    const QString text = InfoText(PageControl1->currentIndex());
    // A text too long for its panel gets the bar's whole width.
    p->SetTextRow(false);
    p->SetTextRow(p->fontMetrics().horizontalAdvance(text) + 12 > p->PanelWidth(PanelText));
    p->SetText(PanelText, text);
    // The detailed reasons are the hint only while the text is exactly the download's closing
    // counts. With progress appended the two differ, and the hint is the text itself.
    p->SetHint(PanelText, text == DownloadInfo && !DownloadHint.isEmpty() ? DownloadHint : text);
  }
  RedrawStatusBar();
}

bool TSearchAndLoadForm::Busy() const {
  // Asks the tree, not the controllers. Its status changes with the start and end messages handled
  // in ToolsMessage, so a thread may already be starting, or still be ending, while this says
  // false. Code that starts work has to allow for that, as SearchClick does.
  return Tree() && Tree()->Status() != tsWaiting;
}

void TSearchAndLoadForm::TabChanged(int index) {
  // The setCurrentIndex below raises currentChanged once more; the flag makes that nested call
  // return at once. iLastTab therefore always names the last tab that was accepted.
  if (bTabGuard) return;
  if (Busy() && index != iLastTab) {
    bTabGuard = true;
    PageControl1->setCurrentIndex(iLastTab);
    bTabGuard = false;
    return;
  }
  iLastTab = index;
  fTrees->setCurrentIndex(index == tabCompare ? 1 : 0);
  RepaintStatus();
}

// --- "To" lists -------------------------------------------------------------

void TSearchAndLoadForm::GroupFromChanged() {
  const int from = CBGroupFrom->currentData().toInt();
  if (from == 64) {
    CBGroupTo->setEnabled(false);
    return;
  }
  CBGroupTo->setEnabled(GBSearch->isEnabled());
  const QString before = CBGroupTo->currentText();
  CBGroupTo->clear();
  // Starts at the row chosen in "From", so a range cannot run backwards along the walk order. Row
  // 0, "All groups", is never copied, because its value 64 has already returned above.
  for (int i = CBGroupFrom->currentIndex(); i < CBGroupFrom->count(); ++i)
    CBGroupTo->addItem(CBGroupFrom->itemText(i), CBGroupFrom->itemData(i));
  // The former choice is looked up by text because the rows shift with each rebuild. If it now
  // lies before "From", the first entry is taken, which makes a range of one group.
  const int keep = CBGroupTo->findText(before);
  CBGroupTo->setCurrentIndex(keep >= 0 ? keep : 0);
}

void TSearchAndLoadForm::StnAddrFromChanged() {
  const int from = CBStnAddrFrom->currentData().toInt();
  if (from == 0) {
    CBStnAddrTo->setEnabled(false);
    return;
  }
  CBStnAddrTo->setEnabled(GBSearch->isEnabled());
  const int before = CBStnAddrTo->currentData().toInt();
  CBStnAddrTo->clear();
  for (int v = from; v <= 63; ++v) CBStnAddrTo->addItem(Two(v), v);
  // The values are consecutive, so the row is the distance from the first one. With "From" at 10,
  // a former 25 gives row 15, which holds 25 again; a former 5 is out of range and gives row 0,
  // station 10.
  CBStnAddrTo->setCurrentIndex(before >= from ? before - from : 0);
}

void TSearchAndLoadForm::SetSearchOptionsEnabled(bool on) {
  GBSearch->setEnabled(on);
  EnableChildren(GBSearch);
  // With the box enabled, the "To" lists still depend on "From": for all groups or all stations
  // the end of the range has no meaning, so the list stays off.
  if (on) {
    CBGroupTo->setEnabled(CBGroupFrom->currentData().toInt() != 64);
    CBStnAddrTo->setEnabled(CBStnAddrFrom->currentData().toInt() != 0);
  }
}

// --- copy -------------------------------------------------------------------

bool TSearchAndLoadForm::CopySelection() {
  QStringList lines;
  // Selected text in the focused field wins, so copying from a field works even while modules are
  // selected. The two trees lie in one stack, so at most one of the later branches can apply.
  if (auto* e = qobject_cast<QLineEdit*>(focusWidget()); e && e->hasSelectedText()) {
    lines << e->selectedText();
  } else if (fCompareTree && fCompareTree->isVisible()) {
    for (const QModelIndex& i : fCompareTree->selectionModel()->selectedRows()) lines << i.data().toString();
  } else if (VSearchTree1->isVisible()) {
    for (const TVNode* n : VSearchTree1->SelectedNodes()) {
      // The whole address first: the row alone shows only the station.
      QStringList cells{
          QStringLiteral("%1.%2").arg(QString::number(n->Data.Group).rightJustified(2, QLatin1Char('0')),
                                      QString::number(n->Data.StnAddr).rightJustified(2, QLatin1Char('0')))};
      // Starts at column 1 because the full address above takes the place of column 0: station 7
      // in group 3 is written as "03.07". The tabs make the lines paste into a spreadsheet as
      // cells.
      for (int c = 1; c < SearchTreeColumns; ++c) cells << Tree()->IndexOf(n, c).data().toString();
      lines << cells.join(QLatin1Char('\t'));
    }
  }
  // With nothing selected the clipboard keeps what it held, and false tells the caller so.
  if (lines.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  return true;
}

// --- search -----------------------------------------------------------------

TSel TSearchAndLoadForm::NodeSel(const TVNode* node, const TSel& filters) const {
  // The address comes from the node, the type and item filters from the search passed in. Callers
  // give LastSearch or SelStart, the search that was started, not the fields, which the user may
  // have edited since.
  return TSel(node->Data.Group, node->Data.StnAddr, filters._Type(), filters.Item());
}

void TSearchAndLoadForm::SearchClick() {
  // One button starts and stops. During a search a click stops it; during a load the click has no
  // effect.
  if (Busy()) {
    if (Tree()->Status() == tsSearching) SearchCtrl->Stop();
    return;
  }
  // The tree can be idle while the search thread is still on its way out, so the controller is
  // asked as well before a new search clears the tree.
  if (SearchCtrl->Status() != tWaiting) return;
  PageControl1->setCurrentIndex(tabSearch);
  const int gFrom = CBGroupFrom->currentData().toInt();
  const int sFrom = CBStnAddrFrom->currentData().toInt();
  if (gFrom == 64) {
    SelStart = TSel(-1, 1);
    SelStop = TSel(63, 63);
  } else {
    SelStart = TSel(gFrom, 1);
    SelStop = TSel(CBGroupTo->currentData().toInt(), 63);
  }
  if (sFrom != 0) {
    SelStart.SetStnAddr(sFrom);
    SelStop.SetStnAddr(CBStnAddrTo->currentData().toInt());
  } else {
    SelStart.SetStnAddr(1);
    SelStop.SetStnAddr(63);
  }
  SelStart.Set_Type(EditType->text());
  SelStart.SetItem(EditItem->text());
  SearchOption.GetPlcName = CBViewPlc->isChecked();
  SearchOption.GetItem = CBViewItem->isChecked();
  SearchOption.GetText = CBViewFreeText->isChecked();
  SearchOption.Up = true;
  SearchOption.Quick = CBQuick->isChecked();
  Tree()->Clear();
  LastSearch = SelStart;
  // The address to begin with has to be a real one, so the -1 for all groups becomes 0 here, while
  // SelStart keeps it as the lower bound. For all groups and stations 5 to 9, the search begins at
  // group 0, station 5, and SelStop is group 63, station 9.
  TSel first(SelStart);
  if (first.Group() == -1) first.SetGroup(0);
  if (first.StnAddr() == 0) first.SetStnAddr(1);
  SearchCtrl->Start(VornCtrl(), this, &SearchOption, &first, &SelStart, &SelStop);
}

// --- download and upload ----------------------------------------------------

bool TSearchAndLoadForm::OpenFileDialog(TFileDialog kind, QString& fileName, int& filter) {
  // FileDialog, when set, answers in place of the real dialogs. On success the path goes into the
  // field of its kind and the folder into the settings, so the next dialog opens there. On a
  // cancel both stay as they were and the result is false. Missing settings are allowed
  // throughout.
  TSetupData* sd = vornapp::SetupData();
  bool ok = false;
  if (FileDialog) {
    ok = FileDialog(kind, fileName, filter);
  } else {
    QString selected;
    switch (kind) {
      case fdDownload:
        fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Select file to Download"),
                                                vornconfig::DialogDir(sd ? sd->DownloadDir() : QString()),
                                                QStringLiteral("PLC-Program (*.cfg)"));
        break;
      case fdUpload: {
        QFileDialog d(this, QStringLiteral("Save as"),
                      vornconfig::DialogDir(sd ? sd->UploadDir() : QString()),
                      QStringLiteral("PLC-Program (*.cfg)"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QStringLiteral("cfg"));
        d.setOption(QFileDialog::DontConfirmOverwrite);
        fileName = d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                                 : QString();
        break;
      }
      case fdCompare:
        fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Open file to compare"),
                                                vornconfig::DialogDir(sd ? sd->CompareDir() : QString()),
                                                QStringLiteral("Compare file (*.cmp)"));
        break;
      case fdSave: {
        const QStringList filters{QStringLiteral("Compare file (*.cmp)"),
                                  QStringLiteral("HTML file in UTF-8 (*.html)"),
                                  QStringLiteral("Plain ANSI text file (*.txt)"),
                                  QStringLiteral("CSV file for spreadsheets (*.csv)")};
        QFileDialog d(this, QStringLiteral("Save as"),
                      vornconfig::DialogDir(sd ? sd->SearchDir() : QString()));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setNameFilters(filters);
        d.setDefaultSuffix(QStringLiteral("cmp"));
        // The export changes the extension: MenuSave asks about the file
        // that will be written.
        d.setOption(QFileDialog::DontConfirmOverwrite);
        // Saving leaves early because there is no field to fill, and SaveTree stores the folder
        // itself. filter becomes the row of the chosen type, from 0 for .cmp to 3 for .csv;
        // SaveTarget and SaveTree switch on the same numbers, so the list above must keep its
        // order.
        if (d.exec() != QDialog::Accepted) return false;
        fileName = d.selectedFiles().value(0);
        filter = int(filters.indexOf(d.selectedNameFilter()));
        return true;
      }
    }
    ok = !fileName.isEmpty();
  }
  if (!ok) return false;
  const QString folder = QFileInfo(fileName).absolutePath();
  switch (kind) {
    case fdDownload:
      EditDownloadFile->setText(fileName);
      if (sd) sd->SetDownloadDir(folder);
      break;
    case fdUpload:
      EditUploadFile->setText(fileName);
      if (sd) sd->SetUploadDir(folder);
      break;
    case fdCompare:
      EditCompareFile->setText(fileName);
      if (sd) sd->SetCompareDir(folder);
      break;
    case fdSave:
      break;
  }
  return true;
}

void TSearchAndLoadForm::DownloadClick() {
  // While the tree is busy the button means stop, and only if it is a load that is running; a
  // search is left alone.
  if (Busy()) {
    if (LoadCtrl->Status() != tWaiting) LoadCtrl->Stop();
    return;
  }
  QList<TSel> list;
  // Each selected row gives an address of its own, so one click can load the same file into
  // several modules.
  for (const TVNode* n : VSearchTree1->SelectedNodes()) list << NodeSel(n, LastSearch);
  if (list.isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("No search"),
                        QStringLiteral("No module is selected to download to"));
    return;
  }
  QString file = EditDownloadFile->text();
  int filter = 0;
  if (file.isEmpty()) {
    if (!OpenFileDialog(fdDownload, file, filter)) return;
    file = EditDownloadFile->text();
  }
  const QFileInfo fi(file);
  if (!fi.exists() || !fi.isFile()) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("File does not exists"));
    return;
  }
  QFile f(file);
  // The file's size is the length of the progress bar. The opened file is asked first, with
  // QFileInfo's value as the fallback, and the result is capped at INT_MAX because the bar counts
  // in int.
  const qint64 size = f.open(QIODevice::ReadOnly) ? f.size() : fi.size();
  f.close();
  VSearchTree1->SetLoadBarMax(int(qMin<qint64>(size, INT_MAX)));
  // list is a local passed by address, so StartDownload must have taken over its contents by the
  // time it returns. The same goes for sel in UploadClick and for first in SearchClick.
  LoadCtrl->StartDownload(VornCtrl(), this, fi.absoluteFilePath(), &list, CBVerify->isChecked());
  if (TSetupData* sd = vornapp::SetupData()) sd->SetDownloadDir(fi.absolutePath());
}

// Tests the target before any bus work, from the cheapest test to the dearest: characters, folder,
// then a trial file. Each failure shows its own message and returns false. The name may hold no
// slash, backslash or colon; the folder may, since separators and a drive letter belong there.
bool TSearchAndLoadForm::CheckFileName(const QString& fileName) {
  const QFileInfo fi(fileName);
  const QString name = fi.fileName();
  const QString folder = QFileInfo(fileName).path();
  static const QString badName = QStringLiteral("\"*/:<>?\\|");
  static const QString badPath = QStringLiteral("\"*<>?|");
  for (QChar c : name) {
    if (badName.contains(c)) {
      vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                          QStringLiteral("Filename is incorrect"));
      return false;
    }
  }
  for (QChar c : folder) {
    if (badPath.contains(c)) {
      vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                          QStringLiteral("Filepath is incorrect"));
      return false;
    }
  }
  // The documents folder is made on first use without asking.
  if (!QDir(folder).exists()) MakeFirstUseFolder(fileName);
  // Asked again because the call above may have made the folder. Only if it is still missing does
  // the user have to decide, and Cancel ends the upload.
  if (!QDir(folder).exists()) {
    if (vornui::ShowMessage(this, QMessageBox::Question, QStringLiteral("Error"),
                            QStringLiteral("Directory does not exists. Create ?"),
                            QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
      return false;
    if (!QDir().mkpath(folder)) {
      vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                          QStringLiteral("Could not create the directory"));
      return false;
    }
  }
  // Can a new file be made there at all? A name of its own each time: a
  // probe left by a crash must not block every later upload.
  QTemporaryFile probe(fileName + QStringLiteral("_XXXXXX_chk.tmp"));
  // open() makes the file, with the six X replaced by random characters. QTemporaryFile removes it
  // when probe goes out of scope, so a successful test leaves nothing in the folder.
  if (!probe.open()) {
    vornui::ShowMessage(
        this, QMessageBox::Warning, QStringLiteral("Error"),
        QStringLiteral("No file can be made in %1: %2")
            .arg(QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()), probe.errorString()));
    return false;
  }
  return true;
}

void TSearchAndLoadForm::UploadClick() {
  if (Busy()) {
    if (LoadCtrl->Status() != tWaiting) LoadCtrl->Stop();
    return;
  }
  TVNode* node = VSearchTree1->FocusedNode();
  if (!node) {
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("No module is selected to upload from"));
    return;
  }
  // The focus can also be on a group or an error row; the click then ends without a message.
  if (!node->IsModule()) return;
  // The upload reads the focused module, but with two or more selected it would not be plain which
  // one is meant, and one file can hold only one of them.
  if (VSearchTree1->SelectedNodes().size() >= 2) {
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Upload only allowed from one module"));
    return;
  }
  QString file = EditUploadFile->text();
  int filter = 0;
  if (file.isEmpty()) {
    if (!OpenFileDialog(fdUpload, file, filter)) return;
    file = EditUploadFile->text();
  }
  if (!CheckFileName(file)) return;
  // Alt+U starts without leaving the field typed in: it is corrected as
  // leaving it would correct it.
  if (QWidget* w = focusWidget(); w == EditStartParam || w == EditStopParam)
    emit static_cast<QLineEdit*>(w)->editingFinished();
  int start = 0, stop = 0;
  bool bad = false;
  // Value throws on text that does not convert. The flag turns that into the same message as a
  // range that runs backwards or past MaxParamNr. Equal start and stop are allowed and read a
  // single parameter.
  try {
    start = EditStartParam->Value();
  } catch (const TConvertError&) {
    bad = true;
  }
  try {
    stop = EditStopParam->Value();
  } catch (const TConvertError&) {
    bad = true;
  }
  // A range not meant (a field not read, or from settings edited by hand)
  // would replace the file with other parameters, or with its header alone.
  if (bad || start < 0 || stop > TCheckData::MaxParamNr || start > stop) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("Start and stop parameter are not valid"));
    return;
  }
  TCfgULRec rec;
  rec.MemoryType = CBMemory->currentText() == QStringLiteral("RAM") ? mtRAM : mtEEPROM;
  rec.StartModuleAddr = start;
  rec.StopModuleAddr = stop;
  // The focused module need not be the selected one. Selecting it alone makes the tree mark the
  // module that is really being read.
  VSearchTree1->SelectNodes({node});
  VSearchTree1->SetLoadBarMax(stop - start);
  const TSel sel = NodeSel(node, LastSearch);
  const QFileInfo fi(file);
  LoadCtrl->StartUpload(VornCtrl(), this, fi.absoluteFilePath(), &sel, rec);
  if (TSetupData* sd = vornapp::SetupData()) sd->SetUploadDir(fi.absolutePath());
}

// --- saving, printing and comparing -----------------------------------------

bool TSearchAndLoadForm::SaveTree(const QString& fileName, int filter) {
  if (fileName.isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("No file selected"),
                        QStringLiteral("No file was specified"));
    return false;
  }
  // A running search holds only part of the bus: it never replaces a file.
  if (Tree()->Status() == tsSearching) {
    vornui::ShowMessage(
        this, QMessageBox::Warning, QStringLiteral("Error"),
        QStringLiteral("The search is still running. Save when it has ended; \"%1\" is left as it was.")
            .arg(QDir::toNativeSeparators(fileName)));
    return false;
  }
  if (TSetupData* sd = vornapp::SetupData()) sd->SetSearchDir(QFileInfo(fileName).absolutePath());
  ListExport::TView view;
  // Whether a row is open is known to the view, not to the model being exported, so the export
  // asks for it through this function.
  view.expanded = [this](const QModelIndex& i) { return VSearchTree1->isExpanded(i); };
  QString error;
  bool ok = false;
  switch (filter) {
    case 1:
      ok = WriteFileSafely(SaveTarget(fileName, filter),
                           ListExport::Html(*Tree(), QStringLiteral("SearchAndLoad export"), view), &error);
      break;
    case 2:
      ok = WriteFileSafely(SaveTarget(fileName, filter), ListExport::Text(*Tree(), view), &error);
      break;
    case 3:
      ok = WriteFileSafely(SaveTarget(fileName, filter), ListExport::Csv(*Tree(), view), &error);
      break;
    // Taken for filter 0 and for any number without an export of its own, such as the -1 of a type
    // not found in the dialog's list. It writes the form that CompareClick can load again, and is
    // the one case in which the name is used exactly as given.
    default:
      ok = Tree()->SaveToFile(fileName, &error);
      break;
  }
  if (!ok) vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
  return ok;
}

void TSearchAndLoadForm::MenuSave() {
  QString file;
  int filter = 0;
  if (!OpenFileDialog(fdSave, file, filter)) return;
  // The question has to name the file that SaveTree will write, so both work it out with
  // SaveTarget. The unchanged name is still the one passed on, since SaveTree does the conversion
  // again.
  const QString target = SaveTarget(file, filter);
  if (QFileInfo::exists(target) &&
      vornui::ShowMessage(this, QMessageBox::Question, QStringLiteral("Confirm Save As"),
                          QStringLiteral("%1 already exists.\nDo you want to replace it?")
                              .arg(QDir::toNativeSeparators(target)),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  SaveTree(file, filter);
}

QString TSearchAndLoadForm::SaveTarget(const QString& fileName, int filter) {
  switch (filter) {
    case 1:
      return ListExport::WithExtension(fileName, QStringLiteral(".html"), false);
    case 2:
      return ListExport::WithExtension(fileName, QStringLiteral(".txt"), false);
    case 3:
      return ListExport::WithExtension(fileName, QStringLiteral(".csv"), false);
  }
  return fileName;
}

void TSearchAndLoadForm::MenuPrint() {
  QPrinter printer;
  QPrintDialog dlg(&printer, this);
  if (dlg.exec() != QDialog::Accepted) return;
  ListExport::TView view;
  view.expanded = [this](const QModelIndex& i) { return VSearchTree1->isExpanded(i); };
  // Printing goes through the same HTML export as saving, so a change to that layout shows on
  // paper too. The export delivers UTF-8 bytes, hence the conversion.
  QTextDocument doc;
  doc.setHtml(QString::fromUtf8(ListExport::Html(*Tree(), windowTitle(), view)));
  doc.print(&printer);
}

void TSearchAndLoadForm::CompareClick() {
  if (Tree()->IsEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("You have to do a search before you can compare."));
    return;
  }
  QString file = EditCompareFile->text();
  int filter = 0;
  if (file.isEmpty()) {
    if (!OpenFileDialog(fdCompare, file, filter)) return;
    file = EditCompareFile->text();
  }
  if (!QFileInfo(file).isFile()) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("File does not exists"));
    return;
  }
  // Emptied before the file is read: if loading fails, the tree shows no result instead of one
  // that belongs to another file.
  fCompareModel->Clear();
  QString error;
  if (!SavedVSearchTree1->LoadFromFile(file, &error)) {
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
    return;
  }
  // The last search may have ended inside a master's group: what it did not
  // ask is not lost.
  const QList<TUnaskedRange> unasked =
      UnaskedAddresses(*Tree(), SelStart.Group(), SelStop.Group(), SelStart.StnAddr(), SelStop.StnAddr());
  // The bounds used for unasked are those of the last search as it was started, not the lists as
  // they stand now. The lambda refers to unasked on this stack, so it may be called only while
  // CompareSearches runs.
  const TCompareResult result = CompareSearches(*Tree(), *SavedVSearchTree1, CBIgnoreType->isChecked(),
                                                [&](int g, int st) { return IsUnasked(unasked, g, st); });
  fCompareModel->SetResult(result);
  // One arg() for all: a "%1" in the file's name stays as it is.
  CompareInfo = QStringLiteral("%1: %2 identical, %3 new, %4 lost")
                    .arg(QFileInfo(file).fileName(), QString::number(result.Identical.size()),
                         QString::number(result.New.size()), QString::number(result.Lost.size()));
  if (!result.Moved.isEmpty()) CompareInfo += QStringLiteral(", %1 moved").arg(result.Moved.size());
  RepaintStatus();
  fCompareTree->collapse(fCompareModel->index(0, 0));
  for (int t = 1; t < fCompareModel->rowCount(); ++t) fCompareTree->expand(fCompareModel->index(t, 0));
  if (TSetupData* sd = vornapp::SetupData()) sd->SetCompareDir(QFileInfo(file).absolutePath());
}

// --- memory setup and identification ----------------------------------------

void TSearchAndLoadForm::StartMemSetup() {
  TVNode* n = VSearchTree1->FocusedNode();
  if (!n || !n->IsModule()) return;
  const TSel sel = NodeSel(n, SelStart);
  TBaseForm* main = vornapp::MainForm();
  // With no main window registered, one is looked for by its title among the top level windows. If
  // that fails as well, the request is dropped.
  if (!main) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TBaseForm*>(w); f && f->windowTitle() == QStringLiteral("VORN Tools"))
        main = f;
  }
  // sel travels as the address of a local, so the receiver has to copy what it needs while it
  // handles the message.
  if (main)
    TToolsReceiver::SendToolsMessage(main->ReceiverHandle(), tmShowMemSetup, reinterpret_cast<qintptr>(&sel));
}

void TSearchAndLoadForm::IdentifyNode(TVNode* node) {
  if (!node) return;
  // Kept so that only newly marked modules are recorded as events: with one module marked already
  // and a second one added, just the second is written. Taking a mark off records nothing.
  const QList<TVNode*> before = Tree()->IdentifyList();
  Tree()->Identify(node, !node->Data.Identify);
  // The thread is stopped before its list is rebuilt, and started again with the complete new list
  // instead of the difference.
  IdentifyCtrl->Stop();
  identifyList.clear();
  for (const TVNode* n : Tree()->IdentifyList()) {
    identifyList << NodeSel(n, SelStart);
    if (before.contains(n)) continue;
    // Told to show itself: kept for the open installation.
    TArchiveEvent ev;
    ev.Kind = "identify";
    ev.Module = ArchiveModuleName(n->Data.Group, n->Data.StnAddr);
    TArchiveLog::Instance().Record(ev);
  }
  // Nothing is started for an empty list, which is how taking off the last mark ends the
  // identification.
  if (!identifyList.isEmpty()) IdentifyCtrl->Start(VornCtrl(), this, identifyList);
  VSearchTree1->viewport()->update();
}

// ToolsMessage calls this when a search, download or upload begins, so that identification does
// not go on using the bus beside it. Stop calls it too, possibly before InitWindow has run, hence
// the two tests.
void TSearchAndLoadForm::StopIdentify() {
  if (Tree()) Tree()->Identify(nullptr, false);
  if (IdentifyCtrl) IdentifyCtrl->Stop();
  identifyList.clear();
}

// --- context menu -----------------------------------------------------------

QMenu* TSearchAndLoadForm::BuildTreeMenu(const QPoint& pos) {
  // A null result means no menu: while the tree is busy, or over an error row. Otherwise all
  // entries are switched off first and each case below enables its own, so nothing carries over
  // from the place clicked last.
  if (Busy()) return nullptr;
  const QModelIndex at = VSearchTree1->indexAt(pos);
  TVNode* n = Tree()->NodeOf(at);
  for (QAction* a : PopupMenu1->actions()) a->setEnabled(false);
  MenuIdentify->setChecked(false);
  MenuChangeAddress->setVisible(true);
  MenuChangeAddress->setText(QStringLiteral("Change address"));
  // Column 0 stands for the row as a whole. The column clicked is kept apart in iMenuColumn,
  // because it decides whether the edit entry means the address, the item code or nothing.
  fMenuIndex = at.isValid() ? QPersistentModelIndex(at.siblingAtColumn(0)) : QPersistentModelIndex();
  iMenuColumn = at.isValid() ? at.column() : 0;
  // Outside the rows the only thing on offer is a new group.
  if (!n) {
    MenuCreateGroup->setEnabled(true);
    return PopupMenu1;
  }
  if (n->Data.NodeType == tErrorNode) return nullptr;
  if (n->IsGroup()) {
    MenuIdentify->setEnabled(true);
    MenuIdentify->setChecked(n->Data.Identify);
    return PopupMenu1;
  }
  // NoUpdate moves the current row without touching the selection. A right click thus keeps
  // several modules selected, and the commands that use the focused node, such as memory setup,
  // act on the row under the mouse.
  VSearchTree1->selectionModel()->setCurrentIndex(at.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
  // Several modules can take the same file, while the other commands work on one module; so
  // download is the only entry left.
  if (VSearchTree1->SelectedNodes().size() > 1) {
    MenuDownload->setEnabled(true);
    return PopupMenu1;
  }
  MenuDownload->setEnabled(true);
  MenuUpload->setEnabled(true);
  MenuMemSetup->setEnabled(true);
  MenuIdentify->setEnabled(true);
  MenuIdentify->setChecked(n->Data.Identify);
  if (iMenuColumn == 0) {
    MenuChangeAddress->setEnabled(true);
  } else if (iMenuColumn == 3) {
    MenuChangeAddress->setText(QStringLiteral("Change item code"));
    MenuChangeAddress->setEnabled(true);
  } else {
    MenuChangeAddress->setVisible(false);
  }
  return PopupMenu1;
}

void TSearchAndLoadForm::TreeContextMenu(const QPoint& pos) {
  if (QMenu* m = BuildTreeMenu(pos)) m->popup(VSearchTree1->viewport()->mapToGlobal(pos));
}

void TSearchAndLoadForm::CreateGroup() {
  // The group is made in the tree alone; nothing goes to the bus. It opens for editing at once,
  // and NewText gives it the number typed. EditNode has to be set before that, since NewText
  // accepts text only for the node recorded there.
  TVNode* g = Tree()->CreateEmptyGroup();
  EditNode = Tree()->IndexOf(g);
  ContinueEditing = false;
  VSearchTree1->EditNode(g, 0);
}

// --- messages ---------------------------------------------------------------

void TSearchAndLoadForm::ToolsMessage(int code, qintptr lParam) {
  // What lParam holds depends on the code: a text, a struct, a status number or a count. Pointers
  // belong to the sender, so their contents are copied or used here and never kept. The messages
  // of a transfer come as a bracket: the Created one locks its tab and turns the button into
  // "Stop", the last one undoes both. The base class sees each code afterwards.
  switch (code) {
    case tmSearchCreated:
      Tree()->StartSearch();
      SetWorking(255);
      BtnSearch->setText(QStringLiteral("Stop"));
      SetSearchOptionsEnabled(false);
      StopIdentify();
      break;
    case tmSearchProgress:
      SetWorking(255);
      if (lParam) SearchInfo = *reinterpret_cast<const QString*>(lParam);
      RepaintStatus();
      break;
    case tmSearchFailed:
      // Only remembered here. tmSearchEnded shows the reason in place of the count and then clears
      // it, so this message has to come first to have an effect.
      if (lParam) SearchFailure = *reinterpret_cast<const QString*>(lParam);
      break;
    case tmSearchEnded:
      Tree()->StopSearch();
      SetWorking(0);
      BtnSearch->setText(QStringLiteral("&Search"));
      // A search over a dead line ends with its reason, not with "Found: 0".
      SearchInfo = SearchFailure.isEmpty() ? QStringLiteral(" (Found: %1)").arg(qint64(lParam))
                                           : QLatin1Char(' ') + SearchFailure;
      if (StatusPanels()) StatusPanels()->SetHint(PanelText, SearchFailure);
      SearchFailure.clear();
      RepaintStatus();
      SetSearchOptionsEnabled(true);
      // Both "To" lists take their enabled state from GBSearch, which was off during the search,
      // so they are rebuilt only after the box is on again. The former choices survive if they
      // still fit.
      StnAddrFromChanged();
      GroupFromChanged();
      break;
    case tmDlCreated:
      DownloadHint.clear();
      VSearchTree1->StartDownload();
      BtnDownload->setText(QStringLiteral("Stop"));
      GBDownload->setEnabled(false);
      StopIdentify();
      break;
    case tmDlListStart:
    case tmUlStart:
      // The watch stays off for the whole transfer; tmDlDestroyed and tmUlDestroyed start it
      // again.
      vornapp::StopWatch();
      break;
    case tmDlModuleStart:
      VSearchTree1->StartCurrentLoad();
      // Causes belong to one module. They are cleared here and again at its end, so that one
      // module's reason cannot show up in the row of the next.
      DownloadCause.clear();
      DownloadHalted.clear();
      bReadBackFailed = false;
      if (lParam) DownloadInfo = *reinterpret_cast<const QString*>(lParam);
      RepaintStatus();
      break;
    case tmDlProgress:
    case tmUlProgress:
      VSearchTree1->StepCurrentLoad();
      // The list's progress and time left, four times a second.
      if (!ProgressShown.isValid() || ProgressShown.elapsed() >= 250) {
        ProgressShown.start();
        LoadProgress = VSearchTree1->LoadProgressText();
        RepaintStatus();
      }
      break;
    case tmDlCause:
      if (lParam) DownloadCause = *reinterpret_cast<const QString*>(lParam);
      break;
    case tmDlVerified:
      // Shown after the status of a module that loaded: its read-back.
      if (lParam) {
        const auto* r = reinterpret_cast<const TDlVerifyResult*>(lParam);
        // Has to arrive before tmDlModuleEnd, which passes the text and the flag on to the row and
        // then clears both.
        DownloadCause = r->Text();
        bReadBackFailed = !r->Ok();
      }
      break;
    case tmDlHalted:
      if (lParam) DownloadHalted = *reinterpret_cast<const QString*>(lParam);
      break;
    case tmDlModuleEnd: {
      int st = int(lParam);
      // 0 and -1 to -5 are kept as results of their own; other values fold into 1, which the code
      // below takes as loaded. So 512 becomes 1 and -3 stays -3. tmUlEnded does the same, with 0
      // and -1 to -3.
      if (st != 0 && (st < -5 || st > -1)) st = 1;
      // The file may have brought a new PLC name, so it is read again from the EEPROM, but only if
      // the last search was asked to show names. This has to happen before NextDownload, while the
      // current node is still this module.
      if (st == 1 && SearchOption.GetPlcName) {
        if (TVNode* n = Tree()->CurrentLoadNode()) {
          const TSel sel = NodeSel(n, SelStart);
          n->Data.PLCName = VornCtrl()->EEPromReadText(&sel, 0x100, 31);
          Tree()->NodeChanged(n);
        }
      }
      // The module's own cause comes first, then what halted the list. A failed read-back counts
      // only for a module that loaded, so that an earlier failure is not overlaid by it.
      QStringList why;
      if (!DownloadCause.isEmpty()) why << DownloadCause;
      if (!DownloadHalted.isEmpty()) why << DownloadHalted;
      VSearchTree1->NextDownload(st, why.join(QStringLiteral("; ")), st == 1 && bReadBackFailed);
      DownloadCause.clear();
      DownloadHalted.clear();
      bReadBackFailed = false;
      break;
    }
    case tmDlDestroyed:
      // The download's closing line stays until the next one.
      {
        // The counts in the bar, the reasons in its hint and in each row.
        const TDlSummary sum = Tree()->DownloadSummary();
        DownloadInfo = sum.Counts();
        DownloadHint = sum.Text();
      }
      // Emptied before the status is repainted; otherwise InfoText would add the last progress to
      // the closing counts.
      LoadProgress.clear();
      VSearchTree1->StopLoad();
      BtnDownload->setText(QStringLiteral("Download"));
      vornapp::StartWatch();
      RepaintStatus();
      GBDownload->setEnabled(true);
      break;
    case tmUlCreated:
      VSearchTree1->StartUpload();
      BtnUpload->setText(QStringLiteral("Stop"));
      GBUpload->setEnabled(false);
      StopIdentify();
      break;
    case tmUlFile:
      VSearchTree1->StartCurrentLoad();
      if (lParam) UploadInfo = *reinterpret_cast<const QString*>(lParam);
      RepaintStatus();
      break;
    case tmUlEnded: {
      int st = int(lParam);
      if (st != 0 && st != -1 && st != -2 && st != -3) st = 1;
      VSearchTree1->NextUpload(st);
      break;
    }
    case tmUlCause:
      if (lParam) UploadCause = *reinterpret_cast<const QString*>(lParam);
      break;
    case tmUlDestroyed:
      VSearchTree1->StopLoad();
      LoadProgress.clear();
      BtnUpload->setText(QStringLiteral("Upload"));
      UploadInfo.clear();
      // The box is queued, not opened here, because it runs its own event loop: that would hold up
      // the sender of this message and the lines below, which unlock the tab. The lambda takes a
      // copy of the text, as UploadCause is cleared right after.
      if (!UploadCause.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this, cause = UploadCause] {
              vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Upload"), cause);
            },
            Qt::QueuedConnection);
      UploadCause.clear();
      vornapp::StartWatch();
      RepaintStatus();
      GBUpload->setEnabled(true);
      break;
    case tmNodeChanged:
      if (lParam) {
        const auto* info = reinterpret_cast<const TNodeChangeInfo*>(lParam);
        // The module is looked up by its old address, the only one this tree can know. One that
        // was never found here is ignored. Sorting follows because the new address may belong in
        // another place.
        if (TVNode* n = Tree()->FindNode(info->OldGroup, info->OldStnAddr)) {
          n->Data.Group = info->NewGroup;
          n->Data.StnAddr = info->NewStnAddr;
          Tree()->UpdateNode(n);
          Tree()->sort(0);
        }
      }
      break;
    default:
      break;
  }
  TBaseForm::ToolsMessage(code, lParam);
}

void TSearchAndLoadForm::CopyData(int id, const void* data, int size) {
  TCfgRec rec;
  // One message carries one found module. Another id, or data that CfgRecFromCopyData does not
  // accept, adds nothing to the tree.
  if (id == cdFoundModule && CfgRecFromCopyData(data, size, rec))
    Tree()->CreateNode(TVNodeRec::FromCfgRec(rec));
}

void TSearchAndLoadForm::WindowMessage(int msg, qintptr wParam, qintptr lParam) {
  // The window sends this to itself: EditEnded and DropOnGroup queue it, so that the next editor
  // opens only after the current event has been dealt with.
  if (msg == WM_TOOLS_SELF && wParam == 1) {
    EditNextNode();
    return;
  }
  TBaseForm::WindowMessage(msg, wParam, lParam);
}

// --- address and text editing -----------------------------------------------

bool TSearchAndLoadForm::EditingAllowed(TVNode* node, int column) {
  if (Busy() || !node) return false;
  // A group can be renumbered only while it is empty, since its modules would still answer at
  // their old addresses. Clearing EditNode makes NewText turn down any text that arrives all the
  // same.
  if (node->Data.NodeType == tErrorNode || (node->IsGroup() && node->ChildCount() > 0)) {
    EditNode = QPersistentModelIndex();
    return false;
  }
  // Recorded before the column is judged; NewText and EditEnded find the edited row through it.
  // Column 0 is the address, 3 the item code and 4 the free text.
  EditNode = Tree()->IndexOf(node);
  return column == 0 || column == 3 || column == 4;
}

void TSearchAndLoadForm::ShowHintBelow(TVNode* node, int column, const QString& text) {
  const QRect r = VSearchTree1->CellRect(node, column);
  VSearchTree1->ShowHint(text, QPoint(r.left(), r.bottom() + 1), r.top());
}

bool TSearchAndLoadForm::AddressFree(int group, int station) {
  // Only silence means free; a proper answer and a faulty one both count as taken, so that two
  // modules do not end up at one address. The question carries no filters, which lets a module of
  // whatever type answer, and the value read is not used.
  const TSel at(group, station);
  quint16 v = 0;
  return VornCtrl()->RamRead(&at, 0, v) == tSILENT;
}

bool TSearchAndLoadForm::ChangeNodeAddress(TVNode* node, int newGroup, int newStation) {
  SetWorking(255);
  bool ok = true;
  // -1 for group or station means "leave as it is": the node's present value then stands in for
  // the tests below. A call with group 12 and station -1 for a module at 3.7 tests and uses 12.7.
  // True comes back only if the module took the change.
  const int group = newGroup == -1 ? node->Data.Group : newGroup;
  const int station = newStation == -1 ? node->Data.StnAddr : newStation;
  if (group < 0 || group > 63 || station < 1 || station > 63) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("Group or station address are not valid"));
    SetWorking(0);
    return false;
  }
  const TSel target(group, station, LastSearch._Type(), LastSearch.Item());
  quint16 v = 0;
  // NewText and DropOnGroup have already asked AddressFree; this looks at the address once more,
  // directly ahead of the change.
  if (VornCtrl()->RamRead(&target, 0, v) == tOK) {
    vornui::ShowMessage(
        this, QMessageBox::Warning, QStringLiteral("Error"),
        QStringLiteral("Could't change the group and/or station address. Maby the address is occupied?"));
    ok = false;
  }
  if (ok) {
    const TSel source = NodeSel(node, LastSearch);
    // SeqAddr is tried first, and ChangeAddress only if that fails, so ok is the outcome of the
    // last one that ran. The node is altered after success alone, which keeps the tree at the
    // address where the module still answers.
    if (VornCtrl()->SeqAddr(&source, newGroup, station) != tOK)
      ok = VornCtrl()->ChangeAddress(&source, newGroup, newStation == -1 ? -1 : station);
    if (ok) {
      if (newStation != -1) node->Data.StnAddr = newStation;
      if (newGroup != -1) node->Data.Group = newGroup;
      Tree()->UpdateNode(node);
    } else {
      QString text =
          QStringLiteral("Could't change the group and/or station address. Maby it's an old device ?");
      const QString why = VornCtrl()->ChangeAddressError();
      if (!why.isEmpty()) text += QStringLiteral("\r\n") + why;
      vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"), text);
    }
  }
  SetWorking(0);
  Tree()->sort(0);
  return ok;
}

// Passes a finished address change on to the open windows. The caller has to note the old address
// before it calls ChangeNodeAddress, which overwrites it in the node. quint8 is wide enough, as no
// address above 63 gets this far. info is a local, so receivers may use it only during the call.
void TSearchAndLoadForm::SendNodeChange(int oldGroup, int oldStation, int newGroup, int newStation) {
  TNodeChangeInfo info;
  info.OldGroup = quint8(oldGroup);
  info.OldStnAddr = quint8(oldStation);
  info.NewGroup = quint8(newGroup);
  info.NewStnAddr = quint8(newStation);
  SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
}

void TSearchAndLoadForm::WriteNodeText(TVNode* node, int column, const QString& typed) {
  const bool item = column == 3;
  QString text = typed;
  // A text that was not changed is not written, which spares the module a write and the archive an
  // event.
  if ((item ? node->Data.Item : node->Data.Text) == text) {
    ContinueEditing = false;
    return;
  }
  // A refused text keeps the edit alive: with ContinueEditing set, EditEnded opens the same cell
  // again while the hint below it gives the reason.
  if (!(item ? Check.ItemCode(text) : Check.FreeText(text))) {
    ShowHintBelow(node, column, QString::fromLatin1(item ? ItemRefusedText : FreeTextRefusedText));
    ContinueEditing = true;
    return;
  }
  ContinueEditing = false;
  const int param = item ? 0x110 : 0x120;
  // By address alone: a search filtered on the item would lose the module
  // after the first word of its new item was written.
  const TSel sel(node->Data.Group, node->Data.StnAddr);
  // A reference into the node, so assigning to field below changes the node itself. old keeps the
  // former text for the comparisons and for the event.
  QString& field = item ? node->Data.Item : node->Data.Text;
  const QString old = field;
  const TVornStatus st = VornCtrl()->WriteText(&sel, param, -1, text);
  // What the module holds now decides what the node shows.
  const QString back = VornCtrl()->EEPromReadText(&sel, param, -1);
  if (st == tOK) {
    // An empty read-back after an accepted write is taken as a failed read, so the typed text
    // stands. Otherwise the module's own answer wins, even if it differs from what was typed.
    field = back.isEmpty() && !text.isEmpty() ? text : back;
  } else {
    const QString what = item ? QStringLiteral("item text") : QStringLiteral("text");
    const QString head =
        QStringLiteral("A request to change the %1 was sent but no response was recieved. ").arg(what);
    QString msg;
    // The write may have got through in part although no answer came, so the read-back decides,
    // tested in turn against the new text, nothing at all and the old text. Anything else is shown
    // as it is, for instance a mix of new and old words. In the two cases of no change the node
    // keeps its old text.
    if (back == text) {
      msg = head + QStringLiteral("Somehow the %1 has been set to the value provided anyway.").arg(what);
      field = text;
    } else if (back.isEmpty()) {
      msg =
          head + QStringLiteral("The %1 has not been changed. Check communication and try again.").arg(what);
    } else if (back == old) {
      msg = head + QStringLiteral("The %1 has not been changed but communication is working.").arg(what);
    } else {
      msg = head + QStringLiteral("The module now holds the %1 \"%2\".").arg(what, back);
      field = back;
    }
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Edit text"), msg);
  }
  // The module's text changed: kept for the open installation.
  if (field != old) {
    TArchiveEvent ev;
    ev.Kind = "text";
    ev.Module = ArchiveModuleName(sel.Group(), sel.StnAddr());
    ev.Before = old;
    ev.After = field;
    TArchiveLog::Instance().Record(ev);
  }
  Tree()->UpdateNode(node);
}

void TSearchAndLoadForm::NewText(TVNode* node, int column, const QString& text) {
  // The text counts only for the node that EditingAllowed or EditNextNode recorded, since the tree
  // may have changed while the editor was open. ContinueEditing starts out false, and each refusal
  // that should let the user try again sets it.
  TVNode* edit = Tree()->NodeOf(EditNode);
  ContinueEditing = false;
  if (text.isEmpty() || !edit || edit != node) return;
  if (node->IsGroup()) {
    bool isNumber = false;
    const int g = Check.Group(text.toInt(&isNumber));
    if (!isNumber) return;
    // UpdateGroup fails for more than one reason; GetGroup picks out the number already in use,
    // and only then is the user asked again. Nothing is sent to the bus, because a group that can
    // be edited has no modules.
    if (Tree()->UpdateGroup(node, g)) {
      ContinueEditing = false;
    } else if (Tree()->GetGroup(g)) {
      ShowHintBelow(node, 0, QString::fromLatin1(GroupTakenText));
      ContinueEditing = true;
    }
    return;
  }
  if (column == 0) {
    const int station = Check.StnAddr(text.toInt());
    TVNode* parent = node->Parent();
    if (!parent) return;
    // Below a tQ58Node the modules' group is that node's station address, below an ordinary group
    // it is the group's number. With such a node at station 12, typing 5 asks for a free address
    // at 12.5.
    const bool underMaster = parent->Data.NodeType == tQ58Node;
    const int group = underMaster ? parent->Data.StnAddr : parent->Data.Group;
    if (AddressFree(group, station)) {
      ContinueEditing = false;
      const int oldGroup = node->Data.Group, oldStation = node->Data.StnAddr;
      // The groups differ when a drop has moved the module in the tree but not yet on the bus.
      // Group and station are then changed in one go; otherwise -1 leaves the group alone.
      const bool stationOnly = parent->Data.Group == node->Data.Group || underMaster;
      if (ChangeNodeAddress(node, stationOnly ? -1 : group, station))
        SendNodeChange(oldGroup, oldStation, node->Data.Group, node->Data.StnAddr);
    } else {
      ShowHintBelow(node, 0, QString::fromLatin1(StationTakenText));
      ContinueEditing = true;
    }
    return;
  }
  if (column == 3 || column == 4) WriteNodeText(node, column, text);
}

void TSearchAndLoadForm::EditEnded(TVNode* node, int column, bool cancelled) {
  TVNode* edit = Tree()->NodeOf(EditNode);
  // A refused text brings the editor back to the same cell. Cancelling always gets out, whatever
  // NewText decided.
  if (!cancelled && ContinueEditing && edit) {
    VSearchTree1->EditNode(edit, column);
    return;
  }
  ContinueEditing = false;
  VSearchTree1->HideHint();
  // Puts the row where its data says it belongs. After a cancelled edit, a module that a drop had
  // moved in the tree returns to the group it still has on the bus.
  if (edit) Tree()->UpdateNode(edit);
  EditNode = QPersistentModelIndex();
  // An address edit or a cancel may be one of several waiting after a drop, so the next is asked
  // for. With none waiting, EditNextNode does nothing.
  if (cancelled || column == 0)
    QMetaObject::invokeMethod(
        this, [this] { WindowMessage(WM_TOOLS_SELF, 1, 0); }, Qt::QueuedConnection);
}

void TSearchAndLoadForm::EditNextNode() {
  // Opens one editor and leaves; EditEnded comes back here for the others. Rows that have gone
  // since the drop are passed over.
  while (!EditNodeList.isEmpty()) {
    const QPersistentModelIndex i = EditNodeList.takeFirst();
    TVNode* n = Tree()->NodeOf(i);
    if (!n) continue;
    EditNode = i;
    ContinueEditing = false;
    VSearchTree1->EditNode(n, 0);
    // The hint appears together with the editor, to explain why it opened: the module's station is
    // already taken in the group it was dropped on.
    const QRect r = VSearchTree1->CellRect(n, 1);
    VSearchTree1->ShowHint(QString::fromLatin1(StationTakenText), r.topLeft(), r.top());
    return;
  }
}

void TSearchAndLoadForm::DropOnGroup(TVNode* target) {
  if (Busy() || !target) return;
  EditNodeList.clear();
  QList<TVNode*> nodes;
  // Only ordinary modules move; groups, error rows and modules marked underQ58 stay where they
  // are. They are gathered first because the loop below changes the tree.
  for (TVNode* n : VSearchTree1->SelectedNodes())
    if (n->Data.NodeType == tNode && !n->Data.underQ58) nodes << n;
  for (TVNode* n : nodes) {
    if (target->Data.Group == n->Data.Group) {
      // The drop stops here: the nodes only moved in the tree go back to
      // where the bus has them, and none waits for a station.
      const QList<QPersistentModelIndex> moved = EditNodeList;
      EditNodeList.clear();
      for (const QPersistentModelIndex& i : moved) Tree()->UpdateNode(Tree()->NodeOf(i));
      return;
    }
    // A drop on a module of another group has no effect; the target has to be a group.
    if (!target->IsGroup()) continue;
    const int oldGroup = n->Data.Group, station = n->Data.StnAddr;
    // If the station is free in the new group, the module keeps it: 3.7 dropped on group 12
    // becomes 12.7 straight away. If not, the module moves in the tree only and waits in
    // EditNodeList until the user types a free station.
    if (AddressFree(target->Data.Group, station)) {
      if (ChangeNodeAddress(n, target->Data.Group, -1))
        SendNodeChange(oldGroup, station, target->Data.Group, station);
    } else {
      Tree()->MoveToFront(n, target);
      EditNodeList << QPersistentModelIndex(Tree()->IndexOf(n));
    }
  }
  // Queued so that the drop is over before an editor opens. If each module found its place, the
  // list is empty and nothing follows.
  QMetaObject::invokeMethod(
      this, [this] { WindowMessage(WM_TOOLS_SELF, 1, 0); }, Qt::QueuedConnection);
}

// --- closing ----------------------------------------------------------------

void TSearchAndLoadForm::closeEvent(QCloseEvent* e) {
  // The user is asked only about a load, and the tree's status tells which kind; a running search
  // ends without a question. On No the event is ignored, so the window stays open and the load
  // goes on.
  const bool loading = LoadCtrl && LoadCtrl->Status() != tWaiting;
  if (loading && Tree()->Status() == tsDownloading) {
    if (vornui::ShowMessage(this, QMessageBox::Question, QStringLiteral("Confirmation"),
                            QStringLiteral("This will terminate the download. Continue?"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      e->ignore();
      return;
    }
  } else if (loading && Tree()->Status() == tsUploading) {
    if (vornui::ShowMessage(this, QMessageBox::Question, QStringLiteral("Confirmation"),
                            QStringLiteral("This will terminate the upload. Continue?"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      e->ignore();
      return;
    }
  }
  // Ends the threads and leaves the bus before the base class deals with the closing.
  Stop();
  TBaseForm::closeEvent(e);
}
