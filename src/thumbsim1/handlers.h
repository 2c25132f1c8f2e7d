// Instruction handlers of the Thumb simulator, one per slot of InsLFuncTable.
//
// Slot of each handler = its ActInsDes row + 16 (comments give the slot); row
// 79 adds Subkind (slots 95..99). Every handler follows the contract at the top
// of sim.h: int Ins_xxx(ThumbSim& sim, uint32_t entry) returning the cycle
// count, operands from sim.OperandWord (layouts in tables.h), PC writes with
// sim.Cpu.PcWritten = 1, faults through SimFault.
#pragma once

#include <cstdint>

#include "thumbsim1/sim.h"

namespace zel {

int Ins_movs_r(ThumbSim& sim, uint32_t entry);      // slot 16
int Ins_lsls_i(ThumbSim& sim, uint32_t entry);      // slot 17
int Ins_lsrs_i(ThumbSim& sim, uint32_t entry);      // slot 18
int Ins_asrs_i(ThumbSim& sim, uint32_t entry);      // slot 19
int Ins_adds_r(ThumbSim& sim, uint32_t entry);      // slot 20
int Ins_subs(ThumbSim& sim, uint32_t entry);        // slot 21
int Ins_adds_i3(ThumbSim& sim, uint32_t entry);     // slot 22
int Ins_subs_i3(ThumbSim& sim, uint32_t entry);     // slot 23
int Ins_movs_i8(ThumbSim& sim, uint32_t entry);     // slot 24
int Ins_cmp_i8(ThumbSim& sim, uint32_t entry);      // slot 25
int Ins_adds_i8(ThumbSim& sim, uint32_t entry);     // slot 26
int Ins_subs_i8(ThumbSim& sim, uint32_t entry);     // slot 27
int Ins_ands(ThumbSim& sim, uint32_t entry);        // slot 28
int Ins_eors(ThumbSim& sim, uint32_t entry);        // slot 29
int Ins_lsls_r(ThumbSim& sim, uint32_t entry);      // slot 30
int Ins_lsrs_r(ThumbSim& sim, uint32_t entry);      // slot 31
int Ins_asrs_r(ThumbSim& sim, uint32_t entry);      // slot 32
int Ins_adcs(ThumbSim& sim, uint32_t entry);        // slot 33
int Ins_sbcs(ThumbSim& sim, uint32_t entry);        // slot 34
int Ins_rors(ThumbSim& sim, uint32_t entry);        // slot 35
int Ins_tst(ThumbSim& sim, uint32_t entry);         // slot 36
int Ins_rsbs(ThumbSim& sim, uint32_t entry);        // slot 37
int Ins_cmp_r3(ThumbSim& sim, uint32_t entry);      // slot 38
int Ins_cmn_r(ThumbSim& sim, uint32_t entry);       // slot 39
int Ins_orrs(ThumbSim& sim, uint32_t entry);        // slot 40
int Ins_muls(ThumbSim& sim, uint32_t entry);        // slot 41
int Ins_bics(ThumbSim& sim, uint32_t entry);        // slot 42
int Ins_mvns(ThumbSim& sim, uint32_t entry);        // slot 43
int Ins_add_r(ThumbSim& sim, uint32_t entry);       // slot 44
int Ins_UdpIns1(ThumbSim& sim, uint32_t entry);     // slot 45
int Ins_cmp_r4(ThumbSim& sim, uint32_t entry);      // slot 46
int Ins_mov_r(ThumbSim& sim, uint32_t entry);       // slot 47
int Ins_bx(ThumbSim& sim, uint32_t entry);          // slot 48
int Ins_blx(ThumbSim& sim, uint32_t entry);         // slot 49
int Ins_ldr_lit(ThumbSim& sim, uint32_t entry);     // slot 50
int Ins_str_r(ThumbSim& sim, uint32_t entry);       // slot 51
int Ins_strh_r(ThumbSim& sim, uint32_t entry);      // slot 52
int Ins_strb_r(ThumbSim& sim, uint32_t entry);      // slot 53
int Ins_ldrsb_r(ThumbSim& sim, uint32_t entry);     // slot 54
int Ins_ldr_r(ThumbSim& sim, uint32_t entry);       // slot 55
int Ins_ldrh_r(ThumbSim& sim, uint32_t entry);      // slot 56
int Ins_ldrb_r(ThumbSim& sim, uint32_t entry);      // slot 57
int Ins_ldrsh_r(ThumbSim& sim, uint32_t entry);     // slot 58
int Ins_str_i(ThumbSim& sim, uint32_t entry);       // slot 59
int Ins_ldr_i(ThumbSim& sim, uint32_t entry);       // slot 60
int Ins_strb_i(ThumbSim& sim, uint32_t entry);      // slot 61
int Ins_ldrb_i(ThumbSim& sim, uint32_t entry);      // slot 62
int Ins_strh_i(ThumbSim& sim, uint32_t entry);      // slot 63
int Ins_ldrh_i(ThumbSim& sim, uint32_t entry);      // slot 64
int Ins_str_sp(ThumbSim& sim, uint32_t entry);      // slot 65
int Ins_ldr_sp(ThumbSim& sim, uint32_t entry);      // slot 66
int Ins_adr(ThumbSim& sim, uint32_t entry);         // slot 67
int Ins_add_sp(ThumbSim& sim, uint32_t entry);      // slot 68
int Ins_add_sp_i(ThumbSim& sim, uint32_t entry);    // slot 69
int Ins_sub_sp_i(ThumbSim& sim, uint32_t entry);    // slot 70
int Ins_UdpIns2(ThumbSim& sim, uint32_t entry);     // slot 71
int Ins_sxth(ThumbSim& sim, uint32_t entry);        // slot 72
int Ins_sxtb(ThumbSim& sim, uint32_t entry);        // slot 73
int Ins_uxth(ThumbSim& sim, uint32_t entry);        // slot 74
int Ins_uxtb(ThumbSim& sim, uint32_t entry);        // slot 75
int Ins_UdpIns3(ThumbSim& sim, uint32_t entry);     // slot 76
int Ins_push(ThumbSim& sim, uint32_t entry);        // slot 77
int Ins_UdpIns4(ThumbSim& sim, uint32_t entry);     // slot 78
int Ins_cpi(ThumbSim& sim, uint32_t entry);         // slot 79
int Ins_UdpIns5(ThumbSim& sim, uint32_t entry);     // slot 80
int Ins_rev(ThumbSim& sim, uint32_t entry);         // slot 81
int Ins_rev16(ThumbSim& sim, uint32_t entry);       // slot 82
int Ins_UdpIns6(ThumbSim& sim, uint32_t entry);     // slot 83
int Ins_revsh(ThumbSim& sim, uint32_t entry);       // slot 84
int Ins_UdpIns7(ThumbSim& sim, uint32_t entry);     // slot 85
int Ins_pop(ThumbSim& sim, uint32_t entry);         // slot 86
int Ins_breakpoint(ThumbSim& sim, uint32_t entry);  // slot 87
int Ins_Hint(ThumbSim& sim, uint32_t entry);        // slot 88
int Ins_stm(ThumbSim& sim, uint32_t entry);         // slot 89
int Ins_ldm(ThumbSim& sim, uint32_t entry);         // slot 90
int Ins_b_c(ThumbSim& sim, uint32_t entry);         // slot 91
int Ins_UDF16(ThumbSim& sim, uint32_t entry);       // slot 92
int Ins_SVC(ThumbSim& sim, uint32_t entry);         // slot 93
int Ins_branch(ThumbSim& sim, uint32_t entry);      // slot 94
int Ins_B32(ThumbSim& sim, uint32_t entry);         // slot 95
int Ins_BL(ThumbSim& sim, uint32_t entry);          // slot 96
int Ins_Op32Other(ThumbSim& sim, uint32_t entry);   // slot 97
int Ins_Barrier(ThumbSim& sim, uint32_t entry);     // slot 98
int Ins_MsrMrs(ThumbSim& sim, uint32_t entry);      // slot 99

}  // namespace zel
