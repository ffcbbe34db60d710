// SPDX-License-Identifier: GPL-3.0-or-later
// The view of the search result tree: six images in the first column, rows
// selected several at a time, in-place editors for the station, the item
// text and the free text, the load progress bar over the Load cell of the
// module being loaded, dragging modules onto group nodes, and the hint box
// that shows why a typed value was refused.
#pragma once
#include <QIcon>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>

#include "model/SearchTreeModel.h"

class TLoadProgressBar;
class QTextEdit;

// The in-place editor: no border, digits only and at most two in column 0,
// at most 31 characters in the text columns.
class TSearchVTEdit : public QLineEdit {
  Q_OBJECT
 public:
  TSearchVTEdit(QWidget* parent, int column);
};

class TSearchStringEditLink : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TSearchStringEditLink(QTreeView* tree);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  QTreeView* fTree;
};

class TVSearchTree : public QTreeView {
  Q_OBJECT
 public:
  explicit TVSearchTree(QWidget* parent = nullptr);
  ~TVSearchTree() override;

  // Columns, editors and the node comparison.
  void Init();

  TSearchTreeModel* Model() const { return fModel; }
  TVSearchTreeStatus Status() const { return fModel->Status(); }
  TVNode* NodeAt(const QModelIndex& index) const { return fModel->NodeOf(index); }
  QModelIndex IndexOf(const TVNode* node, int column = 0) const { return fModel->IndexOf(node, column); }
  TVNode* FocusedNode() const;
  // The selected module and master nodes, in tree order.
  QList<TVNode*> SelectedNodes() const;
  void SelectNodes(const QList<TVNode*>& nodes);

  // The six images: group expanded, group collapsed, module, master,
  // marked module, marked master.
  static const QList<QIcon>& Images();

  // --- load display ---
  std::function<void()> OnAbortClick;
  void SetLoadBarMax(int max);
  void StartDownload();
  void FitColumnsForLoad();
  void StartUpload();
  void StartCurrentLoad();
  void StepCurrentLoad();
  // "2 of 3, 45 %, 0:12 left (list 0:40)"; empty without a bar.
  QString LoadProgressText() const;
  // cause: why the module failed (report 47), shown instead of the status's text.
  void NextDownload(int status, const QString& cause = QString(), bool readBackFailed = false);
  void NextUpload(int status);
  void StopLoad();
  TLoadProgressBar* LoadBar() const { return fLoadBar; }

  // --- editing ---
  // Opens the editor on a node's cell.
  void EditNode(TVNode* node, int column);
  // The hint box with a refusal text, its top left at pos (viewport); when
  // it does not fit below, its bottom at cellTop (when given).
  void ShowHint(const QString& text, const QPoint& pos, int cellTop = -1);
  void HideHint();
  QTextEdit* HintBox() const { return fHint; }
  bool HintShown() const;
  // The cell's rectangle in the viewport.
  QRect CellRect(TVNode* node, int column) const;

  // The texts of a committed edit, handed over after its editor closed.
  std::function<void(TVNode* node, int column, const QString& text)> OnNewText;
  // After an edit: cancelled true for Escape.
  std::function<void(TVNode* node, int column, bool cancelled)> OnEditEnded;
  // Modules dropped on a group node.
  std::function<void(TVNode* target)> OnDrop;
  // Whether editing may start (the window's rule).
  std::function<bool(TVNode* node, int column)> OnEditing;

  int sizeHintForColumn(int column) const override;

 protected:
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  void PlaceLoadBar();
  void RemoveLoadBar();

  TSearchTreeModel* fModel;
  TLoadProgressBar* fLoadBar = nullptr;
  QPersistentModelIndex fBarIndex;
  int iLoadBarMax = 100;
  QTextEdit* fHint = nullptr;
  // The edit being committed and closed.
  QPersistentModelIndex fEditIndex;
  QString sEditText;
  bool bCommitted = false;
};
