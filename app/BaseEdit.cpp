// SPDX-License-Identifier: GPL-3.0-or-later
#include "BaseEdit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QValidator>

// A line edit that leaves each decision about its text to fLogic. Typed characters, Backspace,
// Delete, paste and drop take the same route: State snapshots the box, fLogic changes the
// snapshot, Apply writes it back. Edits QLineEdit makes by itself meet only the validator, which
// asks the same fLogic.
class TBaseEdit::TEntryValidator : public QValidator {
 public:
  TEntryValidator(const TBaseEditLogic& logic, QObject* parent) : QValidator(parent), fLogic(logic) {}
  State validate(QString& input, int&) const override {
    // Never Intermediate: an unacceptable text is refused at once, not left for the end of
    // editing.
    return fLogic.Acceptable(input) ? Acceptable : Invalid;
  }

 private:
  // A reference, so a later change of base applies here without a new validator.
  const TBaseEditLogic& fLogic;
};

TBaseEdit::TBaseEdit(QWidget* parent) : QLineEdit(parent), fLogic(TBaseEditLogic::Entry) {
  fLogic.SetBase(UNSIGNED_DEC);
  QFont f = font();
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  setFont(f);
  setText(fLogic.Mask().Empty());
  fValidator = new TEntryValidator(fLogic, this);
  setValidator(fValidator);
}

void TBaseEdit::SetBase(TBase base) {
  // Setting the same base again keeps the number in the box; a real change replaces it.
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
  // The typed part cannot be told from the shown text, so it travels with the snapshot.
  s.entry = sEntry;
  s.entryText = sEntryText;
  return s;
}

void TBaseEdit::Apply(const TEditState& s) {
  sEntry = s.entry;
  sEntryText = s.entryText;
  // Text first: setText drops the selection and moves the cursor to the end.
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
  // Must come before the test for control characters: Backspace carries character 8 and would go
  // to QLineEdit there.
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
  // Arrows (no text), Enter (13) and Ctrl or Alt combinations stay with QLineEdit.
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

void TBaseEdit::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  // popup() returns at once, so the menu has to delete itself.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Qt's Paste entry, known by its (translated) text.
  const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
  for (QAction* a : menu->actions()) {
    if (!a->text().startsWith(pasteText)) continue;
    // Without this Qt's own paste would run as well, and the text would go in twice.
    a->disconnect(this);
    connect(a, &QAction::triggered, this,
            [this] { insertFromMimeData(QGuiApplication::clipboard()->text()); });
  }
  menu->popup(e->globalPos());
}

void TBaseEdit::dragEnterEvent(QDragEnterEvent* e) {
  if (!isReadOnly() && e->mimeData()->hasText())
    e->acceptProposedAction();
  else
    e->ignore();
}

void TBaseEdit::dragMoveEvent(QDragMoveEvent* e) {
  if (!isReadOnly() && e->mimeData()->hasText()) {
    setCursorPosition(cursorPositionAt(e->position().toPoint()));
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void TBaseEdit::dropEvent(QDropEvent* e) {
  if (isReadOnly() || !e->mimeData()->hasText()) {
    e->ignore();
    return;
  }
  // With no selection left, Paste gets just the cursor at the drop point.
  deselect();
  setCursorPosition(cursorPositionAt(e->position().toPoint()));
  insertFromMimeData(e->mimeData()->text());
  // Reported as a copy, so that a source offering a move keeps its text.
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void TBaseEdit::insertFromMimeData(const QString& text) {
  TEditState s = State();
  fLogic.Paste(s, text);
  Apply(s);
}
