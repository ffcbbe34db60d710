// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemSetupGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTextDocument>
#include <algorithm>

#include "common/Convert.h"

using M = TMemSetupGridModel;

// --- the in-place editor ------------------------------------------------------

TGridEdit::TGridEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  // Its own colours: the grid's black background must not become the
  // editor's, or the typed text is black on black.
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, Qt::black);
  pal.setColor(QPalette::Highlight, QColor(0, 120, 215));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  setText(fLogic.Text());
  // textChanged also fires for text set by code. Passing it on only while fEditing is set keeps
  // values loaded outside an edit from looking like user input.
  connect(this, &QLineEdit::textChanged, this, [this]() {
    if (fEditing) emit EditChanged();
  });
}

// EditEnter is emitted only on the step from off to on, and before fEditing changes, so repeated
// calls with true stay quiet. Switching off emits nothing; the callers send Confirm or Cancel
// themselves.
void TGridEdit::SetEditing(bool on) {
  if (on && !fEditing) {
    emit EditEnter();
  }
  fEditing = on;
}

// With report the change travels through textChanged to EditChanged, provided an edit is running.
// Without it the signals are blocked for the one setText() call and then put back to their earlier
// state, so an outer block survives. Position 5 is the end of a text such as $0000.
void TGridEdit::Show(const QString& text, bool report) {
  if (report) {
    setText(text);
  } else {
    const bool was = blockSignals(true);
    setText(text);
    blockSignals(was);
  }
  setCursorPosition(5);
}

// The change is reported only when the editor has the focus. A value set while the focus is
// elsewhere appears silently.
void TGridEdit::SetData(quint32 value) {
  fLogic.SetData(value);
  Show(fLogic.Text(), hasFocus());
}

// The text is shown silently before the edit starts, because a starting value is not a change.
// SetEditing() here only matters to a caller that has not switched the edit on yet.
void TGridEdit::LoadText(const QString& text) {
  fLogic.SetText(text);
  Show(fLogic.Text(), false);
  if (!fEditing) SetEditing(true);
}

// KeyPress() decides whether the character is taken; when it returns false the shown text stays
// and no change is reported.
void TGridEdit::TypeChar(QChar c) {
  if (fLogic.KeyPress(c)) Show(fLogic.Text(), true);
}

void TGridEdit::StepData(bool up) {
  SetEditing(true);
  // The logic object keeps its own copy of the text, so it is brought in line with the shown text
  // before stepping.
  fLogic.SetText(text());
  fLogic.Step(up);
  Show(fLogic.Text(), true);
}

bool TGridEdit::event(QEvent* e) {
  // Tab has to be caught here, because QWidget::event() may use it to move the focus before
  // keyPressEvent() sees it. Shift+Tab normally arrives as Key_Backtab and goes to the base class.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
    emit TabPressed();
    return true;
  }
  return QLineEdit::event(e);
}

void TGridEdit::keyPressEvent(QKeyEvent* e) {
  // The mask drops flags such as KeypadModifier, which would otherwise make the exact comparison
  // with ControlModifier fail.
  const Qt::KeyboardModifiers mods =
      e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The flag is cleared before the signal goes out, so text changes made by the receivers no
      // longer count as typing.
      SetEditing(false);
      emit Confirm();
      return;
    case Qt::Key_Escape:
      SetEditing(false);
      emit Cancel();
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Without Ctrl the arrow keys are swallowed, so they neither move the text cursor nor leave
      // the cell.
      if (mods == Qt::ControlModifier) StepData(e->key() == Qt::Key_Up);
      return;
    case Qt::Key_Backspace:
      // Backspace goes to the edit logic as character 8, so the logic decides what deleting means,
      // not QLineEdit.
      TypeChar(QChar(8));
      return;
    default:
      break;
  }
  const QString t = e->text();
  // Control characters and Ctrl or Alt combinations are dropped. Everything else goes to the
  // logic, which can still turn it down.
  if (!t.isEmpty() && t.at(0).unicode() >= 32 && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
    fLogic.SetText(text());
    TypeChar(t.at(0));
  }
  // Other keys do not reach the line edit's own handling.
}

