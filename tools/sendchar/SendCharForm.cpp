// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendCharForm.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "MessageBox.h"
#include "ProgramData.h"
#include "bus/VornCtrls.h"
#include "common/SafeFile.h"
#include "settings/ConfigDir.h"
#include "settings/SetupData.h"

namespace {

// Both hooks are file-wide, so one setting serves every TSendCharForm. While they are empty,
// MenuSave and MenuPrint use the Qt dialogs.
TSendCharForm::SaveNameHook gSaveNameHook;
TSendCharForm::PrintHook gPrintHook;

// The hints are written with Windows line breaks.
QString Hint(const char* text) {
  return QString::fromLatin1(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Without a primary screen a 1024 by 768 area at the origin stands in, so InitLayout and
// PlaceAtBottom still have something to place the window in.
QRect WorkArea() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

void TSendCharForm::SetSaveNameHook(SaveNameHook hook) {
  gSaveNameHook = std::move(hook);
}

void TSendCharForm::SetPrintHook(PrintHook hook) {
  gPrintHook = std::move(hook);
}

TSendCharForm::TSendCharForm(QWidget* parent) : TBaseForm(parent) {
  setObjectName(QStringLiteral("SendCharForm"));
  setWindowTitle(QStringLiteral("Send Characters"));
}

TSendCharForm::~TSendCharForm() {
  // fModel is null until InitWindow has run. Stopping here, while the child widgets still exist,
  // matters because Stop can emit AutoRepeatChanged, whose handler touches the check box and
  // buttons.
  if (fModel) fModel->Stop();
}

// --- creation -------------------------------------------------------------

void TSendCharForm::InitLayout() {
  // The wanted place and size, cut down to fit the work area. In a 1024 by 768 area at the origin
  // the size stays 400 by 550, but 450 + 550 = 1000 passes the bottom, so top becomes 768 - 550 =
  // 218.
  int w = 400, h = 550, top = 450, left = 320;
  const QRect wa = WorkArea();
  if (wa.width() / 2 < w) w = wa.width() / 2;
  if (wa.height() < h) h = wa.height();
  // QRect::right() and bottom() are the last pixels inside the rectangle, hence the + 1. The
  // std::max keeps the left or top edge inside the area.
  if (left + w > wa.right() + 1) left = std::max(wa.left(), wa.right() + 1 - w);
  if (top + h > wa.bottom() + 1) top = std::max(wa.top(), wa.bottom() + 1 - h);
  move(left, top);
  resize(w, h);
  // The size after shrinking becomes the minimum too; PlaceAtBottom may lower HeightMin again once
  // the frame height is known.
  WidthMin = w;
  HeightMin = h;
}

void TSendCharForm::InitWindow() {
  TBaseForm::InitWindow();
  SetHelpContext(1008);
  // Must come before BuildControls: checking the first radio button and the closing
  // CBoxCheckSumChange call there both use fModel. The form is the parent and so deletes the
  // model.
  fModel = new TSendCharModel(VornCtrl(), TSendHistory::DefaultFileName(), this);
  BuildControls();
  Memo1->clear();

  connect(fModel, &TSendCharModel::LineChanged, this, [this](int i, const QString& text) {
    // The comparison matters because setText moves the text cursor to the end. While the user
    // types, the model already holds the same text and the box is left alone; when SendButton
    // stores the upper-case line, the box is updated.
    if (EdtCommandLine[i]->text() != text) EdtCommandLine[i]->setText(text);
  });
  connect(fModel, &TSendCharModel::AutoRepeatChanged, this, [this](bool on) {
    // Switched off by the model (a stop, a line that makes no bytes): the
    // box follows, with its click handling.
    if (CBoxAutoRepeat->isChecked() != on) {
      const QSignalBlocker b(CBoxAutoRepeat);
      CBoxAutoRepeat->setChecked(on);
      // setChecked does not emit clicked, so the click handling is called by hand. Its own
      // SetAutoRepeat call then returns at once, since the timer is already in that state.
      CBoxAutoRepeatClick(on);
    }
  });
  connect(fModel, &TSendCharModel::Sent, this, &TSendCharForm::OnSent);
  connect(fModel, &TSendCharModel::ReceivedAdded, this, [this](const QString& hex, const QString& chars) {
    Memo1->appendPlainText(hex);
    Memo1->appendPlainText(chars);
    // The model updates its timing figures before it emits ReceivedAdded, so the label already
    // counts this reply.
    ShowResponse();
  });
  connect(fModel, &TSendCharModel::ReceivedCleared, this, [this]() {
    Memo1->clear();
    ShowResponse();
  });
}

void TSendCharForm::BuildControls() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* top = new QVBoxLayout(central);
  top->setContentsMargins(8, 4, 8, 0);
  top->setSpacing(6);

  auto* lines = new QGridLayout;
  lines->setHorizontalSpacing(8);
  lines->setVerticalSpacing(6);
  Label6 = new QLabel(QStringLiteral("Auto"), central);
  Label6->setObjectName(QStringLiteral("Label6"));
  LblCommandLine = new QLabel(QStringLiteral("Commandline"), central);
  LblCommandLine->setObjectName(QStringLiteral("LblCommandLine"));
  lines->addWidget(Label6, 0, 0);
  lines->addWidget(LblCommandLine, 0, 1);
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < TSendCharModel::LineCount; ++i) {
    RBtnSend[i] = new QRadioButton(central);
    RBtnSend[i]->setObjectName(QStringLiteral("RBtnSend%1").arg(i + 1));
    group->addButton(RBtnSend[i], i);
    EdtCommandLine[i] = new QLineEdit(QStringLiteral("C0"), central);
    EdtCommandLine[i]->setObjectName(QStringLiteral("EdtCommandLine%1").arg(i + 1));
    EdtCommandLine[i]->installEventFilter(this);
    BitBtnSend[i] =
        new QPushButton(style()->standardIcon(QStyle::SP_ArrowRight), QStringLiteral("Send"), central);
    BitBtnSend[i]->setObjectName(QStringLiteral("BitBtnSend%1").arg(i + 1));
    BitBtnSend[i]->setAutoDefault(false);
    lines->addWidget(RBtnSend[i], i + 1, 0, Qt::AlignCenter);
    lines->addWidget(EdtCommandLine[i], i + 1, 1);
    lines->addWidget(BitBtnSend[i], i + 1, 2);
    connect(BitBtnSend[i], &QPushButton::clicked, this, [this, i]() { BitBtnSendClick(i); });
    connect(EdtCommandLine[i], &QLineEdit::textChanged, this,
            [this, i](const QString& t) { fModel->SetLine(i, t); });
    connect(EdtCommandLine[i], &QLineEdit::textEdited, this, [this, i]() { fModel->Cursor(i).Reset(); });
    connect(RBtnSend[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) fModel->SetAutoLine(i);
    });
  }
  RBtnSend[0]->setChecked(true);
  lines->setColumnStretch(1, 1);
  top->addLayout(lines);

