/* The region App as a loader App (GUI thread). */
#include "input_regions_body.h"

ZEL_LOADER_TEXTS("V1", "input_regions", "loader", "");

int main(void) { return InputRegions(); }
