/* Waits up to 60 s for a byte; a RunApp click must end the wait (and the
   run) promptly. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("wait_stop", "long wait", "");

int main(void) {
  SvcLogLine("waiting");
  ZelLogValue("got ", SvcUartGetByte(60000));
  SvcLogLine("after wait");
  return 0;
}
