// SPDX-License-Identifier: GPL-3.0-or-later
// A title bar drawn by the window itself, for a window that must have no
// buttons and no window menu: window managers honour "no decorations"
// everywhere, but several keep their close, minimise and menu buttons
// whatever the function hints say. Dragging it moves the window.
#pragma once
#include <QPoint>
#include <QWidget>

class TCaptionBar : public QWidget {
  Q_OBJECT
 public:
  explicit TCaptionBar(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text shown: the window's title.
  QString Text() const;

 protected:
  void changeEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool bDragging = false;
  QPoint fGrab;  // where the window was taken, from its top left
};
