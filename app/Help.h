// SPDX-License-Identifier: GPL-3.0-or-later
// F1: the help page of a window's help context, one HTML page per context
// under the help folder.
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace vornui {

// The page of a context ("" when there is none).
QString HelpPage(int context);
// Opens the page in the desktop's browser; in a help window of the program
// when the desktop has no handler for files or opening fails.
void OpenHelp(int context);
// The program's own help window with a page (created on first use).
QWidget* ShowHelpWindow(const QString& page);
// The desktop opener (tests replace it); answers whether it opened.
std::function<bool(const QString&)> SetDesktopOpener(std::function<bool(const QString&)> opener);
// Replaces the opening (tests); answers the previous handler.
std::function<void(int)> SetHelpHandler(std::function<void(int)> handler);

}  // namespace vornui
