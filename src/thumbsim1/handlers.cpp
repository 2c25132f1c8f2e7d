// Instruction handlers of the Thumb simulator, one per row of the catalogue:
// each runs its body (handler_bodies.h) with the operands in sim.OperandWord.
#include "thumbsim1/handlers.h"

#include "thumbsim1/handler_bodies.h"

namespace zel {

#define ZEL_SIM_INS(id, ...) \
  int Ins_##id(ThumbSim& s, uint32_t) { return ins::Body<SimIns::id>(s, s.OperandWord); }
#define ZEL_SIM_INS32(id, ...) ZEL_SIM_INS(id)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32

}  // namespace zel
