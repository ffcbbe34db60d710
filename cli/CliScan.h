// SPDX-License-Identifier: GPL-3.0-or-later
// The one search of the bus behind scan, compare and archive snapshot.
#pragma once

#include <QCommandLineParser>
#include <QJsonArray>
#include <QList>
#include <QString>

#include "cli/CliBus.h"
#include "threads/SearchThreads.h"
#include "tools/searchload/model/SearchCompare.h"
#include "tools/searchload/model/SearchTreeModel.h"

namespace vornctl {

// The addresses of the range its stop rule left out, inside master's group.
struct TScanEnd {
  QList<TUnaskedRange> unasked;
  int master = -1;
};

// Searches the --groups and --stations range into the model with the texts
// the caller chose in opt (--quick is read here). Answers an exit code
// (already reported: a dead line ends it with its reason), or -1 when it
// ran; complete tells whether it ran to its end. range, when given, gets
// the range as a text.
int RunScan(const QCommandLineParser& p, TBus& bus, TSearchTreeModel& model, TSearchOptions& opt,
            bool& complete, TScanEnd* end = nullptr, QString* range = nullptr);

// The search ended at the range's end inside a master's group: said, with
// the addresses not asked.
QString UnaskedNote(const TScanEnd& end);
QJsonArray UnaskedJson(const TScanEnd& end);

}  // namespace vornctl
