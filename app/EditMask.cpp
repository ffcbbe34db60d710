// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditMask.h"

// Applies an edit mask to typed text: validate normalises it in place, and fixup completes it.
TMaskValidator::TMaskValidator(const TEditMask& mask, QObject* parent) : QValidator(parent), fMask(mask) {}

QValidator::State TMaskValidator::validate(QString& input, int& pos) const {
  const int before = input.size();
  if (!fMask.Normalise(input)) return Invalid;
  // The cursor shifts with the text: one character added by Normalise moves it one to the right.
  pos += input.size() - before;
  if (input.size() > fMask.MaxLength() && fMask.MaxLength() > 0) return Invalid;
  return Acceptable;
}

void TMaskValidator::fixup(QString& input) const {
  input = fMask.Complete(input);
}
