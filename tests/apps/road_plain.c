/* A V1 loader image without data segments that does nothing in either run. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "road_plain", "", "");

int main(void) { return 0; }
