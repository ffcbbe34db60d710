// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpyForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "SpyTreeView.h"
#include "app/MessageBox.h"
#include "app/ProgramData.h"
#include "bus/VornCtrls.h"
#include "common/ListExport.h"
#include "common/SafeFile.h"
#include "settings/ConfigDir.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "tools/spy/model/SpyPcap.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

// Drives a bus capture from a window and shows, logs, exports and prints what was captured.
// StartStopClick clears the last run, opens the log and starts SpyCtrl, which has this form as its
// receiver. Records then enter through CopyData, which adds each to fList and to the log; a timer
// calls CommitRows, which shows the waiting rows together and flushes the log. ToolsMessage
// follows the start, stop and line reports, and it, not the button click, changes the look and
// closes the log at the end. InitWindow must run before the methods that use the widgets.
TSpyForm::TFileDialog gFileDialog;

const char* kHintStart = "Start capturing the VORN data";
const char* kHintStop = "Stops capturing the VORN data";
const char* kNetText = "Spy does't work in NET-mode yet.";
// MenuSave offers these texts as filters and compares the chosen one with them, so the dialog and
// the comparison have to share the same constants.
const char* kFilterHtml = "HTML file in UTF-8 (*.html)";
const char* kFilterText = "Plain ANSI text file (*.txt)";
const char* kFilterPcap = "Packet capture for Wireshark (*.pcap)";
// Rows reach the list at most this often: one insert for all that came.
// A long list is updated less often (at most kCommitMaxMs apart): the view
// pays for each insert a little per row it holds.
constexpr int kCommitMs = 50;
constexpr int kCommitMaxMs = 250;

}  // namespace

// The handler is one variable for the whole process, so it serves every spy window, not one
// instance.
void TSpyForm::SetFileDialogHandler(TFileDialog handler) {
  gFileDialog = std::move(handler);
}

// The widgets, the list and SpyCtrl stay null until InitWindow builds them.
TSpyForm::TSpyForm(QWidget* parent) : TBaseForm(parent) {}

TSpyForm::~TSpyForm() {
  // No report may reach a half-destroyed window.
  DetachReceiver();
  // SpyCtrl is null when the form is destroyed without InitWindow having run. The log is closed
  // here as well, because a detached form cannot count on the stopped report that otherwise closes
  // it.
  if (SpyCtrl) SpyCtrl->Stop();
  fLog.Close();
}

