// SPDX-License-Identifier: GPL-3.0-or-later
// The one splitter of delimited text lists (selectors "1;7;VRN;Pump", the
// choice lists of combo boxes "|All groups|,01,02"): the delimiter and blanks
// (codes 1..32) end a part, a part in quotes is taken whole (a doubled quote
// inside stands for one), a NUL ends the text, a trailing delimiter gives an
// empty last part.
#pragma once
#include <QChar>
#include <QString>
#include <QStringList>

QStringList SplitDelimited(const QString& text, QChar delimiter = QLatin1Char(';'),
                           QChar quote = QLatin1Char('"'));
