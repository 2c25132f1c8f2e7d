/* A V1 loader image whose pre-load run floods the peer: it logs "flooding",
   then sends 4 KiB blocks until it is stopped, whatever each send returns.
   Against a peer that reads nothing every send soon waits for the line. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "road_flood_loader", "", "");

static uint8_t block[4096];

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) != ZEL_IDENTITY_PRELOAD) return 0;
  for (uint32_t i = 0; i < sizeof block; i++) block[i] = (uint8_t)i;
  SvcLogLine("flooding");
  for (;;) SvcUartSend(block, sizeof block);
  return 0;
}
