// SPDX-License-Identifier: GPL-3.0-or-later
// The memory grid: a table view over TMemSetupGridModel with the key table,
// the scrolling that keeps a number row on top, its own in-place editor
// TGridEdit, the painting of the cells and separators, and printing.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

#include "tools/memsetup/model/MemSetupGridModel.h"

class QPrinter;

// The in-place editor: "$" and four hexadecimal digits; digits shift in from
// the right.
class TGridEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TGridEdit(QWidget* parent = nullptr);

  bool Editing() const { return fEditing; }
  // Switching it on while off reports EditEnter first.
  void SetEditing(bool on);
  quint32 Data() const { return fLogic.Data(); }
  // "$" and the high 16 bits; no change report while the editor has no focus.
  void SetData(quint32 value);
  // The cell's text when the grid shows the editor.
  void LoadText(const QString& text);
  // A typed character (hex digit or backspace) shifted in.
  void TypeChar(QChar c);
  // Ctrl+Up / Ctrl+Down: +1 / -1.
  void StepData(bool up);
  // More digits were typed than a parameter holds.
  bool TooLarge() const { return fLogic.TooLarge(); }

 signals:
  void EditEnter();
  void EditChanged();
  void Confirm();
  void Cancel();
  // Tab: the grid confirms and moves on.
  void TabPressed();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void Show(const QString& text, bool report);
  TGridEditLogic fLogic;
  bool fEditing = false;
};

class TMemSetupGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  Qt::Alignment CellsAlignment = Qt::AlignLeft;
};

class TMemSetupGrid : public QTableView {
  Q_OBJECT
 public:
  static constexpr int GridLineWidth = 4;
  // The width the sixteen columns and the scroll bar take.
  int ColumnsWidth() const;
  // The font as large as it can be (at most the usual 13 pixels) with the
  // sixteen columns within width.
  void FitWidth(int width);
  static constexpr int ColWidth = 45;

  explicit TMemSetupGrid(QWidget* parent = nullptr);

  TMemSetupGridModel* Model() const { return fModel; }
  TGridEdit* MyEdit() const { return fEdit; }

  // Grid options, parameter 0 selected, no byte addressing.
  void Init();

  TBase Base() const { return fModel->Base(); }
  void SetBase(TBase b) { fModel->SetBase(b); }
  bool ByteParam() const { return fModel->ByteParam(); }
  void SetByteParam(bool on) { fModel->SetByteParam(on); }
  qint32 Color() const { return fModel->Color(); }
  void SetColor(qint32 c) { fModel->SetColor(c); }
  Qt::Alignment CellsAlignment() const { return fDelegate->CellsAlignment; }
  void SetCellsAlignment(Qt::Alignment a);

  QString rParamText(int p) const { return fModel->rParamText(p); }
  void wParamText(int p, const QString& t) { fModel->wParamText(p, t); }
  quint16 rParam(int p) const { return fModel->rParam(p); }
  void wParam(int p, qint64 v) { fModel->wParam(p, v); }
  QString rParamNrText(int p) const { return fModel->rParamNrText(p); }
  void wParamNrText(int p, const QString& t) { fModel->wParamNrText(p, t); }

  int SelParamNr() const;
  void SetSelParamNr(int p);
  quint16 SelParam() const { return rParam(SelParamNr()); }
  void SetSelParam(qint64 v) { wParam(SelParamNr(), v); }
  QString SelParamText() const { return rParamText(SelParamNr()); }
  void SetSelParamText(const QString& t) { wParamText(SelParamNr(), t); }
  QString SelParamNrText() const { return rParamNrText(SelParamNr()); }

  bool Editing() const;
  void SetEditing(bool on);

  int TopRow() const;
  void SetTopRow(int row);
  // Whole rows the view shows.
  int VisibleRowCount() const;
  int RowPitch() const { return rowHeight(0); }

  // Supplies the export header (separator, text).
  std::function<void(const QString&, QString&)> OnGetInfoText;
  void GetInfoText(const QString& sep, QString& text) const;
  void ContentToText(const QString& sep, QString& text) const;
  QString VisibleAsCsv() const;
  // The selected data cells as text: a tab between cells, a line per row.
  QString SelectedText() const;
  void Print(QPrinter* printer, const QString& sep) const;

  // Keys the window handles itself (F5); true when it did.
  std::function<bool(QKeyEvent*)> OnKeyDown;

 signals:
  void OnEditEnter();
  void OnChanged(quint32 value);
  void OnCancel();
  void OnConfirm();
  // An entry that cannot be written was confirmed; text says why.
  void OnRefused(const QString& text);
  // A data cell became the selection.
  void SelectCell(int param);
  // The view scrolled (after the selection followed it).
  void TopLeftChanged();

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  void TopRowChanged(int newTop);
  void PlaceEditor();
  void EditChangedHandler();
  void ConfirmHandler();
  void CancelHandler();
  void TabKey();
  void UpdateSizes();

  TMemSetupGridModel* fModel;
  TMemSetupGridDelegate* fDelegate;
  TGridEdit* fEdit;
  int iPrevSelParam = -1;
  int iPrevTopRow = 0;
  bool bInScroll = false;
};
