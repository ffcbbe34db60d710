// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainForms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "CaptionBar.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SetupForm.h"
#include "StartUp.h"
#include "ToolTable.h"
#include "VornSettingsForm.h"
#include "bus/VornMsgs.h"
#include "settings/VornSettings.h"

// Builds the main window, a column with one button per tool row and CLOSE at the end, and opens
// the tool windows from it. Clicks, function keys, the start argument and the recent modules menu
// all lead to ShowWindow or ShowMemSetup, which take the window from MakeForm and show it, or call
// NotAvailable when there is none. FormClose ends everything: it remembers the window places,
// saves the settings and deletes the tool windows, and bClosing lets it run only once.
QString TMainForm::NotAvailableHint(const QString& tool) {
  return QStringLiteral("%1: this window is not available in this version of VORN Tools").arg(tool);
}

namespace {
// Two failures look alike in the result: text that is no number and a number without a tool row
// both give wNONE_WIN. Only isNumber tells them apart, and OpenStartWindows relies on it to
// recognise a file name.
TWinOrder ToolOfArgument(const QString& arg, bool* isNumber) {
  const int n = arg.toInt(isNumber);
  const TToolRow* row = *isNumber ? ToolRowOfArgument(n) : nullptr;
  return row ? row->win : wNONE_WIN;
}
}  // namespace

TMainForm::TMainForm(const QStringList& args, QWidget* parent) : TBaseForm(parent), fArgs(args) {
  setWindowTitle(QString::fromLatin1(Title));
  setObjectName(QStringLiteral("MainForm"));
  // No buttons and no window menu on the title bar: CLOSE ends the program.
  // The window draws its own title bar (TCaptionBar), as window managers
  // that keep their buttons whatever the hints say still leave out a frame.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // A thin border of its own, since the frame is gone.
  setContentsMargins(1, 1, 1, 1);
  SetWindowOrder(0);
  // Arguments 100 to 103 show only their tool, when this version has it.
  if (!fArgs.isEmpty()) {
    bool isNumber = false;
    const TWinOrder tool = ToolOfArgument(fArgs.first(), &isNumber);
    // Requires a tool that can really be made; otherwise the program could start with no window to
    // show.
    bStartHidden = tool != wNONE_WIN && WindowAvailable(tool);
  }
  vornapp::SetMainForm(this);
  SetMainWindow(this);
  // Quitting the application need not send this window a close event, so the same closing work is
  // hooked here as well.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this]() { FormClose(); });
}

TMainForm::~TMainForm() {
  FormClose();
  if (vornapp::MainForm() == this) vornapp::SetMainForm(nullptr);
}

bool TMainForm::WindowAvailable(TWinOrder win) {
  const TToolRow* row = ToolRow(win);
  // The row's factory() hands out a creator function, and an empty one means the tool is lacking.
  // MakeForm applies the same test, so a disabled button and a failed request agree.
  return row && bool(row->factory());
}

// --- layout ---------------------------------------------------------------

void TMainForm::InitLayout() {
  int w = 176;
  int h = 259;
  int top = 0;
  int left = 0;
  if (QScreen* scr = QGuiApplication::primaryScreen()) {
    const QRect wa = scr->availableGeometry();
    // The window starts at no more than half the work area in each direction: a work area 300 wide
    // reduces w from 176 to 150.
    if (wa.width() / 2 < w) w = wa.width() / 2;
    if (wa.height() / 2 < h) h = wa.height() / 2;
    top = wa.top();
    left = wa.left();
    if (top + h > wa.bottom()) top = wa.bottom() - h;
    if (left + w > wa.right()) left = wa.right() - w;
  }
  move(left, top);
  resize(w, h);
  WidthMin = w;
  HeightMin = h;
}

static QIcon RecModIcon(const QPalette& pal) {
  // A small list with a drop-down arrow.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(pal.color(QPalette::ButtonText), 1.2));
  for (int y : {3, 6, 9}) p.drawLine(QPointF(1.5, y + 0.5), QPointF(8.5, y + 0.5));
  p.setPen(Qt::NoPen);
  p.setBrush(pal.color(QPalette::ButtonText));
  const QPointF tri[3] = {QPointF(9, 8), QPointF(15, 8), QPointF(12, 12)};
  p.drawPolygon(tri, 3);
  return QIcon(pm);
}

