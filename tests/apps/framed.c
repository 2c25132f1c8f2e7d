/* Framed packets and block sends, checked byte for byte by the peer:
   1. the single byte 0x41;
   2. a short-form packet: s = 0, type 5, hi 0xFF, lo 0: 256 bytes;
   3. a long-form packet: s = 1, type 5, hi 0xA1, lo 0: 514 bytes;
   4. three bytes from two bytes before the end of RAM: nothing sent, -1.
   Each result goes to the log. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("framed", "framed packets", "");

static uint8_t payload[514];

int main(void) {
  for (uint32_t i = 0; i < sizeof payload; i++) payload[i] = (uint8_t)(i * 7 + 3);
  SvcWaitInput(-1);
  ZelLogValue("byte ", SvcUartSendByte(0x41));
  ZelLogValue("short ", SvcSendFramedPacket((5u << 25) | (0xFFu << 8), payload, payload));
  ZelLogValue("long ", SvcSendFramedPacket((1u << 29) | (5u << 25) | (0xA1u << 8), payload, payload));
  const uint8_t* ramEnd = (const uint8_t*)(0x2000A000u + 12 * 1024);
  ZelLogValue("past end ", SvcUartSend(ramEnd - 2, 3));
  ZelLogValue("block ", SvcUartSend(payload, 16));
  return 0;
}
