// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of a hand-typed message line: hexadecimal byte pairs with quoted
// text, the checksum byte by mode, and a reply as a hexadecimal and a
// character line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QRandomGenerator;

// The order of the checksum box's items.
enum TCheckSumMode { csCorrect = 0, csRandom = 1, csSkip = 2, csTyped = 3 };

namespace sendchar {

// The driver sends no message longer than this (checksum byte included).
inline constexpr int MaxMessageBytes = 4096;

// The texts of the checksum box, in the order of TCheckSumMode.
QString CheckSumModeText(TCheckSumMode mode);

// Every blank (any white space) removed, then each quoted run replaced by the character codes
// as hex pairs (an unclosed quote leaves the line's last character as typed),
// then the quotes removed. False with the reason when a quoted character has
// no one-byte code.
bool ExpandLine(const QString& line, QString& hex, QString* error = nullptr);

// The bytes of a line: ExpandLine, then two hex digits a byte from the start;
// one digit left at the end is a byte of its own. False with the reason (and
// no bytes) when a pair is not hexadecimal, nothing is left to send or the
// message with its checksum byte would be longer than MaxMessageBytes.
bool LineToBytes(const QString& line, QByteArray& bytes, QString* error = nullptr);

// The message checksum over the bytes after the first (the start character).
quint8 CorrectCheckSum(const QByteArray& bytes);

// The checksum byte of a mode and the text the checksum box shows after the
// send. typed: the box's text (hex, empty = 0). A random checksum is 1..254.
// False when typed is not one or two hex digits.
bool CheckSumByte(TCheckSumMode mode, const QByteArray& bytes, const QString& typed, QRandomGenerator& rng,
                  quint8& cs, QString& shown, QString* error = nullptr);

// "41 0D 7F " (each byte followed by a blank) and "A--" (codes below 32 or
// above 122 as "-"), stopping when the character line reaches 100 characters.
void ReplyLines(const QByteArray& reply, QString& hexLine, QString& charLine);

// What went wrong in an exchange, by the driver's result code, for the
// status bar ("No answer", "Bus busy: ..."); empty when it did not fail.
// gotReply: bytes came back (a refusal, a garbled reply).
QString ExchangeProblem(bool failed, int result, bool gotReply);

// The line upper-cased, its tabs, line breaks and other white space made
// plain blanks (what a send button writes back and keeps).
QString ButtonText(const QString& line);

// "C0 00 30 30 BC 63" (no trailing blank).
QString HexBytes(const QByteArray& bytes);

}  // namespace sendchar
