/*
 * Drives a capture from the window and keeps its messages in one list, which the view, the log
 * file, the exports and the printout all use. A start stores the settings, empties the list, opens
 * the log and then starts the thread. Records come back through CopyData, which adds and logs
 * them, while ToolsMessage switches the buttons and closes the log when the thread reports its
 * start and stop. In net mode Restart disables the controls.
 */
#include "SpyForm.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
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

#include "SpyTreeView.h"
#include "app/MessageBox.h"
#include "app/ProgramData.h"
#include "bus/VornCtrls.h"
#include "common/ListExport.h"
#include "common/SafeFile.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "tools/spy/model/SpyPcap.h"
#include "tools/spy/model/SpyThreads.h"
#include "tools/spy/model/SpyVTrees.h"

namespace {

// One handler serves all spy windows; FileDialog looks at it on every call, so a change counts
// from the next dialog on.
TSpyForm::TFileDialog gFileDialog;

const char* kHintStart = "Start capturing the VORN data";
const char* kHintStop = "Stops capturing the VORN data";
const char* kNetText = "Spy does't work in NET-mode yet.";
// MenuSave offers these three texts as filters and compares the chosen one with them to pick the
// format, so both uses must share the same constants.
const char* kFilterHtml = "HTML file in UTF-8 (*.html)";
const char* kFilterText = "Plain ANSI text file (*.txt)";
const char* kFilterPcap = "Packet capture for Wireshark (*.pcap)";

}  // namespace

void TSpyForm::SetFileDialogHandler(TFileDialog handler) {
  gFileDialog = std::move(handler);
}

TSpyForm::TSpyForm(QWidget* parent) : TBaseForm(parent) {}

TSpyForm::~TSpyForm() {
  // No report may reach a half-destroyed window.
  DetachReceiver();
  if (SpyCtrl) SpyCtrl->Stop();
  // The receiver is already detached, so the close in ToolsMessage cannot be counted on here. The
  // log is closed after the thread has been told to stop.
  fLog.Close();
}

// Answers an empty string for a cancelled dialog and a single blank for an accepted one without a
// name. MenuSave tells the two apart; the other callers trim the answer and treat both as
// cancelled. A replacement handler has to keep to the same convention.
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

// The folder comes from the path text alone: "/data/spy/run.txt" gives "/data/spy". Without a log
// file, or before the field exists, it is the home folder.
QString TSpyForm::LogFolder() const {
  const QString f = fLogFile ? fLogFile->text() : QString();
  return f.isEmpty() ? QDir::homePath() : QFileInfo(f).absolutePath();
}

// ---------------------------------------------------------------- set-up

void TSpyForm::InitLayout() {
  QSize size(650, 550);
  if (QScreen* s = screen()) {
    const QRect work = s->availableGeometry();
    // The height is limited to three quarters of the work area: on 640 by 600 the window becomes
    // 640 by 450.
    size = QSize(qMin(size.width(), work.width()), qMin(size.height(), work.height() * 3 / 4));
    resize(size);
    // QRect::right() is the last pixel inside, hence the + 1: with a right edge of 1919 and a
    // frame 650 wide, x is 1270 and the window ends exactly at 1919.
    move(work.right() - frameGeometry().width() + 1, work.top());
  } else {
    resize(size);
  }
  // The limited size also becomes the minimum, so a small screen does not get a minimum larger
  // than its work area.
  WidthMin = size.width();
  HeightMin = size.height();
}

void TSpyForm::InitWindow() {
  SpyCtrl = new TSpyThreadCtrl(this);
  fList = new TVSpyTree(this);
  fList->Init();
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
  // This is the state without setup data; RefreshView replaces it with the stored setting.
  fSaveToFile->setChecked(true);
  fSaveToFile->setToolTip(QStringLiteral("When checked the VORN data is written to the selected log file"));
  fLogFile = new QLineEdit(fPanel);
  fLogFile->setObjectName(QStringLiteral("EdtLoggFile"));
  fLogFile->setReadOnly(true);
  fLogFile->setPlaceholderText(QStringLiteral("File to download"));
  QPalette pal = fLogFile->palette();
  // A factor of 108 divides the brightness by 1.08, which sets the read-only field slightly apart
  // from the panel.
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
  fView = new TSpyTreeView(central);
  fView->setObjectName(QStringLiteral("VSpyTree1"));
  fView->SetSpyModel(fList);
  v->addWidget(fView, 1);
  setCentralWidget(central);

  connect(fStartStop, &QPushButton::clicked, this, [this] { StartStopClick(); });
  connect(fSelect, &QToolButton::clicked, this, [this] { SelectLogFileClick(); });

  TBaseForm::InitWindow();
}

void TSpyForm::BuildOptionsMenu() {
  TBaseForm::BuildOptionsMenu();
  fMenuOpen = MenuItemOptions()->addAction(QStringLiteral("Open"), this, [this] { MenuOpenClick(); });
  fMenuOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
}

