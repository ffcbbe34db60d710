// Edit masks in the notation the settings windows give ("!99999",
// "!999.999.999.999;1;0"): positions, an optional "1"/"0" saying whether the
// literals are part of the value, and the character shown for an empty
// position. Typing is free within the positions; the finished text is the
// template filled in, right-aligned where the template starts with "!".
#pragma once
#include <QString>
#include <QValidator>
#include <QVector>

class TEditMask {
 public:
  enum SlotKind { sDigit, sAlnum, sSignDigit, sAny, sLiteral };
  struct Slot {
    SlotKind kind;
    QChar literal;
  };

  TEditMask() = default;
  explicit TEditMask(const QString& mask);

  bool IsEmpty() const { return fSlots.isEmpty(); }
  QString Mask() const { return sMask; }
  // Positions a typed text may take, literals included.
  int MaxLength() const { return fSlots.size(); }

  // Whether text can still become a filled-in template (a prefix is fine).
  bool Accepts(const QString& text) const;
  // text with a literal inserted where a field ran full; unchanged when it
  // needs none. Answers whether the result is accepted.
  bool Normalise(QString& text) const;
  // The value of a finished edit: every field right-aligned (with "!") and
  // empty positions shown as the blank character; without a blank character
  // of its own the mask gives the typed text trimmed.
  QString Complete(const QString& text) const;

 private:
  struct Field {
    QVector<SlotKind> kinds;
  };
  QVector<Field> Fields() const;
  QVector<QChar> Literals() const;
  static bool Fits(SlotKind kind, QChar c);

  QString sMask;
  QVector<Slot> fSlots;
  bool bRightAlign = false;
  bool bKeepLiterals = true;
  QChar cBlank = QLatin1Char(' ');
  bool bHasBlank = false;
};

// A QValidator over a TEditMask for QLineEdit and editable combo boxes.
class TMaskValidator : public QValidator {
  Q_OBJECT
 public:
  TMaskValidator(const TEditMask& mask, QObject* parent = nullptr);
  State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  const TEditMask& EditMask() const { return fMask; }

 private:
  TEditMask fMask;
};
