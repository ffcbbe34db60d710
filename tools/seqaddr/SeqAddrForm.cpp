// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/seqaddr/SeqAddrForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "app/ProgramData.h"
#include "bus/VornCtrls.h"
#include "common/ListExport.h"
#include "common/SafeFile.h"
#include "settings/ConfigDir.h"
#include "settings/SetupData.h"

namespace {

// The list's look: the image on every row, and a double address in warning
// colours with its explanation as the hint.
class TSeqListLook : public QIdentityProxyModel {
 public:
  explicit TSeqListLook(QObject* parent) : QIdentityProxyModel(parent) {}
  // The double flag is read first for every role because it takes precedence: a row that is both
  // double and a problem shows the warning icon, not the question mark. What is not decided here,
  // the hint included, comes unchanged from the source model.
  QVariant data(const QModelIndex& index, int role) const override {
    const bool dbl = QIdentityProxyModel::data(index, TSeqListModel::DoubleAddrRole).toBool();
    if (role == Qt::DecorationRole && index.column() == TSeqListModel::colImage) {
      const bool problem = !QIdentityProxyModel::data(index, TSeqListModel::ProblemRole).toString().isEmpty();
      return QApplication::style()->standardIcon(dbl       ? QStyle::SP_MessageBoxWarning
                                                 : problem ? QStyle::SP_MessageBoxQuestion
                                                           : QStyle::SP_DialogApplyButton);
    }
    // Background and text colour are both fixed, so the row stays readable whatever text colour
    // the desktop theme uses.
    if (dbl && role == Qt::BackgroundRole) return QColor(255, 214, 204);
    if (dbl && role == Qt::ForegroundRole) return QColor(140, 0, 0);
    return QIdentityProxyModel::data(index, role);
  }
};

QString Caption() {
  return QStringLiteral("Sequential Addressing");
}

// Digits typed on a closed box choose the item of that number: "5" is 05
// and "7" is 07, where the box's own search by text would take 50 for the
// one and ignore the other. Digits typed within the keyboard interval make
// one number; a number no item has starts again with the last digit.
class TNumberKeys : public QObject {
 public:
  // The box is also the parent, so the filter is deleted with it and InitWindow need not keep the
  // pointer.
  explicit TNumberKeys(QComboBox* box) : QObject(box), fBox(box) { box->installEventFilter(this); }

