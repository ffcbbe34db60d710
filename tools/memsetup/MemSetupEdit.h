// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter editor panel: a caption, a small tool bar (cancel, confirm,
// base menu) and the entry box of the selected parameter in one of six
// bases. Read-only panels mirror an editable one in other bases.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <array>

#include "tools/memsetup/model/MemSetupEditLogic.h"

class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QActionGroup;

class TMemSetupMaskEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
 signals:
  void Entered();
  void Left();

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
};

class TMemSetupEdit : public QWidget {
  Q_OBJECT
 public:
  static constexpr int MirrorCount = 10;

  explicit TMemSetupEdit(QWidget* parent = nullptr);

  TBase Base() const { return fLogic.Base(); }
  void SetBase(int base);
  quint32 Data() const { return fLogic.Data(); }
  void SetData(quint32 value);
  bool ReadOnly() const { return fLogic.ReadOnly(); }
  void SetReadOnly(bool on);
  bool Editing() const { return fLogic.Editing(); }
  void SetEditing(bool on);
  QString Caption() const;
  void SetCaption(const QString& text);
  QString EditName() const;
  // Why the typed number cannot be written (too large for the base); empty
  // when it can.
  QString RangeError() const { return fLogic.Typing().RangeError(fEdit->text()); }
  // No value to show (not read yet, or the module is silent): the box is
  // empty with text greyed in it, in the mirrors too, until SetData.
  void SetNoValue(const QString& text);
  bool HasValue() const { return bHasValue; }
  void SetObjectNames(const QString& name);

  // Indexes outside 0..9 are ignored; a panel is taken only when it is
  // read-only and this one is not; nullptr clears the slot.
  void SetMirror(int index, TMemSetupEdit* panel);
  TMemSetupEdit* Mirror(int index) const;

  QLineEdit* maskEdit() const { return fEdit; }
  QLabel* Label() const { return Lbl; }
  // Wide enough for the buttons and the longest caption of any base.
  QSize minimumSizeHint() const override;
  QToolButton* CancelButton() const { return fBtnCancel; }
  QToolButton* ConfirmButton() const { return fBtnConfirm; }
  QToolButton* BaseButton() const { return fBtnBase; }
  QMenu* BaseMenu() const { return PopupMenuEdit; }

  void Confirm();
  void Cancel();

 signals:
  void OnEditEnter();
  void OnEditChanged(quint32 value);
  void OnConfirm();
  void OnCancel();
  void OnChangeBase();
  void OnExit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Relayout();
  void TextChangedHandler(const QString& text);
  void PutText(const QString& text);
  void StepSelected(bool up);
  void UpdateBaseLook();

  QLabel* Lbl;
  QToolBar* Toolbar;
  QToolButton* fBtnCancel;
  QAction* fActCancel = nullptr;
  QAction* fActConfirm = nullptr;
  QToolButton* fBtnConfirm;
  QToolButton* fBtnBase;
  QMenu* PopupMenuEdit;
  QActionGroup* fBaseGroup;
  TMemSetupMaskEdit* fEdit;
  TMemSetupEditLogic fLogic;
  std::array<QPointer<TMemSetupEdit>, MirrorCount> sMirror;
  bool bSilent = false;
  bool bHasValue = true;
  // What was typed so far (a right-aligned number grows from the right).
  QString sEntry, sEntryText;
};
