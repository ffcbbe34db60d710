// The address-change record every window receives with tools message 92
// (lParam a `const TNodeChangeInfo*`, valid while the message is handled).
// The search and load window declares it too; one declaration is used.
#pragma once

#if __has_include("tools/searchload/model/NodeChangeInfo.h")
#include "tools/searchload/model/NodeChangeInfo.h"
#else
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
#endif
