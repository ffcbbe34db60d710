// SPDX-License-Identifier: GPL-3.0-or-later
// Edit masks in the settings grid ("!99999", "!999.999.999.999;1;0"): a
// QValidator over the one mask engine of common/BaseEditLogic.h, typed
// freely within the positions and completed when the edit ends.
#pragma once
#include <QValidator>

#include "common/BaseEditLogic.h"

using TEditMask = TMaskTemplate;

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
