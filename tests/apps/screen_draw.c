/* The drawing App as a main App (serial thread). */
#include "screen_draw_body.h"

ZEL_MAIN_TEXTS("screen_draw", "main", "");

int main(void) { return ScreenDraw(); }
