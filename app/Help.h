// F1: the help page of a window's help context, one HTML page per context
// under the help folder.
#pragma once
#include <QString>
#include <functional>

namespace vornui {

// The page of a context ("" when there is none).
QString HelpPage(int context);
// Opens the page in the desktop's browser.
void OpenHelp(int context);
// Replaces the opening (tests); answers the previous handler.
std::function<void(int)> SetHelpHandler(std::function<void(int)> handler);

}  // namespace vornui