  auto* opts = new QGridLayout;
  opts->setHorizontalSpacing(8);
  opts->setVerticalSpacing(6);
  LblChecksum = new QLabel(QStringLiteral("Checksum"), central);
  LblChecksum->setObjectName(QStringLiteral("LblChecksum"));
  EdtCheckSum = new QLineEdit(central);
  EdtCheckSum->setObjectName(QStringLiteral("EdtCheckSum"));
  EdtCheckSum->setMaxLength(2);
  EdtCheckSum->setPlaceholderText(QStringLiteral("00"));
  EdtCheckSum->setFixedWidth(EdtCheckSum->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")) + 12);
  HexVerify(EdtCheckSum);
  CBoxCheckSum = new QComboBox(central);
  CBoxCheckSum->setObjectName(QStringLiteral("CBoxCheckSum"));
  for (TCheckSumMode m : {csCorrect, csRandom, csSkip, csTyped})
    CBoxCheckSum->addItem(sendchar::CheckSumModeText(m));
  CBoxCheckSum->setCurrentIndex(0);
  CBoxAutoRepeat = new QCheckBox(QStringLiteral("Autorepeat"), central);
  CBoxAutoRepeat->setObjectName(QStringLiteral("CBoxAutoRepeat"));
  CBoxAutoRepeat->setLayoutDirection(Qt::RightToLeft);  // the text left of the box
  EdtAutoRepeat = new QLineEdit(QStringLiteral("20"), central);
  EdtAutoRepeat->setObjectName(QStringLiteral("EdtAutoRepeat"));
  EdtAutoRepeat->setMaxLength(4);
  EdtAutoRepeat->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), EdtAutoRepeat));
  EdtAutoRepeat->setFixedWidth(EdtCheckSum->width());
  LblMs = new QLabel(QStringLiteral("ms"), central);
  LblMs->setObjectName(QStringLiteral("LblMs"));
  opts->addWidget(LblChecksum, 0, 0);
  opts->addWidget(EdtCheckSum, 0, 1);
  opts->addWidget(CBoxCheckSum, 0, 2, Qt::AlignLeft);
  opts->addWidget(CBoxAutoRepeat, 1, 0, Qt::AlignLeft);
  opts->addWidget(EdtAutoRepeat, 1, 1);
  opts->addWidget(LblMs, 1, 2, Qt::AlignLeft);
  opts->setColumnStretch(3, 1);
  top->addLayout(opts);

  auto* rec = new QHBoxLayout;
  LblReceived = new QLabel(QStringLiteral("Received"), central);
  LblReceived->setObjectName(QStringLiteral("LblReceived"));
  LblResponse = new QLabel(central);
  LblResponse->setObjectName(QStringLiteral("LblResponse"));
  LblResponse->setToolTip(QStringLiteral(
      "Response time of the last reply: from the end of the last byte sent to the start of the "
      "first reply byte, as the driver stamped each byte's arrival"));
  rec->addWidget(LblReceived);
  rec->addStretch(1);
  rec->addWidget(LblResponse);
  top->addLayout(rec);

  Memo1 = new QPlainTextEdit(central);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setMaximumBlockCount(TSendCharModel::MaxReceivedLines);
  Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  top->addWidget(Memo1, 1);

  // Captions and hints.
  Label6->setToolTip(Hint("Selected line will be sent when using Auto repeat"));
  for (int i = 0; i < TSendCharModel::LineCount; ++i) {
    RBtnSend[i]->setToolTip(Hint("Selected line will be sent when using Auto repeat"));
    EdtCommandLine[i]->setToolTip(
        Hint("Enter a VORN message(Hex), exclude checksum\r\nSample: \"C0 00 30 30 BC\"\r\n"
             "Up and Down: the lines sent before"));
    BitBtnSend[i]->setToolTip(Hint("Send a message exactly as it's written"));
  }
  EdtCheckSum->setToolTip(Hint("The checksum"));
  CBoxAutoRepeat->setToolTip(Hint("Delay before a message is sent again after a received message"));
  EdtAutoRepeat->setToolTip(Hint("Delay time in ms between message repeat"));
  Memo1->setToolTip(Hint("The return message, echo message not included"));

  connect(CBoxCheckSum, &QComboBox::currentIndexChanged, this, [this]() { CBoxCheckSumChange(); });
  connect(EdtCheckSum, &QLineEdit::textEdited, this,
          [this](const QString& t) { fModel->SetCheckSumText(t); });
  connect(CBoxAutoRepeat, &QCheckBox::clicked, this, [this](bool on) { CBoxAutoRepeatClick(on); });
  connect(EdtAutoRepeat, &QLineEdit::editingFinished, this, [this]() { EdtAutoRepeatExit(); });
  CBoxCheckSumChange();
}

