// SPDX-License-Identifier: GPL-3.0-or-later
// The word-wrapped help text under a settings grid: the "[Caption]" line in
// bold, the explanation below it.
#pragma once
#include <QLabel>

class THelpLabel : public QLabel {
  Q_OBJECT
 public:
  explicit THelpLabel(QWidget* parent = nullptr);
  // A help text with "\r\n" line breaks; extra, when given, follows it.
  void SetHelp(const QString& help, const QString& extra = QString());
  // The plain text shown (without markup).
  QString PlainText() const { return sPlain; }

 private:
  QString sPlain;
};
