/* A main image with code in banks 0, 1 and 3 (bank 2 absent): calls from
   bank 0 into bank 1, from bank 1 into bank 3 and into the common kilobyte,
   and from bank 3 into the common kilobyte, whose table of constants lies
   there too. BANK3_AT_10 places bank 3 from 0x30010 (the bank scan counts it
   but stops there, without the common kilobyte, so bank 3 then calls
   nothing) and adds a bank 4 that the scan never reads. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("cross_bank", "banks 0 1 3", "common");

__attribute__((section(".common.k"))) const uint32_t kCommonTable[4] = {1000, 2000, 3000, 4000};

__attribute__((section(".common"), noinline)) uint32_t InCommon(uint32_t x) { return x + kCommonTable[x & 3]; }

#ifdef BANK3_AT_10
/* .bank3 starts at 0x30010 in this build (a linker option moves it). */
__attribute__((section(".bank3"), noinline)) uint32_t InBank3(uint32_t x) { return x * 7; }
__attribute__((section(".bank4"), noinline, used)) uint32_t InBank4(uint32_t x) { return x + 4; }
#else
__attribute__((section(".bank3"), noinline)) uint32_t InBank3(uint32_t x) { return InCommon(x) * 7; }
#endif

__attribute__((section(".bank1"), noinline)) uint32_t InBank1(uint32_t x) { return InBank3(x + 1) + InCommon(x); }

int main(void) {
  ZelLogValue("bank1 ", (int32_t)InBank1(5));
  ZelLogValue("bank3 ", (int32_t)InBank3(2));
  ZelLogValue("common ", (int32_t)InCommon(3));
  return 0;
}
