// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemSetupForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "BaseEdit.h"
#include "MemSetupArchive.h"
#include "MemSetupEdit.h"
#include "MemSetupGrid.h"
#include "MemsetupSearchForm.h"
#include "MessageBox.h"
#include "ProgramData.h"
#include "SelectModuleForm.h"
#include "TrendPlot.h"
#include "bus/VornCtrls.h"
#include "common/Convert.h"
#include "common/SafeFile.h"
#include "settings/ConfigDir.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "tools/memsetup/model/TrendModel.h"

using M = TMemSetupGridModel;

// Only plain values are set here. The widgets and the thread controller come later, in InitWindow,
// which is why several methods below test their pointers first: base class calls and events can
// reach them before those objects exist.
TMemSetupForm::TMemSetupForm(QWidget* parent) : TBaseForm(parent) {
  setObjectName(QStringLiteral("MemSetupForm"));
  PanelMemWidth = 70;
  Option.Sel = TSel(0, 1);
}

TMemSetupForm::~TMemSetupForm() {
  DetachReceiver();
  // Children going away below must not call back into a half-destroyed window.
  disconnect(qApp, nullptr, this, nullptr);
  for (QObject* o : findChildren<QObject*>()) o->disconnect(this);
  // The polling must end before its controller is deleted, and the pointer is cleared afterwards
  // because Stop() tests it. SearchForm has this window as parent; deleting it by hand takes it
  // out of the child list, so Qt does not delete it a second time.
  if (MemSetupThreadCtrl) MemSetupThreadCtrl->Stop();
  delete MemSetupThreadCtrl;
  MemSetupThreadCtrl = nullptr;
  delete SearchForm;
}

// --- set-up -----------------------------------------------------------------

void TMemSetupForm::InitLayout() {
  // A first size and place, cut to the work area. On an 800 x 600 area starting at 0,0 the width
  // 816 becomes 800 and the height 521 stays; left becomes max(0, 799 - 800) = 0 and top becomes
  // 599 - 521 = 78. InitWindow replaces the width later, once the grid knows its columns.
  int w = 816, h = 351 + 170;  // the trend panel below the grid
  QRect work;
  if (QScreen* s = QGuiApplication::primaryScreen()) work = s->availableGeometry();
  int left = 320, top = 400;
  if (work.isValid()) {
    if (w > work.width()) w = work.width();
    if (h > work.height()) h = work.height() * 3 / 4;
    if (left + w > work.right()) left = qMax(work.left(), work.right() - w);
    if (top + h > work.bottom()) top = qMax(work.top(), work.bottom() - h);
  }
  resize(w, h);
  move(left, top);
  WidthMin = w;
  // 351 is the height without the trend panel, so hiding the panel can still shrink the window
  // that far. On a smaller screen the reduced height is the limit.
  HeightMin = qMin(h, 351);
}