void TGridEdit::keyReleaseEvent(QKeyEvent* e) {
  QLineEdit::keyReleaseEvent(e);
  // The cursor is put back to the end after each key, and likewise after a mouse click, because
  // input is handled by the logic object and not at a cursor position.
  setCursorPosition(5);
}

void TGridEdit::mouseReleaseEvent(QMouseEvent* e) {
  QLineEdit::mouseReleaseEvent(e);
  setCursorPosition(5);
}

// --- painting -----------------------------------------------------------------

void TMemSetupGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const int half = TMemSetupGrid::GridLineWidth / 2;
  // The view's own grid is switched off; the lines between cells are the strip left unpainted
  // here, half the line width on each side.
  const QRect r = option.rect.adjusted(half, half, -half, -half);
  const int kind = index.data(M::CellKindRole).toInt();
  const QString text = index.data(Qt::DisplayRole).toString();
  painter->save();
  QFont f = option.font;
  Qt::Alignment align = CellsAlignment;
  if (kind == M::ckNumber) {
    painter->fillRect(r, option.palette.button());
    painter->setPen(option.palette.buttonText().color());
    align |= Qt::AlignBottom;
  } else if (option.state & QStyle::State_Selected) {
    painter->fillRect(r, option.palette.highlight());
    painter->setPen(option.palette.highlightedText().color());
    align |= CellsAlignment == Qt::AlignLeft ? Qt::AlignVCenter : Qt::AlignBottom;
  } else {
    // A negative number means the cell has no colour of its own and takes the palette's base.
    // Otherwise the alpha bits are forced on, since an RGB value without them would be
    // transparent.
    const qint64 rgb = index.data(M::BackgroundRgbRole).toLongLong();
    const QColor bg = rgb < 0 ? option.palette.base().color() : QColor(QRgb(quint32(rgb) | 0xFF000000u));
    painter->fillRect(r, bg);
    // The text colour follows the brightness of the background. Pure red has a qGray of 87 and
    // gets white text; pure green has 127 and gets black.
    painter->setPen(qGray(bg.rgb()) < 110 ? Qt::white : Qt::black);
    f.setBold(true);
    align |= CellsAlignment == Qt::AlignLeft ? Qt::AlignVCenter : Qt::AlignBottom;
  }
  painter->setFont(f);
  painter->drawText(r.adjusted(2, 0, -2, 0), int(align), text);
  painter->restore();
}

// --- the grid -----------------------------------------------------------------

TMemSetupGrid::TMemSetupGrid(QWidget* parent)
    : QTableView(parent), fModel(new M(this)), fDelegate(new TMemSetupGridDelegate(this)), fEdit(nullptr) {
  setModel(fModel);
  setItemDelegate(fDelegate);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  // Only on a screen too narrow for the sixteen columns.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Scrolling by item makes the scroll bar's value a row number. TopRow(), SetTopRow() and
  // TopRowChanged() depend on that.
  setVerticalScrollMode(ScrollPerItem);
  setSelectionMode(SingleSelection);
  setSelectionBehavior(SelectItems);
  setTabKeyNavigation(true);
  setEditTriggers(NoEditTriggers);
  setWordWrap(false);
  setLayoutDirection(Qt::LeftToRight);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  setAutoFillBackground(true);

  // The editor is a child of the viewport, so the rectangles from visualRect() can be used as its
  // geometry unchanged.
  fEdit = new TGridEdit(viewport());
  fEdit->hide();
  connect(fEdit, &TGridEdit::EditEnter, this, &TMemSetupGrid::OnEditEnter);
  connect(fEdit, &TGridEdit::EditChanged, this, &TMemSetupGrid::EditChangedHandler);
  connect(fEdit, &TGridEdit::Confirm, this, &TMemSetupGrid::ConfirmHandler);
  connect(fEdit, &TGridEdit::Cancel, this, &TMemSetupGrid::CancelHandler);
  connect(fEdit, &TGridEdit::TabPressed, this, &TMemSetupGrid::TabKey);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TMemSetupGrid::TopRowChanged);
  // This must come after the editor is created, because it sets the editor's font too.
  UpdateSizes();
}

