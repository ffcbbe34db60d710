// SPDX-License-Identifier: GPL-3.0-or-later
// Number bases: the text of a value in each base and the reading of such text.
#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>
#include <stdexcept>

#include "common/VornTypes.h"

// Raised by the decimal readings (UNSIGNED_DEC, SIGNED_DEC, DWORD) for a text
// that is not a number, e.g. a lone "-". what() is the text for the user.
class TConvertError : public std::runtime_error {
 public:
  TConvertError(const QString& text, TBase base);
  const QString& Text() const { return sText; }
  TBase Base() const { return fBase; }

 private:
  QString sText;
  TBase fBase;
};

// Stateless; every operation belongs to the class.
//
// Failures: only the reading of text in a decimal base can fail. Convert(text,
// source) and Convert(text, source, target) throw TConvertError for it;
// TryConvert is the same reading without the exception. Every other operation
// never fails.
class TConvert {
 public:
  TConvert() = delete;

  // Leading "0"s dropped, then one bit per character, rightmost is bit 0; only
  // "1" sets its bit. Bits above 31 are dropped.
  static qint32 BinToInt(const QString& text);
  // digits binary digits of value (0 or below gives only "0"s).
  static QString IntToBin(qint32 value, int digits);
  // Hexadecimal with or without a leading "$"; anything unreadable gives 0.
  static qint32 HexToInt(const QString& text);
  // result * 256 + character code, left to right, wrapping at 32 bits.
  static qint32 AlphaToInt(const QString& text);
  // Digits characters, the low byte rightmost; unused positions are blanks.
  static QString IntToAlpha(qint32 value, int Digits);

  // Text of value in target (the value's 32 bits taken as they are).
  static QString Convert(qint32 value, TBase target);
  // Text read in source and written in target, narrowed as below. Throws.
  static QString Convert(const QString& text, TBase source, TBase target);
  // Number read from text in source. Throws TConvertError.
  static qint32 Convert(const QString& text, TBase source);
  // Text of value in target; from DWORD into a 16-bit base the high half is
  // shown (the value divided by $10000 as an unsigned number).
  static QString Convert(qint32 value, TBase source, TBase target);

  // Convert(text, source) without the exception: nullopt for a text that is
  // not a number in a decimal base.
  static std::optional<qint32> TryConvert(const QString& text, TBase source);

  // text with the template's literal blanks inserted, counted from the right.
  static QString MakeItMatch(const QString& text, const QString& tmpl);

  // Input template of the base ("!aaaa;1;0", "!99 999;1;0", ...).
  static QString Template(TBase base);

  // Text form of a base as the settings store it ("Hex" ... "Show 32 bit").
  static QString BaseStr(TBase base);
  // The six texts of BaseStr; any other text gives DWORD.
  static TBase StrToBase(const QString& text);
};
