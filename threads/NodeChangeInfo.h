// SPDX-License-Identifier: GPL-3.0-or-later
// The record every window receives (tools message 92, lParam a
// `const TNodeChangeInfo*`) after a module's address changed.
#pragma once
#include <QString>
#include <QtGlobal>

struct TNodeChangeInfo {
  quint8 NewGroup = 0;
  quint8 NewStnAddr = 0;
  QString NewTypeId;
  QString NewItem;
  quint8 OldGroup = 0;
  quint8 OldStnAddr = 0;
  QString OldTypeId;
  QString OldItem;
};
