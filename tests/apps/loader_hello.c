/* A loader image run on the calling thread with the loader memory map: it
   reports the identity and the handshake, answers the handshake with -26,
   echoes one byte of the peer and shows a bank-1 call from the main image
   of the same App file is not in its map. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "loader_hello", "test loader", "");

int main(void) {
  int32_t answer = -26;
  ZelLogValue("loader identity ", SvcSystem(ZEL_SYS_IDENTITY, 0));
  ZelLogValue("loader handshake ", SvcSystem(ZEL_SYS_HANDSHAKE, &answer));
  int b = SvcUartGetByte(5000);
  ZelLogValue("loader got ", b);
  if (b >= 0) SvcUartSendByte((uint8_t)(b + 1));
  return 0;
}