void TMemSetupForm::InitWindow() {
  TBaseForm::InitWindow();
  SetHelpContext(1006);
  SearchForm = TBaseForm::Create<TMemsetupSearchForm>(this);
  MemSetupThreadCtrl = new TMemSetupThreadCtrl(this);

  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(8, 2, 8, 4);
  v->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  auto* nr = new QVBoxLayout;
  nr->setSpacing(0);
  LblParamNr = new QLabel(QStringLiteral("Parameter nr"), central);
  LblParamNr->setObjectName(QStringLiteral("LblParamNr"));
  EditActiveParamNr = new TBaseEdit(central);
  EditActiveParamNr->setObjectName(QStringLiteral("EditActiveParamNr"));
  EditActiveParamNr->SetAlignment(Qt::AlignCenter);
  EditActiveParamNr->setToolTip(QStringLiteral("Active paramter nr"));
  // Room for the longest number in hex notation plus 14 pixels, and not less than 57 with a narrow
  // font.
  EditActiveParamNr->setFixedWidth(
      qMax(57, EditActiveParamNr->fontMetrics().horizontalAdvance(QStringLiteral("$00000")) + 14));
  nr->addWidget(LblParamNr);
  nr->addWidget(EditActiveParamNr);
  top->addLayout(nr);
  MemSetupEdit1 = new TMemSetupEdit(central);
  MemSetupEdit1->SetObjectNames(QStringLiteral("MemSetupEdit1"));
  MemSetupEdit1->setToolTip(QStringLiteral("Edit active parameter"));
  MemSetupEdit2 = new TMemSetupEdit(central);
  MemSetupEdit2->SetObjectNames(QStringLiteral("MemSetupEdit2"));
  MemSetupEdit2->SetReadOnly(true);
  MemSetupEdit3 = new TMemSetupEdit(central);
  MemSetupEdit3->SetObjectNames(QStringLiteral("MemSetupEdit3"));
  MemSetupEdit3->SetReadOnly(true);
  // SetMirror takes a panel only when it is read-only, so the SetReadOnly(true) calls above have
  // to come first; otherwise the slots would stay empty and the two panels would not follow the
  // editor.
  MemSetupEdit1->SetMirror(0, MemSetupEdit2);
  MemSetupEdit1->SetMirror(1, MemSetupEdit3);
  for (TMemSetupEdit* e : {MemSetupEdit1, MemSetupEdit2, MemSetupEdit3}) {
    // No caption cut ("Parameter as unsigned" beside three buttons).
    const int need = e->minimumSizeHint().width();
    // Both limits are raised to the needed width. If only the minimum were, a caption needing 200
    // pixels would give a minimum of 200 above a maximum of 185.
    e->setMinimumWidth(qMax(150, need));
    e->setMaximumWidth(qMax(185, need));
    top->addWidget(e, 1, Qt::AlignBottom);
  }
  top->addStretch(0);
  v->addLayout(top);
  MemSetupGrid1 = new TMemSetupGrid(central);
  MemSetupGrid1->setObjectName(QStringLiteral("MemSetupGrid1"));
  QPalette pal = MemSetupGrid1->palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Window, Qt::black);
  MemSetupGrid1->setPalette(pal);
  MemSetupGrid1->SetCellsAlignment(Qt::AlignLeft);
  // The grid keeps room for one pair of rows, the smallest amount SnapHeight works with.
  MemSetupGrid1->setMinimumHeight(2 * MemSetupGrid1->RowPitch());
  v->addWidget(MemSetupGrid1, 1);
  fTrendHost = new QWidget(central);
  fTrendHost->setObjectName(QStringLiteral("TrendHost"));
  auto* th = new QVBoxLayout(fTrendHost);
  th->setContentsMargins(0, 0, 0, 0);
  fTrendHost->setFixedHeight(160);
  fTrend = new TTrendModel(this);
  fTrendPlot = new TTrendPlot(fTrend, fTrendHost);
  fTrendPlot->setObjectName(QStringLiteral("TrendPlot"));
  th->addWidget(fTrendPlot);
  // The menu may already have been built with the trend switched off for a low screen. The panel
  // is then hidden and the window gives up its height, so that the grid does not start out taller
  // than planned.
  if (MenuItemTrend && !MenuItemTrend->isChecked()) {
    fTrendHost->hide();
    resize(width(), height() - fTrendHost->height());
  }
  v->addWidget(fTrendHost, 0);
  setCentralWidget(central);
  // The width the sixteen columns need, within the screen (the window frame
  // and the margins around the grid besides).
  QRect work;
  if (QScreen* s = QGuiApplication::primaryScreen()) work = s->availableGeometry();
  // The 16 is the left and right layout margin of 8 pixels each, as set on the central layout
  // above. Change both places together, and the sum for the needed width below as well.
  const int around = 16 + 2 + 8;
  if (work.isValid()) MemSetupGrid1->FitWidth(work.width() - around);
  const int need = MemSetupGrid1->ColumnsWidth() + 16 + 2;
  int w = need;
  if (work.isValid()) w = qMin(w, work.width());
  WidthMin = w;
  resize(w, height());
  // Inside the work area, the bottom edge at its bottom (the title bar is
  // not counted in the height).
  if (work.isValid()) {
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    // The width was cut to the work area before, so the upper bound cannot fall below the left
    // edge, which qBound requires. With a work area from 0 to 1919 and a width of 900, x may lie
    // between 0 and 1020.
    move(qBound(work.left(), x(), work.right() + 1 - w),
         qMax(work.top(), work.bottom() + 1 - height() - titleBar));
  }
  // Equal minimum and maximum fix the width to the columns; the user can change the height only.
  setMinimumWidth(w);
  setMaximumWidth(w);
  setTabOrder(EditActiveParamNr, MemSetupEdit1->maskEdit());
  setTabOrder(MemSetupEdit1->maskEdit(), MemSetupGrid1);

  // Grid events.
  MemSetupGrid1->OnGetInfoText = [this](const QString& sep, QString& text) { GetInfoText(sep, text); };
  MemSetupGrid1->OnKeyDown = [this](QKeyEvent* k) {
    // The keypad flag is masked out, so F5 counts as unmodified with or without it, while Shift,
    // Ctrl or Alt leave the key alone.
    if (k->key() == Qt::Key_F5 && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      ShowSelParamText();
      return true;
    }
    return false;
  };
  connect(MemSetupGrid1, &TMemSetupGrid::OnEditEnter, this, &TMemSetupForm::StartEdit);
  connect(MemSetupGrid1, &TMemSetupGrid::OnChanged, this, [this](quint32 v) { MemSetupEdit1->SetData(v); });
  // Number and value are taken before EndEdit closes the grid's editor. EndEdit in turn comes
  // before WriteParam, because WriteParam refreshes the panels only when no edit is open.
  connect(MemSetupGrid1, &TMemSetupGrid::OnConfirm, this, [this]() {
    const int p = MemSetupGrid1->SelParamNr();
    const quint16 v = MemSetupGrid1->SelParam();
    EndEdit();
    WriteParam(p, v);
    Option.ParamNr = p;
  });
  connect(MemSetupGrid1, &TMemSetupGrid::OnRefused, this, &TMemSetupForm::ShowNotice);
  connect(MemSetupGrid1, &TMemSetupGrid::OnCancel, this, &TMemSetupForm::CancelEdit);
  connect(MemSetupGrid1, &TMemSetupGrid::SelectCell, this, &TMemSetupForm::SelectionChanged);
  connect(MemSetupGrid1, &TMemSetupGrid::TopLeftChanged, this, &TMemSetupForm::ComputeVisibleRange);

  // Editor events.
  connect(MemSetupEdit1, &TMemSetupEdit::OnEditEnter, this, &TMemSetupForm::StartEdit);
  // The editor works on 32 bits: the high word belongs to the selected parameter, the low word to
  // the next one. 0x12345678 puts 0x1234 in cell p and, in base DWORD only, 0x5678 in cell p + 1.
  // This changes the cells for display; nothing goes to the module before the confirm.
  connect(MemSetupEdit1, &TMemSetupEdit::OnEditChanged, this, [this](quint32 v) {
    const int p = MemSetupGrid1->SelParamNr();
    MemSetupGrid1->wParam(p, v >> 16);
    if (MemSetupEdit1->Base() == DWORD) MemSetupGrid1->wParam(p + 1, v & 0xFFFF);
  });
  // Everything needed for the write is read first, since EndEdit and the refresh in WriteParam
  // change the editor. Both refusals go through CancelEdit, which reads the module again and so
  // removes the typed value from the cells.
  connect(MemSetupEdit1, &TMemSetupEdit::OnConfirm, this, [this]() {
    const int p = MemSetupGrid1->SelParamNr();
    const quint32 d = MemSetupEdit1->Data();
    const bool both = MemSetupEdit1->Base() == DWORD;
    // An empty box (no value read, nothing typed) has nothing to write.
    if (MemSetupEdit1->maskEdit()->text().isEmpty()) {
      CancelEdit();
      return;
    }
    // A number the base cannot hold would be written wrapped: refuse it.
    const QString tooLarge = MemSetupEdit1->RangeError();
    if (!tooLarge.isEmpty()) {
      CancelEdit();
      ShowNotice(tooLarge);
      return;
    }
    EndEdit();
    // The second word is written only when the first one was accepted and did not read back
    // differently. With p = 10 and 0x00010002, parameter 10 gets 1 and then 11 gets 2; if 10
    // fails, 11 is left alone. At the last parameter there is no second word.
    if (WriteParam(p, quint16(d >> 16)) && both && M::ValidParam(p + 1))
      WriteParam(p + 1, quint16(d & 0xFFFF));
    Option.ParamNr = p;
  });
  connect(MemSetupEdit1, &TMemSetupEdit::OnCancel, this, &TMemSetupForm::CancelEdit);
  connect(MemSetupEdit1->BaseMenu(), &QMenu::triggered, this,
          [this]() { fTrendPlot->SetSigned(MemSetupEdit1->Base() == SIGNED_DEC); });
  // This connection is on the application object, not on a child, so the destructor has to cut it
  // separately.
  connect(qApp, &QApplication::focusChanged, this, &TMemSetupForm::FocusChanged);

  EditActiveParamNr->installEventFilter(this);
  // In byte mode parameters start at even addresses, so an odd number is lowered while it is
  // typed: 17 becomes 16. A further run caused by the changed text finds an even number and stops.
  // The cursor is put back because replacing the text would otherwise move it.
  connect(EditActiveParamNr, &QLineEdit::textChanged, this, [this]() {
    if (!MemSetupGrid1->ByteParam()) return;
    const auto v = TConvert::TryConvert(EditActiveParamNr->text(), EditActiveParamNr->Base());
    if (v && (*v & 1)) {
      const int at = EditActiveParamNr->cursorPosition();
      EditActiveParamNr->SetValue(*v - 1);
      EditActiveParamNr->setCursorPosition(at);
    }
  });

  // Panel 0 shows the two help texts on two lines.
  fHelpLabel = new QLabel(StatusPanels());
  fHelpLabel->setObjectName(QStringLiteral("HelpTexts"));
  fHelpLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont small = fHelpLabel->font();
  small.setPointSize(8);
  fHelpLabel->setFont(small);
  // The label is placed by hand over panel 0 and not by a layout, so eventFilter has to watch the
  // status panels and place it again whenever they are resized.
  StatusPanels()->installEventFilter(this);
  // Two lines of the 8 point font plus 6 pixels must fit, whatever height that font has on this
  // system.
  StatusPanels()->setMinimumHeight(qMax(35, 2 * QFontMetrics(small).height() + 6));
  LayoutHelpLabel();
}

