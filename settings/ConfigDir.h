// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program keeps its files.
#pragma once

#include <QString>

namespace vornconfig {

// The settings folder: $VORN_CONFIG_DIR, else $XDG_CONFIG_HOME/Ravelmont/VORN
// (normally ~/.config/Ravelmont/VORN), created with its parents. When it
// cannot be made (no usable home folder), SessionConfigDir(): never the
// program's own folder.
QString ConfigDir();

// The settings folder of a user without a usable home folder: private (0700)
// and for this session only, $XDG_RUNTIME_DIR/vorn-tools-UID, else
// /tmp/vorn-tools-UID.
QString SessionConfigDir();

// The same folder, with another fall-back when it cannot be made.
QString ConfigDirOr(const QString& fallback);

// The folder the program's files go to by default: $VORN_DOCUMENTS_DIR, else
// the user's documents folder with Ravelmont/VORNTools. Not made here: the
// first file written there makes it (MakeFirstUseFolder). When it could not
// be made (no writable folder above it), the home folder.
QString DocumentsDir();

// Where a file dialog on dir starts: dir, or, while it does not exist, its
// nearest existing parent; the home folder when there is none. dir may name
// a file, whose folder is meant.
QString DialogDir(const QString& dir);

// The folder of the running program (works without a QCoreApplication too).
QString ProgramDir();

// The home folder, the fall-back of the document and tool settings folders.
QString HomeDir();

}  // namespace vornconfig
