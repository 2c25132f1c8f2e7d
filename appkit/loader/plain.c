/* The plain loader: a V1 loader image without data segments that does
   nothing in either of its runs, so the program goes straight on to the
   main App. Join it with a main image that needs no data files:
     tools/zelapp-join -o my.ZelvaneApp build/my_main.hex build/plain_loader.hex */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "plain loader", "", "");

int main(void) { return 0; }
