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
  Qt::Alignment Alignment() const { return alignment(); }
  void SetAlignment(Qt::Alignment a) { setAlignment(a); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void insertFromMimeData(const QString& text);

 private:
  TEditState State() const;
  void Apply(const TEditState& s);
  TBaseEditLogic fLogic;
};