// Gives "" for a cancelled dialog and a single space for an accepted one without a name. MenuSave
// tells the two apart; the other callers trim the answer, so both mean that nothing was chosen.
QString TSpyForm::FileDialog(const TFileRequest& req, QString* chosenFilter) {
  if (gFileDialog) return gFileDialog(this, req, chosenFilter);
  QFileDialog dlg(this, req.title, req.dir, req.filters);
  dlg.setAcceptMode(req.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(req.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dlg.setDefaultSuffix(req.suffix);
  if (dlg.exec() != QDialog::Accepted) return QString();
  if (chosenFilter) *chosenFilter = dlg.selectedNameFilter();
  const QStringList files = dlg.selectedFiles();
  // An accepted dialog without a name is told apart from a cancelled one.
  return files.isEmpty() || files.first().isEmpty() ? QStringLiteral(" ") : files.first();
}

// Starts the dialogs in the folder of the current log file. With no name, or before the edit field
// exists, DialogDir gets an empty text.
QString TSpyForm::LogFolder() const {
  const QString f = fLogFile ? fLogFile->text() : QString();
  return vornconfig::DialogDir(f.isEmpty() ? QString() : QFileInfo(f).absolutePath());
}

// ---------------------------------------------------------------- set-up

void TSpyForm::InitLayout() {
  QSize size(650, 550);
  if (QScreen* s = screen()) {
    const QRect work = s->availableGeometry();
    // Limits the window to the work area's width and to three quarters of its height: a work area
    // of 1280 x 720 gives 650 x 540 instead of 650 x 550.
    size = QSize(qMin(size.width(), work.width()), qMin(size.height(), work.height() * 3 / 4));
    resize(size);
    // QRect::right() is the last pixel inside, hence the + 1: with a work area from 0 to 1279 and
    // a frame 650 wide, x is 630 and the window ends at 1279.
    move(work.right() - frameGeometry().width() + 1, work.top());
  } else {
    resize(size);
  }
  // Taken from the limited size, so that on a small screen the minimum is not larger than the work
  // area.
  WidthMin = size.width();
  HeightMin = size.height();
}

void TSpyForm::InitWindow() {
  SpyCtrl = new TSpyThreadCtrl(this);
  fList = new TVSpyTree(this);
  fList->Init();
  // Added rows wait in the list until CommitRows is called.
  fList->SetDeferred(true);
  fCommit = new QTimer(this);
  // CopyData starts the timer only when it is not running, so a steady stream of records cannot
  // keep pushing the commit back.
  fCommit->setSingleShot(true);
  fCommit->setInterval(kCommitMs);
  connect(fCommit, &QTimer::timeout, this, [this] { CommitRows(); });
  SetHelpContext(1007);
  setWindowTitle(QStringLiteral("Spy"));

  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  fPanel = new QWidget(central);
  fPanel->setObjectName(QStringLiteral("ToolPanel"));
  auto* h = new QHBoxLayout(fPanel);
  h->setContentsMargins(6, 4, 6, 4);
  fSaveToFile = new QCheckBox(QStringLiteral("Save to log file"), fPanel);
  fSaveToFile->setObjectName(QStringLiteral("CBoxSaveToFile"));
  fSaveToFile->setChecked(true);
  fSaveToFile->setToolTip(QStringLiteral("When checked the VORN data is written to the selected log file"));
  fLogFile = new QLineEdit(fPanel);
  fLogFile->setObjectName(QStringLiteral("EdtLoggFile"));
  // The path comes from the file dialog or the setup data, not from typing.
  fLogFile->setReadOnly(true);
  fLogFile->setPlaceholderText(QStringLiteral("File to download"));
  QPalette pal = fLogFile->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Window).darker(108));
  fLogFile->setPalette(pal);
  fSelect = new QToolButton(fPanel);
  fSelect->setObjectName(QStringLiteral("BitBtnSelectLoggFile"));
  fSelect->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  fSelect->setToolTip(QStringLiteral("Press this button to select a file to where to log the VORN data "));
  fStartStop = new QPushButton(QStringLiteral("Start"), fPanel);
  fStartStop->setObjectName(QStringLiteral("BitBtnStartStop"));
  fStartStop->setToolTip(QString::fromLatin1(kHintStart));
  h->addWidget(fSaveToFile);
  h->addWidget(fLogFile, 1);
  h->addWidget(fSelect);
  h->addSpacing(12);
  h->addWidget(fStartStop);
  v->addWidget(fPanel);
  // A lost line is said above the list, in words, while the spy waits.
  fBanner = new QLabel(central);
  fBanner->setObjectName(QStringLiteral("LineBanner"));
  fBanner->setWordWrap(true);
  fBanner->setMargin(6);
  // A label does not paint its Window colour by itself; without this the white text would have no
  // red behind it.
  fBanner->setAutoFillBackground(true);
  {
    QPalette bp = fBanner->palette();
    bp.setColor(QPalette::Window, QColor(0xB7, 0x1C, 0x1C));
    bp.setColor(QPalette::WindowText, Qt::white);
    fBanner->setPalette(bp);
  }
  fBanner->hide();
  v->addWidget(fBanner);
  fView = new TSpyTreeView(central);
  fView->setObjectName(QStringLiteral("VSpyTree1"));
  fView->SetSpyModel(fList);
  v->addWidget(fView, 1);
  setCentralWidget(central);

  connect(fStartStop, &QPushButton::clicked, this, [this] { StartStopClick(); });
  connect(fSelect, &QToolButton::clicked, this, [this] { SelectLogFileClick(); });

  // The base gets control last, because overrides such as RefreshView and Restart use the widgets
  // without a null check.
  TBaseForm::InitWindow();
}

