// The programming file written at the end of every App load.
#include "security/programmingfile.h"

#include "security/securitycontext.h"

namespace zel {

int32_t CreateKpfFile(SecurityContext& ctx, const KpfSource& source) {
  (void)ctx;
  (void)source;
  return 0;
}

int32_t CreateKpfFile(SecurityContext& ctx) { return CreateKpfFile(ctx, KpfSource{}); }

}  // namespace zel
