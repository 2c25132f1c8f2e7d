// Instruction handlers, case by case: flags, shifts, loads and stores, stack
// and multiple transfers, branches, host-call gates, system instructions and
// the cycle count of every slot. Where the instruction is architectural, the
// same code also runs on the reference Cortex-M0 (Unicorn) and both must end
// in the same state; cases that exercise this platform's own rules (gates,
// banks, the aligned-word accesses, faults) run on the simulator only.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "refcore.h"
#include "thumb_encode.h"
#include "thumbsim1/handlers.h"
#include "thumbsim1/tables.h"

// The case tables name only the fields each case checks.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zel::thumbtest {
namespace {

// Each case's code starts 0x100 bytes into flash, and ImageFor fills the gap with zeros so that
// backward branches have room. For example, B(-130) moves back 260 bytes from kCodeAt + 4, which
// is kFlashBase + 0x104, and lands exactly on kFlashBase.
constexpr uint32_t kCodeAt = kFlashBase + 0x100;  // where each case's code lies
// Both cores start with SP here. Pushes write below it, while pops and sp-relative accesses read
// and write above it, up to kStackTop + 1020 in the str/ldr sp-relative case.
constexpr uint32_t kStackTop = kRamBase + 0x1000;
// MakeSim takes this as the flash window size. Cases that branch below kFlashBase or, like
// Bl(0x7FFFF0), far past kFlashBase + 0x4000 expect the simulator to end the run.
constexpr uint32_t kCaseFlashSize = 0x4000;  // flash window of the cases (small: quick to pre-decode)
// These are the APSR flag bits: N is bit 31, Z bit 30, C bit 29 and V bit 28. Cases combine them
// with |. RunCase compares the whole APSR word, so every bit a case does not name must come out
// clear.
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

using RegList = std::vector<std::pair<unsigned, uint32_t>>;
using WordList = std::vector<std::pair<uint32_t, uint32_t>>;

// One instruction-level case. Fields left empty are neither applied nor checked, with one
// exception: fault is always compared, so every case that does not set it asserts that no fault
// happened.
struct EdgeCase {
  std::string name;
  Code code;
  RegList regs_in;
  uint32_t flags_in = 0;
  WordList ram_in;
  RegList regs_out;
  // This is compared against the whole APSR word, not only the four flag bits.
  std::optional<uint32_t> flags_out;  // all four flags
  WordList ram_out;
  // Compared with SimPc after the last step. Checked on the simulator only, directly.
  std::optional<uint32_t> next_pc;  // address of the next instruction
  // The sum of the cycles returned by every SimStepOnce call in the case.
  int cycles = -1;                  // -1: not checked
  bool fault = false;
  // Set to false for cases that test this platform's own rules, such as gates, aligned-word memory
  // and faults, where Unicorn behaves differently.
  bool reference = true;  // also run on Unicorn
  // The number of instructions run on each core. Registers, flags, memory and PC are checked only
  // after the last step.
  int steps = 1;
  // This also fixes how much zero padding ImageFor puts before the code, so it must not lie below
  // kFlashBase.
  uint32_t at = kCodeAt;  // address of the case's first instruction
};

// Builds a flash image that starts at kFlashBase. It holds (at - kFlashBase) zero bytes, then the
// encoded code, then 64 zero bytes. For at = kCodeAt that is 0x100 zeros before the first
// instruction.
std::vector<uint8_t> ImageFor(const Code& code, uint32_t at = kCodeAt) {
  std::vector<uint8_t> image(at - kFlashBase, 0);
  const auto bytes = ToBytes(code);
  image.insert(image.end(), bytes.begin(), bytes.end());
  // The zero tail keeps anything read just past the last instruction, such as a literal or a
  // branch target like kCodeAt + 0x30 in the slot table, inside the image.
  image.resize(image.size() + 64, 0);
  return image;
}

// SP and MSP are set first so that regs_in can still override any register, R13 included. APSR is
// replaced wholesale with flags_in rather than merged. PC is set last, after RAM has been written.
void PrepareSim(ThumbSim& sim, const EdgeCase& c) {
  sim.Cpu.R[13] = kStackTop;
  sim.Cpu.MSP = kStackTop;
  for (auto [r, v] : c.regs_in) sim.Cpu.R[r] = v;
  sim.Cpu.APSR = c.flags_in;
  for (auto [a, v] : c.ram_in) SimWriteWord(sim, a, v);
  SimSetPc(sim, c.at);
}

// Runs the case on a fresh simulator and checks every expectation the case names. Unless the case
// is simulator-only, it then replays the same image, registers, RAM and flags on Unicorn.
// CompareCores compares the two end states, and the ram_out words are checked on the reference as
// well.
void RunCase(const EdgeCase& c) {
  SCOPED_TRACE(c.name);
  auto sim = MakeSim(ImageFor(c.code, c.at), kCaseFlashSize);
  PrepareSim(*sim, c);
  int cycles = 0;
  // Each step returns that instruction's cycle count. For multi-step cases only the total is
  // compared, as in "str and ldr immediate": 2 + 2 = 4.
  for (int i = 0; i < c.steps; i++) cycles += SimStepOnce(*sim);

  // Always checked, so a case that leaves fault at false fails if the simulator faults.
  EXPECT_EQ(SimFaulted(*sim), c.fault);
  if (c.cycles >= 0) {
    EXPECT_EQ(cycles, c.cycles);
  }
  for (auto [r, v] : c.regs_out) EXPECT_EQ(sim->Cpu.R[r], v) << RegName(r);
  if (c.flags_out) {
    EXPECT_EQ(sim->Cpu.APSR, *c.flags_out) << "flags";
  }
  for (auto [a, v] : c.ram_out) EXPECT_EQ(SimReadWord(*sim, a), v) << "word at " << Hex(a);
  if (c.next_pc) {
    EXPECT_EQ(SimPc(*sim), *c.next_pc) << "next pc";
  }
  // Simulator-only cases stop here. Their platform rules would not match the reference core.
  if (!c.reference) return;

  // An ASSERT failure returns from RunCase for this case only. The calling loop goes on with the
  // next case.
  UnicornM0 uc;
  ASSERT_TRUE(uc.Ok()) << uc.Error();
  ASSERT_TRUE(uc.MapLoaderMap());
  const auto image = ImageFor(c.code, c.at);
  ASSERT_TRUE(uc.Write(kFlashBase, image.data(), image.size()));
  // Only R13 is set here. The reference core gets no separate MSP value, unlike PrepareSim.
  uc.SetReg(13, kStackTop);
  for (auto [r, v] : c.regs_in) uc.SetReg(r, v);
  for (auto [a, v] : c.ram_in) uc.Write(a, &v, 4);
  uc.SetFlags(c.flags_in);
  // PC is set after all other state, matching the order used in PrepareSim.
  uc.SetReg(15, c.at);
  // Every step must succeed on Unicorn, even where the simulator's expected state is checked only
  // above.
  for (int i = 0; i < c.steps; i++) ASSERT_EQ(uc.Step(), UC_ERR_OK) << uc.Error();
  // CompareCores returns an empty string when the two cores agree; otherwise it returns a
  // description of the difference, which is printed.
  EXPECT_EQ(CompareCores(*sim, uc), "") << "simulator and reference differ";
  // The reference's memory is read back as little-endian words with Le32, so the same ram_out
  // values apply to both cores.
  for (auto [a, v] : c.ram_out) EXPECT_EQ(Le32(uc.Read(a, 4).data()), v) << "reference word at " << Hex(a);
}

// Concatenates encoded parts in order through Emit. This is used for multi-instruction cases and
// for cases that mix 16-bit halfwords with 32-bit encodings.
Code Seq(std::initializer_list<Code> parts) {
  Code c;
  for (const auto& p : parts) Emit(c, p);
  return c;
}
// Wraps a single 16-bit halfword as a Code.
Code One(uint16_t h) { return Code{h}; }

// ---------------------------------------------------------------------------
TEST(ThumbHandlers, AddSubtractFlags) {
  // Subtraction sets C when no borrow happens: 5 - 5 gives Z and C, while 0 - 1 gives 0xFFFFFFFF
  // with N only. SBCS with C clear subtracts one more, so 10 - 3 - 1 = 6, with C set because there
  // is no borrow. RSBS computes 0 - Rn, so negating 0x80000000 gives 0x80000000 with N and V. ADCS
  // with C set adds one more: 0xFFFFFFFF + 0 + 1 = 0 with Z and C. The CMP and CMN forms set flags
  // only and leave both registers as they were.
  const std::vector<EdgeCase> cases = {
      {.name = "adds 0x7FFFFFFF + 1 overflows",
       .code = One(T::Adds(0, 1, 2)),
       .regs_in = {{1, 0x7FFFFFFF}, {2, 1}},
       .regs_out = {{0, 0x80000000}},
       .flags_out = kN | kV,
       .cycles = 1},
      {.name = "subs 0 - 1 borrows",
       .code = One(T::Subs(0, 1, 2)),
       .regs_in = {{1, 0}, {2, 1}},
       .regs_out = {{0, 0xFFFFFFFF}},
       .flags_out = kN,
       .cycles = 1},
      {.name = "adds carry out and zero",
       .code = One(T::Adds(3, 4, 5)),
       .regs_in = {{4, 0xFFFFFFFF}, {5, 1}},
       .regs_out = {{3, 0}},
       .flags_out = kZ | kC},
      {.name = "subs equal operands: Z and C (no borrow)",
       .code = One(T::Subs(0, 1, 2)),
       .regs_in = {{1, 5}, {2, 5}},
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "subs 0x80000000 - 1 overflows",
       .code = One(T::SubsI3(0, 1, 1)),
       .regs_in = {{1, 0x80000000}},
       .regs_out = {{0, 0x7FFFFFFF}},
       .flags_out = kC | kV},
      {.name = "adds imm8",
       .code = One(T::AddsI8(6, 200)),
       .regs_in = {{6, 0xFFFFFF00}},
       .regs_out = {{6, 0xFFFFFFC8}},
       .flags_out = kN},
      {.name = "subs imm8 to zero",
       .code = One(T::SubsI8(2, 0x80)),
       .regs_in = {{2, 0x80}},
       .regs_out = {{2, 0}},
       .flags_out = kZ | kC},
      {.name = "adcs with carry in",
       .code = One(T::Alu(T::ADCS, 0, 1)),
       .regs_in = {{0, 0xFFFFFFFF}, {1, 0}},
       .flags_in = kC,
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "adcs signed overflow with carry",
       .code = One(T::Alu(T::ADCS, 0, 1)),
       .regs_in = {{0, 0x7FFFFFFF}, {1, 0}},
       .flags_in = kC,
       .regs_out = {{0, 0x80000000}},
       .flags_out = kN | kV},
      {.name = "sbcs without carry subtracts one more",
       .code = One(T::Alu(T::SBCS, 0, 1)),
       .regs_in = {{0, 10}, {1, 3}},
       .regs_out = {{0, 6}},
       .flags_out = kC},
      {.name = "sbcs 0 - 0 - borrow",
       .code = One(T::Alu(T::SBCS, 0, 1)),
       .regs_in = {{0, 0}, {1, 0}},
       .regs_out = {{0, 0xFFFFFFFF}},
       .flags_out = kN},
      {.name = "rsbs of zero sets C",
       .code = One(T::Alu(T::RSBS, 0, 1)),
       .regs_in = {{1, 0}},
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "rsbs of 0x80000000 overflows",
       .code = One(T::Alu(T::RSBS, 0, 1)),
       .regs_in = {{1, 0x80000000}},
       .regs_out = {{0, 0x80000000}},
       .flags_out = kN | kV},
      {.name = "cmp imm writes nothing",
       .code = One(T::CmpI(3, 4)),
       .regs_in = {{3, 3}},
       .regs_out = {{3, 3}},
       .flags_out = kN},
      {.name = "cmn low registers",
       .code = One(T::Alu(T::CMN, 1, 2)),
       .regs_in = {{1, 1}, {2, 0xFFFFFFFF}},
       .regs_out = {{1, 1}, {2, 0xFFFFFFFF}},
       .flags_out = kZ | kC},
      {.name = "cmp high registers with SP",
       .code = One(T::CmpHi(8, 13)),
       .regs_in = {{8, kStackTop}},
       .regs_out = {{8, kStackTop}},
       .flags_out = kZ | kC},
      {.name = "cmp low registers",
       .code = One(T::Alu(T::CMP, 1, 2)),
       .regs_in = {{1, 1}, {2, 2}},
       .flags_out = kN},
  };
  // RunCase builds a new simulator for every case, so no state carries from one case to the next.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, LogicalMoveAndMultiply) {
  // Logical operations set N and Z from the result and keep C and V from flags_in. For example,
  // ANDS 0xF0F0 & 0x0FF0 = 0x00F0 keeps C and V. LSLS #0 is the register move, and it keeps C and
  // V as well. MULS keeps C and V and returns only the low 32 bits: 0x10001 * 0x10001 =
  // 0x100020001 gives 0x00020001, and 0x10000 * 0x10000 = 2^32 gives 0 with Z. MULS costs 32
  // cycles.
  const std::vector<EdgeCase> cases = {
      {.name = "movs imm8 clears N, keeps C V",
       .code = One(T::MovsI(0, 0)),
       .regs_in = {{0, 5}},
       .flags_in = kN | kC | kV,
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC | kV},
      {.name = "movs reg keeps C V",
       .code = One(T::LslsI(0, 1, 0)),
       .regs_in = {{1, 0x80000000}},
       .flags_in = kC | kV,
       .regs_out = {{0, 0x80000000}},
       .flags_out = kN | kC | kV,
       .cycles = 1},
      {.name = "ands",
       .code = One(T::Alu(T::ANDS, 0, 1)),
       .regs_in = {{0, 0xF0F0}, {1, 0x0FF0}},
       .flags_in = kC | kV,
       .regs_out = {{0, 0x00F0}},
       .flags_out = kC | kV},
      {.name = "eors to zero",
       .code = One(T::Alu(T::EORS, 2, 3)),
       .regs_in = {{2, 0x1234}, {3, 0x1234}},
       .regs_out = {{2, 0}},
       .flags_out = kZ},
      {.name = "orrs negative",
       .code = One(T::Alu(T::ORRS, 4, 5)),
       .regs_in = {{4, 1}, {5, 0x80000000}},
       .regs_out = {{4, 0x80000001}},
       .flags_out = kN},
      {.name = "bics",
       .code = One(T::Alu(T::BICS, 0, 1)),
       .regs_in = {{0, 0xFF}, {1, 0x0F}},
       .regs_out = {{0, 0xF0}},
       .flags_out = 0},
      {.name = "mvns",
       .code = One(T::Alu(T::MVNS, 0, 1)),
       .regs_in = {{1, 0}},
       .regs_out = {{0, 0xFFFFFFFF}},
       .flags_out = kN},
      {.name = "tst writes nothing",
       .code = One(T::Alu(T::TST, 0, 1)),
       .regs_in = {{0, 0xF0}, {1, 0x0F}},
       .regs_out = {{0, 0xF0}},
       .flags_out = kZ},
      {.name = "muls low 32 bits, 32 cycles",
       .code = One(T::Alu(T::MULS, 0, 1)),
       .regs_in = {{0, 0x10001}, {1, 0x10001}},
       .flags_in = kC | kV,
       .regs_out = {{0, 0x00020001}},
       .flags_out = kC | kV,
       .cycles = 32},
      {.name = "muls to zero",
       .code = One(T::Alu(T::MULS, 0, 1)),
       .regs_in = {{0, 0x10000}, {1, 0x10000}},
       .regs_out = {{0, 0}},
       .flags_out = kZ},
  };
  // Each case runs on its own fresh simulator and, unless marked otherwise, on the reference.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, Shifts) {
  // For LSRS and ASRS, an immediate field of 0 means a shift by 32: C takes bit 31 and the result
  // is 0 or the sign fill. Register shifts use only the bottom byte of Rm, so 0x100 shifts by 0
  // and keeps both C and the value. LSLS by 32 moves bit 0 into C; by more than 32 it clears both
  // the value and C. ASRS by 32 or more fills with the sign bit and sets C to it. RORS by 36
  // rotates as by 4, so 0xF becomes 0xF0000000 with C taken from the new bit 31. ASRS #4 of
  // 0x80000008 gives 0xF8000000, with C from bit 3.
  const std::vector<EdgeCase> cases = {
      {.name = "lsrs #32 (field 0)",
       .code = One(T::LsrsI(0, 1, 0)),
       .regs_in = {{1, 0x80000000}},
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "asrs #32 (field 0)",
       .code = One(T::AsrsI(0, 1, 0)),
       .regs_in = {{1, 0x80000000}},
       .regs_out = {{0, 0xFFFFFFFF}},
       .flags_out = kN | kC},
      {.name = "lsls #1 carries bit 31",
       .code = One(T::LslsI(0, 1, 1)),
       .regs_in = {{1, 0x80000001}},
       .regs_out = {{0, 2}},
       .flags_out = kC},
      {.name = "lsls #31",
       .code = One(T::LslsI(0, 1, 31)),
       .regs_in = {{1, 3}},
       .regs_out = {{0, 0x80000000}},
       .flags_out = kN | kC},
      {.name = "lsrs #1",
       .code = One(T::LsrsI(0, 1, 1)),
       .regs_in = {{1, 3}},
       .regs_out = {{0, 1}},
       .flags_out = kC},
      {.name = "asrs #4 negative",
       .code = One(T::AsrsI(0, 1, 4)),
       .regs_in = {{1, 0x80000008}},
       .flags_in = kV,
       .regs_out = {{0, 0xF8000000}},
       .flags_out = kN | kC | kV},
      {.name = "lsls by 0 keeps C",
       .code = One(T::Alu(T::LSLS, 0, 1)),
       .regs_in = {{0, 5}, {1, 0x100}},
       .flags_in = kC,
       .regs_out = {{0, 5}},
       .flags_out = kC},
      {.name = "lsls by 32 carries bit 0",
       .code = One(T::Alu(T::LSLS, 0, 1)),
       .regs_in = {{0, 1}, {1, 32}},
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "lsls by 33 clears C",
       .code = One(T::Alu(T::LSLS, 0, 1)),
       .regs_in = {{0, 0xFFFFFFFF}, {1, 33}},
       .flags_in = kC,
       .regs_out = {{0, 0}},
       .flags_out = kZ},
      {.name = "lsls by 255",
       .code = One(T::Alu(T::LSLS, 0, 1)),
       .regs_in = {{0, 0xFFFFFFFF}, {1, 0xFF}},
       .flags_in = kC,
       .regs_out = {{0, 0}},
       .flags_out = kZ},
      {.name = "lsrs by 32 carries bit 31",
       .code = One(T::Alu(T::LSRS, 0, 1)),
       .regs_in = {{0, 0x80000000}, {1, 32}},
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "lsrs by 40 clears C",
       .code = One(T::Alu(T::LSRS, 0, 1)),
       .regs_in = {{0, 0x80000000}, {1, 40}},
       .flags_in = kC,
       .regs_out = {{0, 0}},
       .flags_out = kZ},
      {.name = "asrs by 200",
       .code = One(T::Alu(T::ASRS, 0, 1)),
       .regs_in = {{0, 0x80000000}, {1, 200}},
       .regs_out = {{0, 0xFFFFFFFF}},
       .flags_out = kN | kC},
      {.name = "asrs by 33 of a positive value",
       .code = One(T::Alu(T::ASRS, 0, 1)),
       .regs_in = {{0, 0x7FFFFFFF}, {1, 33}},
       .flags_in = kC,
       .regs_out = {{0, 0}},
       .flags_out = kZ},
      {.name = "rors by 32 keeps the value, C from bit 31",
       .code = One(T::Alu(T::RORS, 0, 1)),
       .regs_in = {{0, 0x80000001}, {1, 32}},
       .regs_out = {{0, 0x80000001}},
       .flags_out = kN | kC},
      {.name = "rors by 4",
       .code = One(T::Alu(T::RORS, 0, 1)),
       .regs_in = {{0, 0x12345678}, {1, 4}},
       .regs_out = {{0, 0x81234567}},
       .flags_out = kN | kC},
      {.name = "rors by 0 keeps C",
       .code = One(T::Alu(T::RORS, 0, 1)),
       .regs_in = {{0, 0}, {1, 0x100}},
       .flags_in = kC,
       .regs_out = {{0, 0}},
       .flags_out = kZ | kC},
      {.name = "rors by 36",
       .code = One(T::Alu(T::RORS, 0, 1)),
       .regs_in = {{0, 0x0000000F}, {1, 36}},
       .regs_out = {{0, 0xF0000000}},
       .flags_out = kN | kC},
  };
  // Each shift case is run independently through RunCase.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, ExtendsAndReversals) {
  // No case here names flags_out, so the flags are left unchecked. REVSH swaps the low two bytes
  // and sign-extends the result: 0x0080 becomes 0x8000 and then 0xFFFF8000, while 0x800F becomes
  // the positive 0x0F80. REV16 swaps the bytes inside each halfword. The extends keep only the low
  // byte or halfword and ignore the upper bits of the source.
  const std::vector<EdgeCase> cases = {
      {.name = "revsh 0x80",
       .code = One(T::Revsh(0, 1)),
       .regs_in = {{1, 0x00000080}},
       .regs_out = {{0, 0xFFFF8000}}},
      {.name = "revsh 0x800F",
       .code = One(T::Revsh(0, 1)),
       .regs_in = {{1, 0x0000800F}},
       .regs_out = {{0, 0x00000F80}}},
      {.name = "rev", .code = One(T::Rev(2, 3)), .regs_in = {{3, 0x11223344}}, .regs_out = {{2, 0x44332211}}},
      {.name = "rev16",
       .code = One(T::Rev16(2, 3)),
       .regs_in = {{3, 0x11223344}},
       .regs_out = {{2, 0x22114433}}},
      {.name = "sxtb",
       .code = One(T::Sxtb(0, 1)),
       .regs_in = {{1, 0x12345680}},
       .regs_out = {{0, 0xFFFFFF80}}},
      {.name = "sxth",
       .code = One(T::Sxth(0, 1)),
       .regs_in = {{1, 0x12347FFF}},
       .regs_out = {{0, 0x00007FFF}}},
      {.name = "uxtb", .code = One(T::Uxtb(0, 1)), .regs_in = {{1, 0x123456FF}}, .regs_out = {{0, 0xFF}}},
      {.name = "uxth", .code = One(T::Uxth(0, 1)), .regs_in = {{1, 0x8000FFFF}}, .regs_out = {{0, 0xFFFF}}},
  };
  // Each extend and reversal case is run independently through RunCase.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, LoadsAndStores) {
  // A scratch word in RAM, clear of the stack area around kStackTop.
  const uint32_t d = kRamBase + 0x200;
  // Byte lane n of a word is bits 8n to 8n+7, so lane 3 of 0x80FF7F01 is 0x80. Immediate offsets
  // are scaled by the access size: LdrhI #1 reads offset 2, StrI #31 reads offset 124, StrSp #255
  // reads offset 1020, and SubSp(127) moves SP by 508. ADR at kCodeAt + 2 reads PC as kCodeAt + 6,
  // aligns it down to kCodeAt + 4, then adds 3 * 4. The simulator-only cases take the word address
  // by clearing the low two bits, pick a halfword lane by address bit 1, drop stores into flash,
  // and return 0 for an unmapped address.
  const std::vector<EdgeCase> cases = {
      {.name = "ldrb lane 3 zero-extends",
       .code = One(T::MemR(T::LDRB, 0, 1, 2)),
       .regs_in = {{1, d}, {2, 3}},
       .ram_in = {{d, 0x80FF7F01}},
       .regs_out = {{0, 0x80}},
       .cycles = 2},
      {.name = "ldrsb lane 3 sign-extends",
       .code = One(T::MemR(T::LDRSB, 0, 1, 2)),
       .regs_in = {{1, d}, {2, 3}},
       .ram_in = {{d, 0x80FF7F01}},
       .regs_out = {{0, 0xFFFFFF80}}},
      {.name = "ldrsh upper half",
       .code = One(T::MemR(T::LDRSH, 0, 1, 2)),
       .regs_in = {{1, d}, {2, 2}},
       .ram_in = {{d, 0x8001FFFF}},
       .regs_out = {{0, 0xFFFF8001}}},
      {.name = "ldrh upper half",
       .code = One(T::LdrhI(0, 1, 1)),
       .regs_in = {{1, d}},
       .ram_in = {{d, 0x8001FFFF}},
       .regs_out = {{0, 0x8001}},
       .cycles = 2},
      {.name = "strh replaces the upper lane only",
       .code = One(T::StrhI(0, 1, 1)),
       .regs_in = {{0, 0xABCD1234}, {1, d}},
       .ram_in = {{d, 0x55667788}},
       .ram_out = {{d, 0x12347788}},
       .cycles = 2},
      {.name = "strb replaces lane 1 only",
       .code = One(T::MemR(T::STRB, 0, 1, 2)),
       .regs_in = {{0, 0xAB}, {1, d}, {2, 1}},
       .ram_in = {{d, 0x55667788}},
       .ram_out = {{d, 0x5566AB88}}},
      {.name = "str and ldr immediate",
       .code = Seq({One(T::StrI(0, 1, 31)), One(T::LdrI(2, 1, 31))}),
       .regs_in = {{0, 0xDEADBEEF}, {1, d}},
       .regs_out = {{2, 0xDEADBEEF}},
       .ram_out = {{d + 124, 0xDEADBEEF}},
       .cycles = 4,
       .steps = 2},
      {.name = "str/ldr sp-relative",
       .code = Seq({One(T::StrSp(3, 255)), One(T::LdrSp(4, 255))}),
       .regs_in = {{3, 0x01020304}},
       .regs_out = {{4, 0x01020304}},
       .ram_out = {{kStackTop + 1020, 0x01020304}},
       .cycles = 4,
       .steps = 2},
      // ldr r0, [pc, #4] at kCodeAt: (kCodeAt + 4) & ~3 + 4 = kCodeAt + 8
      {.name = "ldr literal from the aligned PC",
       .code =
           Seq({One(T::LdrLit(0, 1)), One(T::Nop()), One(T::Nop()), One(T::Nop()), One(0x5678), One(0x1234)}),
       .regs_out = {{0, 0x12345678}},
       .cycles = 2},
      {.name = "adr from the aligned PC",
       .code = Seq({One(T::Nop()), One(T::Adr(5, 3))}),
       .regs_out = {{5, kCodeAt + 4 + 12}},
       .steps = 2},
      {.name = "add rd, sp, #imm",
       .code = One(T::AddRdSp(1, 255)),
       .regs_out = {{1, kStackTop + 1020}},
       .cycles = 1},
      {.name = "sub sp / add sp",
       .code = Seq({One(T::SubSp(127)), One(T::AddSp(1))}),
       .regs_out = {{13, kStackTop - 508 + 4}},
       .cycles = 2,
       .steps = 2},
      // The rules of this platform's memory, different from the hardware on purpose.
      {.name = "unaligned word load reads the aligned word",
       .code = One(T::LdrI(0, 1, 0)),
       .regs_in = {{1, d + 2}},
       .ram_in = {{d, 0x11223344}},
       .regs_out = {{0, 0x11223344}},
       .reference = false},
      {.name = "unaligned halfword load takes the lane of bit 1",
       .code = One(T::LdrhI(0, 1, 0)),
       .regs_in = {{1, d + 3}},
       .ram_in = {{d, 0x11223344}},
       .regs_out = {{0, 0x1122}},
       .reference = false},
      {.name = "store into flash is dropped",
       .code = Seq({One(T::StrbI(0, 1, 0)), One(T::LdrI(2, 1, 0))}),
       .regs_in = {{0, 0xFF}, {1, kFlashBase}},
       .regs_out = {{2, 0}},
       .reference = false,
       .steps = 2},
      {.name = "load between the windows gives 0",
       .code = One(T::LdrI(0, 1, 0)),
       .regs_in = {{0, 5}, {1, 0x10000000}},
       .regs_out = {{0, 0}},
       .reference = false},
  };
  // Each load and store case is run independently through RunCase.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, StackAndMultipleTransfers) {
  // A scratch area in RAM for the STM and LDM cases.
  const uint32_t d = kRamBase + 0x300;
  // PUSH stores the lowest register at the lowest address, and SP drops by 4 per register. PUSH
  // costs 1 + count cycles, counting LR: {r4, lr} costs 3, and r0 to r7 with lr costs 10. Every
  // POP shown costs 2. LDM and STM cost 1 + count. Popping PC clears bit 0. An even popped value
  // faults on the simulator but still moves SP. An STM whose base register is not the lowest in
  // the list still stores the old base and writes back, then faults. An LDM that lists its own
  // base register skips write-back, so the base keeps the loaded value.
  const std::vector<EdgeCase> cases = {
      {.name = "push {r4, lr}",
       .code = One(T::Push(0x10, true)),
       .regs_in = {{4, 0x44}, {14, 0x0800EEE1}},
       .regs_out = {{13, kStackTop - 8}},
       .ram_out = {{kStackTop - 8, 0x44}, {kStackTop - 4, 0x0800EEE1}},
       .cycles = 3},
      {.name = "push of eight registers",
       .code = One(T::Push(0xFF, true)),
       .regs_in = {{0, 10}, {1, 11}, {7, 17}, {14, 0x08000001}},
       .regs_out = {{13, kStackTop - 36}},
       .ram_out =
           {{kStackTop - 36, 10}, {kStackTop - 32, 11}, {kStackTop - 8, 17}, {kStackTop - 4, 0x08000001}},
       .cycles = 10},
      {.name = "pop {r0, r2} ascending",
       .code = One(T::Pop(0x05)),
       .ram_in = {{kStackTop, 0xA0}, {kStackTop + 4, 0xA2}},
       .regs_out = {{0, 0xA0}, {2, 0xA2}, {13, kStackTop + 8}},
       .cycles = 2},
      {.name = "pop {pc} of an odd address",
       .code = One(T::Pop(0, true)),
       .ram_in = {{kStackTop, 0x08000123}},
       .regs_out = {{13, kStackTop + 4}},
       .next_pc = 0x08000122,
       .cycles = 2},
      {.name = "pop {r0, pc} moves SP past the PC",
       .code = One(T::Pop(1, true)),
       .ram_in = {{kStackTop, 7}, {kStackTop + 4, kCodeAt + 0x41}},
       .regs_out = {{0, 7}, {13, kStackTop + 8}},
       .next_pc = kCodeAt + 0x40,
       .cycles = 2},
      {.name = "pop {pc} of an even value ends the run",
       .code = One(T::Pop(0, true)),
       .ram_in = {{kStackTop, 0}},
       .regs_out = {{13, kStackTop + 4}},
       .fault = true,
       .reference = false},
      {.name = "stm r1!, {r1, r2}: r1 lowest is valid",
       .code = One(T::Stm(1, 0x06)),
       .regs_in = {{1, d}, {2, 0x22}},
       .regs_out = {{1, d + 8}},
       .ram_out = {{d, d}, {d + 4, 0x22}},
       .cycles = 3},
      {.name = "stm r1!, {r0, r1} faults, stores the old r1",
       .code = One(T::Stm(1, 0x03)),
       .regs_in = {{0, 0x10}, {1, d}},
       .regs_out = {{1, d + 8}},
       .ram_out = {{d, 0x10}, {d + 4, d}},
       .cycles = 3,
       .fault = true,
       .reference = false},
      {.name = "ldm r0, {r0, r1}: no write-back",
       .code = One(T::Ldm(0, 0x03)),
       .regs_in = {{0, d}},
       .ram_in = {{d, 0x1111}, {d + 4, 0x2222}},
       .regs_out = {{0, 0x1111}, {1, 0x2222}},
       .cycles = 3},
      {.name = "ldm r2!, {r0, r1, r3}: write-back",
       .code = One(T::Ldm(2, 0x0B)),
       .regs_in = {{2, d}},
       .ram_in = {{d, 1}, {d + 4, 2}, {d + 8, 3}},
       .regs_out = {{0, 1}, {1, 2}, {3, 3}, {2, d + 12}},
       .cycles = 4},
  };
  // Each stack and multiple-transfer case is run independently through RunCase.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, Branches) {
  // BX and BLX need bit 0 set in the target. The simulator clears that bit into PC and faults on
  // an even target. BLX links kCodeAt + 2 + 1. MOV to PC accepts even values. ADD PC, R2 gives
  // kCodeAt + 4 + 0x21 with bit 0 cleared. Conditional branches go to address + 4 + 2 * imm: beq
  // #4 lands at kCodeAt + 12, and from kFlashBase + 8, imm -6 reaches kFlashBase exactly while -8
  // falls below the window. A taken branch costs 2 cycles and an untaken one 1. BL links the
  // address after its 4 bytes with bit 0 set, and when it faults it leaves LR unchanged.
  const std::vector<EdgeCase> cases = {
      {.name = "bx lr",
       .code = One(T::Bx(14)),
       .regs_in = {{14, 0x08000201}},
       .next_pc = 0x08000200,
       .cycles = 2},
      {.name = "blx r3 links the next instruction",
       .code = One(T::Blx(3)),
       .regs_in = {{3, 0x08000401}},
       .regs_out = {{14, kCodeAt + 3}},
       .next_pc = 0x08000400,
       .cycles = 2},
      {.name = "bx to an even address ends the run",
       .code = One(T::Bx(14)),
       .regs_in = {{14, 0x08000200}},
       .fault = true,
       .reference = false},
      {.name = "mov pc, lr clears bit 0",
       .code = One(T::MovHi(15, 14)),
       .regs_in = {{14, 0x08000201}},
       .next_pc = 0x08000200,
       .cycles = 1},
      {.name = "mov pc, r3 with an even jump-table entry",
       .code = One(T::MovHi(15, 3)),
       .regs_in = {{3, 0x08000300}},
       .next_pc = 0x08000300,
       .cycles = 1},
      {.name = "mov r8, pc reads address + 4", .code = One(T::MovHi(8, 15)), .regs_out = {{8, kCodeAt + 4}}},
      {.name = "add pc, r2 clears bit 0",
       .code = One(T::AddHi(15, 2)),
       .regs_in = {{2, 0x21}},
       .next_pc = kCodeAt + 4 + 0x20,
       .cycles = 2},
      {.name = "add r9, pc",
       .code = One(T::AddHi(9, 15)),
       .regs_in = {{9, 3}},
       .regs_out = {{9, kCodeAt + 7}},
       .cycles = 1},
      {.name = "add r1, sp",
       .code = One(T::AddHi(1, 13)),
       .regs_in = {{1, 8}},
       .regs_out = {{1, kStackTop + 8}}},
      {.name = "add pc, pc faults", .code = One(T::AddHi(15, 15)), .fault = true, .reference = false},
      {.name = "beq taken",
       .code = One(T::Bcond(0, 4)),
       .flags_in = kZ,
       .next_pc = kCodeAt + 12,
       .cycles = 2},
      {.name = "beq not taken", .code = One(T::Bcond(0, 4)), .next_pc = kCodeAt + 2, .cycles = 1},
      {.name = "bge backwards, N = V",
       .code = One(T::Bcond(10, -2)),
       .flags_in = kN | kV,
       .next_pc = kCodeAt,
       .cycles = 2},
      {.name = "bhi not taken with Z",
       .code = One(T::Bcond(8, 4)),
       .flags_in = kC | kZ,
       .next_pc = kCodeAt + 2,
       .cycles = 1},
      {.name = "b<cond> below the flash window ends the run",
       .code = One(T::Bcond(1, -8)),
       .fault = true,
       .reference = false,
       .at = kFlashBase + 8},
      {.name = "b<cond> to the window start",
       .code = One(T::Bcond(1, -6)),
       .next_pc = kFlashBase,
       .cycles = 2,
       .at = kFlashBase + 8},
      {.name = "b below the flash window ends the run",
       .code = One(T::B(-200)),
       .fault = true,
       .reference = false},
      {.name = "b forwards", .code = One(T::B(100)), .next_pc = kCodeAt + 204, .cycles = 2},
      {.name = "b backwards to the window start",
       .code = One(T::B(-130)),
       .next_pc = kFlashBase,
       .cycles = 2},
      {.name = "bl links with bit 0",
       .code = T::Bl(0x1000),
       .regs_out = {{14, kCodeAt + 5}},
       .next_pc = kCodeAt + 4 + 0x2000,
       .cycles = 3},
      {.name = "bl backwards",
       .code = T::Bl(-0x80),
       .regs_out = {{14, kCodeAt + 5}},
       .next_pc = kCodeAt + 4 - 0x100,
       .cycles = 3},
      {.name = "bl beyond the flash window ends the run",
       .code = T::Bl(0x7FFFF0),
       .regs_in = {{14, 0x1234}},
       .regs_out = {{14, 0x1234}},
       .fault = true,
       .reference = false},
  };
  // Each branch case is run independently through RunCase.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, SystemInstructions) {
  // MRS and MSR are 4 bytes long, so one of them moves next_pc to kCodeAt + 4. SYSm 8 is MSP, 9 is
  // PSP and 16 is PRIMASK. SubSp(4) lowers SP by 16, and MRS of MSP reads that live value.
  // Barriers and hint instructions cost 1 cycle each. On the simulator, SVC runs as a no-op, while
  // BKPT, UDF and udf.w fault after 1 cycle. The listed 32-bit encodings advance by 2 or 4 bytes,
  // as each case shows. 0xB100 costs 0 cycles, and 0x4508 leaves the flags as they were.
  const std::vector<EdgeCase> cases = {
      {.name = "mrs r9, msp reads the live SP",
       .code = Seq({One(T::SubSp(4)), T::Mrs(9, 8)}),
       .regs_out = {{9, kStackTop - 16}},
       .next_pc = kCodeAt + 6,
       .cycles = 2,
       .steps = 2},
      {.name = "msr msp sets SP",
       .code = T::Msr(8, 2),
       .regs_in = {{2, kStackTop - 64}},
       .regs_out = {{13, kStackTop - 64}},
       .next_pc = kCodeAt + 4,
       .cycles = 1},
      {.name = "msr psp leaves the live SP while the main stack is in use",
       .code = Seq({T::Msr(9, 2), T::Mrs(3, 9), T::Mrs(4, 8)}),
       .regs_in = {{2, kRamBase + 0x2000}},
       .regs_out = {{13, kStackTop}, {3, kRamBase + 0x2000}, {4, kStackTop}},
       .cycles = 3,
       .steps = 3},
      {.name = "msr primask changes nothing",
       .code = T::Msr(16, 0),
       .regs_in = {{0, 1}},
       .next_pc = kCodeAt + 4,
       .cycles = 1},
      {.name = "dsb dmb isb",
       .code = Seq({T::Dsb(), T::Dmb(), T::Isb()}),
       .next_pc = kCodeAt + 12,
       .cycles = 3,
       .steps = 3},
      {.name = "nop sev cpsid cpsie",
       .code = Seq({One(T::Nop()), One(T::Sev()), One(T::Cpsid()), One(T::Cpsie())}),
       .next_pc = kCodeAt + 8,
       .cycles = 4,
       .steps = 4},
      {.name = "svc does nothing",
       .code = One(T::Svc(5)),
       .next_pc = kCodeAt + 2,
       .cycles = 1,
       .reference = false},
      {.name = "bkpt ends the run", .code = One(T::Bkpt(0)), .cycles = 1, .fault = true, .reference = false},
      {.name = "udf ends the run", .code = One(T::Udf(0xFF)), .cycles = 1, .fault = true, .reference = false},
      {.name = "32-bit form with subkind 0 consumes one halfword",
       .code = Code{0xF3AF, 0x8000},
       .next_pc = kCodeAt + 2,
       .cycles = 1,
       .reference = false},
      {.name = "other 32-bit form is skipped whole",
       .code = Code{0xF000, 0x0000},
       .next_pc = kCodeAt + 4,
       .cycles = 1,
       .reference = false},
      {.name = "another 32-bit form is skipped whole",
       .code = Code{0xF7E0, 0xA000},
       .next_pc = kCodeAt + 4,
       .cycles = 1,
       .reference = false},
      {.name = "udf.w ends the run",
       .code = Code{0xF7F0, 0xA0FF},
       .next_pc = kCodeAt + 4,
       .cycles = 1,
       .fault = true,
       .reference = false},
      {.name = "unpredictable 0xB1xx does nothing, 0 cycles",
       .code = One(0xB100),
       .next_pc = kCodeAt + 2,
       .cycles = 0,
       .reference = false},
      {.name = "high-form cmp of two low registers does nothing",
       .code = One(0x4508),
       .flags_in = kV,
       .flags_out = kV,
       .next_pc = kCodeAt + 2,
       .cycles = 1,
       .reference = false},
  };
  // Each system-instruction case is run independently through RunCase.
  for (const auto& c : cases) RunCase(c);
}

TEST(ThumbHandlers, MsrMrsWithTheProcessStackInUse) {
  // Thread mode with SPSEL set (as after an exception return with 0xFFFFFFFD):
  // R13 is the process stack.
  auto sim = MakeSim(ImageFor(Seq({T::Mrs(0, 9), T::Mrs(1, 8), T::Msr(8, 2), T::Msr(9, 3)})), kCaseFlashSize);
  // In thread mode with CONTROL = 2, R13 holds the live process stack pointer. The PSP field,
  // 0x20400F00, is a stale value that no read should return.
  sim->Cpu.R[13] = 0x20401000;
  sim->Cpu.MSP = 0x20402000;
  sim->Cpu.PSP = 0x20400F00;
  sim->Cpu.ThreadModeFlag = 1;
  sim->Cpu.CONTROL = 2;
  sim->Cpu.R[2] = 0x20403000;
  sim->Cpu.R[3] = 0x20404000;
  SimSetPc(*sim, kCodeAt);
  // The first two steps run MRS of PSP and then MRS of MSP. PSP is read from R13, so R0 gets
  // 0x20401000 and not the PSP field.
  SimStepOnce(*sim);
  SimStepOnce(*sim);
  EXPECT_EQ(sim->Cpu.R[0], 0x20401000u);  // PSP: the live SP
  EXPECT_EQ(sim->Cpu.R[1], 0x20402000u);  // MSP: the saved value
  SimStepOnce(*sim);                      // msr msp: saved value only
  EXPECT_EQ(sim->Cpu.MSP, 0x20403000u);
  EXPECT_EQ(sim->Cpu.R[13], 0x20401000u);
  SimStepOnce(*sim);  // msr psp: the live SP
  EXPECT_EQ(sim->Cpu.PSP, 0x20404000u);
  EXPECT_EQ(sim->Cpu.R[13], 0x20404000u);
  // None of the four accesses faults while the process stack is in use.
  EXPECT_FALSE(SimFaulted(*sim));
}

// ---------------------------------------------------------------------------
// Host-call gates: a BX or BLX to an address that is no code.

struct GateRecorder {
  // The value the hook returns to the simulator. The cases use 1 for a handled call, 0 when no
  // gate exists, and -1 for a refused service.
  int result = 1;
  // Every target the hook was called with. Each test expects exactly one entry, or none.
  std::vector<uint32_t> targets;
  // R0 and R3 as they stood when the hook ran, before it overwrites R0.
  uint32_t r0 = 0, r3 = 0;
  void Install(ThumbSim& sim) {
    // The lambda captures this, so the recorder must stay alive for as long as the simulator may
    // step. The hook writes 0x600D into R0, which lets a test see that the service ran.
    sim.HostCallHook = [this](ThumbSim& s, uint32_t target) {
      targets.push_back(target);
      r0 = s.Cpu.R[0];
      r3 = s.Cpu.R[3];
      s.Cpu.R[0] = 0x600D;
      return result;
    };
  }
};

TEST(ThumbHandlers, HostCallGates) {
  // One gate call. The instruction is BX or BLX through R3, target is the value in R3, hook_result
  // is what the hook returns, and fault and cycles are the expected outcome of the single step.
  struct GateCase {
    const char* name;
    uint16_t insn;
    uint32_t target;
    int hook_result;
    bool fault;
    int cycles;
  };
  // A handled or missing gate continues after 1 cycle. A refused service, with hook_result -1,
  // faults after 2 cycles. An even gate runs the service and then faults.
  const GateCase cases[] = {
      {"blx to a handled gate continues after the blx", T::Blx(3), 0x20010009, 1, false, 1},
      {"bx to a handled gate continues after the bx", T::Bx(3), 0x20010011, 1, false, 1},
      {"bx to an address without a gate continues too", T::Bx(3), 0x20010F01, 0, false, 1},
      {"a refused service ends the run", T::Blx(3), 0x20010019, -1, true, 2},
      {"blx to an even gate performs the service, then ends the run", T::Blx(3), 0x20010000, 1, true, 1},
  };
  // Each case builds a fresh simulator. The gate instruction is followed by a NOP, so a continuing
  // run lands on real code at kCodeAt + 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = MakeSim(ImageFor(Code{c.insn, T::Nop()}), kCaseFlashSize);
    GateRecorder gate;
    gate.result = c.hook_result;
    gate.Install(*sim);
    sim->Cpu.R[0] = 0x1111;
    sim->Cpu.R[3] = c.target;
    // LR gets a distinct value so the test can check that even BLX leaves it unchanged when its
    // target is a gate.
    sim->Cpu.R[14] = 0x0800AAA1;
    SimSetPc(*sim, kCodeAt);
    EXPECT_EQ(SimStepOnce(*sim), c.cycles);
    EXPECT_EQ(SimFaulted(*sim), c.fault);
    // The hook must run exactly once. Its snapshots must show R0 and R3 as set before the step.
    ASSERT_EQ(gate.targets.size(), 1u);
    EXPECT_EQ(gate.targets[0], c.target);
    EXPECT_EQ(gate.r0, 0x1111u);
    EXPECT_EQ(gate.r3, c.target);
    // R0 holds the hook's 0x600D in every case, including the ones that fault afterwards.
    EXPECT_EQ(sim->Cpu.R[0], 0x600Du);       // the service's result
    EXPECT_EQ(sim->Cpu.R[14], 0x0800AAA1u);  // LR untouched by a gate
    if (!c.fault) {
      EXPECT_EQ(SimPc(*sim), kCodeAt + 2);
    }
  }
}

