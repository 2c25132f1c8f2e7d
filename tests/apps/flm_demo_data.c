/* A data object named like the first entry point: the reader takes only
   functions as entry points. */
#include <stdint.h>

__attribute__((used)) static volatile uint32_t Init[3] = {1, 2, 3};

uint32_t DemoDataWord(void) { return Init[1]; }
