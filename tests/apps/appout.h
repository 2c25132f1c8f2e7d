/* Results of a test App, at the start of its RAM (0x20400000). */
#ifndef ZEL_TEST_APPOUT_H
#define ZEL_TEST_APPOUT_H

#include <stdint.h>

#define APP_DONE 0x600DF00Du

struct AppOut {
  uint32_t magic;   /* APP_DONE once main has returned */
  uint32_t result;  /* main's return value */
  uint32_t aux[14]; /* App-specific values */
};

extern volatile struct AppOut app_out;

/* Iteration count: 1 for the step-by-step tests, larger for the benchmark images. */
#ifndef REPEAT
#define REPEAT 1
#endif

#endif