TEST(ThumbHandlers, BlToAGateAddressFaultsWithoutService) {
  // BL(0) targets the address right after its own 4 bytes, kCodeAt + 4.
  auto sim = MakeSim(ImageFor(T::Bl(0)), kCaseFlashSize);
  GateRecorder gate;
  gate.Install(*sim);
  // This shrinks the window so that it ends at kCodeAt + 4, which puts the BL's target just
  // outside flash. BL then faults after 3 cycles without calling the hook, and LR keeps 5.
  sim->Map.FlashSize = kCodeAt + 4 - kFlashBase;  // the BL's target lies just past the window
  sim->Cpu.R[14] = 0x5;
  SimSetPc(*sim, kCodeAt);
  EXPECT_EQ(SimStepOnce(*sim), 3);
  EXPECT_TRUE(SimFaulted(*sim));
  EXPECT_TRUE(gate.targets.empty());
  EXPECT_EQ(sim->Cpu.R[14], 0x5u);
}

TEST(ThumbHandlers, ExceptionReturnThroughBx) {
  const uint32_t sp = kRamBase + 0x800;
  auto sim = MakeSim(ImageFor(One(T::Bx(14))), kCaseFlashSize);
  // The exception frame holds R0, R1, R2, R3, R12, LR, the return address and xPSR, in that order
  // from SP upwards.
  const uint32_t frame[8] = {1, 2, 3, 4, 12, 0x0800BBB1, kCodeAt + 0x21, 0xA0000000};
  for (int i = 0; i < 8; i++) SimWriteWord(*sim, sp + 4 * i, frame[i]);
  sim->Cpu.R[13] = sp;
  // This LR value makes BX perform an exception return instead of a branch. It pops the frame,
  // clears bit 0 of the return address (kCodeAt + 0x21 becomes kCodeAt + 0x20), loads APSR from
  // the last word, and raises SP by 32, all in 2 cycles.
  sim->Cpu.R[14] = 0xFFFFFFF9;
  SimSetPc(*sim, kCodeAt);
  EXPECT_EQ(SimStepOnce(*sim), 2);
  EXPECT_FALSE(SimFaulted(*sim));
  EXPECT_EQ(sim->Cpu.R[0], 1u);
  EXPECT_EQ(sim->Cpu.R[3], 4u);
  EXPECT_EQ(sim->Cpu.R[12], 12u);
  EXPECT_EQ(sim->Cpu.R[14], 0x0800BBB1u);
  EXPECT_EQ(SimPc(*sim), kCodeAt + 0x20);
  EXPECT_EQ(sim->Cpu.APSR, 0xA0000000u);
  EXPECT_EQ(sim->Cpu.R[13], sp + 32);
}

