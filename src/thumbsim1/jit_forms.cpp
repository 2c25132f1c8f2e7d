// The compile-time check that the translator emits every catalogue row its
// family column gives it (see jit_forms.h). It sits in a file of its own that
// includes nothing but the catalogue and the family lists, so a check of a
// changed catalogue compiles in a moment.
#include "thumbsim1/jit_forms.h"

namespace zel {

// Every row of the catalogue is listed by the emitter of the family its
// column names (jit_forms.h): a row moved into a family that has no emitter
// for it does not build.
#define ZEL_SIM_FAMILY_CHECK(id, family)                                    \
  static_assert(JitFamilyEmits(SimJitFamily::family, SimIns::id),           \
                "catalogue row " #id ": its family (" #family ") has no emitter for it");
#define ZEL_SIM_INS(id, cls, name, layout, first, last, reads, writes, cycles, run, family) \
  ZEL_SIM_FAMILY_CHECK(id, family)
#define ZEL_SIM_INS32(id, subkind, layout, reads, writes, cycles, run, family) ZEL_SIM_FAMILY_CHECK(id, family)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
#undef ZEL_SIM_FAMILY_CHECK

}  // namespace zel
