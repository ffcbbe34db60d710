// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/DelimitedText.h"

namespace {
// Splits a list in one pass over the text, where each round takes one part and then the blanks and
// the delimiter behind it. The at helper answers NUL past the end, so looking one character ahead
// needs no bounds check.
bool IsBlank(QChar c) {
  return c.unicode() >= 1 && c.unicode() <= 32;
}
}  // namespace

QStringList SplitDelimited(const QString& text, QChar delimiter, QChar quote) {
  QStringList parts;
  const int n = int(text.size());
  int p = 0;
  auto at = [&](int i) { return i < n ? text.at(i) : QChar(0); };
  while (p < n && IsBlank(at(p))) ++p;
  while (p < n && at(p) != QChar(0)) {
    QString s;
    if (at(p) == quote) {
      ++p;
      // A quote that is never closed takes the rest of the text.
      while (p < n) {
        if (at(p) == quote) {
          if (at(p + 1) == quote) {
            s += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += at(p++);
      }
    } else {
      const int p1 = p;
      while (p < n && at(p).unicode() > 32 && at(p) != delimiter) ++p;
      s = text.mid(p1, p - p1);
    }
    parts << s;
    while (p < n && IsBlank(at(p))) ++p;
    if (at(p) == delimiter) {
      // Only a delimiter that is the very last character adds the empty part: "a;" gives "a" and
      // "".
      if (p + 1 >= n) parts << QString();
      do {
        ++p;
      } while (p < n && IsBlank(at(p)));
    }
  }
  return parts;
}
