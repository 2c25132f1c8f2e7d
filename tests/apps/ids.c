/* The platform's fixed words as the App sees them, checked against the
   values this App was compiled with (one header for both sides). */
#include "zelapp.h"

ZEL_MAIN_TEXTS("ids", "fixed words", "");

int main(void) {
  uint32_t w = 0x12345678u;
  ZelLogValue(SvcSystem(ZEL_SYS_TAG, 0) == (int)ZEL_PLATFORM_TAG ? "tag ok " : "tag bad ",
              SvcSystem(ZEL_SYS_TAG, 0));
  ZelLogValue("identity ", SvcSystem(ZEL_SYS_IDENTITY, 0));
  int h = SvcSystem(ZEL_SYS_HANDSHAKE, &w);
  ZelLogValue(h == (int)ZEL_HANDSHAKE_WORD ? "handshake ok " : "handshake bad ", h);
  h = SvcSystem(ZEL_SYS_HANDSHAKE, &w);
  ZelLogValue("handshake now ", h);
  return 0;
}
