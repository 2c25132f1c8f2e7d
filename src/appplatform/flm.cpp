// The flash-algorithm (FLM) reader.
#include "appplatform/flm.h"

namespace zel {

int32_t LoadFlmFile(const std::string& path, uint8_t* buffer) {
  (void)path;
  (void)buffer;
  return -101;
}

}  // namespace zel