// fMenuOpen has to exist before Restart or SetCapturingLook runs, since both use it unchecked.
void TSpyForm::BuildOptionsMenu() {
  TBaseForm::BuildOptionsMenu();
  fMenuOpen = MenuItemOptions()->addAction(QStringLiteral("Open"), this, [this] { MenuOpenClick(); });
  fMenuOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
}

void TSpyForm::RefreshView() {
  TBaseForm::RefreshView();
  // The reverse of SaveWindowSettings. Without setup data the fields keep what they have.
  if (TSetupData* sd = vornapp::SetupData()) {
    fSaveToFile->setChecked(sd->SaveToFile());
    fLogFile->setText(sd->spyLoggFile());
  }
  // The base cleared the free text: in net mode it says why nothing works.
  if (ComSettings() && ComSettings()->ComMode() == Net)
    StatusPanels()->SetText(PanelText, QString::fromLatin1(kNetText));
}

void TSpyForm::FormShow() {
  TBaseForm::FormShow();
  // Placed on the first show only; after that the window stays where the user put it.
  if (!bPlaced && PlacesWindows()) {
    bPlaced = true;
    // The top right corner of the work area, frame included, once the
    // window manager has framed the window.
    QTimer::singleShot(0, this, [this] {
      if (QScreen* s = screen()) {
        const QRect work = s->availableGeometry();
        const QRect frame = frameGeometry();
        // The gap between the two rectangles is added to the present position, so the frame width
        // need not be known: right edges at 1919 and 1899 move the window 20 pixels to the right.
        move(pos() + QPoint(work.right() - frame.right(), work.top() - frame.top()));
      }
    });
  }
  Restart();
}

void TSpyForm::SaveWindowSettings() {
  if (TSetupData* sd = vornapp::SetupData()) {
    sd->SetSaveToFile(fSaveToFile->isChecked());
    sd->SetspyLoggFile(fLogFile->text());
  }
}

// ---------------------------------------------------------------- bus work

void TSpyForm::Restart() {
  // Net mode disables the whole tool, menu entries included; any other mode enables it again.
  const bool net = ComSettings() && ComSettings()->ComMode() == Net;
  for (QWidget* w : {fPanel, static_cast<QWidget*>(fStartStop), static_cast<QWidget*>(fSelect),
                     static_cast<QWidget*>(fSaveToFile), static_cast<QWidget*>(fLogFile)})
    w->setEnabled(!net);
  MenuItemOptions()->menuAction()->setEnabled(!net);
  for (QAction* a : MenuItemOptions()->actions()) a->setEnabled(!net);
  // The loops above have just enabled everything, so what SetCapturingLook locks during a capture
  // must be locked again. The start button stays usable, as it is also the stop button.
  if (!net && Capturing()) {
    fSaveToFile->setEnabled(false);
    fMenuOpen->setEnabled(false);
  }
  fView->SetBackgroundShown(net);
  StatusPanels()->SetText(PanelText, net ? QString::fromLatin1(kNetText) : QString());
  // The bus is set up only for a window that is on screen and not in net mode.
  if (!net && isVisible()) VornCtrl()->Setup();
}

void TSpyForm::Stop() {
  // The capture works on the bus controller it was started with, so it ends before that bus is
  // flushed and left.
  if (SpyCtrl) SpyCtrl->Stop();
  if (VornCtrl()) {
    VornCtrl()->FlushChars();
    VornCtrl()->ExitVornBus();
  }
  TBaseForm::Stop();
}

// Every status but tWaiting counts as capturing; before InitWindow the answer is false.
bool TSpyForm::Capturing() const {
  return SpyCtrl && SpyCtrl->Status() != tWaiting;
}

