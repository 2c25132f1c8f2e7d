/* Main image of the loading-road test Apps: reports its data segments to
   the peer (frames tagged 'M'). */
#include "road_common.h"

ZEL_MAIN_TEXTS("road_main", "segments to the peer", "");

int main(void) {
  SvcLogLine("main start");
  RoadReportSegments('M');
  return 0;
}