void TSendCharForm::BuildOptionsMenu() {
  TBaseForm::BuildOptionsMenu();
  MainMenuClear =
      MenuItemOptions()->addAction(QStringLiteral("Clear"), this, [this]() { fModel->ClearReceived(); });
  MainMenuClear->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
}

bool TSendCharForm::CopySelection() {
  QString text = Memo1 ? Memo1->textCursor().selectedText() : QString();
  // The text cursor gives paragraph separators for line breaks.
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  if (text.isEmpty())
    if (auto* e = qobject_cast<QLineEdit*>(focusWidget())) text = e->selectedText();
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  return true;
}

// --- refresh and settings -------------------------------------------------

void TSendCharForm::RefreshView() {
  TBaseForm::RefreshView();
  if (TSetupData* sd = vornapp::SetupData()) {
    const QStringList& l = sd->CommandList();
    for (int i = 0; i < TSendCharModel::LineCount; ++i) {
      // value(i) gives an empty string when the stored list is shorter than the number of lines.
      const QString t = l.value(i);
      fModel->SetLine(i, t);
      EdtCommandLine[i]->setText(t);
      // setText does not emit textEdited, so the history cursor has to be reset explicitly for the
      // newly loaded line.
      fModel->Cursor(i).Reset();
    }
    EdtAutoRepeat->setText(QString::number(sd->AutoRepeat()));
    fModel->SetIntervalText(EdtAutoRepeat->text());
  }
  EdtCheckSum->setEnabled(CBoxCheckSum->currentIndex() == csTyped);
  ShowResponse();
}