 protected:
  // Returning false leaves the key to the box; true swallows it. A digit is swallowed even when no
  // item matches, otherwise the box's own text search would still act on it. In a list with 61 but
  // no 6, a typed 6 selects nothing but is kept, and a 1 soon after makes 61 and selects it.
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (obj != fBox || e->type() != QEvent::KeyPress) return false;
    const auto* k = static_cast<QKeyEvent*>(e);
    // Digits from the numeric keypad pass, as the keypad modifier is not among those tested; Ctrl,
    // Alt and Meta combinations stay with the box as shortcuts.
    if (k->text().size() != 1 || !k->text().at(0).isDigit() ||
        (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
      return false;
    // The timer restarts at each digit, so the interval runs from one key to the next and not over
    // the whole number. It is invalid until the first digit has been typed.
    if (!fTyped.isValid() || fTyped.elapsed() > QApplication::keyboardInputInterval()) fDigits.clear();
    fTyped.start();
    fDigits += k->text();
    int i = fBox->findData(fDigits.toInt());
    // With one digit a second search would only repeat the first. With more, 7 and then 5 in a
    // list without 75 falls back to 5, which also becomes the start of the next number.
    if (i < 0 && fDigits.size() > 1) {
      fDigits = k->text();
      i = fBox->findData(fDigits.toInt());
    }
    if (i >= 0) fBox->setCurrentIndex(i);
    return true;
  }

 private:
  QComboBox* fBox;
  QString fDigits;
  QElapsedTimer fTyped;
};

}  // namespace

// Only the two dialog hooks are set here; the widgets and the run controller come into being in
// InitWindow. MenuSave and MenuPrint go through the hooks, so the dialogs can be replaced without
// touching either.
TSeqAddrForm::TSeqAddrForm(QWidget* parent) : TBaseForm(parent) {
  // Two results matter to MenuSave: a null name means cancelled, and the text written back through
  // filter decides the format.
  AskSaveFileName = [](QWidget* p, const QString& dir, QString* filter) {
    return QFileDialog::getSaveFileName(p, QStringLiteral("Save as"), dir,
                                        HtmlFilter() + ";;" + TextFilter() + ";;" + CsvFilter(), filter);
  };
  AskPrint = [](QWidget* p, QPrinter* printer) {
    QPrintDialog dlg(printer, p);
    return dlg.exec() == QDialog::Accepted;
  };
}

TSeqAddrForm::~TSeqAddrForm() {
  DetachReceiver();
  // The test covers a form destroyed before InitWindow has made the controller.
  if (fSeqAddrCtrl) fSeqAddrCtrl->Stop();
}

// The filter texts also serve as keys: MenuSave compares the dialog's answer with them, so the
// dialog and the comparison must both take the text from these functions.
QString TSeqAddrForm::HtmlFilter() {
  return QStringLiteral("HTML file in UTF-8 (*.html)");
}
QString TSeqAddrForm::TextFilter() {
  return QStringLiteral("Plain ANSI text file (*.txt)");
}
QString TSeqAddrForm::CsvFilter() {
  return QStringLiteral("CSV file in UTF-8 (*.csv)");
}

void TSeqAddrForm::InitLayout() {
  resize(400, 550);
  move(320, 400);
  FitIntoWorkArea();
  // The minimum is taken after the fitting, so on a screen too low for 550 pixels it is the
  // reduced height and not one that can never be shown.
  WidthMin = width();
  HeightMin = height();
}

// Shrinks the window if its frame would exceed the free screen area, then moves it inside. It
// never enlarges, so it can be called again after any change of size, as FormShow and showEvent
// do.
void TSeqAddrForm::FitIntoWorkArea() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  // The frame of the window manager counts too; before the window is shown
  // its size is not known, so the title bar's is taken for it.
  const QRect frame = frameGeometry();
  int frameW = frame.width() - width(), frameH = frame.height() - height();
  if (frameH <= 0) {
    frameH = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    frameW = 8;
  }
  // The default width whenever the screen has it (at scale 2 half of a
  // 1280 screen is too narrow for the list's captions).
  const int w = qMin(width(), work.width() - frameW);
  // With 480 free pixels and a frame of 30, a height of 550 becomes 450.
  const int h = qMin(height(), work.height() - frameH);
  if (w != width() || h != height()) {
    // The minimum has to come down before the resize, because Qt does not make a window smaller
    // than its minimum size.
    if (WidthMin > w || HeightMin > h) {
      WidthMin = qMin(WidthMin, w);
      HeightMin = qMin(HeightMin, h);
      setMinimumSize(WidthMin, HeightMin);
    }
    resize(w, h);
  }
  // QRect::right() is the last pixel inside, hence the + 1: for an area from 0 to 1279, a width of
  // 400 and a frame of 8, the largest x is 872. The outer qMax comes last, so the left edge wins
  // if the two limits conflict.
  const int x = qMax(work.left(), qMin(pos().x(), work.right() + 1 - w - frameW));
  const int y = qMax(work.top(), qMin(pos().y(), work.bottom() + 1 - h - frameH));
  if (x != pos().x() || y != pos().y()) move(x, y);
}

// The widening is done at the first show only; later shows keep the width the user has given the
// window.
void TSeqAddrForm::FormShow() {
  TBaseForm::FormShow();
  if (bWidened) return;
  bWidened = true;
  // Wider than its default only when the font needs it for the list's
  // columns (the list's width is known once the window is laid out).
  centralWidget()->layout()->activate();
  QHeaderView* h = fListView->header();
  // A sample time is measured because the list may still be empty and then has no row to take the
  // width from.
  int need = fListView->fontMetrics().horizontalAdvance(
                 TSeqListModel::TimeText(QDateTime(QDate(2027, 12, 31), QTime(23, 59, 59)))) +
             16;
  need = qMax(need, h->sectionSizeHint(TSeqListModel::colTimestamp));
  // The caption or the widest cell counts, whichever needs more. The cast is needed because
  // QTreeView makes sizeHintForColumn protected, while it is public in QAbstractItemView.
  for (int c = 0; c < TSeqListModel::colTimestamp; ++c)
    need += qMax(h->sectionSizeHint(c), static_cast<QAbstractItemView*>(fListView)->sizeHintForColumn(c) + 4);
  // The viewport is compared, not the whole list, since the list's border takes width too. If 430
  // is needed and the viewport has 376, the window grows by 54.
  const int extra = need - fListView->viewport()->width();
  if (extra > 0) {
    resize(width() + extra, height());
    FitIntoWorkArea();
  }
}

