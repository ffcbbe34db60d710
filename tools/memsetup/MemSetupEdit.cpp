// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemSetupEdit.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "common/Convert.h"

void TMemSetupMaskEdit::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  emit Entered();
}

void TMemSetupMaskEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  emit Left();
}

// The base button's picture: the base's short name.
static QIcon BaseIcon(TBase base) {
  // Indexed by the value of TBase, so the order must match the enumeration and a new base needs an
  // entry here.
  static const char* names[] = {"$", "A", "01", "U", "\u00B1", "32"};
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  QFont f = QApplication::font();
  f.setBold(true);
  f.setPixelSize(base == BIN || base == DWORD ? 17 : 22);
  p.setFont(f);
  p.setPen(QApplication::palette().color(QPalette::ButtonText));
  p.drawText(pm.rect(), Qt::AlignCenter, QString::fromUtf8(names[base]));
  return QIcon(pm);
}

TMemSetupEdit::TMemSetupEdit(QWidget* parent) : QWidget(parent) {
  Lbl = new QLabel(this);
  Toolbar = new QToolBar(this);
  Toolbar->setIconSize(QSize(16, 16));
  Toolbar->setMovable(false);
  Toolbar->setFloatable(false);
  Toolbar->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
  auto makeButton = [this](const QString& name, const QString& hint, const QIcon& icon) {
    auto* b = new QToolButton(Toolbar);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setIcon(icon);
    b->setAutoRaise(true);
    // Without focus of their own the buttons leave it in the edit when clicked, so Confirm and
    // Cancel still find it there and can move it on.
    b->setFocusPolicy(Qt::NoFocus);
    // addWidget returns the action that controls the button's visibility; it is kept as a property
    // because SetReadOnly needs it.
    b->setProperty("vornAction", QVariant::fromValue(static_cast<QObject*>(Toolbar->addWidget(b))));
    return b;
  };
  fBtnCancel = makeButton(QStringLiteral("ToolBtnCancel"), QStringLiteral("Cancel editing"),
                          style()->standardIcon(QStyle::SP_DialogCancelButton));
  fBtnConfirm = makeButton(QStringLiteral("ToolBtnConfirm"), QStringLiteral("Confirm editing"),
                           style()->standardIcon(QStyle::SP_DialogApplyButton));
  fBtnBase = makeButton(
      QStringLiteral("ToolBtnBase"),
      QStringLiteral("Show the active parameter as Hexadecimal, binary, alpha, unsigned or singed"),
      BaseIcon(HEX));
  fActCancel = qobject_cast<QAction*>(fBtnCancel->property("vornAction").value<QObject*>());
  fActConfirm = qobject_cast<QAction*>(fBtnConfirm->property("vornAction").value<QObject*>());
  PopupMenuEdit = new QMenu(this);
  fBaseGroup = new QActionGroup(this);
  for (TBase b : TMemSetupEditLogic::MenuOrder) {
    QAction* a = PopupMenuEdit->addAction(TMemSetupEditLogic::MenuText(b));
    a->setCheckable(true);
    a->setData(int(b));
    fBaseGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, b]() { SetBase(b); });
  }
  connect(fBtnCancel, &QToolButton::clicked, this, &TMemSetupEdit::Cancel);
  connect(fBtnConfirm, &QToolButton::clicked, this, &TMemSetupEdit::Confirm);
  connect(fBtnBase, &QToolButton::clicked, this, [this]() { PopupMenuEdit->popup(QCursor::pos()); });

  fEdit = new TMemSetupMaskEdit(this);
  QFont mono = fEdit->font();
  mono.setFamily(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  fEdit->setFont(mono);
  // Lets eventFilter see each key before the line edit acts on it.
  fEdit->installEventFilter(this);
  connect(fEdit, &QLineEdit::textChanged, this, &TMemSetupEdit::TextChangedHandler);
  connect(fEdit, &TMemSetupMaskEdit::Entered, this, [this]() {
    emit OnEditEnter();
    SetEditing(true);
  });
  connect(fEdit, &TMemSetupMaskEdit::Left, this, &TMemSetupEdit::OnExit);

  SetEditing(false);
  UpdateBaseLook();
  PutText(fLogic.Text());
  Relayout();
}

