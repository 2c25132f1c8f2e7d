/* zelapp_words.h: the numbers, words and records of the App platform's host
   calls and of the images the program loads: gate numbers, selectors and
   flags, input events, the data-segment descriptor, and the texts the
   program looks for in an App. zelapp.h includes it; the wrappers of the
   gates are there. The program is compiled with this very file too (as
   C++), so the gate numbers and flags are written once, here. */
#ifndef ZELAPP_WORDS_H
#define ZELAPP_WORDS_H

#include <stdint.h>

#include "zelplatform_ids.h"

/* Gate numbers: gate k lies at ZEL_GATE_BASE + ZEL_GATE_STEP * k. */
enum {
  ZEL_SVC_SYSTEM = 0,
  ZEL_SVC_UART_GET_BYTE = 1,
  ZEL_SVC_UART_SEND = 2,
  ZEL_SVC_NULL = 3,
  ZEL_SVC_SET_LINE_CONTROL = 4,
  ZEL_SVC_GET_LINE_STATUS = 5,
  ZEL_SVC_BAUD_RATE = 10,
  ZEL_SVC_FRAME_FORMAT = 11,
  ZEL_SVC_SEND_FRAMED_PACKET = 12,
  ZEL_SVC_DELAY_US = 16,
  ZEL_SVC_TICK_MS = 17,
  ZEL_SVC_RANDOM = 18,
  ZEL_SVC_NOP = 24,
  ZEL_SVC_LOG_LINE = 32,
  ZEL_SVC_WAIT_INPUT = 33,
  ZEL_SVC_PROGRESS = 34,
  ZEL_SVC_LCD_DRAW = 35,
  ZEL_SVC_SCREEN_UI = 36,
  ZEL_SVC_SEGMENT_SELECT = 64,
  ZEL_SVC_SEGMENT_READ = 65,
  ZEL_SVC_SEGMENT_WRITE = 66,
  ZEL_SVC_SEGMENT_COMPARE = 67,
  ZEL_SVC_SEGMENT_LEAD_READ = 68,
  ZEL_SVC_SEGMENT_LEAD_WRITE = 69,
  ZEL_SVC_REPORT_OPEN = 72,
  ZEL_SVC_REPORT_WRITE_SECTOR = 73,
  ZEL_SVC_REPORT_INFO = 74,
  ZEL_SVC_REPORT_READ_SECTOR = 75,
  ZEL_SVC_CRC32_WORDS = 80,
  ZEL_SVC_CRC16 = 81,
  ZEL_SVC_FLETCHER32 = 82,
  ZEL_SVC_CRC32_UNWIND = 84,
  ZEL_SVC_CRC32_FORGE = 85,
  ZEL_SVC_CRC16_FORGE = 86,
  ZEL_SVC_CRC16_UNWIND = 87,
  ZEL_SVC_U64_TO_DECIMAL = 96,
  ZEL_SVC_MEM_COMPARE = 97,
  ZEL_SVC_COPY_BITS = 98,
  ZEL_SVC_APPLY_PATCH_WINDOW = 99,
  ZEL_SVC_BOOT_CONNECT = 128,
  ZEL_SVC_BOOT_WAIT_DISCONNECT = 129,
  ZEL_SVC_BOOT_GET = 130,
  ZEL_SVC_BOOT_GET_VERSION = 131,
  ZEL_SVC_BOOT_GET_ID = 132,
  ZEL_SVC_BOOT_READ_MEMORY = 133,
  ZEL_SVC_BOOT_GO = 134,
  ZEL_SVC_BOOT_WRITE_MEMORY = 135,
  ZEL_SVC_BOOT_ERASE = 136,
  ZEL_SVC_BOOT_EXTENDED_ERASE = 137,
  ZEL_SVC_BOOT_WRITE_PROTECT = 138,
  ZEL_SVC_BOOT_WRITE_UNPROTECT = 139,
  ZEL_SVC_BOOT_READOUT_PROTECT = 140,
  ZEL_SVC_BOOT_READOUT_UNPROTECT = 141
};
#define ZEL_GATE_ADDRESS(k) (ZEL_GATE_BASE + ZEL_GATE_STEP * (uint32_t)(k))

/* A patch window (SvcApplyPatchWindow): length bytes at data overlay the
   buffer where it holds address; the bytes overlaid go to save. */
struct ZelPatchWindow {
  uint32_t data, save, length, address;
};

/* The long wait of erase and readout unprotect in seconds (10..200; any other value means 60). */
#define ZEL_BOOT_WAIT_S(s) ((uint32_t)(s) << 20)

/* ------------------------------------------------- words of the calls */

/* SvcSystem selectors. With p = 0: TAG answers ZEL_PLATFORM_TAG, IDENTITY the run's identity
   (ZEL_IDENTITY_PRELOAD or ZEL_IDENTITY_LOADER in a loader image), SLOT the security manager's slot number.
   With p: TAG copies the 128-byte programming-file info, HANDSHAKE swaps the handshake word with the word at
   p, PROJECT_TEXT names the programming file after the text at p, SLOT sets the slot number to the word at p,
   SEGMENT_NAME(n) writes the data file name of segment n (no zero, 64 bytes room), TIME_HEX and TIME_TEXT the
   UTC time, SELECT_FILE(n, mode) lets the user choose the data file of segment n (mode 0 a data file, 1 a
   flash-algorithm file) with the text at p as prompt. */