// Builds the widgets, fills the boxes and ends in the idle state. The stored choices are not read
// here but in RefreshView.
void TSeqAddrForm::InitWindow() {
  TBaseForm::InitWindow();
  SetHelpContext(1005);
  setWindowTitle(Caption());
  fSeqAddrCtrl = new TSeqAddrThreadCtrl(this);
  fList = new TSeqListModel(this);

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  fOptions = new QWidget(central);
  fOptions->setObjectName("OptionsPanel");
  auto* grid = new QGridLayout(fOptions);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* groupLabel = new QLabel(QStringLiteral("New group:"), fOptions);
  fGroupBox = new QComboBox(fOptions);
  fGroupBox->setObjectName("GroupBox");
  groupLabel->setBuddy(fGroupBox);
  auto* stationLabel = new QLabel(QStringLiteral("New station address:"), fOptions);
  fStationBox = new QComboBox(fOptions);
  fStationBox->setObjectName("StationBox");
  stationLabel->setBuddy(fStationBox);
  new TNumberKeys(fGroupBox);
  new TNumberKeys(fStationBox);
  fLimitBox = new QCheckBox(QStringLiteral("Limit autoincrement (recommended)"), fOptions);
  fLimitBox->setObjectName("LimitBox");
  grid->addWidget(groupLabel, 0, 0);
  grid->addWidget(fGroupBox, 0, 1);
  grid->addWidget(stationLabel, 1, 0);
  grid->addWidget(fStationBox, 1, 1);
  grid->addWidget(fLimitBox, 2, 0, 1, 2);
  grid->setColumnStretch(2, 1);
  outer->addWidget(fOptions);

  auto* buttons = new QHBoxLayout;
  fStartButton = new QPushButton(QStringLiteral("&Start"), central);
  fStartButton->setObjectName("StartButton");
  fSkipButton = new QPushButton(QStringLiteral("S&kip"), central);
  fSkipButton->setObjectName("SkipButton");
  buttons->addWidget(fStartButton);
  buttons->addWidget(fSkipButton);
  buttons->addStretch(1);
  outer->addLayout(buttons);
  // The address now offered, also where a narrow status bar cuts it off.
  fOfferLabel = new QLabel(central);
  fOfferLabel->setObjectName("OfferLabel");
  fOfferLabel->setWordWrap(true);
  QFont bold = fOfferLabel->font();
  bold.setBold(true);
  fOfferLabel->setFont(bold);
  fOfferLabel->hide();
  outer->addWidget(fOfferLabel);

  fListView = new QTreeView(central);
  fListView->setObjectName("SeqList");
  fListView->setRootIsDecorated(false);
  fListView->setUniformRowHeights(true);
  fListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  fListView->setModel(new TSeqListLook(this));
  // The source has to be set before the header calls below: the header has no sections to
  // configure until the model supplies columns.
  static_cast<QIdentityProxyModel*>(fListView->model())->setSourceModel(fList);
  // What the captions and the rows need at the font and scale in use; the
  // Timestamp column takes the rest, so that the list fits the window's
  // default width without scrolling sideways.
  for (int c : {TSeqListModel::colImage, TSeqListModel::colGroup, TSeqListModel::colStation})
    fListView->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  // A module's long note would push the time out: its caption's width
  // (the note is the row's tooltip).
  fListView->setColumnWidth(TSeqListModel::colModule,
                            fListView->header()->sectionSizeHint(TSeqListModel::colModule));
  fListView->header()->setStretchLastSection(true);
  // The style's own minimum could keep the narrow number columns wider than their content, so it
  // is replaced by the width of two digits plus 8 pixels.
  fListView->header()->setMinimumSectionSize(
      fListView->fontMetrics().horizontalAdvance(QStringLiteral("00")) + 8);
  outer->addWidget(fListView, 1);

  fDoubleNote = new QLabel(central);
  fDoubleNote->setObjectName("DoubleNote");
  fDoubleNote->setWordWrap(true);
  fDoubleNote->setStyleSheet(QStringLiteral("QLabel { background: #ffd6cc; color: #8c0000; padding: 4px; }"));
  fDoubleNote->hide();
  outer->addWidget(fDoubleNote);
  setCentralWidget(central);

  fGroupBox->setToolTip(QStringLiteral(
      "Select the new group to set\n\"Ignore group\" will leave group as it was\n\"00\" will set "
      "group to zero"));
  fStationBox->setToolTip(QStringLiteral("Select the new station address to set"));
  fLimitBox->setToolTip(QStringLiteral("Limit the autoincrement to groups 0,61,62,63\nand addresses 01-59"));
  fStartButton->setToolTip(QStringLiteral(
      "Starts sequential addressing\nProgram will increment automaticly when the button has been "
      "pressed on the units"));
  fSkipButton->setToolTip(QStringLiteral("Go to next address"));

  // The full lists match the check box, which starts unchecked. They must agree, because toggled
  // is emitted only on a change: a stored "unlimited" read by RefreshView would not refill the
  // lists.
  FillBoxes(false);
  // StartClick replaces the start values and both lists before a run; anything else SeqPlan sets
  // stays as it is here.
  seqData = SeqPlan(false, 0, 1);
  connect(fLimitBox, &QCheckBox::toggled, this, [this] { LimitChanged(); });
  connect(fStartButton, &QPushButton::clicked, this, [this] { StartClick(); });
  connect(fSkipButton, &QPushButton::clicked, this, [this] { SkipClick(); });
  connect(fList, &QAbstractItemModel::rowsInserted, this, [this] { UpdateDoubleNote(); });
  connect(fList, &QAbstractItemModel::modelReset, this, [this] { UpdateDoubleNote(); });
  ShowIdle();
}

