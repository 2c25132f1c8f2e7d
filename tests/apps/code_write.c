/* Host calls that write into the App's own code. The handshake word the test
   sets picks the call; it writes `movs r0, #41; bx lr` over the start of
   seven(), which ran often enough before to be translated, and the App calls
   it again: "after 41" shows that it runs what the call wrote. */
#include "zelapp.h"
#include "zelui.h"

ZEL_MAIN_TEXTS("code_write", "host writes into code", "");

/* movs r0, #41; bx lr */
static const uint16_t kPatch[2] = {0x2029, 0x4770};
/* Keeps the image long enough that a whole sector from seven() on lies in it. */
__attribute__((used)) const uint8_t kPadding[1024] = {1};

static uint8_t buffer[512];
static uint32_t region[8];

__attribute__((noipa)) int seven(void) { return 7; }

/* buffer := the n code bytes from seven() on, the first four patched. */
static void PatchedCopy(const uint8_t* code, uint32_t n) {
  memcpy(buffer, code, n);
  memcpy(buffer, kPatch, sizeof kPatch);
}

int main(void) {
  uint32_t none = 0;
  const uint32_t which = (uint32_t)SvcSystem(ZEL_SYS_HANDSHAKE, &none);
  uint8_t* code = (uint8_t*)((uint32_t)seven & ~1u);
  int before = 0;
  for (int i = 0; i < 200; ++i) before += seven();
  ZelLogValue("before ", before);
  int r = -1000;
  switch (which) {
    case 0:
      r = SvcCopyBits(code, 0, kPatch, 0, 32);
      break;
    case 1: { /* the buffer takes the window's bytes */
      const struct ZelPatchWindow w = {(uint32_t)kPatch, (uint32_t)buffer, 4, 0x1000};
      r = SvcApplyPatchWindow(&w, 0x1000, code, 4);
      break;
    }
    case 2: { /* the save area takes the buffer's bytes */
      PatchedCopy(code, 4);
      const struct ZelPatchWindow w = {(uint32_t)(buffer + 16), (uint32_t)code, 4, 0x1000};
      r = SvcApplyPatchWindow(&w, 0x1000, buffer, 4);
      break;
    }
    case 3: /* a sector written from RAM, read back over the code */
      PatchedCopy(code, 512);
      SvcReportOpen(512, "CODEWRITDAT");
      SvcReportWriteSector(0, buffer);
      r = SvcReportReadSector(0, code);
      break;
    case 4: /* the name of segment 0's file, ") pG" */
      r = SvcSystem(0x100, code);
      break;
    case 5: { /* a region staged from RAM, copied out over the code */
      PatchedCopy(code, 32);
      memcpy(region, buffer, 32);
      const uint32_t insert[2] = {0, (uint32_t)region};
      ZelUi(9, insert);
      const uint32_t copy[2] = {0x10000000u, (uint32_t)code};
      r = ZelUi(9, copy);
      break;
    }
  }
  ZelLogValue("write ", r);
  ZelLogValue("after ", seven());
  return 0;
}
