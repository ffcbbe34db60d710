// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpLabel.h"

THelpLabel::THelpLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setTextFormat(Qt::RichText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setMargin(6);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for most help texts; a low window gives it less before the grid.
  const int lines = 4;
  setMinimumHeight(fontMetrics().lineSpacing() * lines + 2 * margin());
  // The window decides the width; the text wraps to it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void THelpLabel::SetHelp(const QString& help, const QString& extra) {
  QString text = help;
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  sPlain = extra.isEmpty() ? text : text + QLatin1Char('\n') + extra;
  QStringList lines = text.split(QLatin1Char('\n'));
  QString html;
  for (int i = 0; i < lines.size(); ++i) {
    // A line longer than a screen (a pasted address) is cut, not wrapped
    // into a wall of text.
    QString l = lines.at(i).size() > 300 ? lines.at(i).left(300) + QChar(0x2026) : lines.at(i);
    l = l.toHtmlEscaped();
    if (i == 0 && l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']')))
      l = QStringLiteral("<b>%1</b>").arg(l.mid(1, l.size() - 2));
    html += l;
    if (i + 1 < lines.size()) html += QStringLiteral("<br>");
  }
  if (!extra.isEmpty()) html += QStringLiteral("<br><br><i>%1</i>").arg(extra.toHtmlEscaped());
  setText(html);
}
