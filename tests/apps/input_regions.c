/* The region App as a main App (serial thread): it gets keys only. */
#include "input_regions_body.h"

ZEL_MAIN_TEXTS("input_regions", "main", "");

int main(void) { return InputRegions(); }
