// App images, secured Apps and the main-App preparation.
#include "appplatform/appimage.h"

#include "appplatform/appplatform.h"

namespace zel {

int LoadAppImage(AppPlatform& app, std::string& path) {
  (void)app;
  (void)path;
  return -1;
}

int CheckSecAppImage(AppPlatform& app, uint32_t length) {
  (void)app;
  (void)length;
  return 0;
}

int PrepareMainApp(AppPlatform& app) {
  (void)app;
  return -1;
}

}  // namespace zel
