// Instruction handlers of the Thumb simulator: one Ins_<id> per row of the
// catalogue (instructions.inc), in the slot of InsLFuncTable that SimIns::<id>
// names. Every handler follows the contract at the top of sim.h:
// int Ins_xxx(ThumbSim& sim, uint32_t entry) returning the cycle count,
// operands from sim.OperandWord (layouts in tables.h), PC writes with
// sim.Cpu.PcWritten = 1, faults through SimFault.
#pragma once

#include <cstdint>

#include "thumbsim1/sim.h"

namespace zel {

#define ZEL_SIM_INS(id, ...) int Ins_##id(ThumbSim& sim, uint32_t entry);
#define ZEL_SIM_INS32(id, ...) int Ins_##id(ThumbSim& sim, uint32_t entry);
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32

}  // namespace zel