// ---------------------------------------------------------------------------
// Calls and returns move between code banks; plain branches do not.
TEST(ThumbHandlers, CallsAndReturnsSwitchBanks) {
  // The simulator is built directly, not through MakeSim, so the RAM map and the bank images are
  // set up by hand below.
  auto sim = std::make_unique<ThumbSim>();
  // Bank 0 at 0x0000: at 0x100 "bl 0x10100" (bank 1), then "b ." ; bank 1 at
  // 0x10100: "push {lr}; pop {pc}" returns to bank 0.
  const uint32_t bl_at = 0x100;
  // BL offsets count halfwords from the BL's address + 4: (0x10100 - 0x104) / 2 = 0x7FFE.
  const int32_t off = int32_t((0x10100 - (bl_at + 4)) / 2);
  Code bank0 = T::Bl(off);
  Emit(bank0, T::B(-2));
  Code bank1 = {T::Push(0, true), T::Pop(0, true)};
  // Copies the encoded bytes into bank slot bank at offset at, inside SimBankStore, whose slots
  // are BankSlotSize bytes apart.
  auto put = [&](unsigned bank, uint32_t at, const Code& code) {
    const auto bytes = ToBytes(code);
    std::copy(bytes.begin(), bytes.end(), sim->SimBankStore.begin() + bank * BankSlotSize + at);
  };
  put(0, bl_at, bank0);
  put(1, 0x100, bank1);
  // Two banks are loaded into the store, and the RAM window is set by hand because MakeSim was not
  // used.
  sim->BankCount = 2;
  sim->Map.RamBase = kRamBase;
  sim->Map.RamSize = kRamSize;
  // SimLoadBank must return 0 here. Bank 0 puts the flash base at 0.
  ASSERT_EQ(SimLoadBank(*sim, 0), 0);
  sim->Cpu.R[13] = kStackTop;
  SimSetPc(*sim, bl_at);

  // The BL target, 0x10100, lies in bank 1, whose flash base is 0x10000. LR gets 0x104 with bit 0
  // set, which is 0x105.
  EXPECT_EQ(SimStepOnce(*sim), 3);  // bl: loads bank 1
  EXPECT_FALSE(SimFaulted(*sim));
  EXPECT_EQ(sim->Map.FlashBase, 0x10000u);
  EXPECT_EQ(SimPc(*sim), 0x10100u);
  EXPECT_EQ(sim->Cpu.R[14], bl_at + 5);
  SimStepOnce(*sim);  // push {lr}
  // Popping LR's 0x105 returns to 0x104 in bank 0. The push and pop together leave SP back at
  // kStackTop.
  SimStepOnce(*sim);  // pop {pc}: loads bank 0 again
  EXPECT_FALSE(SimFaulted(*sim));
  EXPECT_EQ(sim->Map.FlashBase, 0u);
  EXPECT_EQ(SimPc(*sim), bl_at + 4);
  EXPECT_EQ(sim->Cpu.R[13], kStackTop);
}

