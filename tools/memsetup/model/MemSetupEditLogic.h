// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter editor's behaviour without its widgets: the value (selected
// parameter in the high half, the next one in the low half), its text in the
// chosen base, the edit state, the reading of edited text and the stepping of
// selected characters. Typing itself goes through TBaseEditLogic.
#pragma once

#include <QString>
#include <QtGlobal>

#include "common/BaseEditLogic.h"
#include "common/VornTypes.h"

class TMemSetupEditLogic {
 public:
  TMemSetupEditLogic();

  TBase Base() const { return fTyping.Base(); }
  // Switches the base and rewrites the value in it; answers whether an edit
  // is in progress (the owner then reports the base change). Ordinals above
  // 5 are ignored (false, nothing changes).
  bool SetBase(int base);
  QString Template() const { return TBaseEditLogic::TemplateFor(TBaseEditLogic::ParamEditor, Base()); }
  const TBaseEditLogic& Typing() const { return fTyping; }

  quint32 Data() const { return fData; }
  // The text of value in the base; false (nothing changed) when it cannot be
  // written.
  bool SetData(quint32 value);
  // The text the box shows.
  QString Text() const { return sText; }

  bool ReadOnly() const { return bReadOnly; }
  void SetReadOnly(bool on);
  bool Editing() const { return fediting; }
  // Ignored while read-only.
  void SetEditing(bool on);

  // The box's text changed to text (the sign rule of SIGNED_DEC may change
  // it). With report on and an edit in progress, a text other than the last
  // one is read: Data becomes it (the high half in a 16-bit base) and the
  // answer is true (raise the change event). Throws TConvertError for a
  // text that is no number; then nothing changes.
  bool TextChanged(QString& text, bool report = true);

  // The characters selLen from selStart stepped up or down.
  static QString StepSelection(TBase base, const QString& text, int selStart, int selLen, bool up);

  // The text at the end of the most recent text change of any panel.
  static QString& LastText();

  // Labels and hints of the bases, and the order of the base menu.
  static QString LabelText(TBase base);
  static QString HintText(TBase base);
  static QString MenuText(TBase base);
  static const TBase MenuOrder[6];

 private:
  TBaseEditLogic fTyping{TBaseEditLogic::ParamEditor};
  quint32 fData = 0;
  QString sText;
  bool fediting = false;
  bool bReadOnly = false;
};