void TMemSetupGrid::UpdateSizes() {
  const QFontMetrics fm(font());
  // The sizes were made for a 13-pixel font; a smaller one shrinks them.
  const int px = font().pixelSize() > 0 ? font().pixelSize() : 13;
  // The height scales with the font but never drops below what the text needs. At 10 pixels, for
  // example, 24 * 10 / 13 gives 18, and fm.height() + 8 wins if it is larger.
  const int rowH = qMax(24 * px / 13, fm.height() + 8) + GridLineWidth;
  QFont bold = font();
  bold.setBold(true);
  const int pad = qMax(2, 6 * px / 13);
  // The width is measured in bold because unselected data cells are painted bold.
  const int colW =
      qMax(ColWidth * px / 13, QFontMetrics(bold).horizontalAdvance(QStringLiteral("$DDDD")) + pad) +
      GridLineWidth;
  verticalHeader()->setDefaultSectionSize(rowH);
  horizontalHeader()->setDefaultSectionSize(colW);
  fEdit->setFont(font());
}

int TMemSetupGrid::ColumnsWidth() const {
  // Column 0 stands for all columns, as they share one default size. The vertical scroll bar is
  // always shown, so its width always counts.
  return M::ColCount * columnWidth(0) + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

void TMemSetupGrid::FitWidth(int width) {
  // All sixteen columns on the screen (a large scale factor, a small screen):
  // a smaller font rather than a horizontal scroll bar.
  for (int px = 13; px >= 7; --px) {
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
    UpdateSizes();
    if (ColumnsWidth() <= width) break;
  }
}

void TMemSetupGrid::Init() {
  SetSelParamNr(0);
  SetByteParam(false);
}

void TMemSetupGrid::SetCellsAlignment(Qt::Alignment a) {
  fDelegate->CellsAlignment = a;
  // The alignment is stored in the delegate, which does not tell the view, so the repaint is
  // requested here.
  viewport()->update();
}

int TMemSetupGrid::SelParamNr() const {
  const QModelIndex c = currentIndex();
  if (!c.isValid()) return 0;
  // Each parameter row takes two grid rows, the numbers and below them the data. Row 3, column 2
  // is therefore 1 * 16 + 2 = parameter 18. Without a current cell the answer is 0, the same as
  // for parameter 0.
  return (c.row() / 2) * M::ColCount + c.column();
}

void TMemSetupGrid::SetSelParamNr(int p) {
  if (!M::ValidParam(p)) return;
  const QModelIndex i = fModel->index(M::DataRowOf(p), M::ColOf(p));
  // This runs through currentChanged(), so moving to another parameter closes an open editor and
  // emits SelectCell.
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
}

bool TMemSetupGrid::Editing() const {
  // This tells whether the editor is on screen, while fEdit->Editing() tells whether its edit flag
  // is set. The two can differ for a moment, which is why TabKey() asks for both.
  return fEdit->isVisible();
}

void TMemSetupGrid::SetEditing(bool on) {
  // The flag is set first, so EditEnter goes out before the cell's text is loaded. An editor that
  // is already open keeps its text.
  fEdit->SetEditing(on);
  if (on) {
    if (!fEdit->isVisible()) {
      PlaceEditor();
      fEdit->LoadText(SelParamText());
      fEdit->show();
    }
    // The editor takes the focus only from the grid itself. When the edit is started while another
    // control has the focus, typing stays there.
    if (hasFocus()) fEdit->setFocus();
  } else if (fEdit->isVisible()) {
    // The focus goes back first: hiding a focused editor would move it on
    // with a Tab through the view.
    if (fEdit->hasFocus()) setFocus();
    fEdit->hide();
  }
}

void TMemSetupGrid::PlaceEditor() {
  const QModelIndex c = currentIndex();
  if (!c.isValid()) return;
  const int half = GridLineWidth / 2;
  // The inset matches the one in the delegate's paint(), so the editor covers the cell's painted
  // area and leaves the lines free.
  fEdit->setGeometry(visualRect(c).adjusted(half, half, -half, -half));
}

void TMemSetupGrid::EditChangedHandler() {
  const int p = SelParamNr();
  // The typed value in the high half, the next parameter's value below it.
  const quint32 v = (quint32(quint16(TConvert::HexToInt(fEdit->text()))) << 16) | rParam(p + 1);
  wParamText(p, fEdit->text());
  emit OnChanged(v);
}

void TMemSetupGrid::ConfirmHandler() {
  // The size is checked before anything is stored. A refused entry closes the editor and emits
  // OnRefused with the reason, then OnCancel, and never OnConfirm.
  if (fEdit->TooLarge()) {
    SetEditing(false);
    emit OnRefused(
        QStringLiteral("Not written: more than four hexadecimal digits (a parameter holds $0000 to $FFFF)"));
    emit OnCancel();
    return;
  }
  wParamText(SelParamNr(), fEdit->text());
  SetEditing(false);
  emit OnConfirm();
}

void TMemSetupGrid::CancelHandler() {
  SetEditing(false);
  emit OnCancel();
}

void TMemSetupGrid::TabKey() {
  // The open edit is confirmed before the selection moves. Otherwise currentChanged() would find
  // the editor still visible and cancel the entry.
  if (Editing() || fEdit->Editing()) {
    fEdit->SetEditing(false);
    ConfirmHandler();
  }
  // The current cell is read only now, since receivers of the confirm signals may have moved it.
  const QModelIndex c = currentIndex();
  const MemGridNav::TCell next = MemGridNav::AfterTab({c.row(), c.column()}, M::ColCount - 1);
  selectionModel()->setCurrentIndex(fModel->index(next.row, next.col), QItemSelectionModel::ClearAndSelect);
  scrollTo(currentIndex());
}

int TMemSetupGrid::TopRow() const {
  return verticalScrollBar()->value();
}

void TMemSetupGrid::SetTopRow(int row) {
  verticalScrollBar()->setValue(row);
}

int TMemSetupGrid::VisibleRowCount() const {
  const int pitch = rowHeight(0);
  // Only whole rows count, and the result is at least 1, even before the view has a usable height.
  return pitch > 0 ? qMax(1, viewport()->height() / pitch) : 1;
}

void TMemSetupGrid::TopRowChanged(int newTop) {
  if (M::IsDataRow(newTop)) {
    // A number row stays on top.
    verticalScrollBar()->setValue(MemGridNav::SnapTopRow(newTop, iPrevTopRow));
    return;
  }
  const int cur = currentIndex().row();
  const int sel = MemGridNav::SelAfterScroll(SelParamNr(), cur, newTop, iPrevTopRow, VisibleRowCount());
  // The selection is worked out from the old top row first. The new one is stored before
  // SetSelParamNr(), because changing the current cell can scroll the view and enter this handler
  // again.
  iPrevTopRow = newTop;
  if (sel != SelParamNr()) SetSelParamNr(sel);
  if (fEdit->isVisible()) PlaceEditor();
  emit TopLeftChanged();
}

QModelIndex TMemSetupGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex c = currentIndex();
  // Without a current cell, movement starts at row 1, the first data row.
  const int row = c.isValid() ? c.row() : 1, col = c.isValid() ? c.column() : 0;
  switch (action) {
    case MoveUp:
      return fModel->index(MemGridNav::RowAfterUp(row), col);
    case MoveDown:
      return fModel->index(MemGridNav::RowAfterDown(row), col);
    case MoveHome:
      // Scrolling to the very top brings row 0 into view as well; making row 1 visible alone could
      // leave its numbers hidden.
      SetTopRow(0);
      return fModel->index(1, 0);
    case MoveEnd:
      scrollToBottom();
      return fModel->index(M::RowCount - 1, M::ColCount - 1);
    case MoveNext: {
      const MemGridNav::TCell n = MemGridNav::AfterTab({row, col}, M::ColCount - 1);
      return fModel->index(n.row, n.col);
    }
    default: {
      // The remaining moves, such as page up and down, come from the base class. If they end on a
      // number row, the data row just below is taken.
      QModelIndex i = QTableView::moveCursor(action, modifiers);
      if (i.isValid() && !M::IsDataRow(i.row()))
        i = fModel->index(qMin(i.row() + 1, M::RowCount - 1), i.column());
      return i;
    }
  }
}

