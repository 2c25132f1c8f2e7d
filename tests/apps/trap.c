/* __builtin_trap() must end the run: aux[0] is 1 before the trap and would
   become 2 if execution fell through it. */
#include "appout.h"

int main(void) {
  app_out.aux[0] = 1;
  __builtin_trap();
  app_out.aux[0] = 2;
  return 0;
}
