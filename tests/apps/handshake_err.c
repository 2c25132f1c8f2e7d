/* A V1 loader image whose loader run ends with a negative handshake word:
   -26, or (built with HANDSHAKE_MIN) 0x80000000. The pre-load run leaves
   the word as it is. */
#include "zelapp.h"

#ifdef HANDSHAKE_MIN
ZEL_LOADER_TEXTS("V1", "handshake_min", "", "");
#define ANSWER ((int32_t)0x80000000u)
#else
ZEL_LOADER_TEXTS("V1", "handshake_err", "", "");
#define ANSWER (-26)
#endif

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_LOADER) {
    int32_t answer = ANSWER;
    SvcSystem(ZEL_SYS_HANDSHAKE, &answer);
  }
  return 0;
}