QItemSelectionModel::SelectionFlags TMemSetupGrid::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
  // This keeps a click from selecting a number cell. The current cell can still land there, and
  // currentChanged() moves it back.
  if (index.isValid() && !M::IsDataRow(index.row())) return QItemSelectionModel::NoUpdate;
  return QTableView::selectionCommand(index, event);
}

void TMemSetupGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (!current.isValid()) return;
  if (!M::IsDataRow(current.row())) {
    // Number rows cannot be selected: back to where it was.
    const QModelIndex back = previous.isValid() && M::IsDataRow(previous.row())
                                 ? previous
                                 : fModel->index(qMin(current.row() + 1, M::RowCount - 1), current.column());
    // This call enters currentChanged() again with a data row, and that inner call emits
    // SelectCell. Without an earlier data cell the one below is used, so row 4 leads to row 5.
    selectionModel()->setCurrentIndex(back, QItemSelectionModel::ClearAndSelect);
    return;
  }
  const int p = M::GetParamNr(current.column(), current.row());
  // Comparing parameters lets an open edit survive a detour over a number row that returns to the
  // same cell. On a real move, OnCancel goes out when the current cell is already the new one, so
  // SelParamNr() no longer names the abandoned parameter.
  if (p != iPrevSelParam && fEdit->isVisible()) {
    fEdit->SetEditing(false);
    CancelHandler();
  }
  iPrevSelParam = p;
  if (fEdit->isVisible()) PlaceEditor();
  emit SelectCell(p);
}

