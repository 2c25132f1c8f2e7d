// The forms each family of the translator emits (internal to the
// simulator): one list per family emitter, each entry naming what the
// emitter does for it. The catalogue's family column picks the emitter of a
// row; jit_forms.cpp checks at compile time that the emitter of every row's
// family lists the row, so a row moved into a family that has no emitter for
// it does not build. An emitter that meets an id it does not list emits
// nothing and gives up the translation: the run loop interprets the code.
// The data routines of the shifts by an immediate, the compares and
// Rd := f(Rm) choose by a switch without default over the operation named
// here for each id: an operation without code fails to build
// (-Werror=switch), an id listed for the routine without an operation fails
// the family check, and at run time an id without one gives the translation
// up. The other data routines switch over the id and give up on one they do
// not list.
#pragma once

#include <cstdint>

#include "thumbsim1/instructions.h"

namespace zel {

// Data processing (jit_emit_data.cpp): the routine that emits each form.
// Flagless: ADD of high registers, ADR and the stack-pointer arithmetic;
// FromRm: Rd := a function of Rm without flags (MOV of high registers, the
// extensions, the byte reversals).
enum class JitDataForm : uint8_t { None, ShiftByImmediate, AddSubtract, Compare, Logic, Flagless, FromRm };

constexpr JitDataForm JitDataFormOf(SimIns id) {
  switch (id) {
    case SimIns::lsls_i:
    case SimIns::lsrs_i:
    case SimIns::asrs_i:
      return JitDataForm::ShiftByImmediate;
    case SimIns::adds_r:
    case SimIns::subs:
    case SimIns::adds_i3:
    case SimIns::subs_i3:
    case SimIns::adds_i8:
    case SimIns::subs_i8:
    case SimIns::adcs:
    case SimIns::sbcs:
    case SimIns::rsbs:
      return JitDataForm::AddSubtract;
    case SimIns::cmp_i8:
    case SimIns::tst:
    case SimIns::cmp_r3:
    case SimIns::cmn_r:
    case SimIns::cmp_r4:
      return JitDataForm::Compare;
    case SimIns::movs_r:
    case SimIns::movs_i8:
    case SimIns::ands:
    case SimIns::eors:
    case SimIns::orrs:
    case SimIns::bics:
    case SimIns::mvns:
    case SimIns::muls:
      return JitDataForm::Logic;
    case SimIns::add_r:
    case SimIns::adr:
    case SimIns::add_sp:
    case SimIns::add_sp_i:
    case SimIns::sub_sp_i:
      return JitDataForm::Flagless;
    case SimIns::mov_r:
    case SimIns::sxth:
    case SimIns::sxtb:
    case SimIns::uxth:
    case SimIns::uxtb:
    case SimIns::rev:
    case SimIns::rev16:
    case SimIns::revsh:
      return JitDataForm::FromRm;
    default:
      return JitDataForm::None;
  }
}

// The compares and TST: flags only, no register written.
constexpr bool JitIsCompare(SimIns id) { return JitDataFormOf(id) == JitDataForm::Compare; }

// ShiftByImmediate: the host shift of each form.
enum class JitShift : uint8_t { None, Left, Right, ArithmeticRight };

constexpr JitShift JitShiftOf(SimIns id) {
  switch (id) {
    case SimIns::lsls_i:
      return JitShift::Left;
    case SimIns::lsrs_i:
      return JitShift::Right;
    case SimIns::asrs_i:
      return JitShift::ArithmeticRight;
    default:
      return JitShift::None;
  }
}

// Compare: the host operation whose flags are the form's (Rn - imm8,
// Rn - Rm, Rn + Rm, Rn AND Rm).
enum class JitCompare : uint8_t { None, SubtractImmediate, Subtract, Add, And };

constexpr JitCompare JitCompareOf(SimIns id) {
  switch (id) {
    case SimIns::cmp_i8:
      return JitCompare::SubtractImmediate;
    case SimIns::cmp_r3:
    case SimIns::cmp_r4:
      return JitCompare::Subtract;
    case SimIns::cmn_r:
      return JitCompare::Add;
    case SimIns::tst:
      return JitCompare::And;
    default:
      return JitCompare::None;
  }
}

// FromRm: what Rd receives of Rm.
enum class JitFromRm : uint8_t {
  None,
  Copy,
  SignExtendHalf,
  SignExtendByte,
  ZeroExtendHalf,
  ZeroExtendByte,
  ReverseBytes,
  ReverseHalves,      // the bytes of each halfword
  ReverseSignedHalf,  // the bytes of the low halfword, sign-extended
};

constexpr JitFromRm JitFromRmOf(SimIns id) {
  switch (id) {
    case SimIns::mov_r:
      return JitFromRm::Copy;
    case SimIns::sxth:
      return JitFromRm::SignExtendHalf;
    case SimIns::sxtb:
      return JitFromRm::SignExtendByte;
    case SimIns::uxth:
      return JitFromRm::ZeroExtendHalf;
    case SimIns::uxtb:
      return JitFromRm::ZeroExtendByte;
    case SimIns::rev:
      return JitFromRm::ReverseBytes;
    case SimIns::rev16:
      return JitFromRm::ReverseHalves;
    case SimIns::revsh:
      return JitFromRm::ReverseSignedHalf;
    default:
      return JitFromRm::None;
  }
}

// Whether the data-processing routine that JitDataFormOf names for `id`
// has an operation for it. AddSubtract, Logic and Flagless choose by a
// switch over the id whose default gives the translation up.
constexpr bool JitDataEmits(SimIns id) {
  switch (JitDataFormOf(id)) {
    case JitDataForm::None:
      return false;
    case JitDataForm::ShiftByImmediate:
      return JitShiftOf(id) != JitShift::None;
    case JitDataForm::Compare:
      return JitCompareOf(id) != JitCompare::None;
    case JitDataForm::FromRm:
      return JitFromRmOf(id) != JitFromRm::None;
    case JitDataForm::AddSubtract:
    case JitDataForm::Logic:
    case JitDataForm::Flagless:
      return true;
  }
  return false;
}

// Loads and stores (jit_emit_memory.cpp): how the address is formed, and the
// access.
enum class JitAddressing : uint8_t { None, Literal, SpOffset, ImmOffset, RegOffset };
enum class JitWidth : uint8_t { Byte, Half, Word };
struct JitAccess {
  JitAddressing addressing = JitAddressing::None;
  bool store = false;
  JitWidth width = JitWidth::Word;
  bool sign = false;  // loads: sign-extended
};

constexpr JitAccess JitAccessOf(SimIns id) {
  using A = JitAddressing;
  using W = JitWidth;
  switch (id) {
    case SimIns::ldr_lit:
      return {A::Literal, false, W::Word};
    case SimIns::str_sp:
      return {A::SpOffset, true, W::Word};
    case SimIns::ldr_sp:
      return {A::SpOffset, false, W::Word};
    case SimIns::str_i:
      return {A::ImmOffset, true, W::Word};
    case SimIns::ldr_i:
      return {A::ImmOffset, false, W::Word};
    case SimIns::strb_i:
      return {A::ImmOffset, true, W::Byte};
    case SimIns::ldrb_i:
      return {A::ImmOffset, false, W::Byte};
    case SimIns::strh_i:
      return {A::ImmOffset, true, W::Half};
    case SimIns::ldrh_i:
      return {A::ImmOffset, false, W::Half};
    case SimIns::str_r:
      return {A::RegOffset, true, W::Word};
    case SimIns::strh_r:
      return {A::RegOffset, true, W::Half};
    case SimIns::strb_r:
      return {A::RegOffset, true, W::Byte};
    case SimIns::ldrsb_r:
      return {A::RegOffset, false, W::Byte, true};
    case SimIns::ldr_r:
      return {A::RegOffset, false, W::Word};
    case SimIns::ldrh_r:
      return {A::RegOffset, false, W::Half};
    case SimIns::ldrb_r:
      return {A::RegOffset, false, W::Byte};
    case SimIns::ldrsh_r:
      return {A::RegOffset, false, W::Half, true};
    default:
      return {};
  }
}

// Branches (jit_emit_branch.cpp).
enum class JitBranchForm : uint8_t { None, Conditional, Plain };

constexpr JitBranchForm JitBranchFormOf(SimIns id) {
  switch (id) {
    case SimIns::b_c:
      return JitBranchForm::Conditional;
    case SimIns::branch:
      return JitBranchForm::Plain;
    default:
      return JitBranchForm::None;
  }
}

// The forms the catalogue puts into the NoOp family take their cycles and
// nothing else in translated code (jit_emit.cpp): such a form writes no flag
// and runs straight through (it cannot branch, fault or call out).
constexpr bool JitCanBeNoOp(SimIns id) { return Traits(id).writes == 0 && Traits(id).run == SimInsRun::Straight; }

// The forms the translated code hands to the run loop's general path
// through a call (jit_emit_branch.cpp): BLX, by which an App calls the
// host-call gates.
constexpr bool JitIsCallOut(SimIns id) { return id == SimIns::blx; }

// Whether the emitter of `family` lists `id` (the rows of family None are
// interpreted: nothing to emit).
constexpr bool JitFamilyEmits(SimJitFamily family, SimIns id) {
  switch (family) {
    case SimJitFamily::None:
      return true;
    case SimJitFamily::NoOp:
      return JitCanBeNoOp(id);
    case SimJitFamily::DataProcessing:
      return JitDataEmits(id);
    case SimJitFamily::LoadStore:
      return JitAccessOf(id).addressing != JitAddressing::None;
    case SimJitFamily::Branch:
      return JitBranchFormOf(id) != JitBranchForm::None;
    case SimJitFamily::CallOut:
      return JitIsCallOut(id);
  }
  return false;
}

}  // namespace zel
