/* Baud rate, frame format and line services, logged for the peer's checks:
   the rate the App applies (57600) shows in the port's settings; line
   control and line status have no modem lines behind a pseudo-terminal, but
   a mask without any change succeeds on any open port. Then an empty log
   line and the slot number, read, set and read again. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("lines", "rate and lines", "");

int main(void) {
  ZelLogValue("baud before ", SvcBaudRate(0));
  ZelLogValue("set 57600 ", SvcBaudRate(57600));
  ZelLogValue("baud after ", SvcBaudRate(0));
  ZelLogValue("frame ", SvcFrameFormat(0x249));
  ZelLogValue("frame again ", SvcFrameFormat(0));
  ZelLogValue("line control ", SvcSetLineControl(ZEL_LINE_SET_DTR | ZEL_LINE_CLR_RTS));
  ZelLogValue("line status ", SvcGetLineStatus());
  ZelLogValue("line control none ", SvcSetLineControl(0));
  SvcLogLine("");
  uint32_t slot = 1234;
  ZelLogValue("slot ", SvcSystem(ZEL_SYS_SLOT, 0));
  ZelLogValue("slot set ", SvcSystem(ZEL_SYS_SLOT, &slot));
  ZelLogValue("slot now ", SvcSystem(ZEL_SYS_SLOT, 0));
  /* Tell the peer the rate is set, then wait for its answer. */
  SvcUartSendByte('R');
  ZelLogValue("peer ", SvcUartGetByte(10000));
  return 0;
}