// Each item carries its number as data beside the text. TNumberKeys and StartClick work with the
// number, the stored settings with the text. Refilling drops the current choice and selects the
// first item.
void TSeqAddrForm::FillBoxes(bool limited) {
  fGroupBox->clear();
  for (qint32 g : SeqGroupItems(limited)) fGroupBox->addItem(TSeqListModel::GroupText(g), g);
  fStationBox->clear();
  for (qint32 s : SeqStationItems(limited)) fStationBox->addItem(TSeqListModel::StationText(s), s);
  fGroupBox->setCurrentIndex(0);
  fStationBox->setCurrentIndex(0);
}

void TSeqAddrForm::LimitChanged() {
  FillBoxes(fLimitBox->isChecked());
}

// Undoes what tmSeqCreated does to the buttons and the options, and is also the state before the
// first run.
void TSeqAddrForm::ShowIdle() {
  fStartButton->setText(QStringLiteral("&Start"));
  fSkipButton->setEnabled(false);
  fOptions->setEnabled(true);
  EnableChildren(fOptions);
}

void TSeqAddrForm::RefreshView() {
  TBaseForm::RefreshView();
  // During a run the stored settings are not loaded, as they would change the boxes under it. The
  // label holds the offered text, from which the status bar is filled again.
  if (fSeqAddrCtrl && fSeqAddrCtrl->Status() != tWaiting) {
    ShowOffered(fOfferLabel->text());  // the run keeps its state
    return;
  }
  ShowIdle();
  if (TSetupData* sd = vornapp::SetupData()) {
    // The limit first: a change of it refills both lists, which would lose
    // the stored choices if they were made before.
    fLimitBox->setChecked(sd->LimitAutoInc());
    // A stored text the present list lacks, such as a group outside the limited list, gives -1 and
    // the current choice stays.
    const int g = fGroupBox->findText(sd->SANewGroup());
    if (g >= 0) fGroupBox->setCurrentIndex(g);
    const int s = fStationBox->findText(sd->SANewStnAddr());
    if (s >= 0) fStationBox->setCurrentIndex(s);
  }
}

