/* A main App that floods the peer: 4 KiB blocks with SvcUartSend until it is
   stopped, whatever each send returns. It logs "flood" once before the first
   block. Against a peer that reads nothing every send soon waits for the line. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_flood", "4 KiB blocks", "");

static uint8_t block[4096];

int main(void) {
  for (uint32_t i = 0; i < sizeof block; i++) block[i] = (uint8_t)i;
  ZelLogValue("flood ", 1);
  for (;;) SvcUartSend(block, sizeof block);
  return 0;
}
