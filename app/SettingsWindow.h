// What the two settings windows share: the settings grid with the help text
// under it and a row of buttons, their default place and size, and the
// message shown when a grid item cannot be found.
#pragma once
#include <QString>

class QHBoxLayout;
class QMainWindow;
class QWidget;
class TSettingsGrid;
class THelpLabel;

struct TSettingsWindowParts {
  TSettingsGrid* grid = nullptr;
  THelpLabel* help = nullptr;
  QHBoxLayout* buttons = nullptr;
};

// Makes the window's central widget: the grid, the help text, the button row.
TSettingsWindowParts BuildSettingsWindow(QMainWindow* window);

// Left edge of the work area, top pixels down (or lower, at least minTop),
// 318 x 450 or wide enough for two columns of the widest caption; no wider
// than the work area, no higher than half of it, moved to lie inside it.
// That size is also the smallest; answered in minWidth and minHeight.
void PlaceSettingsWindow(QWidget* window, int top, const QString& widestCaption, int& minWidth,
                         int& minHeight, int minTop = 0);

// "Error": a grid item that a setting belongs to is missing.
void ShowSettingAccessError(QWidget* window);
