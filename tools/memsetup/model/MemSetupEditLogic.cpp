// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/memsetup/model/MemSetupEditLogic.h"

#include "common/Convert.h"

// Keeps a 32-bit value and its text in the chosen base in step. SetBase and SetData write the text
// from the value; TextChanged goes the other way and reads edited text into the value while an
// edit is in progress. The last text is one string shared by all instances, so each compares with
// whatever any of them stored, and SetData does not update it. StepSelection and the menu, label
// and hint texts are static and touch no state.
const TBase TMemSetupEditLogic::MenuOrder[6] = {HEX, BIN, ALPHA, UNSIGNED_DEC, SIGNED_DEC, DWORD};

TMemSetupEditLogic::TMemSetupEditLogic() {
  // The base comes first, because SetData writes the text through the mask of the current base.
  fTyping.SetBase(HEX);
  SetData(0);
}

QString& TMemSetupEditLogic::LastText() {
  static QString last;
  return last;
}

bool TMemSetupEditLogic::SetBase(int base) {
  if (base < HEX || base > DWORD) return false;
  const quint32 keep = fData;
  fTyping.SetBase(TBase(base));
  // Cleared so that a value the new base cannot show leaves an empty text, not digits of the old
  // base.
  sText.clear();
  SetData(keep);
  return fediting;
}

bool TMemSetupEditLogic::SetData(quint32 value) {
  const QString t = fTyping.Mask().Fit(TConvert::Convert(qint32(value), DWORD, Base()));
  // Tested before the assignments, so a refused value leaves both text and value as they were.
  if (t.size() != fTyping.Mask().Length()) return false;
  sText = t;
  fData = value;
  return true;
}

void TMemSetupEditLogic::SetReadOnly(bool on) {
  bReadOnly = on;
  if (on) fediting = false;
}

void TMemSetupEditLogic::SetEditing(bool on) {
  if (bReadOnly) return;
  fediting = on;
}

static bool IsSign(QChar c) {
  return c == QLatin1Char('+') || c == QLatin1Char('-');
}

bool TMemSetupEditLogic::TextChanged(QString& text, bool report) {
  QString& last = LastText();
  // A signed value keeps a sign in front.
  if (Base() == SIGNED_DEC && !text.isEmpty() && !IsSign(text.at(0)) && !last.isEmpty() && IsSign(last.at(0)))
    text[0] = last.at(0);
  bool changed = false;
  if (report && fediting && text != last) {
    const qint32 v = TConvert::Convert(text, Base());  // throws: nothing changes
    // A 16-bit reading fills the high half and clears the low one: 0x0012 gives 0x00120000 and -1
    // gives 0xFFFF0000.
    fData = Base() == DWORD ? quint32(v) : quint32(v) << 16;
    changed = true;
  }
  // Stored even when nothing is reported, so the same text does not count as an edit the next
  // time.
  sText = text;
  last = text;
  return changed;
}

// Each character steps by itself without a carry: "19" with just the 9 selected steps up to "10".
// Signs swap in either direction.
QString TMemSetupEditLogic::StepSelection(TBase base, const QString& text, int selStart, int selLen,
                                          bool up) {
  QString out = text;
  const int d = up ? 1 : -1;
  for (int k = 0; k < selLen; ++k) {
    const int at = selStart + k;
    if (at < 0 || at >= out.size()) break;
    const QChar c = out.at(at);
    if (c == QLatin1Char('+')) {
      out[at] = QLatin1Char('-');
      continue;
    }
    if (c == QLatin1Char('-')) {
      out[at] = QLatin1Char('+');
      continue;
    }
    const bool hexDigit = c.isDigit() || (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'));
    // In ALPHA the second character, counted from the start of the selection, is left alone. The
    // other bases step ASCII digits; isDigit alone would admit those of other scripts.
    const bool step = base == ALPHA ? (k + 1 != 2) : (hexDigit && c.unicode() < 128);
    if (!step) continue;
    int n, lo, hi;
    switch (base) {
      case HEX:
        n = QString(c).toInt(nullptr, 16);
        lo = 0, hi = 15;
        break;
      case ALPHA:
        n = c.unicode();
        lo = 1, hi = 255;
        break;
      case BIN:
        n = c.digitValue();
        lo = 0, hi = 1;
        break;
      default:
        n = c.digitValue();
        lo = 0, hi = 9;
        break;
    }
    // digitValue gives -1 for a letter, so A to F stay as they are in the binary and decimal
    // bases.
    if (n < 0) continue;
    n += d;
    // Both ends wrap: in HEX, F steps up to 0 and 0 steps down to F. ALPHA starts at 1, so no null
    // character gets into the text.
    if (n > hi) n = lo;
    if (n < lo) n = hi;
    if (base == HEX)
      out[at] = QString::number(n, 16).toUpper().at(0);
    else if (base == ALPHA)
      out[at] = QChar(char16_t(n));
    else
      out[at] = QChar(char16_t('0' + n));
  }
  return out;
}

QString TMemSetupEditLogic::LabelText(TBase base) {
  switch (base) {
    case HEX:
      return QStringLiteral("Parameter as hex");
    case BIN:
      return QStringLiteral("Parameter as bin");
    case ALPHA:
      return QStringLiteral("Parameter as alpha");
    case UNSIGNED_DEC:
      return QStringLiteral("Parameter as unsigned");
    case SIGNED_DEC:
      return QStringLiteral("Parameter as signed");
    case DWORD:
      return QStringLiteral("Parameter as 32 bit");
  }
  // Reached by a value outside the six bases.
  return QString();
}

QString TMemSetupEditLogic::HintText(TBase base) {
  switch (base) {
    case HEX:
      return QStringLiteral("Active parameter as hexadecimal");
    case BIN:
      return QStringLiteral("Active parameter as binary");
    case ALPHA:
      return QStringLiteral("Active parameter as alpha numerical");
    case UNSIGNED_DEC:
      return QStringLiteral("Active parameter as unsigned decimal");
    case SIGNED_DEC:
      return QStringLiteral("Active parameter as signed decimal");
    case DWORD:
      return QStringLiteral("Active parameter as 32 bit decimal");
  }
  return QString();
}

QString TMemSetupEditLogic::MenuText(TBase base) {
  switch (base) {
    case HEX:
      return QStringLiteral("Hex");
    case BIN:
      return QStringLiteral("Bin");
    case ALPHA:
      return QStringLiteral("Alpha");
    case UNSIGNED_DEC:
      return QStringLiteral("Unsigned decimal");
    case SIGNED_DEC:
      return QStringLiteral("Signed decimal");
    case DWORD:
      return QStringLiteral("32 Bits decimal");
  }
  return QString();
}