void TMemSetupForm::InitStatusBar() {
  TBaseForm::InitStatusBar();
  // The memory type is read when the panel is painted, not when this function is set. A change of
  // Option.Memory therefore needs just a repaint to show up.
  StatusPanels()->OnPaintMemPanel = [this](QPainter* p, const QRect& r) {
    p->setPen(palette().color(QPalette::WindowText));
    p->drawText(r, Qt::AlignCenter,
                Option.Memory == mtEEPROM ? QStringLiteral("EEPROM") : QStringLiteral("RAM"));
  };
}

// This can run before InitWindow has made the label, for example from a resize, hence the null
// test. With a notice set, HelpText1 moves to the second line and HelpText2 is not shown; an empty
// notice brings both back.
void TMemSetupForm::LayoutHelpLabel() {
  if (!fHelpLabel) return;
  fHelpLabel->setGeometry(StatusPanels()->PanelRect(PanelText).adjusted(3, 1, -2, -1));
  // A notice (a refused or changed write, a line failure) takes the first line.
  fHelpLabel->setText(sNotice.isEmpty() ? HelpText1 + QLatin1Char('\n') + HelpText2
                                        : sNotice + QLatin1Char('\n') + HelpText1);
}

void TMemSetupForm::BuildOptionsMenu() {
  TBaseForm::BuildOptionsMenu();
  QMenu* m = MenuItemOptions();
  MenuItemSearchSelect = m->addAction(QStringLiteral("Select module"), this, &TMemSetupForm::SelectModule);
  MenuItemSearchSelect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  // Text behind the tab is only displayed in the shortcut column. F3, F4, F12, plus and minus are
  // handled in FormShortCut, so a changed key must be changed there and in the menu text.
  MenuItemByte = m->addAction(QStringLiteral("Byte\tF3"), this, &TMemSetupForm::ToggleByteParam);
  MenuItemByte->setCheckable(true);
  MenuItemMemory = m->addMenu(QStringLiteral("Memory\tF4"));
  // An action group is exclusive by default: checking one of the two memories unchecks the other,
  // so the code elsewhere marks just the new one.
  auto* memGroup = new QActionGroup(this);
  MenuItemEEprom = MenuItemMemory->addAction(QStringLiteral("EEPROM"));
  MenuItemRam = MenuItemMemory->addAction(QStringLiteral("RAM"));
  for (QAction* a : {MenuItemEEprom, MenuItemRam}) {
    a->setCheckable(true);
    memGroup->addAction(a);
  }
  // Both run the toggle (the one already marked changes nothing).
  connect(MenuItemEEprom, &QAction::triggered, this, [this]() {
    if (Option.Memory != mtEEPROM) ToggleMemory();
  });
  connect(MenuItemRam, &QAction::triggered, this, [this]() {
    if (Option.Memory != mtRAM) ToggleMemory();
  });
  MenuItemBaudrate = m->addMenu(QStringLiteral("BaudRate: "));
  MenuItemBaudrateUp =
      MenuItemBaudrate->addAction(QStringLiteral("Up\tCtrl+Right"), this, [this]() { NextComSetting(); });
  MenuItemBaudrateDown =
      MenuItemBaudrate->addAction(QStringLiteral("Down\tCtrl+Left"), this, [this]() { PrevComSetting(); });
  MenuItemSearch = m->addMenu(QStringLiteral("Search"));
  MenuItemSearchUp = MenuItemSearch->addAction(QStringLiteral("Up \t+"), this, &TMemSetupForm::SearchUp);
  MenuItemSearchDown = MenuItemSearch->addAction(QStringLiteral("Down\t-"), this, &TMemSetupForm::SearchDown);
  MenuItemStop = m->addAction(QStringLiteral("Stop\tF12"), this, &TMemSetupForm::ToggleStop);
  m->addSeparator();
  MenuItemCsv = m->addAction(QStringLiteral("Copy as CSV"), this, &TMemSetupForm::CopyAsCsv);
  MenuItemCsv->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  (new TMemSetupArchive(this))->AddTo(m);
  // The window grows or shrinks by the panel plus the layout spacing above it, 160 + 4 = 164
  // pixels, so the grid keeps its height. The minimum height is dropped first, as it could stop
  // the window from shrinking.
  MenuItemTrend = m->addAction(QStringLiteral("Trend"), this, [this](bool on) {
    const int h = fTrendHost->height() + centralWidget()->layout()->spacing();
    fTrendHost->setVisible(on);
    setMinimumHeight(0);
    resize(width(), height() + (on ? h : -h));
  });
  MenuItemTrend->setCheckable(true);
  // On a small screen the grid gets the room.
  const QScreen* scr = QGuiApplication::primaryScreen();
  const bool room = !scr || scr->availableGeometry().height() >= 700;
  // setChecked does not emit triggered, so the handler above does not run here. It must not: the
  // trend panel does not exist yet. InitWindow reads this check mark later.
  MenuItemTrend->setChecked(room);
}

// --- showing ------------------------------------------------------------------

void TMemSetupForm::Show(const TSel* sel) {
  // A null pointer stands for TSel(0, 1). Another module ends the running polling; a visible
  // window starts it again through FormShow and Restart, a hidden one just remembers the module
  // until it is shown.
  const TSel want = sel ? *sel : TSel(0, 1);
  if (!want.Comp(Option.Sel)) {
    Option.Sel = want;
    Stop();
  }
  if (isVisible()) FormShow();
}

void TMemSetupForm::FormShow() {
  TBaseForm::FormShow();
  Restart();
  // Runs after the pending events, when the layout has its real sizes. The height is snapped
  // first, because FitOnScreen places the window by its bottom edge and needs the final height.
  QTimer::singleShot(0, this, [this]() {
    SnapHeight();
    FitOnScreen();
    MemSetupGrid1->setFocus();
  });
}

