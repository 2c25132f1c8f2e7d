/* Echoes every byte the peer sends until the peer sends 0x04, then logs how
   many it echoed. A byte that does not come within 5 s ends the echo. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("echo", "byte echo", "");

int main(void) {
  uint32_t n = 0;
  SvcLogLine("echo ready");
  for (;;) {
    int b = SvcUartGetByte(5000);
    if (b < 0) {
      SvcLogLine("echo timeout");
      break;
    }
    if (b == 0x04) break;
    if (SvcUartSendByte((uint8_t)b) != 0) SvcLogLine("send failed");
    n++;
  }
  ZelLogValue("echoed ", (int32_t)n);
  return 0;
}