void TMainForm::InitWindow() {
  SetHelpContext(1002);
  auto* central = new QWidget(this);
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  fCaption = new TCaptionBar(central);
  col->addWidget(fCaption);
  auto make = [&](const char* name) {
    auto* b = new QPushButton(central);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumHeight(30);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFocusPolicy(Qt::TabFocus);
    b->setAutoDefault(false);
    col->addWidget(b);
    return b;
  };
  for (const TToolRow& t : ToolRows()) {
    QPushButton* b = make(t.button);
    fButtons.insert(t.win, b);
    // Copied by value, as the click comes long after the loop variable t is gone.
    const TWinOrder win = t.win;
    connect(b, &QPushButton::clicked, this, [this, win]() { ShowWindow(win); });
    const bool on = WindowAvailable(t.win);
    b->setEnabled(on);
    b->setToolTip(on ? QString::fromLatin1(t.hint) : NotAvailableHint(TSetupData::WinOrderStr(t.win)));
  }
  SBtnMemSetup = fButtons.value(wMEMSETUP_WIN);
  SBtnClose = make("SBtnClose");
  col->addStretch(1);
  setCentralWidget(central);
  connect(SBtnClose, &QPushButton::clicked, this, [this]() { close(); });

  // A child of the same parent as the buttons but not in the column layout: it lies on top of the
  // memory setup button, and PlaceRecModButton has to position it by hand.
  ImgRecMod = new QToolButton(central);
  ImgRecMod->setObjectName(QStringLiteral("ImgRecMod"));
  ImgRecMod->setIcon(RecModIcon(palette()));
  ImgRecMod->setIconSize(QSize(16, 16));
  ImgRecMod->setAutoRaise(true);
  ImgRecMod->setFocusPolicy(Qt::NoFocus);
  ImgRecMod->setFixedSize(20, 20);
  ImgRecMod->setToolTip(QStringLiteral("Recently used modules"));
  connect(ImgRecMod, &QToolButton::clicked, this, [this]() { ImgRecModClick(); });
  // The layout moves and resizes that button on its own, so its events are watched to keep the
  // small button in its corner.
  SBtnMemSetup->installEventFilter(this);
  fRecModMenu = new QMenu(this);

  SBtnClose->setToolTip(QStringLiteral("Close VORN Tools"));

  TBaseForm::InitWindow();
  menuBar()->hide();
  // Sets the button captions before the sums below, since the size hints depend on the text.
  RefreshView();

  // The client height: the title, the bottom of CLOSE plus the status bar.
  int h = fCaption->sizeHint().height() + 2;
  int w = WidthMin;
  for (QPushButton* b : Buttons()) {
    h += std::max(b->minimumHeight(), b->sizeHint().height());
    w = std::max(w, b->sizeHint().width() + 8);
  }
  // The settings and the bus state beside each other, and the size grip.
  w = std::max(
      w, StatusPanels()->sizeHint().width() + statusBar()->style()->pixelMetric(QStyle::PM_SizeGripSize));
  h += std::max(statusBar()->sizeHint().height(), StatusPanels()->sizeHint().height() + 2);
  if (QLayout* lay = layout()) {
    lay->activate();
    // The window's own border lies outside its layout.
    const QMargins b = contentsMargins();
    h = std::max(h, lay->minimumSize().height() + b.top() + b.bottom());
    w = std::max(w, lay->minimumSize().width() + b.left() + b.right());
  }
  resize(w, h);
  WidthMin = w;
  HeightMin = h;
  setMinimumSize(w, h);
  // With the minimum height equal to the maximum, the height is fixed while the width can still
  // grow.
  setMaximumHeight(h);
}

void TMainForm::InitStatusBar() {
  // Replaces the default of 20 before the base class sets up the status bar.
  WorkingPanelWidth = 0;
  TBaseForm::InitStatusBar();
  // The column is narrower than the settings and the bus state: the free
  // text gets the whole width, on its own row.
  StatusPanels()->SetTextRow(true);
}

QList<QPushButton*> TMainForm::Buttons() const {
  QList<QPushButton*> list;
  for (const TToolRow& t : ToolRows()) list.append(fButtons.value(t.win));
  list.append(SBtnClose);
  return list;
}

void TMainForm::RefreshView() {
  // CLOSE is made after the tool buttons, so once it exists they all do. Without this test an
  // early call would use null buttons.
  if (SBtnClose) {
    for (const TToolRow& t : ToolRows()) fButtons.value(t.win)->setText(QString::fromLatin1(t.text));
    SBtnClose->setText(QStringLiteral("&CLOSE"));
  }
  TBaseForm::RefreshView();
}

