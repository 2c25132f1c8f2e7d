/* A main that returns RESULT through the kit's start-up code: the App's
   normal end, with main's result in R0. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("result", "returns its result", "");

int main(void) {
  SvcLogLine("result");
  return RESULT;
}
