/* Shared by the loading-road test Apps: the data-segment descriptor as a
   loader image declares it, and the report of every segment to the peer. */
#ifndef ZEL_TEST_ROAD_COMMON_H
#define ZEL_TEST_ROAD_COMMON_H

#include "zelapp.h"

/* A DataSegmentDescriptor (64 bytes, little-endian). */
struct RoadDesc {
  char name[32];
  uint32_t fill; /* before placing: the fill byte; after: the loaded length */
  uint32_t start;
  uint32_t max;
  uint32_t poolOffset;
  uint32_t leadKb;
  uint32_t leadOffset;
  uint8_t unused[8];
};
#define ROAD_DESCRIPTORS __attribute__((section(".descriptors"), used)) const struct RoadDesc zel_descs[]

/* For every segment: a log line "<tag> seg i len n" and to the peer the
   frame tag, i, k, then the first k (at most 64) bytes of the segment. */
static inline void RoadReportSegments(char tag) {
  static struct RoadDesc d;
  static uint8_t head[64];
  for (uint32_t i = 0; i < 32; i++) {
    if (SvcSegmentSelect(i, &d, sizeof d) != 0) break;
    const uint32_t n = d.fill < sizeof head ? d.fill : sizeof head;
    const int got = n ? SvcSegmentRead(d.start, head, n) : 0;
    const uint8_t frame[3] = {(uint8_t)tag, (uint8_t)i, (uint8_t)(got > 0 ? got : 0)};
    SvcUartSend(frame, 3);
    if (got > 0) SvcUartSend(head, (uint32_t)got);
    uint32_t w[3] = {i, d.fill, got > 0 ? (uint32_t)got : 0};
    char prefix[12] = "x seg";
    prefix[0] = tag;
    ZelLogWords(prefix, w, 3);
  }
}

/* Sends the peer "<tag><rate>\r\n", the rate being the one SvcBaudRate(0)
   answers (the rate in force), and logs "<tag> sent". */
static inline void RoadSendRate(char tag) {
  char line[16];
  line[0] = tag;
  char* end = ZelUtoa((uint32_t)SvcBaudRate(0), line + 1);
  while (*end) end++;
  end[0] = '\r';
  end[1] = '\n';
  SvcUartSend(line, (uint32_t)(end + 2 - line));
  char logged[8] = "x sent";
  logged[0] = tag;
  SvcLogLine(logged);
}

/* The pre-load App's own preparation of segment 0: PRELRD00.DAT with 512
   bytes i * 7 + 3, and record 0 of PRE_LOAD.DAT (name, length, CRC, first
   address). PRE_LOAD.DAT is the current report file afterwards. */
static inline void RoadPrepareSegment0(uint32_t start) {
  static uint8_t data[512];
  static uint8_t rec[512];
  for (unsigned i = 0; i < sizeof data; i++) data[i] = (uint8_t)(i * 7 + 3);
  ZelLogValue("prelrd ", SvcReportOpen(sizeof data, "PRELRD00DAT"));
  SvcReportWriteSector(0, data);
  const uint32_t crc = SvcCrc32Words(data, sizeof data / 4, 0xFFFFFFFFu);
  ZelLogValue("preload ", SvcReportOpen(0x40000000u, "PRE_LOADDAT"));
  SvcReportReadSector(4, rec); /* records 0..3 */
  memset(rec, 0, 128);
  const uint32_t w[4] = {start, sizeof data, crc, 0};
  memcpy(rec + 0x20, w, sizeof w);
  memcpy(rec + 0x30, "PRELRD00DAT", 11);
  SvcReportWriteSector(4, rec);
}

#endif
