// The programming file written at the end of every App load.
#include "security/programmingfile.h"

#include "security/securitycontext.h"

namespace zel {

int32_t CreateKpfFile(SecurityContext& ctx) {
  (void)ctx;
  return 0;
}

}  // namespace zel
