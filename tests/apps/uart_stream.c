/* Speed of the serial path: 4 KiB blocks with SvcUartSend to the peer.
   Logs the number of bytes sent. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("uart_stream", "4 KiB blocks", "");

#ifndef BLOCKS
#define BLOCKS 2048u
#endif

static uint8_t block[4096];

int main(void) {
  uint32_t sent = 0;
  for (uint32_t i = 0; i < sizeof block; i++) block[i] = (uint8_t)i;
  for (uint32_t k = 0; k < BLOCKS; k++) {
    int r = SvcUartSend(block, sizeof block);
    if (r != (int)sizeof block) {
      ZelLogValue("send failed ", r);
      break;
    }
    sent += (uint32_t)r;
  }
  ZelLogValue("bytes ", (int32_t)sent);
  return 0;
}
