// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramData.h"

#include <QApplication>
#include <QScreen>
#include <QSet>

#include "BaseForm.h"
#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"

namespace vornapp {

namespace {
TSettings* gSettings = nullptr;
TSetupData* gSetupData = nullptr;
TWatchThreadCtrl* gWatch = nullptr;
TMainForm* gMainForm = nullptr;
// The addresses serve only as keys and are never followed. A window that holds twice counts once,
// so one release is enough.
QSet<const void*>& Holders() {
  static QSet<const void*> h;
  return h;
}
}  // namespace

TSettings* ComSettings() {
  return gSettings;
}
TSetupData* SetupData() {
  return gSetupData;
}
TWatchThreadCtrl* WatchCtrl() {
  return gWatch;
}

void SetProgramObjects(TSettings* settings, TSetupData* setupData, TWatchThreadCtrl* watch) {
  gSettings = settings;
  gSetupData = setupData;
  gWatch = watch;
}

TMainForm* MainForm() {
  return gMainForm;
}
void SetMainForm(TMainForm* form) {
  gMainForm = form;
}

void StartWatch() {
  if (!gWatch || !gSettings || !gSetupData) return;
  if (gWatch->Status() != tWaiting || !Holders().isEmpty()) return;
  gWatch->Start(gSettings, gSetupData->WatchTimer());
}

void StopWatch() {
  if (gWatch && gWatch->Status() != tWaiting) gWatch->Stop();
}

void HoldWatch(const void* window, bool hold) {
  if (hold) {
    Holders().insert(window);
    StopWatch();
  } else {
    // Releasing does not restart the watch; the caller does that with StartWatch.
    Holders().remove(window);
  }
}

namespace {
// Windows of the program whose place is kept: the main window and the
// tool windows, each by its place in the window order.
int PlaceIndex(const TBaseForm* f) {
  const int order = f->WindowOrder();
  // Answers -1 for a window that has a parent or an order outside the stored places, which keeps
  // the callers' index in range.
  if (f->parentWidget() || order < 0 || order >= TSetupData::WindowPlaceCount) return -1;
  return order;
}
}  // namespace

QString ScreenKey() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return QString();
  const QRect a = s->availableGeometry();
  // Under Wayland the places read are no real ones (only the sizes are):
  // they are kept apart from the places of a platform that gives them.
  return QStringLiteral("%1x%2+%3+%4@%5%6")
      .arg(a.width())
      .arg(a.height())
      .arg(a.x())
      .arg(a.y())
      .arg(s->devicePixelRatio())
      .arg(TBaseForm::PlacesWindows() ? QString() : QStringLiteral(" wayland"));
}

bool RestoreWindowPlace(TBaseForm* form) {
  if (!gSetupData || !form) return false;
  const int i = PlaceIndex(form);
  if (i < 0 || gSetupData->WindowScreen() != ScreenKey()) return false;
  const QRect place = gSetupData->WindowPlace(i);
  if (!place.isValid()) return false;
  form->RestorePlace(place);
  return true;
}

void RememberWindowPlaces() {
  if (!gSetupData) return;
  const QString screen = ScreenKey();
  // Places taken on another screen mean nothing here.
  if (gSetupData->WindowScreen() != screen) {
    // An empty QRect is invalid, which RestoreWindowPlace takes as no remembered place.
    for (int i = 0; i < TSetupData::WindowPlaceCount; ++i) gSetupData->SetWindowPlace(i, QRect());
    gSetupData->SetWindowScreen(screen);
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* f = qobject_cast<TBaseForm*>(w);
    // A window that was never shown has no place worth keeping, so its stored one stays.
    if (!f || !f->EverShown()) continue;
    const int i = PlaceIndex(f);
    if (i >= 0) gSetupData->SetWindowPlace(i, f->CurrentPlace());
  }
}

}  // namespace vornapp