void TSendCharForm::SaveWindowSettings() {
  TSetupData* sd = vornapp::SetupData();
  // Nothing is written, not even the repeat interval, unless the settings ask for the command
  // lines to be kept.
  if (!sd || !sd->SaveCommandLines()) return;
  for (int i = 0; i < TSendCharModel::LineCount; ++i) sd->SetCommandLine(i, EdtCommandLine[i]->text());
  sd->SetAutoRepeat(Check.AutoReapeat(EdtAutoRepeat->text()).toInt());
}

// --- bus work -------------------------------------------------------------

void TSendCharForm::FormShow() {
  TBaseForm::FormShow();
  Restart();
  if (!focusWidget()) EdtCommandLine[0]->setFocus();
  // Said once: the history file refused at the start is left as it is.
  if (!fModel->HistoryOff().isEmpty() && !bHistoryOffSaid && StatusPanels()) {
    bHistoryOffSaid = true;
    ShowStatus(QStringLiteral("History off: ") + fModel->HistoryOff());
  }
  if (!bPlaced) {
    bPlaced = true;
    // The window manager frames the window some time after it is shown.
    QTimer::singleShot(0, this, [this]() { PlaceAtBottom(); });
    QTimer::singleShot(300, this, [this]() { PlaceAtBottom(); });
  }
}

void TSendCharForm::PlaceAtBottom() {
  const QRect wa = WorkArea();
  QRect fr = frameGeometry();
  // A window as high as the work area would put its frame past the bottom.
  if (fr.height() > wa.height()) {
    // Takes the excess off the client height. With a work area of 768, a client of 750 and a frame
    // of 790, the excess is 22 and h becomes 728, unless minimumSizeHint is higher.
    const int h = std::max(minimumSizeHint().height(), height() - (fr.height() - wa.height()));
    // The minimum has to drop first, or it would hold the window at its old height and the resize
    // would have no effect.
    HeightMin = std::min(HeightMin, h);
    setMinimumHeight(HeightMin);
    resize(width(), h);
    fr = frameGeometry();
  }
  const int y = std::max(wa.top(), wa.bottom() + 1 - fr.height());
  // std::clamp needs a low bound no higher than the high one. The inner std::max ensures that when
  // the frame is wider than the work area, and x is then the left edge.
  const int x = std::clamp(fr.left(), wa.left(), std::max(wa.left(), wa.right() + 1 - fr.width()));
  move(x, y);
}

void TSendCharForm::Restart() {
  // A hidden window leaves the bus alone. The result of Open is not used here, because each send
  // calls Setup again and reports a failure through OnSent.
  if (isVisible()) fModel->Open();
}

void TSendCharForm::Stop() {
  // The model goes first, so the repeat timer is off and the bus released before the base class
  // stops.
  if (fModel) fModel->Stop();
  TBaseForm::Stop();
}

void TSendCharForm::closeEvent(QCloseEvent* e) {
  Stop();
  TBaseForm::closeEvent(e);
}