void TMemSetupEdit::Relayout() {
  const int labelH = qMax(13, Lbl->sizeHint().height());
  const int editH = qMax(21, fEdit->sizeHint().height());
  const int button = qMax(16, editH - 4);
  for (QToolButton* b : {fBtnCancel, fBtnConfirm, fBtnBase}) b->setFixedSize(button + 2, editH);
  const int buttons = ReadOnly() ? 1 : 3;
  const int barW = buttons * (button + 2);
  Toolbar->setGeometry(0, labelH, barW, editH);
  fEdit->setGeometry(barW, labelH, qMax(20, width() - barW), editH);
  // Above the box; where the caption is longer than the box it starts
  // further left, over the buttons, rather than being cut.
  const int text = Lbl->fontMetrics().horizontalAdvance(Lbl->text()) + 4;
  const int labelX = qBound(0, width() - text, barW);
  Lbl->setGeometry(labelX, 0, qMax(20, width() - labelX), labelH);
  setFixedHeight(labelH + editH);
}

QSize TMemSetupEdit::minimumSizeHint() const {
  const int editH = qMax(21, fEdit->sizeHint().height());
  const int button = qMax(16, editH - 4);
  const int barW = (ReadOnly() ? 1 : 3) * (button + 2);
  int text = 0;
  for (TBase b : TMemSetupEditLogic::MenuOrder)
    text = qMax(text, Lbl->fontMetrics().horizontalAdvance(TMemSetupEditLogic::LabelText(b)));
  // The box takes at least the 13 characters of a 32-bit value.
  const int box = fEdit->fontMetrics().horizontalAdvance(QStringLiteral("0 000 000 000")) + 10;
  return QSize(qMax(barW + box, text + 6), height());
}

void TMemSetupEdit::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Relayout();
}

void TMemSetupEdit::UpdateBaseLook() {
  const TBase b = Base();
  for (QAction* a : fBaseGroup->actions()) a->setChecked(a->data().toInt() == int(b));
  fBtnBase->setIcon(BaseIcon(b));
  fEdit->setToolTip(TMemSetupEditLogic::HintText(b));
  Lbl->setText(TMemSetupEditLogic::LabelText(b));
  Relayout();
}

void TMemSetupEdit::SetBase(int base) {
  if (base < HEX || base > DWORD) return;
  const bool editing = fLogic.SetBase(base);
  UpdateBaseLook();
  PutText(fLogic.Text());
  if (editing) emit OnChangeBase();
}

void TMemSetupEdit::PutText(const QString& text) {
  bSilent = true;
  fEdit->setText(text);
  bSilent = false;
  // Read back from the field, so that fLogic works with what the edit really holds.
  QString t = fEdit->text();
  fLogic.TextChanged(t, false);
}

void TMemSetupEdit::SetNoValue(const QString& text) {
  bHasValue = false;
  bSilent = true;
  fEdit->clear();
  bSilent = false;
  fEdit->setPlaceholderText(text);
  for (const QPointer<TMemSetupEdit>& m : sMirror)
    if (m) m->SetNoValue(text);
}

void TMemSetupEdit::SetData(quint32 value) {
  if (!fLogic.SetData(value)) return;
  bHasValue = true;
  PutText(fLogic.Text());
  for (const QPointer<TMemSetupEdit>& m : sMirror)
    if (m) m->SetData(value);
}

void TMemSetupEdit::SetReadOnly(bool on) {
  fLogic.SetReadOnly(on);
  fEdit->setReadOnly(on);
  // Widgets on a tool bar are shown and hidden through their actions.
  fActCancel->setVisible(!on);
  fActConfirm->setVisible(!on);
  QPalette pal = fEdit->palette();
  // The colour comes from the panel's own palette, not the edit's, so switching read-only off
  // brings the normal background back.
  pal.setColor(QPalette::Base, on ? palette().color(QPalette::Button) : palette().color(QPalette::Base));
  fEdit->setPalette(pal);
  SetEditing(false);
  Relayout();
}

void TMemSetupEdit::SetEditing(bool on) {
  fLogic.SetEditing(on);
  // The buttons follow the state fLogic reports, which need not be the one asked for.
  fActCancel->setEnabled(fLogic.Editing());
  fActConfirm->setEnabled(fLogic.Editing());
}

QString TMemSetupEdit::Caption() const {
  return Lbl->text();
}

void TMemSetupEdit::SetCaption(const QString& text) {
  Lbl->setText(text);
  Relayout();
}

QString TMemSetupEdit::EditName() const {
  return fEdit->objectName();
}

void TMemSetupEdit::SetObjectNames(const QString& name) {
  setObjectName(name);
  fEdit->setObjectName(name + QStringLiteral("_MaskEdit1"));
}