// One button for both directions: a running capture is stopped, otherwise a new run begins.
void TSpyForm::StartStopClick() {
  if (Capturing()) {
    // The button text and the log are left alone here; ToolsMessage deals with them when
    // tmSpyStopped arrives.
    SpyCtrl->Stop();
    return;
  }
  SaveWindowSettings();
  // The old rows and counters go before the log is opened, so a start that fails on the log still
  // leaves an empty list.
  fList->Clear();
  fView->header()->setSortIndicator(-1, Qt::AscendingOrder);  // capture order again
  // Zero means not yet known; CopyData fills it in at the first record of the run.
  fStartWallUs = 0;
  bLogErrorShown = false;
  fOverrunRows = 0;
  fFirstOverrunNo = -1;
  sLineLost.clear();
  fBanner->hide();
  StatusPanels()->SetText(PanelText, QString());
  if (fSaveToFile->isChecked()) {
    const QString name = fLogFile->text();
    // Yesterday's capture is kept under its start time, not replaced.
    if (name.isEmpty() || !fLog.Open(name, *fList, true)) {
      const QString why = name.isEmpty() ? QStringLiteral("No log file is chosen.") : fLog.ErrorString();
      fLog.Close();
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                          QStringLiteral("Could not create the log file\n%1").arg(why));
      return;
    }
    if (!fLog.KeptFile().isEmpty())
      StatusPanels()->SetText(
          PanelText, QStringLiteral("Previous log kept as %1").arg(QFileInfo(fLog.KeptFile()).fileName()));
  }
  // A port that went away since the last run is opened anew.
  if (VornCtrl()->BusH() <= 0) VornCtrl()->Setup();
  // A refused start only has to give back the log: the button still says Start, because its look
  // changes on tmSpyStarted.
  if (!SpyCtrl->Start(VornCtrl(), this)) {
    fLog.Close();
    return;
  }
}

// The check box is locked because CopyData reads it for each record, and Open because it would
// read a file into the list that the capture is filling.
void TSpyForm::SetCapturingLook(bool capturing) {
  fStartStop->setText(capturing ? QStringLiteral("Stop") : QStringLiteral("Start"));
  fStartStop->setToolTip(QString::fromLatin1(capturing ? kHintStop : kHintStart));
  fSaveToFile->setEnabled(!capturing);
  fMenuOpen->setEnabled(!capturing);
}

