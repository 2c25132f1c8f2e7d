/* terminal: a small terminal on the target's serial line. The App sets the
   line to 57600 baud, 8N1, greets the target with a framed packet, then
   echoes every byte the target sends. Each line the target sends (ended by
   CR or LF) also goes back as a framed packet of type 2 holding the line
   without its end. The App ends on Ctrl-D (0x04) from the target, on Escape
   or StopApp, or after 10 s without a byte.

   Framed packet (short form): 0x60 | type, count - 1, XOR of the payload,
   XOR of those three bytes, then the payload. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("terminal", "echo and framed packets", "57600 8N1");

#define BAUD 57600u
#define IDLE_MS 10000u
#define TYPE_HELLO 1u
#define TYPE_LINE 2u

/* One short-form packet of n (1..256) bytes: the payload bytes sent, or -1. */
static int32_t SendPacket(uint32_t type, const uint8_t* p, uint32_t n) {
  return SvcSendFramedPacket(type << 25 | (n - 1) << 8, p, p);
}

int main(void) {
  /* 8 data bits, 1 stop bit, no parity; applied together with the rate. */
  SvcFrameFormat(8);
  if (SvcBaudRate(BAUD) != 0) {
    ZelLog("terminal: the port refused the rate");
    return 1;
  }
  ZelLogValue("terminal: baud ", SvcBaudRate(0));

  static const uint8_t hello[] = "ZELTERM";
  SendPacket(TYPE_HELLO, hello, sizeof hello - 1);
  ZelLog("terminal: ready");

  static uint8_t line[256];
  uint32_t n = 0, echoed = 0, packets = 0;
  uint32_t last = SvcTickMs();
  for (;;) {
    /* Keys and StopApp: poll without waiting. */
    const int32_t ev = SvcWaitInput(-1);
    if (ev == ZEL_EV_STOP || ev == ZEL_KEY_ESCAPE) {
      ZelLog("terminal: stopped");
      break;
    }
    const int32_t b = SvcUartGetByte(50);
    if (b < 0) {
      if (SvcTickMs() - last > IDLE_MS) {
        ZelLog("terminal: idle");
        break;
      }
      continue;
    }
    last = SvcTickMs();
    if (b == 0x04) break;
    SvcUartSendByte((uint8_t)b);
    echoed++;
    if (b == '\r' || b == '\n') {
      if (n) {
        SendPacket(TYPE_LINE, line, n);
        packets++;
        n = 0;
      }
    } else if (n < sizeof line) {
      line[n++] = (uint8_t)b;
    }
  }
  ZelLogValue("terminal: echoed ", (int32_t)echoed);
  ZelLogValue("terminal: packets ", (int32_t)packets);
  return 0;
}