void TMemSetupForm::FitOnScreen() {
  QScreen* s = screen();
  if (!s) return;
  const QRect work = s->availableGeometry();
  const QRect f = frameGeometry();
  // The window manager adds its frame a moment after the window is shown.
  if (f == geometry() && iFitTries < 10 && QGuiApplication::platformName() == QLatin1String("xcb")) {
    // Ten tries of 50 ms wait up to half a second for the frame. After that the window is placed
    // with the geometry it has, so a window manager without frames does not keep this going.
    ++iFitTries;
    QTimer::singleShot(50, this, &TMemSetupForm::FitOnScreen);
    return;
  }
  iFitTries = 0;
  // pos() includes the frame, so the distance between frame and work area can be added as it is.
  // With a frame bottom at 900 and a work area bottom at 1079 the first call moves the window 179
  // down; later calls move it up only if it sticks out.
  QPoint to = pos();
  // The first time its bottom edge goes to the bottom of the work area.
  if (!bPlaced || f.bottom() > work.bottom()) to.ry() += work.bottom() - f.bottom();
  if (f.right() > work.right()) to.rx() += work.right() - f.right();
  // Left and top are limited last, so a window larger than the work area sticks out at the right
  // or bottom and its title bar stays reachable.
  to.setX(qMax(work.left(), to.x()));
  to.setY(qMax(work.top(), to.y()));
  bPlaced = true;
  if (to != pos()) move(to);
}

void TMemSetupForm::RefreshView() {
  TBaseForm::RefreshView();
  TSetupData* sd = vornapp::SetupData();
  if (!sd || !MemSetupGrid1) return;
  // An open edit is ended before the model is reset and the selection goes back to parameter 0;
  // otherwise typed text would belong to a cell that is no longer selected.
  EndEdit();
  RefreshCaption();
  ComputeVisibleRange();
  Option.Memory = sd->MemoryType();
  Option.SelParamNr = 0;
  Option.ParamNr = -1;
  Option.UpdatePrio = sd->UpdatePrio();
  Option.UseMultParam = sd->UseMultParamCom();
  M* m = MemSetupGrid1->Model();
  m->SetBase(sd->Base());
  m->SetByteParam(sd->ByteParam());
  m->Reset();
  MemSetupGrid1->SetSelParamNr(0);
  MemSetupGrid1->SetTopRow(0);
  MemSetupGrid1->SetColor(sd->MemoryType() == mtEEPROM ? sd->EEpromColor() : sd->RamColor());
  // Parameter numbers have no sign and no word form, so each base other than HEX shows them as
  // unsigned decimal.
  EditActiveParamNr->SetBase(sd->Base() == HEX ? HEX : UNSIGNED_DEC);
  ShowActiveParamNr();
  MemSetupEdit1->SetBase(sd->ExtraInfo(1));
  MemSetupEdit2->setVisible(sd->ShowExtraInfo(2));
  MemSetupEdit3->setVisible(sd->ShowExtraInfo(3));
  MemSetupEdit2->SetBase(sd->ExtraInfo(2));
  MemSetupEdit3->SetBase(sd->ExtraInfo(3));
  HelpText1.clear();
  HelpText2.clear();
  LayoutHelpLabel();
  FollowTrend();
  AfterRefreshView();
}

void TMemSetupForm::AfterRefreshView() {
  TSetupData* sd = vornapp::SetupData();
  if (!sd || !MenuItemByte) return;
  // Setting the check marks does not emit triggered, so the toggles are not run and the settings
  // just read are not flipped.
  MenuItemByte->setChecked(sd->ByteParam());
  (sd->MemoryType() == mtEEPROM ? MenuItemEEprom : MenuItemRam)->setChecked(true);
}

// Brings the bus up for the current settings and starts polling. The double address check only
// warns; polling starts all the same. The caption is renewed here when WriteParam changed the baud
// rate, since it asked for that to wait until the bus is set up again.
void TMemSetupForm::Restart() {
  if (!isVisible()) return;
  VornCtrl()->Setup();
  if (MemSetupInfo::DoubleAddressed(VornCtrl(), Option.Sel))
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Possible double addressing on: ") + Option.Sel.ToALongString());
  if (bCaptionAfterRestart) {
    bCaptionAfterRestart = false;
    RefreshCaption();
  }
  ComputeVisibleRange();
  StartPolling();
}

void TMemSetupForm::StartPolling() {
  // The entry reads Stop when the start succeeded or when the controller was already doing
  // something other than waiting. In the remaining case the text stays as it was.
  if (MemSetupThreadCtrl->Start(VornCtrl(), this, &Option) || MemSetupThreadCtrl->Status() != tWaiting)
    MenuItemStop->setText(QStringLiteral("Stop\tF12"));
}

void TMemSetupForm::Stop() {
  // Polling ends before the bus is left, so no sweep is still using it. The controller can be
  // missing if this is called before InitWindow.
  if (MemSetupThreadCtrl) MemSetupThreadCtrl->Stop();
  VornCtrl()->ExitVornBus();
  SetWorking(0);
  TBaseForm::Stop();
}

void TMemSetupForm::closeEvent(QCloseEvent* e) {
  // Closing does not write: EndEdit only clears the editing state, and a value that was typed but
  // not confirmed is dropped.
  EndEdit();
  SetWorking(0);
  Stop();
  if (TSetupData* sd = vornapp::SetupData()) sd->UpdateRecModList(Option.Sel);
  TBaseForm::closeEvent(e);
}

void TMemSetupForm::SaveWindowSettings() {
  TSetupData* sd = vornapp::SetupData();
  if (!sd || !MemSetupEdit1) return;
  sd->SetMemoryType(Option.Memory);
  // The numbers 1 to 3 must match those in RefreshView, which reads the three bases back under the
  // same indexes.
  sd->SetExtraInfo(1, MemSetupEdit1->Base());
  sd->SetExtraInfo(2, MemSetupEdit2->Base());
  sd->SetExtraInfo(3, MemSetupEdit3->Base());
}

// --- caption, range, selection ----------------------------------------------

void TMemSetupForm::RefreshCaption() {
  TSetupData* sd = vornapp::SetupData();
  setWindowTitle(MemSetupInfo::Caption(VornCtrl(), Option.Sel, sd && sd->ShortName()));
}

// Sets the span of parameters in view. It has to run again after scrolling, resizing and a change
// of module, which the callers do. The second limit uses the new start as its lower bound, so the
// span holds at least one parameter.
void TMemSetupForm::ComputeVisibleRange() {
  if (!MemSetupGrid1) return;
  int start = 0, stop = 0;
  MemGridNav::VisibleRange(MemSetupGrid1->TopRow(), MemSetupGrid1->VisibleRowCount(), start, stop);
  Option.startParam = qBound(0, start, int(M::MaxParam));
  Option.stopParam = qBound(Option.startParam, stop, int(M::MaxParam));
}

