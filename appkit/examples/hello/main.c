/* hello: the smallest useful App. It writes lines to the log, draws a text
   on the App screen, shows progress, and waits a few seconds for a key (or a
   click on its region of the screen panel) before it says goodbye.

   Build:  make APP=hello           (gives hello.ZelvaneApp, with the plain loader)
   Run:    RunApp in the program and choose hello.ZelvaneApp; open a port
           first, the main App starts when a port is open. */
#include "zelui.h"

/* The texts the program shows for the App ("Run IspApp:hello___..."). */
ZEL_MAIN_TEXTS("hello", "first App of the kit", "");

#define WAIT_MS 3000u

int main(void) {
  /* Each line ends in "\r\n": the log view joins output lines without
     separators, so a line without it is glued to the one before. */
  SvcLogLine("hello: Hello from the App kit\r\n");

  /* Does this run on the App platform? (SvcSystem selector 0 without a pointer.) */
  if ((uint32_t)SvcSystem(ZEL_SYS_TAG, 0) == ZEL_PLATFORM_TAG)
    ZelLog("hello: running on the Zelvane App platform");

  /* A text in 12 x 24 cells on the screen, shown over the log view, and a
     smaller one on the banner of the screen panel. Without a screen
     (app_run) these calls answer -1 and draw nothing. */
  static const char big[] = "Hello, target!";
  static const char small[] = "hello: press a key";
  ZelUiText(ZEL_UI_SCREEN, 8, 8, big, sizeof big - 1, 1);
  ZelUiText(ZEL_UI_BANNER, 8, 60, small, sizeof small - 1, 0);
  ZelUiRedraw();
  /* A clickable region on the screen panel around the banner text (tag 'H'). */
  ZelUiRegion(ZEL_UI_PANEL_LIST | 0, 0, 56, 160, 80, 'H');

  /* Progress: ten steps of 100 ms, shown in the caption and on the panel. */
  for (uint32_t step = 1; step <= 10; step++) {
    SvcDelayUs(100000);
    SvcProgress(step, 10);
  }
  ZelLog("hello: counted to ten");

  /* Waits for a key; a click on the region counts too (pointer events reach
     an App that runs as loader App; a main App gets the keys). */
  ZelLogValue("hello: press a key within ms ", (int32_t)WAIT_MS);
  const uint32_t t0 = SvcTickMs();
  int32_t ev = ZEL_NO_INPUT;
  while (SvcTickMs() - t0 < WAIT_MS) {
    ev = SvcWaitInput(100);
    if (ev != ZEL_NO_INPUT && ev != ZEL_EV_RESIZED) break;
    ev = ZEL_NO_INPUT;
  }
  if (ev == ZEL_NO_INPUT)
    ZelLog("hello: no key");
  else if (ev == ZEL_EV_STOP)
    ZelLog("hello: stopped");
  else if (ev == ZEL_EV_PANEL_CLICK || ev == ZEL_EV_LOG_CLICK)
    ZelLog("hello: region clicked");
  else
    ZelLogValue("hello: key ", ev);

  SvcProgress(0, 0); /* hides the bar */
  ZelLog("hello: bye");
  return 0;
}
