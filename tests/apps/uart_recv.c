/* Speed of the receive path: takes bytes one by one with SvcUartGetByte
   until none comes within 2 s, then logs how many came and their sum. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("uart_recv", "byte by byte", "");

int main(void) {
  uint32_t n = 0, sum = 0;
  for (;;) {
    int b = SvcUartGetByte(2000);
    if (b < 0) break;
    sum += (uint32_t)b;
    n++;
  }
  ZelLogValue("received ", (int32_t)n);
  ZelLogValue("sum ", (int32_t)sum);
  return 0;
}