bool TMemSetupGrid::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // The base class would also move on with Tab, but without confirming an open edit, so the key
    // is diverted to TabKey().
    if (k->key() == Qt::Key_Tab && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      TabKey();
      return true;
    }
  }
  return QTableView::event(e);
}

void TMemSetupGrid::keyPressEvent(QKeyEvent* e) {
  // The owner's hook sees the key first and consumes it by returning true.
  if (OnKeyDown && OnKeyDown(e)) return;
  const Qt::KeyboardModifiers mods =
      e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  if (mods == Qt::ControlModifier) {
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
      // Opening the editor loads the cell's present value, so the step starts from that value and
      // not from zero.
      SetEditing(true);
      fEdit->StepData(e->key() == Qt::Key_Up);
    }
    // Any other key with Ctrl alone is ignored here.
    return;
  }
  if (e->key() == Qt::Key_F2 && mods == Qt::NoModifier) {
    SetEditing(true);
    // This replaces the value just loaded by SetEditing(), so F2 begins at zero.
    fEdit->SetData(0);
    return;
  }
  const QString t = e->text();
  // Printable characters and Backspace (8) end here even when they are not hex digits, which keeps
  // the item view's keyboard search from jumping to another cell.
  if (!t.isEmpty() && (t.at(0).unicode() >= 32 || t.at(0).unicode() == 8) && !(mods & Qt::AltModifier)) {
    if (Editing()) return;
    const QChar c = t.at(0).toUpper();
    if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
        (c >= QLatin1Char('A') && c <= QLatin1Char('F'))) {
      SetEditing(true);
      // The digit is typed onto a zero value, so it replaces the old content instead of extending
      // it.
      fEdit->SetData(0);
      fEdit->TypeChar(c);
    }
    return;
  }
  QTableView::keyPressEvent(e);
}

