// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output, checked: a failed write or flush (a full disk, /dev/full)
// is remembered with its reason and makes the command fail at its end, so
// that output that did not arrive is never reported as success.
#pragma once
#include <QByteArray>
#include <QString>

namespace vornctl {

// Writes data to standard output; false (reason remembered) when it failed.
bool WriteOut(const QByteArray& data);
// Flushes standard output; false (reason remembered) when it failed.
bool FlushOut();
// At the end of a command: flushes and says on standard error when any
// output was lost; false then. A closed pipe is a quiet end, not an error.
bool FinishOut();

}  // namespace vornctl
