/* A local array overrun that clears main's saved return address, built on
   the kit's start-up code: the clear of buf runs on to the top of main's
   frame (a length computed from the wrong end, as overruns are), so the
   registers main saved, its return address among them, become 0. main's
   "pop {..., pc}" then takes 0 into the PC with the stack pointer 8 bytes
   below its start value, inside the start-up routine's own frame (its
   pushed R4 and LR): a crash, never main's return. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("overrun", "clears its own return address", "");

extern uint32_t _estack[];

/* Word stores through a pointer the compiler cannot see the bounds of; a
   loop that branches back into itself, so that with the translator it runs
   as host code once it is hot. */
__attribute__((noinline)) static void Clear(volatile uint32_t* p, uint32_t words) {
  volatile uint32_t* const end = p + words;
  do {
    *p++ = 0;
  } while (p != end);
}

int main(void) {
  volatile uint32_t buf[4];
  /* Meant to be 4 words; the count runs from buf to the start-up routine's
     frame (8 bytes below the stack's top), over main's saved registers. The
     buffer is cleared in rounds, which makes the clear's loop hot. */
  const uint32_t words = ((uint32_t)_estack - 8 - (uint32_t)buf) / 4;
  for (uint32_t round = 0; round < 100; round++) Clear(buf, words);
  SvcLogLine("cleared");
  return (int)buf[0];
}
