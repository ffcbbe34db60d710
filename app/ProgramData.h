// SPDX-License-Identifier: GPL-3.0-or-later
// The objects the whole program shares, made at start-up before any window:
// the communication settings, the application settings and the bus watch
// controller. Windows read and write them directly.
#pragma once

class TSettings;
class TSetupData;
class TWatchThreadCtrl;
class TMainForm;
class TBaseForm;
class QString;

namespace vornapp {

TSettings* ComSettings();
TSetupData* SetupData();
TWatchThreadCtrl* WatchCtrl();
// Sets the three (the start-up and tests); the caller keeps them alive.
void SetProgramObjects(TSettings* settings, TSetupData* setupData, TWatchThreadCtrl* watch);

// The main window, once it exists (it takes the function keys of every window).
TMainForm* MainForm();
void SetMainForm(TMainForm* form);

// Starts the bus watch with the program's settings and interval (nothing
// when the interval is 0, the watch runs, or a window holds it off).
void StartWatch();
void StopWatch();
// A window during which the watch stays off (the settings windows, which
// would otherwise share the bus with it); holding stops the watch.
void HoldWatch(const void* window, bool hold);

// Remembered window places (the application settings): the main window and
// the windows of TWinOrder, kept with the screen they were taken on.
// The screen's text: its work area and scale.
QString ScreenKey();
// Puts a window at its remembered place when it has one and the screen is
// the same; answers whether it did.
bool RestoreWindowPlace(TBaseForm* form);
// Keeps the place of every window of the program that was shown.
void RememberWindowPlaces();

}  // namespace vornapp
