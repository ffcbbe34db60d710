// SPDX-License-Identifier: GPL-3.0-or-later
// The view of the spy list: whole-row selection of several rows, movable and
// resizable columns, the status image painted in column 0, a header click
// that sorts, and a background picture while the spy is not available.
#pragma once
#include <QHeaderView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

class TVSpyTree;

// The three status images: 1 checksum wrong, 2 right with the start
// character, 3 right without it (a reply).
QPixmap SpyImage(int image, int size);

class TSpyImageDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A table, not a tree: a flat list whose rows all have one height, so that
// rows added at the end cost the view the same at ten thousand rows as at a
// million (a tree lays out every row again for each insert).
class TSpyTreeView : public QTableView {
  Q_OBJECT
 public:
  explicit TSpyTreeView(QWidget* parent = nullptr);
  QHeaderView* header() const { return horizontalHeader(); }
  void SetSpyModel(TVSpyTree* model);
  TVSpyTree* SpyModel() const { return fModel; }
  // The picture shown behind an empty list when the spy is off.
  void SetBackgroundShown(bool on);
  bool BackgroundShown() const { return bBackground; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TVSpyTree* fModel = nullptr;
  bool bBackground = false;
};
