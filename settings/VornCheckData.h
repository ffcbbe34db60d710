// SPDX-License-Identifier: GPL-3.0-or-later
// Validators of the communication settings: each turns a bad value into the
// nearest valid one instead of failing. Every value has a typed form (value
// in, valid value out) and a text form (text in, valid text out; the text is
// trimmed at the right first, except for the server address).
#pragma once

#include <QString>

#include "common/VornTypes.h"

class TVornCheckData {
 public:
  // The rates in order; the values 3..9 stand for them in Baudrate setters.
  static constexpr int kBaudrates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};

  // A listed rate stays; above 19200 gives 19200, below 300 gives 300, any
  // other value 4800. Text: not a number gives "4800".
  static int Baudrate(int value);
  static QString Baudrate(const QString& text);

  // The number after the first three characters, put into 1..255 (not a
  // number gives 1), as "COM" and the number.
  static QString ComPort(const QString& text);

  // 1..99999; text: not a number gives "110".
  static int SerialModeTimeout(int value);
  static QString SerialModeTimeout(const QString& text);

  // 0..9999; text: not a number gives "3".
  static int SerialModeRepeats(int value);
  static QString SerialModeRepeats(const QString& text);

  // 1024..9999; text: not a number gives "1024".
  static int NetModePort(int value);
  static QString NetModePort(const QString& text);

  // 100..99999; text: not a number gives "2000".
  static int NetModeTimeOut(int value);
  static QString NetModeTimeOut(const QString& text);

  // Every blank becomes "0" (a masked entry leaves blanks for digits).
  static QString ServerAddress(const QString& text);

  // Serial or Net stay, anything else Serial. Text: "SERIAL" in any case
  // gives "Serial", anything else "Net".
  static TComMode ComMode(int value);
  static QString ComMode(const QString& text);

  // No or Yes stay, anything else No. Text: "NO" in any case gives "No",
  // anything else "Yes".
  static tCheck CheckSettings(int value);
  static QString CheckSettings(const QString& text);

  // The text as a decimal number (sign allowed, blanks around it ignored;
  // numbers beyond 32 bits are held at the nearest 32-bit value); false
  // when it is not a number.
  static bool ToNumber(const QString& text, int& value);
};