void TSpyForm::ToolsMessage(int code, qintptr lParam) {
  switch (code) {
    case tmSpyStarted:
      SetWorking(255);
      SetCapturingLook(true);
      break;
    case tmSpyStopped:
      // Must come before the log is closed, or rows still waiting for the timer would miss the
      // final flush.
      CommitRows();
      SetCapturingLook(false);
      fLog.Close();
      SetWorking(0);
      // Still set only when the line was lost and did not come back, so the banner's text changes
      // from waiting to stopped. The banner then stays until the next start.
      if (!sLineLost.isEmpty()) {
        fBanner->setText(QStringLiteral("The line was lost: %1 The capture is stopped.").arg(sLineLost));
        StatusPanels()->SetText(PanelText, QStringLiteral("Line lost: %1").arg(sLineLost));
      }
      break;
    case tmSpyLineLost:
      CommitRows();
      // lParam is 0 or points to a QString owned by the sender; the text is copied because later
      // reports use it again.
      sLineLost = lParam ? *reinterpret_cast<const QString*>(lParam) : QStringLiteral("The line failed.");
      // Not the working look of a capture: nothing is captured now.
      SetWorking(0);
      fBanner->setText(
          QStringLiteral("The line is lost: %1 Waiting for the device; the capture goes on when it is back.")
              .arg(sLineLost));
      fBanner->show();
      StatusPanels()->SetText(PanelText, QStringLiteral("Line lost: %1").arg(sLineLost));
      // The banner took room from the list: the newest row stays in view.
      if (TSetupData* sd = vornapp::SetupData(); sd && sd->AutoScroll())
        QTimer::singleShot(0, fView, [this] { fView->scrollToBottom(); });
      break;
    case tmSpyLineBack:
      // Without this a later normal stop would be reported as a lost line.
      sLineLost.clear();
      fBanner->hide();
      SetWorking(255);
      StatusPanels()->SetText(PanelText, QStringLiteral("The line is back (%1); capturing again")
                                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
      break;
    default:
      break;
  }
  // The base gets every code, including those handled above.
  TBaseForm::ToolsMessage(code, lParam);
}

void TSpyForm::CopyData(int id, const void* data, int size) {
  // The size is compared before the cast below, so a block of any other length is never read as a
  // record.
  if (id != cdSpyRecord || size != int(sizeof(tVornDataRec)) || !data) return;
  // Kept for MenuSave, which passes it to the packet capture export.
  if (fStartWallUs == 0) fStartWallUs = SpyCtrl->ZeroWallTimeUs();
  const TSpyNodeRec rec = TSpyNodeRec::FromRecord(*static_cast<const tVornDataRec*>(data));
  const int row = fList->AddData(&rec);
  // Counts messages, not lost bytes: two messages with 3 and 1 overruns add 2. Only the first
  // one's number is kept for the status line.
  if (rec.Overruns > 0) {
    ++fOverrunRows;
    if (fFirstOverrunNo < 0) fFirstOverrunNo = rec.No;
  }
  // Taken now, written with the others at the commit.
  if (fSaveToFile->isChecked() && fLog.IsOpen() && !fLog.Failed() && !fLog.Write(*fList, row)) ShowLogError();
  // The wait grows by 1 ms per 10,000 rows: an empty list gives 50 ms, 1,000,000 rows give 150 ms,
  // and from 2,000,000 rows on it stays at 250 ms.
  if (!fCommit->isActive()) fCommit->start(qMin(kCommitMaxMs, kCommitMs + fList->RowCount() / 10000));
}

// Besides the timer, stopping, a lost line, copying, saving and printing call this, so that they
// work with the rows that are still waiting.
void TSpyForm::CommitRows() {
  // After a direct call the pending timeout would have nothing left to do.
  fCommit->stop();
  // Has to be read before the commit, which takes the waiting rows.
  const bool grew = fList->PendingRows() > 0;
  fList->CommitRows();
  if (fLog.IsOpen() && !fLog.Failed() && !fLog.Flush()) ShowLogError();
  if (fOverrunRows > 0) ShowStatus();
  // Nothing new means no scrolling, so a copy or save does not move the view away from where the
  // user is reading.
  if (!grew) return;
  // Down to the newest row only: a column the user scrolled to stays.
  if (TSetupData* sd = vornapp::SetupData(); sd && sd->AutoScroll()) fView->scrollToBottom();
}

void TSpyForm::ShowStatus() {
  StatusPanels()->SetText(PanelText,
                          QStringLiteral("Bytes lost (receive overrun) in %1 message(s), first No. %2")
                              .arg(fOverrunRows)
                              .arg(fFirstOverrunNo));
}

void TSpyForm::ShowLogError() {
  // One message per run, however many writes fail; StartStopClick resets the flag.
  if (bLogErrorShown) return;
  bLogErrorShown = true;
  // The lambda below keeps its own copy, as the log may be closed by the time the message is
  // shown.
  const QString why = fLog.ErrorString();
  StatusPanels()->SetText(PanelText, QStringLiteral("Log file not written: %1").arg(why));
  // Outside the report: the capture goes on while the message is shown.
  QTimer::singleShot(0, this, [this, why] {
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Could not write the log file\n%1").arg(why));
  });
}

bool TSpyForm::CopySelection() {
  CommitRows();
  const QModelIndexList rows =
      fView->selectionModel() ? fView->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) return false;
  std::vector<int> sorted;
  sorted.reserve(size_t(rows.size()));
  for (const QModelIndex& i : rows) sorted.push_back(i.row());
  // The selection model does not promise row order: rows picked as 7, 3, 5 are copied as 3, 5, 7.
  std::sort(sorted.begin(), sorted.end());
  QString text;
  for (int r : sorted) text += fList->LineText(r) + QStringLiteral("\n");
  QApplication::clipboard()->setText(text);
  StatusPanels()->SetText(PanelText, QStringLiteral("%1 row(s) copied").arg(sorted.size()));
  return true;
}

// ---------------------------------------------------------------- files