// ---------------------------------------------------------------------------
// Every slot of the handler table returns its cycle count (one instance each;
// the families are checked above).
TEST(ThumbHandlers, CycleCountOfEverySlot) {
  // slot is the handler index, read from the top byte of SimDecodeEntry. code is one instruction,
  // and cycles is what its single step must return.
  struct SlotCase {
    int slot;
    Code code;
    int cycles;
  };
  // R7 points here, so the memory forms with base R7 land in RAM.
  const uint32_t d = kRamBase + 0x400;
  const std::vector<SlotCase> cases = {
      {16, {T::LslsI(0, 1, 0)}, 1},
      {17, {T::LslsI(0, 1, 3)}, 1},
      {18, {T::LsrsI(0, 1, 3)}, 1},
      {19, {T::AsrsI(0, 1, 3)}, 1},
      {20, {T::Adds(0, 1, 2)}, 1},
      {21, {T::Subs(0, 1, 2)}, 1},
      {22, {T::AddsI3(0, 1, 2)}, 1},
      {23, {T::SubsI3(0, 1, 2)}, 1},
      {24, {T::MovsI(0, 1)}, 1},
      {25, {T::CmpI(0, 1)}, 1},
      {26, {T::AddsI8(0, 1)}, 1},
      {27, {T::SubsI8(0, 1)}, 1},
      {28, {T::Alu(T::ANDS, 0, 1)}, 1},
      {29, {T::Alu(T::EORS, 0, 1)}, 1},
      {30, {T::Alu(T::LSLS, 0, 1)}, 1},
      {31, {T::Alu(T::LSRS, 0, 1)}, 1},
      {32, {T::Alu(T::ASRS, 0, 1)}, 1},
      {33, {T::Alu(T::ADCS, 0, 1)}, 1},
      {34, {T::Alu(T::SBCS, 0, 1)}, 1},
      {35, {T::Alu(T::RORS, 0, 1)}, 1},
      {36, {T::Alu(T::TST, 0, 1)}, 1},
      {37, {T::Alu(T::RSBS, 0, 1)}, 1},
      {38, {T::Alu(T::CMP, 0, 1)}, 1},
      {39, {T::Alu(T::CMN, 0, 1)}, 1},
      {40, {T::Alu(T::ORRS, 0, 1)}, 1},
      {41, {T::Alu(T::MULS, 0, 1)}, 32},
      {42, {T::Alu(T::BICS, 0, 1)}, 1},
      {43, {T::Alu(T::MVNS, 0, 1)}, 1},
      {44, {T::AddHi(8, 1)}, 1},
      {45, {0x4508}, 1},
      {46, {T::CmpHi(8, 1)}, 1},
      {47, {T::MovHi(8, 1)}, 1},
      {48, {T::Bx(6)}, 2},
      {49, {T::Blx(6)}, 2},
      {50, {T::LdrLit(0, 0)}, 2},
      {51, {T::MemR(0, 0, 7, 2)}, 2},
      {52, {T::MemR(1, 0, 7, 2)}, 2},
      {53, {T::MemR(2, 0, 7, 2)}, 2},
      {54, {T::MemR(3, 0, 7, 2)}, 2},
      {55, {T::MemR(4, 0, 7, 2)}, 2},
      {56, {T::MemR(5, 0, 7, 2)}, 2},
      {57, {T::MemR(6, 0, 7, 2)}, 2},
      {58, {T::MemR(7, 0, 7, 2)}, 2},
      {59, {T::StrI(0, 7, 1)}, 2},
      {60, {T::LdrI(0, 7, 1)}, 2},
      {61, {T::StrbI(0, 7, 1)}, 2},
      {62, {T::LdrbI(0, 7, 1)}, 2},
      {63, {T::StrhI(0, 7, 1)}, 2},
      {64, {T::LdrhI(0, 7, 1)}, 2},
      {65, {T::StrSp(0, 1)}, 2},
      {66, {T::LdrSp(0, 1)}, 2},
      {67, {T::Adr(0, 1)}, 1},
      {68, {T::AddRdSp(0, 1)}, 1},
      {69, {T::AddSp(1)}, 1},
      {70, {T::SubSp(1)}, 1},
      {71, {0xB100}, 0},
      {72, {T::Sxth(0, 1)}, 1},
      {73, {T::Sxtb(0, 1)}, 1},
      {74, {T::Uxth(0, 1)}, 1},
      {75, {T::Uxtb(0, 1)}, 1},
      {76, {0xB300}, 0},
      {77, {T::Push(0x03, true)}, 4},
      {77, {T::Push(0)}, 1},
      {78, {0xB600}, 0},
      {79, {T::Cpsid()}, 1},
      {80, {0xB700}, 0},
      {81, {T::Rev(0, 1)}, 1},
      {82, {T::Rev16(0, 1)}, 1},
      {83, {0xBA80}, 0},
      {84, {T::Revsh(0, 1)}, 1},
      {85, {0xBB00}, 0},
      {86, {T::Pop(0x07)}, 2},
      {86, {T::Pop(0x01, true)}, 2},
      {87, {T::Bkpt(1)}, 1},
      {88, {T::Nop()}, 1},
      {89, {T::Stm(7, 0x07)}, 4},
      {90, {T::Ldm(7, 0x0F)}, 5},
      {91, {T::Bcond(0, 2)}, 2},
      {91, {T::Bcond(1, 2)}, 1},
      {92, {T::Udf(0)}, 1},
      {93, {T::Svc(0)}, 1},
      {94, {T::B(2)}, 2},
      {95, {0xF3AF, 0x8000}, 1},
      {96, T::Bl(2), 3},
      {97, {0xF7F0, 0xA000}, 1},
      {98, T::Dsb(), 1},
      {99, T::Mrs(0, 8), 1},
  };
  // One flag per handler slot. Only slots from 16 upwards have to be covered.
  std::vector<bool> seen(kSimHandlerSlots, false);
  for (const auto& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    Code code = c.code;
    // Appends 8 NOPs. This guarantees that code[1] exists for SimDecodeEntry, which takes two
    // halfwords, and leaves real code after the instruction.
    code.resize(code.size() + 8, T::Nop());
    auto sim = MakeSim(ImageFor(code), kCaseFlashSize);
    sim->Cpu.R[13] = kStackTop;
    sim->Cpu.R[7] = d;
    // The target has bit 0 set and lies at kCodeAt + 0x10, inside the case's code, so BX and BLX
    // take it without faulting.
    sim->Cpu.R[6] = kCodeAt + 0x11;  // bx/blx target: code
    sim->Cpu.R[14] = kCodeAt + 0x21;
    // With only Z set, Bcond(0) is taken for 2 cycles and Bcond(1) falls through for 1 cycle.
    sim->Cpu.APSR = kZ;                                 // beq taken, bne not
    // Pop(0x01, true) takes R0 from kStackTop and PC from this word, kCodeAt + 0x30 after bit 0 is
    // cleared, which lies inside the image's zero tail.
    SimWriteWord(*sim, kStackTop + 4, kCodeAt + 0x31);  // pop {r0, pc}
    SimSetPc(*sim, kCodeAt);
    // Bits 24 and above of the decode entry hold the slot that handles the instruction.
    EXPECT_EQ(SimDecodeEntry(*sim, code[0], code[1]) >> 24, uint32_t(c.slot));
    EXPECT_EQ(SimStepOnce(*sim), c.cycles);
    seen[c.slot] = true;
  }
  // Every slot from 16 up to kSimHandlerSlots - 1 must appear in the table, so a new slot needs a
  // case here as well.
  for (int slot = 16; slot < int(kSimHandlerSlots); slot++) EXPECT_TRUE(seen[slot]) << "slot " << slot;
}

}  // namespace
}  // namespace zel::thumbtest
