/* flash_stm32, loader image: declares data segment 0, the flash contents,
   and gets its data file.

   A V1 loader runs twice. First as pre-load App: the program has written the
   segment table below into "ReportFile/PRE_LOAD.DAT"; when that file already
   names a prepared data file for segment 0 (an App package brings one), the
   App keeps it, otherwise it asks the user to choose the HEX file (the
   data-file selection, which stores the file as PRELRD00.DAT). The program
   then loads the file into segment 0 and runs the image again as loader
   App, which reports what was loaded. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "flash_stm32", "STM32 USART bootloader", "");

/* Segment 0: the flash of the target from 0x08000000, at most 128 KiB,
   erased bytes 0xFF. The HEX file is read under this address. */
ZEL_SEGMENTS = {
    {"STM32_FLASH", 0xFF, 0x08000000u, 0x20000u, 0, 0, 0, {0}},
};

static uint8_t sector[512];

static void PreLoad(void) {
  /* Records 0..3 of PRE_LOAD.DAT lie in its sector 4; record 0's 8.3 name
     of the prepared file is at 0x30. */
  if (SvcReportOpen(1u << 30, "PRE_LOADDAT") >= 0 && SvcReportReadSector(4, sector) == 512 &&
      sector[0x30] != 0) {
    ZelLog("flash_stm32: data file given in PRE_LOAD.DAT");
    return;
  }
  const int32_t r = SvcSystem(ZEL_SYS_SELECT_FILE(0, 0), "HEX file to flash into the STM32");
  if (r < 0)
    ZelLogValue("flash_stm32: no data file chosen ", r);
  else
    ZelLog("flash_stm32: data file chosen");
}

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_PRELOAD) {
    PreLoad();
    return 0;
  }
  struct ZelSegment d;
  if (SvcSegmentSelect(0, &d, sizeof d) == 0) ZelLogValue("flash_stm32: bytes to flash ", (int32_t)d.length);
  return 0;
}