void TMemSetupGrid::mousePressEvent(QMouseEvent* e) {
  const QModelIndex at = indexAt(e->position().toPoint());
  // This has to be determined before the base class handles the press, which makes the clicked
  // cell current. Checked afterwards, a first click on any data cell would open the editor too.
  const bool onCurrent = at.isValid() && at == currentIndex() && M::IsDataRow(at.row());
  QTableView::mousePressEvent(e);
  if (onCurrent && !Editing()) {
    // A click on the selected cell opens the editor at $0000.
    SetEditing(true);
    fEdit->SetData(0);
  }
}

void TMemSetupGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  QTableView::mouseDoubleClickEvent(e);
}

bool TMemSetupGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  Q_UNUSED(index);
  Q_UNUSED(trigger);
  Q_UNUSED(event);
  return false;  // the grid runs its own editor
}

void TMemSetupGrid::paintEvent(QPaintEvent* e) {
  QTableView::paintEvent(e);
  QPainter p(viewport());
  // One row is added for the partly visible row at the bottom, which VisibleRowCount() leaves out.
  const int top = TopRow(), rows = VisibleRowCount() + 1;
  // The separator every 64 parameters, in the gap below the row; on the
  // black grid it is drawn in grey so that it shows.
  for (int r = top; r < top + rows && r < M::RowCount; ++r) {
    if ((r + 1) % M::SeparatorEvery != 0 || r + 1 == VisibleRowCount()) continue;
    const int y = rowViewportPosition(r) + rowHeight(r) - GridLineWidth / 2;
    p.fillRect(QRect(0, y - 1, viewport()->width(), 3), QColor(0x80, 0x80, 0x80));
  }
}

void TMemSetupGrid::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  if (fEdit->isVisible()) PlaceEditor();
}

void TMemSetupGrid::GetInfoText(const QString& sep, QString& text) const {
  // Without a callback the text stays as the caller passed it, so ContentToText() then works with
  // an empty header.
  if (OnGetInfoText) OnGetInfoText(sep, text);
}

void TMemSetupGrid::ContentToText(const QString& sep, QString& text) const {
  QString header;
  GetInfoText(sep, header);
  text = fModel->ContentToText(sep, header, TopRow(), VisibleRowCount());
}

QString TMemSetupGrid::SelectedText() const {
  QModelIndexList cells = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
  // selectedIndexes() promises no order, so the cells are sorted by row and then column before
  // they are joined.
  std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
    return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
  });
  QString text;
  int row = -1;
  for (const QModelIndex& c : cells) {
    if (!M::IsDataRow(c.row())) continue;
    // The starting value -1 suppresses a separator before the first cell. Two cells in one row and
    // a third in a later row give "a, tab, b, newline, c".
    if (row >= 0) text += c.row() == row ? QStringLiteral("\t") : QStringLiteral("\n");
    row = c.row();
    text += fModel->CellText(M::GetParamNr(c.column(), c.row()));
  }
  return text;
}

QString TMemSetupGrid::VisibleAsCsv() const {
  return fModel->VisibleAsCsv(TopRow(), VisibleRowCount());
}

void TMemSetupGrid::Print(QPrinter* printer, const QString& sep) const {
  if (!printer) return;
  // The orientation is changed on the caller's printer and remains set after printing.
  printer->setPageOrientation(QPageLayout::Landscape);
  QString text;
  ContentToText(sep, text);
  QTextDocument doc;
  QFont f(QStringLiteral("Book Antiqua"));
  f.setPointSize(10);
  doc.setDefaultFont(f);
  QTextOption opt;
  opt.setTabStopDistance(60);
  doc.setDefaultTextOption(opt);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  doc.setPlainText(text);
  doc.print(printer);
}
