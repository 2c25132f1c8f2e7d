// The few instruction handlers the run-loop tests need, written here so that
// the run loop, reset, exception return and bank switching are tested on their
// own: NOP, MOVS #imm8, ADDS #imm8, LDR literal, MOV (high registers), B, BX,
// BLX, BL and BKPT, with the cycle counts and PC rules of the real ones.
#pragma once

#include <array>

#include "thumbsim1/sim.h"

namespace zel::simtest {

// InsLFuncTable with the slots above replaced by the test handlers.
const std::array<SimInsFunc, kSimHandlerSlots>& TestHandlerTable();

}  // namespace zel::simtest