void TSeqAddrForm::SaveWindowSettings() {
  TSetupData* sd = vornapp::SetupData();
  // Without the boxes, before InitWindow, there is nothing to save.
  if (!sd || !fGroupBox) return;
  sd->SetSANewGroup(fGroupBox->currentText());
  sd->SetSANewStnAddr(fStationBox->currentText());
  sd->SetLimitAutoInc(fLimitBox->isChecked());
}

// One button starts and stops, and the controller's status decides which, not the caption. Neither
// path changes the buttons here: that follows with tmSeqCreated and tmSeqDestroyed, so a start
// that fails has nothing to undo.
void TSeqAddrForm::StartClick() {
  if (fSeqAddrCtrl->Status() != tWaiting) {
    fSeqAddrCtrl->Stop();
    return;
  }
  // Without a chosen item there is no first address: say so, start nothing.
  if (fGroupBox->currentIndex() < 0 || fStationBox->currentIndex() < 0) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("Sequential Addressing"),
                        QStringLiteral("Choose the new group and the new station address first."));
    return;
  }
  seqData.StartGroup = fGroupBox->currentData().toInt();
  seqData.StartStnAddr = fStationBox->currentData().toInt();
  // The plan is reused from run to run, so the old lists are emptied first. They then take every
  // item in the order of the boxes, which is how the limit check box reaches the run.
  seqData.GroupList.clear();
  for (int i = 0; i < fGroupBox->count(); ++i) seqData.GroupList.append(fGroupBox->itemData(i).toInt());
  seqData.AddrList.clear();
  for (int i = 0; i < fStationBox->count(); ++i) seqData.AddrList.append(fStationBox->itemData(i).toInt());
  // Clearing at the start and not at the end keeps the last run's rows available for saving and
  // printing until the next one.
  fList->Clear();
  if (TSetupData* sd = vornapp::SetupData())
    WriteGroupFlags(VornCtrl(), GroupFlagTypes(sd->WriteGroupFlag()));
  if (!fSeqAddrCtrl->Start(VornCtrl(), this, &seqData))
    StatusPanels()->SetText(PanelText, QStringLiteral("Sequential addressing did not start"));
}

void TSeqAddrForm::SkipClick() {
  fSeqAddrCtrl->Skip();
}

void TSeqAddrForm::ToolsMessage(int code, qintptr lParam) {
  // The cast is unchecked, so text() may be called only for codes whose lParam is a QString
  // pointer or 0. It returns a copy, which stays valid after the message.
  const auto text = [lParam] { return lParam ? *reinterpret_cast<const QString*>(lParam) : QString(); };
  switch (code) {
    case tmSeqCreated:
      fStartButton->setText(QStringLiteral("&Stop"));
      fSkipButton->setEnabled(true);
      fOptions->setEnabled(false);
      EnableChildren(fOptions);
      SetWorking(255);
      ShowOffered(text());
      break;
    case tmSeqNextAddr:
      ShowOffered(text());
      break;
    case tmSeqTurn:
      // Sets the working display again if it has ended while the run goes on.
      if (!IsWorking()) SetWorking(255);
      break;
    case tmSeqLineFailed:
      // Kept until tmSeqDestroyed, because clearing the offered address there would wipe a message
      // shown now.
      fLineFailure = text();
      break;
    case tmSeqDestroyed:
      ShowOffered(QString());
      SetWorking(0);
      ShowIdle();
      // Must follow ShowOffered above, which empties the same panel. The text is cleared
      // afterwards so that the next run does not end with an old failure.
      if (!fLineFailure.isEmpty()) {
        StatusPanels()->SetText(PanelText, fLineFailure);
        StatusPanels()->SetHint(PanelText, fLineFailure);
        StatusPanels()->update();
        fLineFailure.clear();
      }
      break;
    default:
      break;
  }
  TBaseForm::ToolsMessage(code, lParam);
}

void TSeqAddrForm::ShowOffered(const QString& text) {
  StatusPanels()->SetText(PanelText, text);
  fOfferLabel->setText(text);
  fOfferLabel->setVisible(!text.isEmpty());
}