void TMainForm::PlaceRecModButton() {
  if (!ImgRecMod || !SBtnMemSetup) return;
  const QRect g = SBtnMemSetup->geometry();
  // QRect's right() and bottom() are the last pixels inside. For a button at (0, 0) of 176 by 30
  // they are 175 and 29, so the 20-pixel icon button goes to (151, 6).
  ImgRecMod->move(g.right() - 4 - ImgRecMod->width(), g.bottom() - 4 - ImgRecMod->height() + 1);
  ImgRecMod->raise();
}

bool TMainForm::eventFilter(QObject* obj, QEvent* e) {
  if (obj == SBtnMemSetup && (e->type() == QEvent::Move || e->type() == QEvent::Resize)) PlaceRecModButton();
  return TBaseForm::eventFilter(obj, e);
}

void TMainForm::showEvent(QShowEvent* e) {
  // The status bar's own margins are known once it is laid out: the
  // settings and the bus state must fit beside each other.
  if (QLayout* lay = layout()) lay->activate();
  // Panels that want 190 pixels but got 176 lack 14, and the window is widened by just that
  // amount.
  const int lack = StatusPanels()->sizeHint().width() - StatusPanels()->width();
  if (lack > 0) {
    setMinimumWidth(width() + lack);
    resize(width() + lack, height());
    WidthMin = minimumWidth();
  }
  // Likewise its height with the free text on a row of its own: the column
  // of buttons must not be squeezed.
  const QMargins b = contentsMargins();
  const int need =
      centralWidget()->minimumSizeHint().height() + statusBar()->sizeHint().height() + b.top() + b.bottom();
  if (need > height()) {
    // InitWindow capped the height, so the cap is raised first; the resize would otherwise be cut
    // back to the old maximum.
    setMaximumHeight(need);
    setMinimumHeight(need);
    resize(width(), need);
    HeightMin = need;
  }
  // Comes last so that the base handles the show with the corrected size.
  TBaseForm::showEvent(e);
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  TBaseForm::resizeEvent(e);
  PlaceRecModButton();
}

// --- tools ----------------------------------------------------------------

TBaseForm* TMainForm::MakeForm(TWinOrder win) {
  // A window that already exists is reused, so a tool has one window at a time. Callers must check
  // for null, the answer for a tool without a factory.
  if (TBaseForm* f = Form(win)) return f;
  const TToolRow* row = ToolRow(win);
  const TToolFactory make = row ? row->factory() : TToolFactory();
  if (!make) return nullptr;
  TBaseForm* f = make();
  f->SetWindowOrder(int(win));
  fForms.insert(win, f);
  return f;
}

// A window this version lacks: its button is disabled, and a request for it
// only says so.
static void NotAvailable(TBaseForm* main, QWidget* button, TWinOrder win, const QString& detail = QString()) {
  const QString text = TSetupData::WinOrderStr(win) + QStringLiteral(": not available") + detail;
  main->StatusPanels()->SetText(TBaseForm::PanelText, text);
  // Said once: the text goes when it is no longer news.
  QTimer::singleShot(5000, main, [main, text]() {
    // Clears only its own text: a message written to the panel during the five seconds stays.
    if (main->StatusPanels()->Text(TBaseForm::PanelText) == text)
      main->StatusPanels()->SetText(TBaseForm::PanelText, QString());
  });
  // Said at the button as well, where the user looks.
  if (main->isVisible() && button)
    QToolTip::showText(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)),
                       TMainForm::NotAvailableHint(TSetupData::WinOrderStr(win)) + detail, button);
}

void TMainForm::ShowWindow(TWinOrder win) {
  if (win == wNONE_WIN || !vornapp::SetupData()) return;
  if (win == wMEMSETUP_WIN) {
    ShowMemSetup();
    return;
  }
  if (TBaseForm* f = MakeForm(win))
    f->ShowForm();
  else
    NotAvailable(this, Button(win), win);
}

void TMainForm::ShowMemSetup(const TSel* sel) {
  TSetupData* sd = vornapp::SetupData();
  if (!sd) return;
  // The module comes from the caller if given, else from the first entry of the recent list, else
  // it is TSel(0, 1).
  TSel use;
  if (sel) {
    use = *sel;
  } else if (!sd->RecModList().isEmpty() && !sd->RecModList().first().isEmpty()) {
    use = TSel(sd->RecModList().first());
  } else {
    use = TSel(0, 1);
  }
  TBaseForm* f = MakeForm(wMEMSETUP_WIN);
  if (!f) {
    NotAvailable(this, SBtnMemSetup, wMEMSETUP_WIN,
                 QStringLiteral(" (") + use.ToALongString() + QStringLiteral(")"));
    return;
  }
  // The message carries the address of a local variable, valid only until this method returns, so
  // a receiver must copy the selection and not keep the pointer.
  f->ToolsMessage(tmShowMemSetup, reinterpret_cast<qintptr>(&use));
  f->ShowForm();
}

