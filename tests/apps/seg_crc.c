/* Speed: reads the whole of segment 0 in 4 KiB chunks and runs the word CRC
   over each chunk, then logs the CRC and the bytes read. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("seg_crc", "", "");

static uint8_t desc[64];
static uint8_t chunk[4096];

int main(void) {
  SvcSegmentSelect(0, desc, 64);
  const uint32_t s = *(const uint32_t*)(desc + 0x24), len = *(const uint32_t*)(desc + 0x20);
  uint32_t crc = 0xFFFFFFFFu, done = 0;
  while (done < len) {
    const int n = SvcSegmentRead(s + done, chunk, sizeof chunk);
    if (n <= 0) break;
    crc = SvcCrc32Words(chunk, (uint32_t)n / 4, crc);
    done += (uint32_t)n;
  }
  uint32_t w[2] = {crc, done};
  ZelLogWords("segcrc", w, 2);
  return 0;
}