void TSeqAddrForm::CopyData(int id, const void* data, int size) {
  tSeqDataRec rec;
  // rec is used only if the id fits and the conversion accepts the data; the base class receives
  // the message in either case.
  if (id == cdSeqAddr && SeqDataRecFromCopyData(data, size, rec)) {
    fList->Add(rec);
    fListView->scrollToBottom();
  }
  TBaseForm::CopyData(id, data, size);
}

void TSeqAddrForm::UpdateDoubleNote() {
  const int n = fList->DoubleCount();
  if (n == 0) {
    fDoubleNote->hide();
    return;
  }
  // The note has room for one explanation, that of the first marked row; with three marked rows "
  // (3 rows marked)" is added to it.
  QString text;
  for (const TSeqNodeRec& r : fList->Rows())
    if (r.bDouble) {
      text = TSeqListModel::ProblemText(r);
      break;
    }
  if (n > 1) text += QStringLiteral(" (%1 rows marked)").arg(n);
  fDoubleNote->setText(text);
  fDoubleNote->show();
}

// The failure is reported here, which is why MenuSave can ignore the result.
bool TSeqAddrForm::WriteExport(const QString& fileName, const QByteArray& data) {
  QString why;
  if (WriteFileSafely(fileName, data, &why)) return true;
  vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                      QStringLiteral("%1 was not written: %2").arg(QDir::toNativeSeparators(fileName), why));
  return false;
}

void TSeqAddrForm::MenuSave() {
  if (fList->rowCount() == 0) return;
  TSetupData* sd = vornapp::SetupData();
  QString filter = HtmlFilter();
  const QString name =
      AskSaveFileName(this, vornconfig::DialogDir(sd ? sd->SeqAddrDir() : QString()), &filter);
  // Null and empty differ: a cancelled dialog ends silently, an empty name gets a message.
  if (name.isNull()) return;  // cancelled
  if (name.trimmed().isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("No file selected"),
                        QStringLiteral("No file was specified"));
    return;
  }
  // The folder is remembered before writing, so it is kept even if the write fails.
  if (sd) sd->SetSeqAddrDir(QFileInfo(name).absolutePath());
  // The chosen filter sets the format, not an extension in the typed name. Any filter other than
  // text or CSV gives HTML.
  if (filter == TextFilter())
    WriteExport(ListExport::WithExtension(name, QStringLiteral(".txt"), false), fList->ExportText());
  else if (filter == CsvFilter())
    WriteExport(ListExport::WithExtension(name, QStringLiteral(".csv"), false), fList->ExportCsv());
  else
    WriteExport(ListExport::WithExtension(name, QStringLiteral(".html"), true), fList->ExportHtml());
}

void TSeqAddrForm::MenuPrint() {
  QPrinter printer;
  if (!AskPrint(this, &printer)) return;
  QTextDocument doc;
  // The printout is laid out from the same HTML that MenuSave writes, so a change to that export
  // changes both.
  doc.setHtml(QString::fromUtf8(fList->ExportHtml()));
  doc.print(&printer);
}

void TSeqAddrForm::Stop() {
  // The run is stopped before the bus is closed, since it works through the same bus controller
  // that StartClick handed to it.
  if (fSeqAddrCtrl) fSeqAddrCtrl->Stop();
  if (VornCtrl()) VornCtrl()->ExitVornBus();
  TBaseForm::Stop();
}

void TSeqAddrForm::Restart() {
  // A hidden window does not open the bus; showEvent calls this again when the window appears.
  if (isVisible() && VornCtrl()) VornCtrl()->Setup();
  TBaseForm::Restart();
}

void TSeqAddrForm::showEvent(QShowEvent* e) {
  TBaseForm::showEvent(e);
  // Spontaneous events come from the window system, for instance when a minimized window is
  // restored. The close handler has not run then, so the bus need not be opened again.
  if (e->spontaneous()) return;
  Restart();
  // Once the window manager has framed the window, its real frame counts.
  QTimer::singleShot(200, this, [this] { FitIntoWorkArea(); });
}

void TSeqAddrForm::closeEvent(QCloseEvent* e) {
  // The window is only hidden; its bus work ends.
  Stop();
  TBaseForm::closeEvent(e);
}