void TMemSetupForm::ShowActiveParamNr() {
  const int p = MemSetupGrid1->SelParamNr();
  // In byte mode the box shows the byte address, twice the parameter number: parameter 10 appears
  // as 20. ActiveParamNrEntered halves it again. The even-only rule is set before the value, so
  // the box already works in the right mode.
  EditActiveParamNr->SetEvenOnly(MemSetupGrid1->ByteParam());
  EditActiveParamNr->SetValue(MemSetupGrid1->ByteParam() ? 2 * p : p);
}

void TMemSetupForm::ActiveParamNrEntered() {
  int v = 0;
  try {
    // Text that is no number in the current base makes Value() throw; the box then returns to the
    // selected parameter. After a valid entry the number is written back as well, because the
    // checked result may differ from what was typed.
    v = EditActiveParamNr->Value();
  } catch (const std::exception&) {
    ShowActiveParamNr();
    return;
  }
  const int p = MemSetupGrid1->ByteParam() ? Check.ParamNrAsByte(v) / 2 : Check.ParamNr(v);
  MemSetupGrid1->SetSelParamNr(p);
  MemSetupGrid1->scrollTo(MemSetupGrid1->currentIndex());
  ShowActiveParamNr();
  MemSetupGrid1->setFocus();
}

void TMemSetupForm::SelectionChanged(int p) {
  ShowActiveParamNr();
  // Selecting the same parameter again keeps its help texts and its trend. For a new one both are
  // cleared, and the panels follow unless an edit is open, whose typed value would be overwritten.
  if (p != Option.SelParamNr) {
    Option.SelParamNr = p;
    Option.ParamNr = p;
    HelpText1.clear();
    HelpText2.clear();
    LayoutHelpLabel();
    RedrawStatusBar();
    FollowTrend();
    if (!EditParam.Edit) RefreshEditorFromGrid();
  }
}

void TMemSetupForm::RefreshEditorFromGrid() {
  const int p = MemSetupGrid1->SelParamNr();
  // The panels follow the cell: nothing read yet, or silent, is no value.
  const QString cell = MemSetupGrid1->Model()->CellText(p);
  if (cell.isEmpty() || cell == QLatin1String(M::SilentText) || cell == QLatin1String(M::NoBusText)) {
    MemSetupEdit1->SetNoValue(cell.isEmpty() ? QStringLiteral("not read yet") : cell);
    return;
  }
  // The selected parameter is the high word and the next one the low word: 0x0001 in p and 0x0002
  // in p + 1 give 0x00010002. At the last parameter the low word stays 0.
  quint32 d = quint32(MemSetupGrid1->rParam(p)) << 16;
  if (p < M::MaxParam) d |= MemSetupGrid1->rParam(p + 1);
  MemSetupEdit1->SetData(d);
}

// Marks the visible cells and one more, because RefreshEditorFromGrid takes the low word from the
// cell after the selected one. The two cells of an open edit are left out, so the typed value
// survives a short line failure.
void TMemSetupForm::LineFailed(TVornStatus st) {
  bLineDown = true;
  QString why = VornCtrl()->LineProblem();
  if (why.isEmpty()) why = MemSetupInfo::StatusText(st);
  ShowNotice(QStringLiteral("Line failure: ") + why + QStringLiteral(" Waiting for the line to come back."));
  // Not a silent module: the cells say the line is down until it answers.
  for (int p = Option.startParam; p <= qMin(Option.stopParam + 1, int(M::MaxParam)); ++p)
    if (!(EditParam.Edit && (p == MemSetupGrid1->SelParamNr() || p == MemSetupGrid1->SelParamNr() + 1)))
      MemSetupGrid1->Model()->MarkNoBus(p);
  if (!EditParam.Edit) RefreshEditorFromGrid();
}

void TMemSetupForm::ForgetValues() {
  // Nothing is shown as live that was not read from this module at this rate.
  MemSetupGrid1->Model()->ForgetValues();
  if (!EditParam.Edit) RefreshEditorFromGrid();
}

// --- thread reports -----------------------------------------------------------

void TMemSetupForm::ToolsMessage(int code, qintptr lParam) {
  // The meaning of lParam depends on the code: a pointer to a selection or a node change, a
  // parameter number, or a bus status. Cast it only inside the case it belongs to.
  switch (code) {
    case tmShowMemSetup:
      Show(reinterpret_cast<const TSel*>(lParam));
      break;
    case tmMemCreated:
    case tmMemResumed:
      SetWorking(255);
      break;
    case tmMemReadFailed:
      // Polling may go on while the user types, so a failed read must not overwrite the selected
      // cell or the next one, which may be its low word.
      if (M::ValidParam(int(lParam)) && !(EditParam.Edit && (lParam == MemSetupGrid1->SelParamNr() ||
                                                             lParam == MemSetupGrid1->SelParamNr() + 1)))
        MemSetupGrid1->Model()->MarkSilent(int(lParam));
      if (!EditParam.Edit && int(lParam) == MemSetupGrid1->SelParamNr()) RefreshEditorFromGrid();
      break;
    case tmMemPaused:
    case tmMemDestroyed:
      SetWorking(0);
      break;
    case tmMemLineFailed:
      LineFailed(TVornStatus(lParam));
      break;
    case tmMemLineBack:
      // The notice is cleared only if a line failure was reported before; otherwise this message
      // would wipe an unrelated one, such as the result of a write.
      if (bLineDown) {
        bLineDown = false;
        ShowNotice(QString());
      }
      break;
    case tmNodeChanged:
      if (lParam) NodeChanged(*reinterpret_cast<const TNodeChangeInfo*>(lParam));
      break;
    case tmRestartBus:
      ForgetValues();  // another rate or port: the values were read on the old one
      break;
    default:
      break;
  }
  // The trend and the base class get each message too, including those handled above, so the cases
  // must not return early.
  fTrend->ToolsMessage(code, lParam);
  TBaseForm::ToolsMessage(code, lParam);
}

void TMemSetupForm::CopyData(int id, const void* data, int size) {
  // The trend gets the raw block first and does its own reading of it. The code below leaves when
  // the block cannot be parsed, and that must not keep the data from the trend.
  fTrend->CopyData(id, data, size);
  TParamDataRec rec;
  if (!ParamDataRecFromCopyData(data, size, rec)) return;
  if (id == cdParamValues && !rec.IsText) {
    // One block holds a run of values starting at ParamNr: with ParamNr 100 and three values,
    // cells 100, 101 and 102 are set. While 101 is being edited, 101 and 102 are skipped and 100
    // is still updated.
    const int sel = MemSetupGrid1->SelParamNr();
    for (int k = 0; k < rec.ValueCount(); ++k) {
      const int p = rec.ParamNr + k;
      if (!M::ValidParam(p)) continue;
      if (EditParam.Edit && (p == sel || p == sel + 1)) continue;
      MemSetupGrid1->wParam(p, rec.Value(k));
    }
    if (!EditParam.Edit) RefreshEditorFromGrid();
  } else if (id == cdParamHelp && rec.IsText) {
    HelpText1 = rec.HelpText1();
    HelpText2 = rec.HelpText2();
    LayoutHelpLabel();
    RedrawStatusBar();
  }
}

