// Instruction handlers of the Thumb simulator, one per slot of InsLFuncTable:
// each runs its body (handler_bodies.h) with the operands in sim.OperandWord.
#include "thumbsim1/handlers.h"

#include "thumbsim1/handler_bodies.h"

namespace zel {

int Ins_movs_r(ThumbSim& s, uint32_t) { return ins::movs_r(s, s.OperandWord); }          // slot 16
int Ins_lsls_i(ThumbSim& s, uint32_t) { return ins::lsls_i(s, s.OperandWord); }          // slot 17
int Ins_lsrs_i(ThumbSim& s, uint32_t) { return ins::lsrs_i(s, s.OperandWord); }          // slot 18
int Ins_asrs_i(ThumbSim& s, uint32_t) { return ins::asrs_i(s, s.OperandWord); }          // slot 19
int Ins_adds_r(ThumbSim& s, uint32_t) { return ins::adds_r(s, s.OperandWord); }          // slot 20
int Ins_subs(ThumbSim& s, uint32_t) { return ins::subs(s, s.OperandWord); }              // slot 21
int Ins_adds_i3(ThumbSim& s, uint32_t) { return ins::adds_i3(s, s.OperandWord); }        // slot 22
int Ins_subs_i3(ThumbSim& s, uint32_t) { return ins::subs_i3(s, s.OperandWord); }        // slot 23
int Ins_movs_i8(ThumbSim& s, uint32_t) { return ins::movs_i8(s, s.OperandWord); }        // slot 24
int Ins_cmp_i8(ThumbSim& s, uint32_t) { return ins::cmp_i8(s, s.OperandWord); }          // slot 25
int Ins_adds_i8(ThumbSim& s, uint32_t) { return ins::adds_i8(s, s.OperandWord); }        // slot 26
int Ins_subs_i8(ThumbSim& s, uint32_t) { return ins::subs_i8(s, s.OperandWord); }        // slot 27
int Ins_ands(ThumbSim& s, uint32_t) { return ins::ands(s, s.OperandWord); }              // slot 28
int Ins_eors(ThumbSim& s, uint32_t) { return ins::eors(s, s.OperandWord); }              // slot 29
int Ins_lsls_r(ThumbSim& s, uint32_t) { return ins::lsls_r(s, s.OperandWord); }          // slot 30
int Ins_lsrs_r(ThumbSim& s, uint32_t) { return ins::lsrs_r(s, s.OperandWord); }          // slot 31
int Ins_asrs_r(ThumbSim& s, uint32_t) { return ins::asrs_r(s, s.OperandWord); }          // slot 32
int Ins_adcs(ThumbSim& s, uint32_t) { return ins::adcs(s, s.OperandWord); }              // slot 33
int Ins_sbcs(ThumbSim& s, uint32_t) { return ins::sbcs(s, s.OperandWord); }              // slot 34
int Ins_rors(ThumbSim& s, uint32_t) { return ins::rors(s, s.OperandWord); }              // slot 35
int Ins_tst(ThumbSim& s, uint32_t) { return ins::tst(s, s.OperandWord); }                // slot 36
int Ins_rsbs(ThumbSim& s, uint32_t) { return ins::rsbs(s, s.OperandWord); }              // slot 37
int Ins_cmp_r3(ThumbSim& s, uint32_t) { return ins::cmp_r3(s, s.OperandWord); }          // slot 38
int Ins_cmn_r(ThumbSim& s, uint32_t) { return ins::cmn_r(s, s.OperandWord); }            // slot 39
int Ins_orrs(ThumbSim& s, uint32_t) { return ins::orrs(s, s.OperandWord); }              // slot 40
int Ins_muls(ThumbSim& s, uint32_t) { return ins::muls(s, s.OperandWord); }              // slot 41
int Ins_bics(ThumbSim& s, uint32_t) { return ins::bics(s, s.OperandWord); }              // slot 42
int Ins_mvns(ThumbSim& s, uint32_t) { return ins::mvns(s, s.OperandWord); }              // slot 43
int Ins_add_r(ThumbSim& s, uint32_t) { return ins::add_r(s, s.OperandWord); }            // slot 44
int Ins_UdpIns1(ThumbSim& s, uint32_t) { return ins::UdpIns1(s, s.OperandWord); }        // slot 45
int Ins_cmp_r4(ThumbSim& s, uint32_t) { return ins::cmp_r4(s, s.OperandWord); }          // slot 46
int Ins_mov_r(ThumbSim& s, uint32_t) { return ins::mov_r(s, s.OperandWord); }            // slot 47
int Ins_bx(ThumbSim& s, uint32_t) { return ins::bx(s, s.OperandWord); }                  // slot 48
int Ins_blx(ThumbSim& s, uint32_t) { return ins::blx(s, s.OperandWord); }                // slot 49
int Ins_ldr_lit(ThumbSim& s, uint32_t) { return ins::ldr_lit(s, s.OperandWord); }        // slot 50
int Ins_str_r(ThumbSim& s, uint32_t) { return ins::str_r(s, s.OperandWord); }            // slot 51
int Ins_strh_r(ThumbSim& s, uint32_t) { return ins::strh_r(s, s.OperandWord); }          // slot 52
int Ins_strb_r(ThumbSim& s, uint32_t) { return ins::strb_r(s, s.OperandWord); }          // slot 53
int Ins_ldrsb_r(ThumbSim& s, uint32_t) { return ins::ldrsb_r(s, s.OperandWord); }        // slot 54
int Ins_ldr_r(ThumbSim& s, uint32_t) { return ins::ldr_r(s, s.OperandWord); }            // slot 55
int Ins_ldrh_r(ThumbSim& s, uint32_t) { return ins::ldrh_r(s, s.OperandWord); }          // slot 56
int Ins_ldrb_r(ThumbSim& s, uint32_t) { return ins::ldrb_r(s, s.OperandWord); }          // slot 57
int Ins_ldrsh_r(ThumbSim& s, uint32_t) { return ins::ldrsh_r(s, s.OperandWord); }        // slot 58
int Ins_str_i(ThumbSim& s, uint32_t) { return ins::str_i(s, s.OperandWord); }            // slot 59
int Ins_ldr_i(ThumbSim& s, uint32_t) { return ins::ldr_i(s, s.OperandWord); }            // slot 60
int Ins_strb_i(ThumbSim& s, uint32_t) { return ins::strb_i(s, s.OperandWord); }          // slot 61
int Ins_ldrb_i(ThumbSim& s, uint32_t) { return ins::ldrb_i(s, s.OperandWord); }          // slot 62
int Ins_strh_i(ThumbSim& s, uint32_t) { return ins::strh_i(s, s.OperandWord); }          // slot 63
int Ins_ldrh_i(ThumbSim& s, uint32_t) { return ins::ldrh_i(s, s.OperandWord); }          // slot 64
int Ins_str_sp(ThumbSim& s, uint32_t) { return ins::str_sp(s, s.OperandWord); }          // slot 65
int Ins_ldr_sp(ThumbSim& s, uint32_t) { return ins::ldr_sp(s, s.OperandWord); }          // slot 66
int Ins_adr(ThumbSim& s, uint32_t) { return ins::adr(s, s.OperandWord); }                // slot 67
int Ins_add_sp(ThumbSim& s, uint32_t) { return ins::add_sp(s, s.OperandWord); }          // slot 68
int Ins_add_sp_i(ThumbSim& s, uint32_t) { return ins::add_sp_i(s, s.OperandWord); }      // slot 69
int Ins_sub_sp_i(ThumbSim& s, uint32_t) { return ins::sub_sp_i(s, s.OperandWord); }      // slot 70
int Ins_UdpIns2(ThumbSim& s, uint32_t) { return ins::UdpIns2(s, s.OperandWord); }        // slot 71
int Ins_sxth(ThumbSim& s, uint32_t) { return ins::sxth(s, s.OperandWord); }              // slot 72
int Ins_sxtb(ThumbSim& s, uint32_t) { return ins::sxtb(s, s.OperandWord); }              // slot 73
int Ins_uxth(ThumbSim& s, uint32_t) { return ins::uxth(s, s.OperandWord); }              // slot 74
int Ins_uxtb(ThumbSim& s, uint32_t) { return ins::uxtb(s, s.OperandWord); }              // slot 75
int Ins_UdpIns3(ThumbSim& s, uint32_t) { return ins::UdpIns3(s, s.OperandWord); }        // slot 76
int Ins_push(ThumbSim& s, uint32_t) { return ins::push(s, s.OperandWord); }              // slot 77
int Ins_UdpIns4(ThumbSim& s, uint32_t) { return ins::UdpIns4(s, s.OperandWord); }        // slot 78
int Ins_cpi(ThumbSim& s, uint32_t) { return ins::cpi(s, s.OperandWord); }                // slot 79
int Ins_UdpIns5(ThumbSim& s, uint32_t) { return ins::UdpIns5(s, s.OperandWord); }        // slot 80
int Ins_rev(ThumbSim& s, uint32_t) { return ins::rev(s, s.OperandWord); }                // slot 81
int Ins_rev16(ThumbSim& s, uint32_t) { return ins::rev16(s, s.OperandWord); }            // slot 82
int Ins_UdpIns6(ThumbSim& s, uint32_t) { return ins::UdpIns6(s, s.OperandWord); }        // slot 83
int Ins_revsh(ThumbSim& s, uint32_t) { return ins::revsh(s, s.OperandWord); }            // slot 84
int Ins_UdpIns7(ThumbSim& s, uint32_t) { return ins::UdpIns7(s, s.OperandWord); }        // slot 85
int Ins_pop(ThumbSim& s, uint32_t) { return ins::pop(s, s.OperandWord); }                // slot 86
int Ins_breakpoint(ThumbSim& s, uint32_t) { return ins::breakpoint(s, s.OperandWord); }  // slot 87
int Ins_Hint(ThumbSim& s, uint32_t) { return ins::Hint(s, s.OperandWord); }              // slot 88
int Ins_stm(ThumbSim& s, uint32_t) { return ins::stm(s, s.OperandWord); }                // slot 89
int Ins_ldm(ThumbSim& s, uint32_t) { return ins::ldm(s, s.OperandWord); }                // slot 90
int Ins_b_c(ThumbSim& s, uint32_t) { return ins::b_c(s, s.OperandWord); }                // slot 91
int Ins_UDF16(ThumbSim& s, uint32_t) { return ins::UDF16(s, s.OperandWord); }            // slot 92
int Ins_SVC(ThumbSim& s, uint32_t) { return ins::SVC(s, s.OperandWord); }                // slot 93
int Ins_branch(ThumbSim& s, uint32_t) { return ins::branch(s, s.OperandWord); }          // slot 94
int Ins_B32(ThumbSim& s, uint32_t) { return ins::B32(s, s.OperandWord); }                // slot 95
int Ins_BL(ThumbSim& s, uint32_t) { return ins::BL(s, s.OperandWord); }                  // slot 96
int Ins_Op32Other(ThumbSim& s, uint32_t) { return ins::Op32Other(s, s.OperandWord); }    // slot 97
int Ins_Barrier(ThumbSim& s, uint32_t) { return ins::Barrier(s, s.OperandWord); }        // slot 98
int Ins_MsrMrs(ThumbSim& s, uint32_t) { return ins::MsrMrs(s, s.OperandWord); }          // slot 99

}  // namespace zel
