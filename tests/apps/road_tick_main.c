/* A main App that ticks until it is stopped: every 20 ms it logs "tick N" and
   then sends "tick N\r\n" to the peer, N counting from 1. Every line the peer
   gets has thus been logged before it was sent. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_tick", "ticks", "");

int main(void) {
  char line[32] = "tick ";
  for (uint32_t n = 1;; n++) {
    ZelLogValue("tick ", (int32_t)n);
    ZelUtoa(n, line + 5);
    char* end = line + 5;
    while (*end) end++;
    end[0] = '\r';
    end[1] = '\n';
    SvcUartSend(line, (uint32_t)(end + 2 - line));
    SvcDelayUs(20000);
  }
  return 0;
}