void TSpyForm::SelectLogFileClick() {
  const QString name = FileDialog({QStringLiteral("Save as"), LogFolder(),
                                   QStringLiteral("Text file (*.txt)"), QStringLiteral("txt"), true})
                           .trimmed();
  if (name.isEmpty()) return;
  // Only the field and the setting change. A log that is already open is not switched; the new
  // name is read at the next start.
  fLogFile->setText(QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()));
  SaveWindowSettings();
}

void TSpyForm::MenuOpenClick() {
  // The menu entry is disabled during a capture, but the command can also be called directly.
  if (Capturing()) return;
  const QString name = FileDialog({QStringLiteral("Open logg file"), LogFolder(),
                                   QStringLiteral("Text file (*.txt)"), QStringLiteral("txt"), false})
                           .trimmed();
  if (name.isEmpty()) return;
  if (!QFileInfo::exists(name)) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("File does not exists"));
    return;
  }
  // A FIFO would wait in open, a device never ends: only files are read.
  if (const QString kind = TSpyLog::RefusedKind(name); !kind.isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("%1 is %2, not a spy log.").arg(name, kind));
    return;
  }
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("%1: %2").arg(name, f.errorString()));
    return;
  }
  // Rows from a file have no start time from a capture, so the value of an earlier run must not
  // reach an export.
  fStartWallUs = 0;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString error = fList->ReadFromFile(f);
  QApplication::restoreOverrideCursor();
  f.close();
  fView->header()->setSortIndicator(-1, Qt::AscendingOrder);  // the file's order
  fView->scrollToTop();
  // The note is separate from the error: it goes to the status line in any case, but gets a
  // message box only when there is no error.
  const QString note = fList->ReadNote();
  StatusPanels()->SetText(
      PanelText, note.isEmpty() ? QStringLiteral("%1 rows read").arg(fList->RowCount())
                                : QStringLiteral("%1 rows read. %2").arg(fList->RowCount()).arg(note));
  if (!error.isEmpty())
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
  else if (!note.isEmpty())
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("Spy log"), note);
}

void TSpyForm::MenuSave() {
  CommitRows();
  const QString filters = QStringList{kFilterHtml, kFilterText, kFilterPcap}.join(QStringLiteral(";;"));
  QString chosen;
  const QString name = FileDialog(
      {QStringLiteral("Convert to html"), LogFolder(), filters, QStringLiteral("html"), true}, &chosen);
  // A cancelled dialog ends silently, while the single space from FileDialog gets a message.
  if (name.isEmpty()) return;
  if (name.trimmed().isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("No file selected"),
                        QStringLiteral("No file was specified"));
    return;
  }
  QString error;
  bool ok = false;
  // The chosen filter decides the format, not the extension typed. HTML is the fallback, also when
  // no filter was reported.
  if (chosen == QLatin1String(kFilterText)) {
    ok = WriteFileSafely(ListExport::WithExtension(name, QStringLiteral(".txt"), false), fList->LogText(),
                         &error);
  } else if (chosen == QLatin1String(kFilterPcap)) {
    ok = SpyPcap::Write(ListExport::WithExtension(name, QStringLiteral(".pcap"), false), *fList, fStartWallUs,
                        &error);
  } else {
    ListExport::TView view;
    // Walks the columns as they stand on screen and leaves out hidden ones: with columns 0, 3, 1
    // from left to right and 1 hidden, the export gets 0, 3.
    for (int i = 0; i < fView->header()->count(); ++i) {
      const int c = fView->header()->logicalIndex(i);
      if (!fView->header()->isSectionHidden(c)) view.columns << c;
    }
    ok = WriteFileSafely(ListExport::WithExtension(name, QStringLiteral(".html"), true),
                         ListExport::Html(*fList, QStringLiteral("Spy export"), view), &error);
  }
  if (!ok) vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
}

void TSpyForm::MenuPrint() {
  CommitRows();
  QPrinter printer;
  QPrintDialog dlg(&printer, this);
  if (dlg.exec() != QDialog::Accepted) return;
  QTextDocument doc;
  // Unlike in MenuSave, the column order and hidden columns of the view are not passed on.
  doc.setHtml(QString::fromUtf8(ListExport::Html(*fList, QStringLiteral("Spy export"))));
  doc.print(&printer);
}