// --- events ---------------------------------------------------------------

bool TSendCharForm::FormShortCut(QKeyEvent* key) {
  if (TBaseForm::FormShortCut(key)) return true;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  // The keypad modifier is not in the mask, so Enter on the number pad works too. With Ctrl, Alt
  // or Shift the key is left to others.
  if (!enter || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)))
    return false;
  for (int i = 0; i < TSendCharModel::LineCount; ++i) {
    if (EdtCommandLine[i]->hasFocus()) {
      // click() does nothing on a disabled button, so during auto repeat Enter is consumed without
      // sending.
      BitBtnSend[i]->click();
      return true;
    }
  }
  return false;
}

// Turns plain Up and Down in a command line into steps through the send history. The current text
// is handed to the line's cursor and its answer replaces it; returning true keeps the key from the
// edit box.
bool TSendCharForm::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* ke = static_cast<QKeyEvent*>(e);
    const bool up = ke->key() == Qt::Key_Up, down = ke->key() == Qt::Key_Down;
    if ((up || down) && ke->modifiers() == Qt::NoModifier) {
      for (int i = 0; i < TSendCharModel::LineCount; ++i) {
        if (obj != EdtCommandLine[i]) continue;
        THistoryCursor& c = fModel->Cursor(i);
        const QString t = up ? c.Older(fModel->History(), EdtCommandLine[i]->text())
                             : c.Newer(fModel->History(), EdtCommandLine[i]->text());
        EdtCommandLine[i]->setText(t);
        fModel->SetLine(i, t);
        return true;
      }
    }
  }
  return TBaseForm::eventFilter(obj, e);
}

void TSendCharForm::BitBtnSendClick(int i) {
  fModel->SetLine(i, EdtCommandLine[i]->text());
  // Checked before SetWorking, so an empty line changes no working state and sends nothing.
  if (EdtCommandLine[i]->text().isEmpty()) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("Error"),
                        QStringLiteral("Commandline%1 is empty").arg(i + 1));
    return;
  }
  if (!fModel->AutoRepeat()) SetWorking(1);
  fModel->SendButton(i);
}

void TSendCharForm::CBoxCheckSumChange() {
  // The bound guards the cast: a combo box without a selection reports -1, which becomes 0,
  // csCorrect.
  const auto mode = TCheckSumMode(qBound(0, CBoxCheckSum->currentIndex(), 3));
  fModel->SetCheckSumMode(mode);
  EdtCheckSum->setEnabled(mode == csTyped);
  // Typed mode starts from what the field shows, which may be the checksum of the last send. If
  // that was 63, then 63 is sent until the user edits it.
  if (mode == csTyped) fModel->SetCheckSumText(EdtCheckSum->text());
}

void TSendCharForm::CBoxAutoRepeatClick(bool on) {
  // While auto repeat runs, neither a single send nor a change of checksum mode can come between
  // the ticks.
  for (QPushButton* b : BitBtnSend) b->setEnabled(!on);
  CBoxCheckSum->setEnabled(!on);
  if (on) {
    SetWorking(255);
    // The interval is taken over before the timer starts, because SetAutoRepeat starts it with the
    // model's stored value. The box then shows the value as checked.
    EdtAutoRepeat->setText(fModel->SetIntervalText(EdtAutoRepeat->text()));
    fModel->SetAutoRepeat(true);
  } else {
    SetWorking(0);
    fModel->SetAutoRepeat(false);
  }
}

void TSendCharForm::EdtAutoRepeatExit() {
  EdtAutoRepeat->setText(fModel->SetIntervalText(EdtAutoRepeat->text()));
}

