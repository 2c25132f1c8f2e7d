/* Main image with code in bank 1 and in the common kilobyte: a call from
   bank 0 into bank 1 and one into the common area, both returning. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("banks", "bank switch", "");

__attribute__((section(".bank1"), noinline)) int InBank1(int x) { return x * 3 + 1; }
__attribute__((section(".common"), noinline)) int InCommon(int x) { return x + 100; }

int main(void) {
  ZelLogValue("bank1 ", InBank1(5));
  ZelLogValue("common ", InCommon(5));
  return 0;
}