#define ZEL_SYS_TAG 0u
#define ZEL_SYS_HANDSHAKE 1u
#define ZEL_SYS_PROJECT_TEXT 2u
#define ZEL_SYS_IDENTITY 3u
#define ZEL_SYS_SLOT 4u
#define ZEL_SYS_BUILD_PACKAGE 5u
#define ZEL_SYS_SEGMENT_NAME(n) (0x100u + ((uint32_t)(n)&31u))
#define ZEL_SYS_TIME_HEX 0x180u
#define ZEL_SYS_TIME_TEXT 0x181u
#define ZEL_SYS_SELECT_FILE(n, mode) (0x200u + ((uint32_t)(n)&31u) + (((uint32_t)(mode)&7u) << 5))

/* Sub-codes of SvcScreenUi (R0; zelui.h wraps them). R1 is the App address of a block of 32-bit
   words, except for LOG_SIZE (none), a REFRESH without block (R1 = 0: draws the screen again) and
   REGION_QUERY (the query word itself). */
#define ZEL_UI_LOG_SIZE 0u
#define ZEL_UI_REFRESH 1u
#define ZEL_UI_SELECT_LOG_REGION 2u
#define ZEL_UI_BITMAP_SIZE 3u
#define ZEL_UI_OVERLAY 4u
#define ZEL_UI_OVERLAY_OPACITY 5u
#define ZEL_UI_LOG_VIEW_SIZE 6u
#define ZEL_UI_WORD 7u
#define ZEL_UI_LAYOUT 8u
#define ZEL_UI_REGION 9u
#define ZEL_UI_DELETE_REGION 10u
#define ZEL_UI_REGION_QUERY 11u
#define ZEL_UI_PIXELS 32u
#define ZEL_UI_IMAGE 33u
#define ZEL_UI_TEXT 34u
#define ZEL_UI_SHAPES 35u
#define ZEL_UI_MESSAGE_BOX 0x55AA6699u
#define ZEL_UI_SAVE_TEXT 0x55AA669Au

/* The words of ZEL_UI_REFRESH: clear and set the overlay redraw after screen drawing, clear and set the panel
   repaint after banner drawing, repaint the screen panel, take the overlay off the log view. */
#define ZEL_UI_REDRAW_OVERLAY_OFF 2u
#define ZEL_UI_REDRAW_OVERLAY_ON 3u
#define ZEL_UI_REPAINT_PANEL_OFF 4u
#define ZEL_UI_REPAINT_PANEL_ON 5u
#define ZEL_UI_PAINT_PANEL 8u
#define ZEL_UI_OVERLAY_AWAY 10u

/* Line-control mask bits of SvcSetLineControl. */
#define ZEL_LINE_SET_BREAK 0x001u
#define ZEL_LINE_SET_RTS 0x002u
#define ZEL_LINE_SET_DTR 0x004u
#define ZEL_LINE_CLR_BREAK 0x100u
#define ZEL_LINE_CLR_RTS 0x200u
#define ZEL_LINE_CLR_DTR 0x400u

/* Commands of SvcLogCommand. */
#define ZEL_LOG_CLEAR 0xFFFFFFFFu
#define ZEL_LOG_DROP_LAST 0xFFFFFFFEu

/* Events of SvcWaitInput (ZEL_KEY_*, ZEL_EV_*, ZEL_NO_INPUT): in zelplatform_ids.h, which the
   program is compiled with too. */

/* A data-segment descriptor (64 bytes, little-endian): the loader image's table at 0x300 (ZEL_SEGMENTS) and
   the copy SvcSegmentSelect gives. */
struct ZelSegment {
  char name[32];       /* "NULL_SEGMENT": no file, filled with the fill byte */
  uint32_t length;     /* in the table: the fill byte; after loading: the loaded length */
  uint32_t start;      /* start address; the data file is read under it */
  uint32_t maxLength;  /* 0 ends the table */
  uint32_t poolOffset; /* set by the program */
  uint32_t leadKb;     /* lead area in KB (2..8191), else none */
  uint32_t leadOffset; /* set by the program */
  uint8_t unused[8];
};

/* ------------------------------------------------- the texts the program looks for */

/* Texts of a main image at 0x100: the signature (24 bytes; the program shows them as the first text), the
   programming-file tag and size word, then three free texts from 0x120 (31 characters each). */
struct ZelAppTexts {
  char sig[24];
  uint32_t kpfTag;    /* 0x118: 0x55AA6699 embeds the App in its programming file */
  uint32_t kpfSizeKb; /* 0x11C: erased area ahead of the embedded App, in KB */
  char text1[32];     /* 0x120 */
  char text2[32];
  char text3[32];
};
#define ZEL_MAIN_TEXTS(t1, t2, t3)            \
  __attribute__((section(".apptexts"), used)) \
  const struct ZelAppTexts zel_app_texts = {"ZelvaneIspAppSig", 0, 0, t1, t2, t3}

/* Texts of a loader image at 0x08000200: the signature with the loader protocol version ("V1" runs the image
   twice, as pre-load and as loader App, with data segments prepared in between; "V0" once, asking for the
   data files itself), three free texts and the rest of the text area. */
struct ZelLoaderTexts {
  char sig[32];
  char text1[32];
  char text2[32];
  char text3[32];
  uint8_t rest[128];
};
#define ZEL_LOADER_TEXTS(version, t1, t2, t3)    \
  __attribute__((section(".loadertexts"), used)) \
  const struct ZelLoaderTexts zel_loader_texts = {"ZelvaneLoaderSig " version, t1, t2, t3, {0}}

/* The data-segment table of a loader image (at most 32; the zero record that ends it is added by loader.ld):
   ZEL_SEGMENTS = {{"NAME", fill, start, maxLength, 0, 0, 0, {0}}, ...}; */
#define ZEL_SEGMENTS __attribute__((section(".descriptors"), used)) const struct ZelSegment zel_segments[]

#endif