void TMemSetupForm::FollowTrend() {
  if (!fTrend) return;
  // Points of the former parameter, memory or module must not be joined to those of the new one,
  // so the curve starts empty whenever the source changes.
  fTrend->Clear();
  fTrend->SetSource(Option.SelParamNr, Option.Memory);
  fTrendPlot->SetSigned(MemSetupEdit1->Base() == SIGNED_DEC);
}

void TMemSetupForm::NodeChanged(const TNodeChangeInfo& info) {
  // Another module moved, and this window follows it: its values are not
  // the ones shown.
  const bool wasOurs = info.OldGroup == Option.Sel.Group() && info.OldStnAddr == Option.Sel.StnAddr();
  const bool isOurs = info.NewGroup == Option.Sel.Group() && info.NewStnAddr == Option.Sel.StnAddr();
  if (!wasOurs && !isOurs) ForgetValues();
  Option.Sel.SetGroup(info.NewGroup);
  Option.Sel.SetStnAddr(info.NewStnAddr);
  RefreshCaption();
}

// --- editing --------------------------------------------------------------------

void TMemSetupForm::StartEdit() {
  // Grid and panel both report the start of an edit, and an edit can pass from one to the other,
  // so a second call must change nothing.
  if (EditParam.Edit) return;
  EditParam.Edit = true;
  MemSetupEdit1->SetEditing(true);
}

void TMemSetupForm::EndEdit() {
  if (!MemSetupGrid1) return;
  // Can be called with no edit open, as many callers do to be sure. Option.ParamNr is then left as
  // it is; it is set to the selected parameter only when an edit really ended.
  const bool was = EditParam.Edit;
  EditParam.Edit = false;
  if (was) Option.ParamNr = MemSetupGrid1->SelParamNr();
  MemSetupGrid1->SetEditing(false);
  MemSetupEdit1->SetEditing(false);
}

void TMemSetupForm::CancelEdit() {
  // The neighbour is restored as well, because a DWORD edit changes two cells. The panels come
  // last: they take their value from the cells that ShowHeld has just filled.
  const int p = MemSetupGrid1->SelParamNr();
  EndEdit();
  // The typed value leaves the cells: what the module holds comes back (also
  // with polling stopped, where no sweep would bring it).
  ShowHeld(p);
  if (M::ValidParam(p + 1)) ShowHeld(p + 1);
  RefreshEditorFromGrid();
}

// Reads one parameter straight from the module, outside the polling, from the memory now selected.
// If the read fails the cell is marked silent, so the typed value does not stay there looking like
// a real one.
void TMemSetupForm::ShowHeld(int p) {
  quint16 v = 0;
  const TSel at = Option.Sel;
  const TVornStatus st =
      Option.Memory == mtEEPROM ? VornCtrl()->EEPromRead(&at, p, v) : VornCtrl()->RamRead(&at, p, v);
  if (st == tOK)
    MemSetupGrid1->wParam(p, v);
  else
    MemSetupGrid1->Model()->MarkSilent(p);
}

void TMemSetupForm::FocusChanged(QWidget* old, QWidget* now) {
  if (!MemSetupGrid1 || !EditParam.Edit) return;
  QWidget* gridEdit = MemSetupGrid1->MyEdit();
  QWidget* panel = MemSetupEdit1->maskEdit();
  // Moving between grid and panel continues the same edit, and only the grid's own editor closes.
  // Going to another widget of this window ends the edit without writing.
  const bool fromGrid = old == MemSetupGrid1 || old == gridEdit;
  const bool toGrid = now == MemSetupGrid1 || now == gridEdit;
  // A dialog or another window taking the focus ends nothing.
  if (!now || now->window() != this) return;
  if (fromGrid && !toGrid) {
    if (now == panel)
      MemSetupGrid1->SetEditing(false);  // the edit goes on in the panel
    else
      EndEdit();
  } else if (old == panel && !toGrid) {
    EndEdit();
  }
}

// --- writing --------------------------------------------------------------------

bool TMemSetupForm::WriteParam(int P, quint16 V) {
  if (!M::ValidParam(P)) return false;
  TVornCtrl* c = VornCtrl();
  // The address the module has before the write. Option.Sel may change below, while the restart
  // command and the note of the write still need this one.
  const TSel before = Option.Sel;
  const QString shown = MemSetupGrid1->Model()->CellText(P);
  const TWriteAnalysis a = MemSetupInfo::AnalyseWrite(c, before, P, V, Option.Memory);
  if (!a.Error.isEmpty()) {
    ShowNotice(a.Error);
    return false;
  }
  // Polling stopped with F12 stays stopped after the write.
  const bool polling = MemSetupThreadCtrl->Status() != tWaiting;
  MemSetupThreadCtrl->Pause();
  // A module that restarts with the write cannot be read back; one that
  // moves is read at its new address below.
  const bool restart = P == MemSetupInfo::AddrParam && V == MemSetupInfo::RestartValue;
  // An immediate read-back is asked for only when the module stays where it is and does not
  // restart; in the other cases it could not answer at the old address or rate.
  MemSetupInfo::TWriteResult r =
      MemSetupInfo::WriteAndReadBack(c, before, P, V, Option.Memory, !a.Any() && !restart);
  Option.ParamNr = P;
  if (r.Write == tOK && a.NewGroup >= 0) {
    TNodeChangeInfo info;
    info.OldGroup = quint8(Option.Sel.Group());
    info.OldStnAddr = quint8(Option.Sel.StnAddr());
    info.NewGroup = quint8(a.NewGroup);
    info.NewStnAddr = quint8(Option.Sel.StnAddr());
    Option.Sel.SetGroup(a.NewGroup);
    // The message carries the address of a local variable, so receivers may use it only during the
    // call and must copy what they want to keep.
    SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
  }
  if (r.Write == tOK && a.NewStnAddr >= 0) {
    TNodeChangeInfo info;
    info.OldGroup = quint8(Option.Sel.Group());
    info.OldStnAddr = quint8(Option.Sel.StnAddr());
    info.NewGroup = quint8(Option.Sel.Group());
    info.NewStnAddr = quint8(a.NewStnAddr);
    SendToAllForms(WM_TOOLS, tmNodeChanged, reinterpret_cast<qintptr>(&info));
    Option.Sel.SetStnAddr(a.NewStnAddr);
    if (MemSetupInfo::DoubleAddressed(c, Option.Sel))
      vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                          QStringLiteral("Possible double addressing on: ") + Option.Sel.ToALongString());
  }
  // The order matters: the restart command must go out at the old rate and to the old address, and
  // only then does this side change its own rate. The caption waits for Restart, when the bus runs
  // with the new setting.
  if (r.Write == tOK && a.NewBaudCode >= 0) {
    // The module restarts from its EEPROM at the new rate; every window follows.
    c->RamWrite(&before, MemSetupInfo::AddrParam, MemSetupInfo::RestartValue);
    if (TSettings* s = ComSettings()) s->SerialData()->SetBaudrate(a.NewBaudCode);
    bCaptionAfterRestart = true;
    ComSettingsChanged();
  } else if (r.Write == tOK && (a.NewGroup >= 0 || a.NewStnAddr >= 0)) {
    const TSel at = Option.Sel;
    r.Read = Option.Memory == mtEEPROM ? c->EEPromRead(&at, P, r.Held) : c->RamRead(&at, P, r.Held);
  }
  // What the module holds now is shown, also with polling stopped.
  if (r.Read == tOK) {
    MemSetupGrid1->wParam(P, r.Held);
  } else if (r.Read != tNOT_DEFINED) {
    MemSetupGrid1->Model()->MarkSilent(P);
  }
  if (!EditParam.Edit) RefreshEditorFromGrid();
  ShowNotice(MemSetupInfo::WriteOutcome(P, V, r));
  // The value read back is passed on if there is one, otherwise the value sent. Text returned by
  // NoteWrite replaces the notice about the write set just above.
  if (const QString e = r.Write == tOK ? TMemSetupArchive::NoteWrite(before, Option.Memory, P, shown,
                                                                     r.Read == tOK ? r.Held : V)
                                       : QString();
      !e.isEmpty())
    ShowNotice(e);
  if (r.Write == tOK && a.Any()) RefreshCaption();
  if (polling && MemSetupThreadCtrl->Status() != tWaiting) StartPolling();
  // A write that could not be read back still counts as done. If 300 was sent and the module holds
  // 255, the result is false, and the confirm handler does not write the second word of a DWORD.
  return r.Write == tOK && (r.Read != tOK || r.Held == V);
}