void TSpyForm::RefreshView() {
  TBaseForm::RefreshView();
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
  // The window is placed at the first show only, so a position the user gives it later survives
  // hiding and showing. The move adds the distance between the edges: a frame ending at 1905 in a
  // work area ending at 1919 goes 14 pixels to the right.
  if (!bPlaced) {
    bPlaced = true;
    // The top right corner of the work area, frame included, once the
    // window manager has framed the window.
    QTimer::singleShot(0, this, [this] {
      if (QScreen* s = screen()) {
        const QRect work = s->availableGeometry();
        const QRect frame = frameGeometry();
        move(pos() + QPoint(work.right() - frame.right(), work.top() - frame.top()));
      }
    });
  }
  Restart();
}

// Also called at a capture start and after a log file is chosen, so these choices reach the setup
// data without waiting for the window to close.
void TSpyForm::SaveWindowSettings() {
  if (TSetupData* sd = vornapp::SetupData()) {
    sd->SetSaveToFile(fSaveToFile->isChecked());
    sd->SetspyLoggFile(fLogFile->text());
  }
}

// ---------------------------------------------------------------- bus work

void TSpyForm::Restart() {
  // Missing communication settings count as not being in net mode.
  const bool net = ComSettings() && ComSettings()->ComMode() == Net;
  for (QWidget* w : {fPanel, static_cast<QWidget*>(fStartStop), static_cast<QWidget*>(fSelect),
                     static_cast<QWidget*>(fSaveToFile), static_cast<QWidget*>(fLogFile)})
    w->setEnabled(!net);
  MenuItemOptions()->menuAction()->setEnabled(!net);
  for (QAction* a : MenuItemOptions()->actions()) a->setEnabled(!net);
  // The loops above have just enabled everything, so a running capture needs its two locks again:
  // the log choice must not change under way, and opening a file would replace the list being
  // filled.
  if (!net && Capturing()) {
    fSaveToFile->setEnabled(false);
    fMenuOpen->setEnabled(false);
  }
  fView->SetBackgroundShown(net);
  StatusPanels()->SetText(PanelText, net ? QString::fromLatin1(kNetText) : QString());
  // A hidden window does not set up the controller here; FormShow calls Restart again at the next
  // show.
  if (!net && isVisible()) VornCtrl()->Setup();
}

void TSpyForm::Stop() {
  // The capture thread works with the bus controller, so it is stopped before the characters are
  // flushed and the bus is left.
  if (SpyCtrl) SpyCtrl->Stop();
  if (VornCtrl()) {
    VornCtrl()->FlushChars();
    VornCtrl()->ExitVornBus();
  }
  TBaseForm::Stop();
}

// Any status other than tWaiting counts as capturing. Before InitWindow there is no thread
// controller and the answer is false.
bool TSpyForm::Capturing() const {
  return SpyCtrl && SpyCtrl->Status() != tWaiting;
}

void TSpyForm::StartStopClick() {
  if (Capturing()) {
    // The buttons and the log are left alone here; they follow when tmSpyStopped arrives, so
    // records delivered before that are still logged.
    SpyCtrl->Stop();
    return;
  }
  SaveWindowSettings();
  // The list is emptied before the log is opened, because Open is given the list. A start that
  // fails after this point therefore leaves an empty window.
  fList->Clear();
  // Zero stands for a start time not known yet; CopyData fetches it with the first record.
  fStartWallUs = 0;
  bLogErrorShown = false;
  if (fSaveToFile->isChecked()) {
    const QString name = fLogFile->text();
    // An empty name and a file that cannot be opened end alike: one message, and no capture is
    // started.
    if (name.isEmpty() || !fLog.Open(name, *fList)) {
      fLog.Close();
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                          QStringLiteral("Could not create the log file"));
      return;
    }
  }
  // The log is already open so that the first record can be written; a refused start has to close
  // it again.
  if (!SpyCtrl->Start(VornCtrl(), this)) {
    fLog.Close();
    return;
  }
  // A handle of zero or below is explained in the status bar, but the capture is not stopped here.
  if (VornCtrl()->BusH() <= 0)
    StatusPanels()->SetText(PanelText, TVornCtrl::BusHandleErrorText(VornCtrl()->BusH()));
}

// Called from the thread's reports and not from the click, so the button shows what the thread has
// reported. The file selection button stays enabled.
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
      SetCapturingLook(false);
      fLog.Close();
      SetWorking(0);
      break;
    default:
      break;
  }
  // Every code goes on to the base, including the two handled here.
  TBaseForm::ToolsMessage(code, lParam);
}

