// The data segments of the loading road.
#include "appplatform/segments.h"

#include "appplatform/appplatform.h"

namespace zel {

int BuildSegmentTable(AppPlatform& app) {
  (void)app;
  return -9;
}

int PreparedSegmentStage(AppPlatform& app) {
  (void)app;
  return -889;
}

int InteractiveSegmentStage(AppPlatform& app) {
  (void)app;
  return -1;
}

}  // namespace zel
