// SPDX-License-Identifier: GPL-3.0-or-later
// The one-line number entry (hexadecimal with a "$", or unsigned decimal):
// a QLineEdit whose typing, template and value go through TBaseEditLogic.
#pragma once
#include <QLineEdit>

#include "common/BaseEditLogic.h"

class TBaseEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TBaseEdit(QWidget* parent = nullptr);

  TBase Base() const { return fLogic.Base(); }
  // HEX or UNSIGNED_DEC; any other base is ignored.
  void SetBase(TBase base);
  // The number in the box; throws TConvertError for a decimal text that is
  // no number.
  qint32 Value() const;
  void SetValue(qint32 value);
  // Only even numbers: an odd one typed shows as the even one below.
  void SetEvenOnly(bool on) { fLogic.SetEvenOnly(on); }
  Qt::Alignment Alignment() const { return alignment(); }
  void SetAlignment(Qt::Alignment a) { setAlignment(a); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // The context menu's Paste and a drop go through the same filter as Ctrl+V.
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void insertFromMimeData(const QString& text);

 private:
  TEditState State() const;
  void Apply(const TEditState& s);
  TBaseEditLogic fLogic;
  // What was typed so far (a right-aligned number grows from the right).
  QString sEntry, sEntryText;
  // Refuses whatever text still gets past the paths above (an input method,
  // undo), so the box never holds a text its value cannot be read from.
  class TEntryValidator;
  TEntryValidator* fValidator = nullptr;
};
