// SPDX-License-Identifier: GPL-3.0-or-later
// Range rules of the numbers and texts that tool windows accept. Each rule
// answers the corrected value; out-of-range input is corrected, never refused.
#pragma once
#include <QString>
#include <QtGlobal>

class TCheckData {
 public:
  // stopParam if value lies above it; otherwise value, but not below 0.
  int StartParam(int value, int stopParam) const;
  // startParam if value lies below it; otherwise value, but not above $3FFF.
  int StopParam(int value, int startParam) const;
  // 0 .. $3FFF.
  int ParamNr(int value) const;
  // 0 .. 32766, and even.
  int ParamNrAsByte(int value) const;
  // 0 .. 63.
  int Group(int value) const;
  // 1 .. 63.
  int StnAddr(int value) const;
  // Cuts text to 31 characters; true when every character is 32 .. 127.
  bool ItemCode(QString& text) const;
  // The same rule as ItemCode.
  bool FreeText(QString& text) const;
  // 10 .. 9999 (ms of the auto repeat).
  int AutoReapeat(int value) const;
  // Blanks removed, read as decimal, the rule above, as decimal text; a text
  // that is no number gives "20".
  QString AutoReapeat(const QString& text) const;

  static constexpr int MaxParamNr = 0x3FFF;
  static constexpr int MaxTextLen = 31;
};