void TMemSetupForm::ShowNotice(const QString& text) {
  sNotice = text;
  LayoutHelpLabel();
}

// --- toggles, search, selection ----------------------------------------------

void TMemSetupForm::ToggleMemory() {
  // WriteParam uses the memory selected at that moment. Ending the edit first keeps a value typed
  // for one memory from being confirmed into the other.
  EndEdit();
  TSetupData* sd = vornapp::SetupData();
  Option.Memory = Option.Memory == mtRAM ? mtEEPROM : mtRAM;
  if (sd) {
    sd->SetMemoryType(Option.Memory);
    MemSetupGrid1->SetColor(Option.Memory == mtEEPROM ? sd->EEpromColor() : sd->RamColor());
  }
  (Option.Memory == mtEEPROM ? MenuItemEEprom : MenuItemRam)->setChecked(true);
  FollowTrend();
  RedrawStatusBar();
  StatusPanels()->update();
}

void TMemSetupForm::ToggleByteParam() {
  TSetupData* sd = vornapp::SetupData();
  // The stored setting decides; the grid's state is used only without setup data. The selected
  // parameter stays the same and just its shown number changes, from 10 to 20 for example.
  const bool on = sd ? !sd->ByteParam() : !MemSetupGrid1->ByteParam();
  if (sd) sd->SetByteParam(on);
  MemSetupGrid1->SetByteParam(on);
  MenuItemByte->setChecked(on);
  ShowActiveParamNr();
  MemSetupGrid1->viewport()->update();
}

void TMemSetupForm::Search(bool up) {
  EndEdit();
  const TSel from(Option.Sel.Group(), Option.Sel.StnAddr());
  TCfgRec rec;
  MemSetupThreadCtrl->Pause();
  const int r = up ? SearchForm->ShowModalUp(from, &rec) : SearchForm->ShowModalDown(from, &rec);
  // A confirmed search counts only if it ended on one of these two node types; otherwise the
  // window stays with its module. The values are forgotten in either search direction, since they
  // were read before the search.
  if (r == TModalRun::mrOk && (rec.NodeType == tNode || rec.NodeType == tQ58Node)) {
    Option.Sel.SetGroup(rec.Group);
    Option.Sel.SetStnAddr(rec.StnAddr);
    ForgetValues();
    ComputeVisibleRange();
    RefreshCaption();
    FollowTrend();
  }
  StartPolling();
}

void TMemSetupForm::SelectModule() {
  EndEdit();
  MemSetupThreadCtrl->Stop();
  auto* dlg = TBaseForm::Create<TSelectModuleForm>(this);
  TSel s = Option.Sel;
  if (dlg->ShowModal(&s) == TModalRun::mrOk) {
    // The comparison must come before the assignment below, or the two would be equal and the old
    // module's values would stay on screen. Working on the copy s also leaves the selection
    // untouched when the dialog is cancelled.
    if (!s.Comp(Option.Sel)) ForgetValues();
    Option.Sel = s;
    ComputeVisibleRange();
    RefreshCaption();
    FollowTrend();
  }
  delete dlg;
  StartPolling();
}

void TMemSetupForm::ToggleStop() {
  // The menu text names what the next press will do, so it reads Start while polling is stopped.
  // Before starting again the bus is set up and the visible range renewed, as the window may have
  // been resized meanwhile.
  if (MemSetupThreadCtrl->Status() != tWaiting) {
    MemSetupThreadCtrl->Stop();
    SetWorking(0);
    MenuItemStop->setText(QStringLiteral("Start\tF12"));
  } else {
    VornCtrl()->Setup();
    ComputeVisibleRange();
    MemSetupThreadCtrl->Start(VornCtrl(), this, &Option);
    MenuItemStop->setText(QStringLiteral("Stop\tF12"));
  }
}

void TMemSetupForm::ShowSelParamText() {
  const QString text =
      MemSetupInfo::TextAt(VornCtrl(), TSel(Option.Sel), MemSetupGrid1->SelParamNr(), Option.Memory);
  vornui::ShowMessage(
      this, QMessageBox::Information, windowTitle(),
      QStringLiteral("Text from param ") + MemSetupGrid1->SelParamNrText() + QStringLiteral(": ") + text);
}

bool TMemSetupForm::CopySelection() {
  QWidget* f = QApplication::focusWidget();
  // Returns false when the focus is outside the grid or nothing is selected, and then leaves the
  // clipboard alone, so a copy in the number box or the panel is not replaced by grid cells.
  if (!MemSetupGrid1 || (f != MemSetupGrid1 && f != MemSetupGrid1->MyEdit())) return false;
  const QString text = MemSetupGrid1->SelectedText();
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  return true;
}

void TMemSetupForm::CopyAsCsv() {
  QGuiApplication::clipboard()->setText(MemSetupGrid1->VisibleAsCsv());
  StatusPanels()->SetText(PanelText, QString());
}

// --- keys -------------------------------------------------------------------------

