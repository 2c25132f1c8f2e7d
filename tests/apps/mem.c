/* The C library's memcpy, memmove, memset and memcmp over every small
   length and every alignment of source and destination.
   aux[0]: number of mismatches found by the App's own byte loop (0 expected)
   aux[1]: checksum of the destination after every copy */
#include <string.h>
#include "appout.h"

static uint8_t src[160], dst[160];

/* Calls through volatile pointers keep gcc from inlining the library routines. */
static void* (*volatile p_memcpy)(void*, const void*, size_t) = memcpy;
static void* (*volatile p_memmove)(void*, const void*, size_t) = memmove;
static void* (*volatile p_memset)(void*, int, size_t) = memset;
static int (*volatile p_memcmp)(const void*, const void*, size_t) = memcmp;

int main(void) {
  uint32_t bad = 0, sum = 0;
  for (int i = 0; i < 160; i++) src[i] = (uint8_t)(i * 37 + 11);
  for (unsigned so = 0; so < 4; so++) {
    for (unsigned doff = 0; doff < 4; doff++) {
      for (unsigned n = 0; n < 70; n += 3) {
        p_memset(dst, 0xA5, sizeof dst);
        p_memcpy(dst + doff, src + so, n);
        for (unsigned k = 0; k < n; k++)
          if (dst[doff + k] != src[so + k]) bad++;
        if (dst[doff + n] != 0xA5) bad++;
        if (p_memcmp(dst + doff, src + so, n) != 0) bad++;
        for (unsigned k = 0; k < sizeof dst; k++) sum = sum * 31u + dst[k];
        /* overlapping move to a higher address */
        p_memmove(dst + doff + 5, dst + doff, n);
        for (unsigned k = 0; k < n; k++)
          if (dst[doff + 5 + k] != src[so + k]) bad++;
        p_memset(dst + doff, (int)n, n);
        for (unsigned k = 0; k < n; k++)
          if (dst[doff + k] != (uint8_t)n) bad++;
      }
    }
  }
  app_out.aux[0] = bad;
  app_out.aux[1] = sum;
  return (int)bad;
}