void TSpyForm::CopyData(int id, const void* data, int size) {
  // The bytes are cast to a record below, so the id, the exact size and the pointer are checked
  // first; anything else is dropped.
  if (id != cdSpyRecord || size != int(sizeof(tVornDataRec)) || !data) return;
  if (fStartWallUs == 0) fStartWallUs = SpyCtrl->ZeroWallTimeUs();
  const TSpyNodeRec rec = TSpyNodeRec::FromRecord(*static_cast<const tVornDataRec*>(data));
  const int row = fList->AddData(&rec);
  // The row is added first because Write takes it from the list by its index. The write stands
  // before the bLogErrorShown test, so later rows are still tried after a failure, while the
  // message appears once per capture. Swapping the two tests would end the logging at the first
  // error.
  if (fSaveToFile->isChecked() && fLog.IsOpen() && !fLog.Write(*fList, row) && !bLogErrorShown) {
    bLogErrorShown = true;
    const QString why = fLog.ErrorString();
    StatusPanels()->SetText(PanelText, QStringLiteral("Log file not written"));
    // Outside the report: the capture goes on while the message is shown.
    QTimer::singleShot(0, this, [this, why] {
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                          QStringLiteral("Could not write the log file\n%1").arg(why));
    });
  }
  // AddData may answer a row other than the last, and that row is then scrolled to by its index.
  // columnAt gives -1 when no column lies at the left edge; qMax turns this into column 0, since
  // an index with column -1 would be invalid.
  if (TSetupData* sd = vornapp::SetupData(); sd && sd->AutoScroll()) {
    // Down to the row only: a column the user scrolled to stays in view.
    if (row == fList->RowCount() - 1)
      fView->scrollToBottom();
    else
      fView->scrollTo(fList->index(row, qMax(0, fView->columnAt(0))));
  }
  fView->viewport()->update();
}

// ---------------------------------------------------------------- files

void TSpyForm::SelectLogFileClick() {
  // During a capture the new name counts from the next start, because the log is opened in
  // StartStopClick. Choosing a name does not create the file.
  const QString name = FileDialog({QStringLiteral("Save as"), LogFolder(),
                                   QStringLiteral("Text file (*.txt)"), QStringLiteral("txt"), true})
                           .trimmed();
  if (name.isEmpty()) return;
  fLogFile->setText(QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()));
  SaveWindowSettings();
}

void TSpyForm::MenuOpenClick() {
  // The menu entry is disabled while capturing, but this method is public and can be called
  // directly, so it checks for itself.
  if (Capturing()) return;
  const QString name = FileDialog({QStringLiteral("Open logg file"), LogFolder(),
                                   QStringLiteral("Text file (*.txt)"), QStringLiteral("txt"), false})
                           .trimmed();
  if (name.isEmpty()) return;
  QFile f(name);
  // The isFile test comes first, so a folder is refused without an attempt to open it.
  if (!QFileInfo(name).isFile() || !f.open(QIODevice::ReadOnly)) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("Error"),
                        QStringLiteral("File does not exists"));
    return;
  }
  // The start time belonged to the previous capture and must not be applied to messages read from
  // a file; a later packet capture export is then given zero.
  fStartWallUs = 0;
  const QString error = fList->ReadFromFile(f);
  f.close();
  // The view goes to the top and the list stays as ReadFromFile left it, even when an error text
  // follows.
  fView->scrollToTop();
  if (!error.isEmpty()) vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
}

void TSpyForm::MenuSave() {
  const QString filters = QStringList{kFilterHtml, kFilterText, kFilterPcap}.join(QStringLiteral(";;"));
  QString chosen;
  const QString name = FileDialog(
      {QStringLiteral("Convert to html"), LogFolder(), filters, QStringLiteral("html"), true}, &chosen);
  if (name.isEmpty()) return;
  // The test for a cancelled dialog must come before this one: trimming turns the blank of an
  // accepted dialog without a name into an empty string too.
  if (name.trimmed().isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("No file selected"),
                        QStringLiteral("No file was specified"));
    return;
  }
  QString error;
  bool ok = false;
  // The chosen filter decides the format, not the extension typed. Anything that matches neither
  // text nor packet capture, including no filter at all, is written as HTML.
  if (chosen == QLatin1String(kFilterText)) {
    ok = WriteFileSafely(ListExport::WithExtension(name, QStringLiteral(".txt"), false), fList->LogText(),
                         &error);
  } else if (chosen == QLatin1String(kFilterPcap)) {
    ok = SpyPcap::Write(ListExport::WithExtension(name, QStringLiteral(".pcap"), false), *fList, fStartWallUs,
                        &error);
  } else {
    // The HTML follows the window: i runs over the visual positions, and logicalIndex gives the
    // model column shown there. If the user has dragged column 2 to the front of three, the export
    // order is 2, 0, 1; hidden columns are left out.
    ListExport::TView view;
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
  QPrinter printer;
  QPrintDialog dlg(&printer, this);
  if (dlg.exec() != QDialog::Accepted) return;
  QTextDocument doc;
  // No view is passed, so columns moved or hidden in the window do not affect the printout, unlike
  // the HTML export.
  doc.setHtml(QString::fromUtf8(ListExport::Html(*fList, QStringLiteral("Spy export"))));
  doc.print(&printer);
}
