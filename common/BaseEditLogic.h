// SPDX-License-Identifier: GPL-3.0-or-later
// The number entry boxes: templates, the typed-character filter and the text
// a key leaves in the box. The widgets are thin views over this.
#pragma once
#include <QChar>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "common/VornTypes.h"

// The one edit-mask engine. A template such as "!99 999;1;0": the positions,
// "1" or "0" (whether the literals belong to the value) and the character of
// an empty position. In the positions "a"/"A" is a letter or digit, "9"/"0" a
// digit, "#" a digit or sign, "c"/"C" any printable character, "\\" makes the
// next character a literal; any other character is a literal; a "!" (not a
// position) makes a short text stand right-aligned.
// Two ways of typing use it: overwrite entry, where the box always holds one
// character per position (the number boxes: Accepts(pos, c), Fit, ...), and
// free typing within the positions, completed when the edit ends (the
// settings grid: Accepts(text), Normalise, Complete).
class TMaskTemplate {
 public:
  enum TSlot { sLiteral, sAlnum, sDigit, sSignDigit, sAny };

  TMaskTemplate() = default;
  explicit TMaskTemplate(const QString& tmpl);

  const QString& Template() const { return sTemplate; }
  QString Mask() const { return sTemplate; }
  bool IsEmpty() const { return fSlots.isEmpty(); }
  int Length() const { return fSlots.size(); }
  // Positions a typed text may take, literals included.
  int MaxLength() const { return fSlots.size(); }
  bool RightAligned() const { return bRightAligned; }
  QChar BlankChar() const { return cBlank; }

  TSlot SlotAt(int pos) const { return fSlots.at(pos); }
  bool IsEditable(int pos) const { return pos >= 0 && pos < Length() && fSlots.at(pos) != sLiteral; }
  // The literal shown at pos (only meaningful where !IsEditable).
  QChar LiteralAt(int pos) const { return fLiterals.at(pos); }
  // Whether a typed character may stand at pos.
  bool Accepts(int pos, QChar c) const;
  // First editable position at or after pos, or -1.
  int NextEditable(int pos) const;
  // Last editable position before pos, or -1.
  int PrevEditable(int pos) const;

  // Every position empty: literals and blank characters.
  QString Empty() const;
  // text laid into the template. A text of the template's shape is kept as it
  // is; any other text gives its characters (literals left out) to the
  // editable positions, from the right when right-aligned, the rest empty.
  // Leading zeros and blanks that find no position are dropped; a text that
  // still has more characters than positions is kept whole, so that no digit
  // of a value is lost.
  QString Fit(const QString& text) const;

  // Free typing: whether text can still become a filled-in template (a
  // prefix is fine; a blank is an empty position).
  bool Accepts(const QString& text) const;
  // text with a literal inserted where a field ran full; unchanged when it
  // needs none. Answers whether the result is accepted.
  bool Normalise(QString& text) const;
  // The value of a finished edit: every field right-aligned (with "!") and
  // empty positions shown as the blank character; a template without a blank
  // character of its own gives the typed text trimmed.
  QString Complete(const QString& text) const;

 private:
  bool FitsFree(TSlot kind, QChar c) const;
  QVector<int> FieldWidths() const;
  QVector<QChar> FieldLiterals() const;

  QString sTemplate;
  QVector<TSlot> fSlots;
  QVector<QChar> fLiterals;
  bool bRightAligned = false;
  bool bKeepLiterals = true;
  bool bHasBlank = false;
  QChar cBlank = QLatin1Char(' ');
};

// What the box shows: its text, the caret and the selection.
struct TEditState {
  QString text;
  int cursor = 0;
  int selStart = 0;
  int selLength = 0;
  // Right-aligned entry: the characters typed so far, and the text they left.
  // The box keeps both between keys; a text changed in between starts anew.
  QString entry;
  QString entryText;

  bool operator==(const TEditState&) const = default;
};

class TBaseEditLogic {
 public:
  // Entry: the one-line number box (HEX and UNSIGNED_DEC, HEX with a "$").
  // ParamEditor: the parameter editor's box (every base, plain templates).
  enum TKind { Entry, ParamEditor };
  // What a typed character did.
  enum TKeyResult {
    kDropped,  // filtered away: the box must not see it
    kEdited,   // state holds the new text and caret
    kPassed    // Enter or Esc: the box (or its owner) handles it
  };

  explicit TBaseEditLogic(TKind kind = Entry);

  TKind Kind() const { return fKind; }
  TBase Base() const { return sBase; }
  // Entry takes HEX and UNSIGNED_DEC only; another base changes nothing and
  // answers false. ParamEditor takes every base.
  bool SetBase(TBase base);
  const TMaskTemplate& Mask() const { return fMask; }

  // Template of a base for a kind ("$!aaaa;1;0" for the entry in HEX).
  static QString TemplateFor(TKind kind, TBase base);
  // The typed-character table of the bases; hexadecimal letters come back in
  // upper case. Enter, Esc, backspace and delete (127) always pass.
  static bool FilterChar(TBase base, QChar& c);
  // The same table by key filter kind: 0 hex, 1 ASCII, 2 base 2, 3 decimal,
  // 4 signed decimal (another kind passes every key). Backspace, Escape and
  // Delete always pass; the key comes back (hex letters in upper case), or 0
  // when refused.
  static int FilterKey(int key, int kind);

  // Value write: the box text of value.
  QString TextOf(qint32 value) const;
  // Value read: throws TConvertError in a decimal base for a text that is no
  // number.
  qint32 ValueOf(const QString& text) const;
  // Whether the box may hold text: the template's shape, only characters the
  // filter takes, and a value that can be read.
  bool Acceptable(const QString& text) const;
  // Whether the number in text fits the base's 16 bits (32 in DWORD); the
  // reading wraps, so a larger number must be refused before it is used.
  bool InRange(const QString& text) const;
  // The status bar's text for a number that does not fit; empty when it does.
  QString RangeError(const QString& text) const;
  // Only even numbers (byte addresses): an odd one typed becomes the one below.
  void SetEvenOnly(bool on) { bEvenOnly = on; }

  // A typed character (backspace 8 and delete 127 included) on the box state.
  TKeyResult KeyPress(TEditState& state, QChar c) const;
  // The Backspace and Delete keys.
  void Backspace(TEditState& state) const;
  void Delete(TEditState& state) const;
  // Pasted text: its characters typed one by one, those refused skipped.
  void Paste(TEditState& state, const QString& text) const;

 private:
  void ClearSelection(TEditState& state) const;
  void Normalise(TEditState& state) const;
  // Right-aligned typing: whether c (or a backspace) goes in from the right.
  bool EntersFromTheRight(const TEditState& state) const;
  bool AllBlank(const QString& text) const;
  // The typed characters laid into the positions from the right.
  bool LayEntry(TEditState& state, const QString& entry) const;

  TKind fKind;
  bool bEvenOnly = false;
  TBase sBase;
  TMaskTemplate fMask;
};
