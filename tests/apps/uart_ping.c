/* The one-byte round trip: sends a byte and waits for the peer's echo,
   ROUNDS times; logs the number of good round trips. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("uart_ping", "one-byte round trips", "");

#ifndef ROUNDS
#define ROUNDS 2000u
#endif

int main(void) {
  uint32_t good = 0;
  for (uint32_t i = 0; i < ROUNDS; i++) {
    if (SvcUartSendByte((uint8_t)i) != 0) break;
    if (SvcUartGetByte(1000) != (int)(uint8_t)i) break;
    good++;
  }
  ZelLogValue("rounds ", (int32_t)good);
  return 0;
}
