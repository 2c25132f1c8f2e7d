/* The drawing App as a loader App (GUI thread). */
#include "screen_draw_body.h"

ZEL_LOADER_TEXTS("V1", "screen_draw", "loader", "");

int main(void) { return ScreenDraw(); }