void TSendCharForm::OnSent(const TSendResult& r) {
  TStatusPanels* p = StatusPanels();
  switch (r.outcome) {
    case TSendResult::soEmpty:
      return;
    case TSendResult::soBadLine:
      // A line that makes no bytes ends the auto repeat before the message,
      // or every tick would bring another one.
      fModel->SetAutoRepeat(false);
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), r.error);
      return;
    case TSendResult::soNoBus:
      if (p) ShowStatus(QStringLiteral("Bus not open: ") + r.error);
      return;
    case TSendResult::soSent:
      break;
  }
  if (CBoxCheckSum->currentIndex() != csTyped) EdtCheckSum->setText(r.checkSumShown);
  if (!p) return;
  // A reply that came with a failure (a refusal, a garbled reply) says so.
  const QString problem = sendchar::ExchangeProblem(r.failed, r.result, !r.reply.isEmpty());
  QString s;
  if (!r.reply.isEmpty())
    s = QStringLiteral("%1 bytes received").arg(r.reply.size()) +
        (problem.isEmpty() ? QString() : QStringLiteral(": ") + problem);
  else
    s = problem.isEmpty() ? QStringLiteral("No answer") : problem;
  // The line that could not be kept is said beside the outcome, not over it.
  if (!fModel->HistoryError().isEmpty())
    s += QStringLiteral(" (line not kept: %1)").arg(fModel->HistoryError());
  ShowStatus(s);
}

void TSendCharForm::ShowStatus(const QString& text) {
  TStatusPanels* p = StatusPanels();
  if (!p) return;
  // The folder of the history file is in the hint: the bar names the file.
  QString shown = text;
  const QString file = fModel->History().FileName();
  shown.replace(QDir::toNativeSeparators(file), QFileInfo(file).fileName());
  shown.replace(file, QFileInfo(file).fileName());
  p->SetHint(PanelText, text);
  // A text too long for its panel gets the bar's whole width, above the
  // other panels.
  p->SetTextRow(false);
  p->SetTextRow(p->fontMetrics().horizontalAdvance(shown) + 12 > p->PanelWidth(PanelText));
  p->SetText(PanelText, shown);
}

void TSendCharForm::ShowResponse() {
  // RefreshView calls this too, so the label may not have been built yet.
  if (!LblResponse) return;
  // No timed reply since the last clear means there are no figures to show.
  if (fModel->TimedReplies() == 0) {
    LblResponse->clear();
    return;
  }
  const auto ms = [](double v) { return QString::number(v, 'f', 2); };
  LblResponse->setText(
      QStringLiteral("Response %1 ms (%2 to %3 ms)")
          .arg(ms(fModel->LastResponseMs()), ms(fModel->MinResponseMs()), ms(fModel->MaxResponseMs())));
}

// --- save and print -------------------------------------------------------

void TSendCharForm::MenuSave() {
  TSetupData* sd = vornapp::SetupData();
  const QString dir = vornconfig::DialogDir(sd ? sd->SendCharDir() : QString());
  const QString title = QStringLiteral("Save as");
  const QString filter = QStringLiteral("Text file (*.txt)");
  const QString name = gSaveNameHook ? gSaveNameHook(this, title, dir, filter)
                                     : QFileDialog::getSaveFileName(this, title, dir, filter);
  if (name.isNull()) return;
  const QFileInfo fi(name);
  if (name.trimmed().isEmpty() || fi.fileName().isEmpty() || fi.isDir()) {
    vornui::ShowMessage(this, QMessageBox::Information, QStringLiteral("No file selected"),
                        QStringLiteral("No file was specified"));
    return;
  }
  if (sd) sd->SetSendCharDir(fi.absolutePath());
  const QString file = QDir(fi.absolutePath()).filePath(fi.completeBaseName() + QStringLiteral(".txt"));
  QString error;
  if (!WriteFileSafely(file, fModel->ReceivedText().toUtf8(), &error))
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
}

void TSendCharForm::MenuPrint() {
  QPrinter printer;
  bool go = false;
  if (gPrintHook) {
    go = gPrintHook(printer);
  } else {
    QPrintDialog dlg(&printer, this);
    go = dlg.exec() == QDialog::Accepted;
  }
  if (go) PrintReceived(printer);
}

void TSendCharForm::PrintReceived(QPrinter& printer) {
  QTextDocument doc;
  doc.setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Takes the model's lines, so printing does not depend on any selection or scroll position in
  // the memo.
  doc.setPlainText(fModel->Received().join(QLatin1Char('\n')));
  doc.print(&printer);
}