void TMemSetupEdit::SetMirror(int index, TMemSetupEdit* panel) {
  if (index < 0 || index >= MirrorCount) return;
  if (!panel) {
    sMirror[size_t(index)] = nullptr;
    return;
  }
  // A mirror must be read-only and its source editable when it is set; otherwise the slot keeps
  // the mirror it had.
  if (panel->ReadOnly() && !ReadOnly() && panel != this) sMirror[size_t(index)] = panel;
}

TMemSetupEdit* TMemSetupEdit::Mirror(int index) const {
  return index >= 0 && index < MirrorCount ? sMirror[size_t(index)].data() : nullptr;
}

void TMemSetupEdit::Confirm() {
  SetEditing(false);
  emit OnConfirm();
  // Asked after the signal, so focus that a listener has already moved elsewhere is left alone.
  if (fEdit->hasFocus()) fEdit->nextInFocusChain()->setFocus(Qt::TabFocusReason);
}

void TMemSetupEdit::Cancel() {
  SetEditing(false);
  emit OnCancel();
  if (fEdit->hasFocus()) {
    QWidget* w = fEdit;
    // Goes three stops on, counting widgets that are visible, enabled and reachable by Tab. The
    // edit itself also ends the inner search, which keeps it from circling forever. With the edit
    // and two others, A and B, the steps are A, B, edit, and the focus stays.
    for (int i = 0; i < 3; ++i) {
      QWidget* n = w->nextInFocusChain();
      while (n && n != fEdit &&
             !(n->focusPolicy() & Qt::TabFocus && n->isVisibleTo(window()) && n->isEnabled()))
        n = n->nextInFocusChain();
      if (!n) break;
      w = n;
    }
    if (w != fEdit) w->setFocus(Qt::TabFocusReason);
  }
}

void TMemSetupEdit::TextChangedHandler(const QString& text) {
  if (bSilent) return;
  QString t = text;
  bool changed = false;
  try {
    changed = fLogic.TextChanged(t);
  } catch (const TConvertError&) {
    return;  // not a number yet: the value stays
  }
  // fLogic may have rewritten the text. setText puts the cursor at the end, so its position is
  // saved and restored, and bSilent keeps the handler from running again.
  if (t != text) {
    const int at = fEdit->cursorPosition();
    bSilent = true;
    fEdit->setText(t);
    fEdit->setCursorPosition(at);
    bSilent = false;
  }
  if (changed) {
    // Mirrors are updated before the signal, so listeners find them showing the new value.
    for (const QPointer<TMemSetupEdit>& m : sMirror)
      if (m) m->SetData(fLogic.Data());
    emit OnEditChanged(fLogic.Data());
  }
}

void TMemSetupEdit::StepSelected(bool up) {
  // Taken before setText, which clears the selection; selecting the same range again lets repeated
  // Up or Down presses keep stepping it.
  const int start = fEdit->selectionStart();
  const int len = fEdit->selectedText().size();
  SetEditing(true);
  const QString stepped = TMemSetupEditLogic::StepSelection(Base(), fEdit->text(), start, len, up);
  fEdit->setText(stepped);
  fEdit->setSelection(start, len);
}

bool TMemSetupEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != fEdit || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* e = static_cast<QKeyEvent*>(event);
  if (fEdit->isReadOnly()) return false;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Confirm();
      return true;
    case Qt::Key_Escape:
      Cancel();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (fEdit->hasSelectedText()) StepSelected(e->key() == Qt::Key_Up);
      return true;
    default:
      break;
  }
  TEditState s;
  s.text = fEdit->text();
  s.cursor = fEdit->cursorPosition();
  if (fEdit->hasSelectedText()) {
    s.selStart = fEdit->selectionStart();
    s.selLength = fEdit->selectedText().size();
  }
  s.entry = sEntry;
  s.entryText = sEntryText;
  auto apply = [this](const TEditState& st) {
    sEntry = st.entry;
    sEntryText = st.entryText;
    SetEditing(true);
    fEdit->setText(st.text);
    if (st.selLength > 0)
      fEdit->setSelection(st.selStart, st.selLength);
    else
      fEdit->setCursorPosition(st.cursor);
  };
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) {
    if (e->key() == Qt::Key_Backspace)
      fLogic.Typing().Backspace(s);
    else
      fLogic.Typing().Delete(s);
    apply(s);
    return true;
  }
  const QString t = e->text();
  if (t.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) || t.at(0).unicode() < 32)
    return false;
  if (fLogic.Typing().KeyPress(s, t.at(0)) == TBaseEditLogic::kEdited) apply(s);
  return true;
}
