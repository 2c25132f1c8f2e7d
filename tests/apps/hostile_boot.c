/* A loader App that aims bootloader transfers at the end of its RAM. Against
   a target with product id 0x410: Get into the last two bytes of RAM (the
   reply has 13). Against 0x413: an extended-erase list of 4 pages (8 bytes)
   from 6 bytes before the end of RAM. Both calls are refused. */
#include "zelapp.h"

#define RAM_END 0x20440000u

static uint8_t id[8];

int main(void) {
  ZelLogValue("connect ", SvcBootConnect(5000));
  ZelLogValue("id ", SvcBootGetId(id));
  if (id[2] == 0x13)
    ZelLogValue("ext ", SvcBootExtendedErase((10u << 20) | 3u, (const void*)(RAM_END - 6)));
  else
    ZelLogValue("get ", SvcBootGet((void*)(RAM_END - 2)));
  ZelLogValue("not reached ", 0);
  return 0;
}
