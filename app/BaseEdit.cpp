#include "BaseEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

TBaseEdit::TBaseEdit(QWidget* parent) : QLineEdit(parent), fLogic(TBaseEditLogic::Entry) {
  fLogic.SetBase(UNSIGNED_DEC);
  QFont f = font();
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  setFont(f);
  setText(fLogic.Mask().Empty());
}

void TBaseEdit::SetBase(TBase base) {
  if (base == fLogic.Base()) return;
  if (!fLogic.SetBase(base)) return;
  setText(fLogic.Mask().Fit(QString()));
}

qint32 TBaseEdit::Value() const {
  return fLogic.ValueOf(text());
}

void TBaseEdit::SetValue(qint32 value) {
  setText(fLogic.TextOf(value));
}

TEditState TBaseEdit::State() const {
  TEditState s;
  s.text = text();
  s.cursor = cursorPosition();
  if (hasSelectedText()) {
    s.selStart = selectionStart();
    s.selLength = selectedText().size();
  }
  return s;
}

void TBaseEdit::Apply(const TEditState& s) {
  setText(s.text);
  if (s.selLength > 0)
    setSelection(s.selStart, s.selLength);
  else
    setCursorPosition(s.cursor);
}

void TBaseEdit::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste)) {
    insertFromMimeData(QGuiApplication::clipboard()->text());
    return;
  }
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) {
    TEditState s = State();
    if (e->key() == Qt::Key_Backspace)
      fLogic.Backspace(s);
    else
      fLogic.Delete(s);
    Apply(s);
    return;
  }
  const QString t = e->text();
  if (t.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) || t.at(0).unicode() < 32) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  TEditState s = State();
  switch (fLogic.KeyPress(s, t.at(0))) {
    case TBaseEditLogic::kDropped:
      return;
    case TBaseEditLogic::kEdited:
      Apply(s);
      return;
    case TBaseEditLogic::kPassed:
      QLineEdit::keyPressEvent(e);
      return;
  }
}

void TBaseEdit::insertFromMimeData(const QString& text) {
  TEditState s = State();
  fLogic.Paste(s, text);
  Apply(s);
}