bool TMemSetupForm::FormShortCut(QKeyEvent* key) {
  // The base class has the first choice of each key, so a key it handles does not reach the cases
  // below.
  if (TBaseForm::FormShortCut(key)) return true;
  const Qt::KeyboardModifiers mods =
      key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  switch (key->key()) {
    case Qt::Key_F3:
      if (mods != Qt::NoModifier) return false;
      ToggleByteParam();
      return true;
    case Qt::Key_F4:
      // Alt+F4 is the usual key for closing a window and must not switch the memory.
      if (mods & Qt::AltModifier) return false;
      ToggleMemory();
      return true;
    case Qt::Key_Plus:
      // Shift is allowed here, because on many keyboards plus can be typed only with Shift.
      if (mods & (Qt::ControlModifier | Qt::AltModifier)) return false;
      SearchUp();
      return true;
    case Qt::Key_Minus:
      if (mods & (Qt::ControlModifier | Qt::AltModifier)) return false;
      SearchDown();
      return true;
    case Qt::Key_F12:
      if (mods != Qt::NoModifier) return false;
      ToggleStop();
      return true;
    default:
      return false;
  }
}

bool TMemSetupForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == EditActiveParamNr && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      ActiveParamNrEntered();
      // Returning true ends the handling of Enter, so it does not travel on to other handlers
      // after the number was accepted.
      return true;
    }
  }
  if (watched == StatusPanels() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    LayoutHelpLabel();
  return TBaseForm::eventFilter(watched, event);
}

// --- size ---------------------------------------------------------------------------

void TMemSetupForm::resizeEvent(QResizeEvent* e) {
  TBaseForm::resizeEvent(e);
  LayoutHelpLabel();
  // Put off until this event is finished, so the layout is settled and no resize runs inside
  // another. SnapHeight sets bSnapping around its own resize, which keeps that one from asking for
  // a further snap.
  if (isVisible() && !bSnapping) QTimer::singleShot(0, this, &TMemSetupForm::SnapHeight);
}

void TMemSetupForm::SnapHeight() {
  if (!MemSetupGrid1 || !isVisible() || bSnapping) return;
  // Measure the grid as the layout leaves it, not as it was.
  if (QLayout* l = centralWidget()->layout()) l->activate();
  const int pitch = MemSetupGrid1->RowPitch();
  // Rounds to whole pairs of rows, at least one pair. With a pitch of 20, a viewport of 110 and a
  // grid of 114 pixels, 5 rows become 6 and diff is 120 + 4 - 114 = 10. The lower limit of 1 for
  // the pitch avoids a division by zero.
  int rows = MemSetupGrid1->viewport()->height() / qMax(1, pitch);
  if (rows % 2) ++rows;
  rows = qMax(2, rows);
  const int extra = MemSetupGrid1->height() - MemSetupGrid1->viewport()->height();
  int diff = rows * pitch + extra - MemSetupGrid1->height();
  // Whole pairs within the window's smallest size and the screen.
  if (height() + diff < minimumHeight()) diff += 2 * pitch;
  const int frame = frameGeometry().height() - height();
  // The frame counts towards the screen height too. One pair is taken away again if the window
  // would be too tall, but the last pair stays.
  if (screen() && rows > 2 && height() + frame + diff > screen()->availableGeometry().height())
    diff -= 2 * pitch;
  if (qAbs(diff) > 1) {
    bSnapping = true;
    resize(width(), height() + diff);
    bSnapping = false;
    // A taller window may now reach below the work area: back inside it.
    if (bPlaced) QTimer::singleShot(0, this, &TMemSetupForm::FitOnScreen);
  }
  ComputeVisibleRange();
  const int vis = MemSetupGrid1->VisibleRowCount();
  // A smaller window may leave the selection below the visible rows; a pair of rows holds 16
  // parameters. With 6 rows from the top and parameter 60 in column 12, 60 is above 48, so the
  // selection moves to 8 * 6 + 12 - 16 = 44, the same column in the last visible pair.
  if (MemSetupGrid1->SelParamNr() > (vis / 2) * 16 + MemSetupGrid1->TopRow() * 8) {
    const QModelIndex c = MemSetupGrid1->currentIndex();
    const int p = 8 * (MemSetupGrid1->TopRow() + vis) + c.column() - 16;
    MemSetupGrid1->SetSelParamNr(qBound(0, p, int(M::MaxParam)));
  }
}

// --- export and print -------------------------------------------------------------

void TMemSetupForm::GetInfoText(const QString& sep, QString& text) {
  TSetupData* sd = vornapp::SetupData();
  // The information covers the visible range, not all parameters; without setup data the numbers
  // are in unsigned decimal.
  text = MemSetupInfo::InfoText(VornCtrl(), Option.Sel, sep, Option.Memory, sd ? sd->Base() : UNSIGNED_DEC,
                                Option.startParam, Option.stopParam, QDateTime::currentDateTime());
}

bool TMemSetupForm::ExportTo(const QString& name) {
  QString fileName = name;
  // A name without the ending txt gets it in place of its last suffix: dump.dat becomes dump.txt
  // and a.b.csv becomes a.b.txt, while LIST.TXT is kept. The folder is remembered before the
  // write, so it is offered again even if the write fails.
  if (QFileInfo(fileName).suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) != 0)
    fileName = QFileInfo(fileName).path() + QLatin1Char('/') + QFileInfo(fileName).completeBaseName() +
               QStringLiteral(".txt");
  if (TSetupData* sd = vornapp::SetupData()) sd->SetMemsetupDir(QFileInfo(fileName).absolutePath());
  QString text;
  MemSetupGrid1->ContentToText(QStringLiteral("\t"), text);
  QString error;
  if (!WriteFileSafely(fileName, text.toUtf8(), &error)) {
    vornui::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Error"), error);
    return false;
  }
  return true;
}

void TMemSetupForm::MenuSave() {
  TSetupData* sd = vornapp::SetupData();
  QFileDialog dlg(this, QStringLiteral("Save as"), vornconfig::DialogDir(sd ? sd->MemsetupDir() : QString()),
                  QStringLiteral("Text file (*.txt)"));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setDefaultSuffix(QStringLiteral("txt"));
  if (dlg.exec() != QDialog::Accepted) return;
  const QStringList files = dlg.selectedFiles();
  // An accepted dialog can still give no usable name; a folder is refused here, before ExportTo
  // would turn its name into that of a text file.
  if (files.isEmpty() || files.first().isEmpty() || QFileInfo(files.first()).isDir()) {
    vornui::ShowMessage(this, QMessageBox::Warning, QStringLiteral("No file selected"),
                        QStringLiteral("No file was specified"));
    return;
  }
  ExportTo(files.first());
}

void TMemSetupForm::MenuPrint() {
  QPrinter printer;
  QPrintDialog dlg(&printer, this);
  if (dlg.exec() != QDialog::Accepted) return;
  MemSetupGrid1->Print(&printer, QStringLiteral("\t"));
}
