// The forms each family of the translator emits (internal to the
// simulator): one list per family emitter, each entry naming what the
// emitter does for it. The catalogue's family column picks the emitter of a
// row; jit_forms.cpp checks at compile time that the emitter of every row's
// family lists the row, so a row moved into a family that has no emitter for
// it does not build. An emitter that meets an id it does not list emits
// nothing and gives up the translation: the run loop interprets the code.
// The data-processing forms have one row each (JitDataOf) that names the
// routine and its operation at once; each routine chooses by a switch
// without default over its operations: an operation without code fails to
// build (-Werror=switch), a row without an operation fails the family
// check, and at run time a form without one gives the translation up.
#pragma once

#include <cstdint>

#include "thumbsim1/instructions.h"

namespace zel {

// Data processing (jit_emit_data.cpp): the routine that emits each form,
// and what that routine does for it. Flagless: ADD of high registers, ADR
// and the stack-pointer arithmetic; FromRm: Rd := a function of Rm without
// flags (MOV of high registers, the extensions, the byte reversals).
enum class JitDataForm : uint8_t { None, ShiftByImmediate, AddSubtract, Compare, Logic, Flagless, FromRm };

// The operations of each routine. Each routine chooses by a switch without
// default over its own enumeration; None (0 in every one) is no operation.
// An operation reads its operands in one layout (operands.h): forms of one
// operation share their row's layout.

// ShiftByImmediate: the host shift.
enum class JitShift : uint8_t { None, Left, Right, ArithmeticRight };

// AddSubtract: the operation and where its operands come from (Rn + Rm,
// Rn + imm3, Rdn + imm8, Rdn + Rm + C, 0 - Rn).
enum class JitAddSubtract : uint8_t {
  None,
  AddRegisters,
  SubtractRegisters,
  AddImmediate3,
  SubtractImmediate3,
  AddImmediate8,
  SubtractImmediate8,
  AddWithCarry,
  SubtractWithCarry,
  Negate,
};

// Compare: the host operation whose flags are the form's (Rn - imm8,
// Rn - Rm of low or of any registers, Rn + Rm, Rn AND Rm).
enum class JitCompare : uint8_t { None, SubtractImmediate, Subtract, SubtractHigh, Add, And };

// Logic: what Rd receives (MOVS of an immediate or Rm, MVNS, MULS, ANDS,
// EORS, ORRS, BICS); N and Z follow it.
enum class JitLogic : uint8_t { None, MoveImmediate, Move, Not, Multiply, And, Xor, Or, AndNot };

// Flagless: SP +/- imm7 * 4, ADR, ADD Rd, SP, #imm8 * 4, ADD Rdn, Rm.
enum class JitFlagless : uint8_t { None, AddToSp, SubtractFromSp, PcRelative, SpRelative, AddHigh };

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

// The routine whose operations an enumeration holds.
template <class Operation>
inline constexpr JitDataForm kJitRoutineOf = JitDataForm::None;
template <>
inline constexpr JitDataForm kJitRoutineOf<JitShift> = JitDataForm::ShiftByImmediate;
template <>
inline constexpr JitDataForm kJitRoutineOf<JitAddSubtract> = JitDataForm::AddSubtract;
template <>
inline constexpr JitDataForm kJitRoutineOf<JitCompare> = JitDataForm::Compare;
template <>
inline constexpr JitDataForm kJitRoutineOf<JitLogic> = JitDataForm::Logic;
template <>
inline constexpr JitDataForm kJitRoutineOf<JitFlagless> = JitDataForm::Flagless;
template <>
inline constexpr JitDataForm kJitRoutineOf<JitFromRm> = JitDataForm::FromRm;

// One data-processing form: its routine, taken from the type of its
// operation, and the operation.
class JitDataOp {
 public:
  constexpr JitDataOp() = default;  // not emitted by the data routines
  template <class Operation>
    requires(kJitRoutineOf<Operation> != JitDataForm::None)
  constexpr JitDataOp(Operation operation)  // implicit, so the rows of JitDataOf read as data
      : form_(kJitRoutineOf<Operation>), operation_(uint8_t(operation)) {
    static_assert(uint8_t(Operation::None) == 0);
  }

  constexpr JitDataForm Form() const { return form_; }
  // The operation, when the form is Operation's routine; else None.
  template <class Operation>
  constexpr Operation Get() const {
    return form_ == kJitRoutineOf<Operation> ? Operation(operation_) : Operation::None;
  }
  // Whether the routine has an operation for the form.
  constexpr bool Emits() const { return form_ != JitDataForm::None && operation_ != 0; }

 private:
  JitDataForm form_ = JitDataForm::None;
  uint8_t operation_ = 0;
};

// One row per form: its routine and operation together, so a form has one
// of each (a second row for an id is a duplicate case and does not build).
constexpr JitDataOp JitDataOf(SimIns id) {
  switch (id) {
    case SimIns::lsls_i:
      return JitShift::Left;
    case SimIns::lsrs_i:
      return JitShift::Right;
    case SimIns::asrs_i:
      return JitShift::ArithmeticRight;

    case SimIns::adds_r:
      return JitAddSubtract::AddRegisters;
    case SimIns::subs:
      return JitAddSubtract::SubtractRegisters;
    case SimIns::adds_i3:
      return JitAddSubtract::AddImmediate3;
    case SimIns::subs_i3:
      return JitAddSubtract::SubtractImmediate3;
    case SimIns::adds_i8:
      return JitAddSubtract::AddImmediate8;
    case SimIns::subs_i8:
      return JitAddSubtract::SubtractImmediate8;
    case SimIns::adcs:
      return JitAddSubtract::AddWithCarry;
    case SimIns::sbcs:
      return JitAddSubtract::SubtractWithCarry;
    case SimIns::rsbs:
      return JitAddSubtract::Negate;

    case SimIns::cmp_i8:
      return JitCompare::SubtractImmediate;
    case SimIns::cmp_r3:
      return JitCompare::Subtract;
    case SimIns::cmp_r4:
      return JitCompare::SubtractHigh;
    case SimIns::cmn_r:
      return JitCompare::Add;
    case SimIns::tst:
      return JitCompare::And;

    case SimIns::movs_i8:
      return JitLogic::MoveImmediate;
    case SimIns::movs_r:
      return JitLogic::Move;
    case SimIns::mvns:
      return JitLogic::Not;
    case SimIns::muls:
      return JitLogic::Multiply;
    case SimIns::ands:
      return JitLogic::And;
    case SimIns::eors:
      return JitLogic::Xor;
    case SimIns::orrs:
      return JitLogic::Or;
    case SimIns::bics:
      return JitLogic::AndNot;

    case SimIns::add_sp_i:
      return JitFlagless::AddToSp;
    case SimIns::sub_sp_i:
      return JitFlagless::SubtractFromSp;
    case SimIns::adr:
      return JitFlagless::PcRelative;
    case SimIns::add_sp:
      return JitFlagless::SpRelative;
    case SimIns::add_r:
      return JitFlagless::AddHigh;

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
      return {};
  }
}

// The compares and TST: flags only, no register written.
constexpr bool JitIsCompare(SimIns id) { return JitDataOf(id).Form() == JitDataForm::Compare; }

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
      return JitDataOf(id).Emits();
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