void TMainForm::OpenStartWindows() {
  sStartFile.clear();
  if (!fArgs.isEmpty()) {
    const QString arg = fArgs.first();
    bool isNumber = false;
    const TWinOrder tool = ToolOfArgument(arg, &isNumber);
    // Numbers are tested before files, so a file named "100" is taken as a tool number and has to
    // be given with a path to be opened.
    if (isNumber) {
      ShowWindow(tool);  // any other number opens nothing
    } else if (QFileInfo::exists(arg)) {
      sStartFile = arg;
      ShowMemSetup();
    } else {
      vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("File is missing"),
                          QStringLiteral("Requested file does not exists.\n") +
                              QDir::toNativeSeparators(QFileInfo(arg).absoluteFilePath()));
      ShowMemSetup();
    }
    return;
  }
  if (TSetupData* sd = vornapp::SetupData()) ShowWindow(sd->StartWin());
}

// --- recent modules -------------------------------------------------------

QMenu* TMainForm::CreateRecModuleMenu() {
  fRecModMenu->clear();
  TSetupData* sd = vornapp::SetupData();
  if (!sd) return fRecModMenu;
  const QStringList list = sd->RecModList();
  for (int i = 0; i < list.size(); ++i) {
    // Empty entries get no action, but i still counts them, so it stays a valid index into the
    // full list.
    if (list.at(i).isEmpty()) continue;
    QAction* a = fRecModMenu->addAction(TSel(list.at(i)).ToALongString());
    connect(a, &QAction::triggered, this, [this, i]() {
      TSetupData* d = vornapp::SetupData();
      // The action holds an index and not the module, and the list may have become shorter since
      // the menu was built.
      if (!d || i >= d->RecModList().size()) return;
      // A local copy keeps the selection alive for the whole ShowMemSetup call, which receives
      // only its address.
      const TSel sel(d->RecModList().at(i));
      ShowMemSetup(&sel);
    });
  }
  return fRecModMenu;
}

void TMainForm::ImgRecModClick() {
  CreateRecModuleMenu();
  if (!fRecModMenu->isEmpty()) fRecModMenu->popup(QCursor::pos());
}

// --- keys and messages ----------------------------------------------------

bool TMainForm::FormShortCut(QKeyEvent* key) {
  // Keys with a modifier, such as Shift+F6, skip the tool table and go to the base.
  if (key->modifiers() == Qt::NoModifier) {
    if (const TToolRow* row = ToolRowOfKey(key->key())) {
      ShowWindow(row->win);
      return true;
    }
  }
  return TBaseForm::FormShortCut(key);
}

void TMainForm::ToolsMessage(int code, qintptr lParam) {
  if (code == tmShowMemSetup) {
    // An lParam of 0 becomes a null pointer, for which ShowMemSetup chooses the module itself.
    ShowMemSetup(reinterpret_cast<const TSel*>(lParam));
    return;
  }
  TBaseForm::ToolsMessage(code, lParam);
}

void TMainForm::Restart() {
  vornapp::StartWatch();
}
void TMainForm::Stop() {
  vornapp::StopWatch();
}

// --- closing --------------------------------------------------------------

void TMainForm::FormClose() {
  if (bClosing) return;
  // Set before the work starts, so a call that arrives while windows are being deleted returns at
  // once.
  bClosing = true;
  // Has to run while the tool windows still exist; they are deleted at the end of this method.
  vornapp::RememberWindowPlaces();
  if (TSetupData* sd = vornapp::SetupData(); sd && !sd->Refused() && !sd->Save())
    vornapp::ReportAtEnd(QStringLiteral("Settings"),
                         QStringLiteral("The program settings could not be saved:\n") + sd->ErrorString());
  // In window order; each window stops its bus work as it goes.
  for (const TToolRow& t : ToolRows()) delete fForms.value(t.win).data();
  fForms.clear();
}

void TMainForm::paintEvent(QPaintEvent* e) {
  TBaseForm::paintEvent(e);
  QPainter p(this);
  p.setPen(palette().color(QPalette::Shadow));
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1. The
  // line falls in the margin of 1 set in the constructor, which the layout leaves free.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // The later calls from aboutToQuit and the destructor then find bClosing set and do nothing.
  FormClose();
  e->accept();
}
