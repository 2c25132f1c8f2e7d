/* The STM32 bootloader gates against a target on the port: connect, the
   three queries, write and read back 256 bytes, erases by list, global and
   extended, the protection commands (each resets the target, so the App
   connects again after it), Go, and the wait for the target to go quiet.
   Every result is logged; the erase wait is 10 s (bits 31..20). */
#include "zelapp.h"

ZEL_MAIN_TEXTS("boot_client", "", "");

static uint8_t reply[32];
static uint8_t block[256];
static uint8_t back[256];
static uint8_t sectors[256];
static const uint8_t pages[2] = {2, 3};
static const uint8_t extPages[4] = {0x00, 0x04, 0x00, 0x05}; /* pages 4 and 5, each MSB first */

#define WAIT10 (10u << 20)

static void Log(const char* what, int r) { ZelLogValue(what, r); }

static void LogReply(const char* what, int n) {
  uint32_t w[4];
  memcpy(w, reply, sizeof w);
  ZelLogValue(what, n);
  ZelLogWords(what, w, 4);
}

int main(void) {
  Log("connect ", SvcBootConnect(5000));
  memset(reply, 0xEE, sizeof reply);
  LogReply("get ", SvcBootGet(reply));
  memset(reply, 0xEE, sizeof reply);
  LogReply("version ", SvcBootGetVersion(reply));
  memset(reply, 0xEE, sizeof reply);
  LogReply("id ", SvcBootGetId(reply));

  for (unsigned i = 0; i < 256; i++) block[i] = (uint8_t)(i * 7 + 3);
  Log("write ", SvcBootWriteMemory(0x08000000u, block, 256));
  Log("read ", SvcBootReadMemory(0x08000000u, back, 256));
  Log("same ", SvcMemCompare(block, back, 256));
  Log("read257 ", SvcBootReadMemory(0x08000000u, back, 257));
  Log("readnack ", SvcBootReadMemory(0x40000000u, back, 4));

  Log("erase list ", SvcBootErase(WAIT10 | 1u, pages));
  Log("erase global ", SvcBootErase(0x0FF000FFu, (const void*)0xDEAD0000u));
  Log("ext erase ", SvcBootExtendedErase(WAIT10 | 1u, extPages));
  Log("ext mass ", SvcBootExtendedErase(WAIT10 | 0xFFFFu, 0));

  for (unsigned i = 0; i < 256; i++) sectors[i] = (uint8_t)i;
  Log("protect ", SvcBootWriteProtect(0xFF, sectors));
  Log("connect ", SvcBootConnect(5000));
  Log("unprotect ", SvcBootWriteUnprotect());
  Log("connect ", SvcBootConnect(5000));
  Log("rdp ", SvcBootReadoutProtect());
  Log("connect ", SvcBootConnect(5000));
  Log("read locked ", SvcBootReadMemory(0x08000000u, back, 16));
  Log("rdu ", SvcBootReadoutUnprotect(WAIT10));
  Log("connect ", SvcBootConnect(5000));
  Log("go ", SvcBootGo(0x08000000u));
  Log("quiet ", SvcBootWaitDisconnect(300));
  return 0;
}
