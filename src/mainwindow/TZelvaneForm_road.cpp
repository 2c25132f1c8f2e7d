// The main window's part of the loading road: the selection-mode items, the resets after
// every load and the banner after a failed one. The road itself (LoadAndRunApp, the busy
// count and the stop requests) is plain C++ in the App platform, reached through RunAppHook.
#include <QAction>

#include <string>

#include "mainwindow/TZelvaneForm.h"

namespace {

const char* const kSelectModeItems[4] = {"menuOpenAll", "menuOpenAppOnly", "menuOpenCodeOnly",
                                         "menuUseLastAppAndCode"};

}  // namespace

void TZelvaneForm::SetAppSelectMode(int mode) {
  if (mode < 0 || mode > 3) return;
  AppSelectMode = mode;
  if (QAction* a = Item(kSelectModeItems[mode])) a->setChecked(true);
}

void TZelvaneForm::menuOpenAllClick() { SetAppSelectMode(0); }
void TZelvaneForm::menuOpenAppOnlyClick() { SetAppSelectMode(1); }
void TZelvaneForm::menuOpenCodeOnlyClick() { SetAppSelectMode(2); }
void TZelvaneForm::menuUseLastAppAndCodeClick() { SetAppSelectMode(3); }

// Step 5 of RunApp (the screen's colours, the overlay and the region lists) and step 7 (the
// banner of a failed load) are the App screen's.
void TZelvaneForm::ResetAfterLoad() { ResetAppScreenAfterLoad(); }

void TZelvaneForm::DrawLoadFailBanner() { RedrawBannerAfterFailedLoad(); }
