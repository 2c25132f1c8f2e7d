/* A loader whose second data segment claims a maximum length of 0xFFFFFF00:
   placing it after the first (a null segment of 0x1000 bytes) must fail with
   -100 and fill nothing. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V0", "hostile_place", "huge segment", "");

struct Descriptor {
  char name[32];
  uint32_t fill, start, maxLength, poolOffset, leadKb, leadOffset;
  uint8_t unused[8];
};

__attribute__((section(".descriptors"), used)) const struct Descriptor descriptors[2] = {
    {"NULL_SEGMENT", 0xA5, 0x08100000, 0x1000, 0, 0, 0, {0}},
    {"HUGE", 0x5A, 0x09000000, 0xFFFFFF00, 0, 0, 0, {0}},
};

int main(void) { return 0; }
