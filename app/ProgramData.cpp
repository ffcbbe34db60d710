#include "ProgramData.h"

#include <QSet>

#include "settings/SetupData.h"
#include "settings/VornSettings.h"
#include "threads/WatchThread.h"

namespace vornapp {

namespace {
TSettings* gSettings = nullptr;
TSetupData* gSetupData = nullptr;
TWatchThreadCtrl* gWatch = nullptr;
TMainForm* gMainForm = nullptr;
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
    Holders().remove(window);
  }
}

}  // namespace vornapp
