// Random instruction blocks, run step by step on the simulator and on the
// reference Cortex-M0 (Unicorn): registers and flags are compared after every
// instruction, RAM at the end of each block.
//
// The generator keeps to what both cores must agree on, and leaves out on
// purpose what this platform does differently:
//  * host-call gates and bank switches (no branch leaves the block);
//  * unaligned accesses: the simulator uses the aligned word, the reference
//    faults, so every address is aligned for its access size (r7 is a fixed,
//    word-aligned data pointer and register offsets are set just before use);
//  * the reference's initial flags (Z set): both cores start from the same
//    random flags;
//  * encodings the platform executes as "do nothing" where the architecture
//    has a meaning or none (0xB1xx, the high-form CMP of two low registers,
//    32-bit forms other than BL, MSR/MRS and the barriers), YIELD and WFE
//    (the reference reports them as invalid), UDF, BKPT and SVC.
//
// Set ZEL_RANDOM_SEED to rerun one seed (ZEL_RANDOM_BLOCKS for a longer soak
// from it); a failure prints the seed and block.
// ZEL_RANDOM_DUMP=file writes that block's flash image (code at 0x200) for
// arm-none-eabi-objdump -D -b binary -marm -Mforce-thumb --adjust-vma=0x08000000.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "refcore.h"
#include "thumb_encode.h"
#include "thumbsim1/tables.h"

namespace zel::thumbtest {
namespace {

constexpr uint32_t kBlockAt = kFlashBase + 0x200;
constexpr uint32_t kData = kRamBase + 0x1000;   // r7: 128 data bytes
constexpr uint32_t kStack = kRamBase + 0x3000;  // initial SP; pushes go down, SP-relative stores up
constexpr uint32_t kCompareFrom = kRamBase;
constexpr uint32_t kCompareLen = 0x8000;

class BlockGen {
 public:
  // `translatable`: only units the native-code translator translates whole
  // (no register shifts, stack lists, calls, computed jumps or system forms).
  explicit BlockGen(uint32_t seed, bool translatable = false) : rng_(seed), translatable_(translatable) {}

  // Builds a block of `units` units; each unit is one instruction or a short
  // sequence that must run as a whole (a register offset set up before a
  // load, a base copied before LDM/STM, a computed BX target). Branches only
  // go forward, to the start of a later unit or to the block's end.
  Code Build(int units) {
    code_.clear();
    starts_.clear();
    fixups_.clear();
    pushes_.clear();
    for (int u = 0; u < units; u++) {
      starts_.push_back(code_.size());
      Unit(u, units);
    }
    starts_.push_back(code_.size());  // the end of the block
    for (const Fixup& f : fixups_) Patch(f);
    return code_;
  }

  uint32_t Value() {
    static const uint32_t special[] = {0,          1,          2,          31,         32,
                                       33,         0x7F,       0x80,       0xFF,       0x100,
                                       0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE,
                                       0x0000FFFF, 0xFFFF8000, 0x00008000};
    if (Pick(3) == 0) return special[Pick(std::size(special))];
    return uint32_t(rng_());
  }
  uint32_t Pick(size_t n) { return uint32_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng_)); }

 private:
  enum class FixKind { kBcond, kB, kBl, kBxAdd, kAddPc };
  struct Fixup {
    FixKind kind;
    size_t at;       // halfword index of the instruction to patch
    size_t unit;     // target unit
    unsigned extra;  // condition, or bit 0 of a computed target
  };

  unsigned Low() { return Pick(8); }
  unsigned LowDest() { return Pick(7); }  // r0..r6: r7 stays the data pointer
  unsigned AnyDest() {                    // r0..r6, r8..r12
    const unsigned r = Pick(12);
    return r < 7 ? r : r + 1;
  }
  void E(uint16_t h) { code_.push_back(h); }
  void E(const Code& c) { Emit(code_, c); }
  size_t Ahead(int u, int units) { return size_t(u + 1 + int(Pick(std::min(3, units - u)))); }

  static bool Translatable(unsigned kind) {
    return kind <= 14 ? kind != 8 : (kind >= 17 && kind <= 19) || kind >= 24;
  }

  void Unit(int u, int units) {
    unsigned kind = Pick(25);
    while (translatable_ && !Translatable(kind)) kind = Pick(25);
    switch (kind) {
      case 0:
        E(T::LslsI(LowDest(), Low(), Pick(32)));
        break;
      case 1:
        E(T::LsrsI(LowDest(), Low(), Pick(32)));
        break;
      case 2:
        E(T::AsrsI(LowDest(), Low(), Pick(32)));
        break;
      case 3:
        E(Pick(2) ? T::Adds(LowDest(), Low(), Low()) : T::Subs(LowDest(), Low(), Low()));
        break;
      case 4:
        E(Pick(2) ? T::AddsI3(LowDest(), Low(), Pick(8)) : T::SubsI3(LowDest(), Low(), Pick(8)));
        break;
      case 5: {
        const unsigned k = Pick(4), v = Pick(256);
        if (k == 0) E(T::MovsI(LowDest(), v));
        if (k == 1) E(T::CmpI(Low(), v));
        if (k == 2) E(T::AddsI8(LowDest(), v));
        if (k == 3) E(T::SubsI8(LowDest(), v));
        break;
      }
      case 6:
      case 7: {  // data processing; compares and TST write nothing, so any register
        const unsigned op = Pick(16);
        const bool writes = !(op == T::TST || op == T::CMP || op == T::CMN);
        E(T::Alu(op, writes ? LowDest() : Low(), Low()));
        break;
      }
      case 8: {  // shift by a chosen amount: 0, 1..31, 32, above 32
        static const unsigned amounts[] = {0, 1, 7, 31, 32, 33, 63, 255};
        const unsigned m = LowDest();
        E(T::MovsI(m, amounts[Pick(std::size(amounts))]));
        static const unsigned ops[] = {T::LSLS, T::LSRS, T::ASRS, T::RORS};
        E(T::Alu(ops[Pick(4)], LowDest(), m));
        break;
      }
      case 9: {  // high-register forms
        const unsigned k = Pick(3);
        if (k == 0) E(T::AddHi(AnyDest(), Pick(16)));
        if (k == 1) E(T::MovHi(AnyDest(), Pick(16)));
        if (k == 2) {
          unsigned n = Pick(15), m = Pick(15);  // no PC; not both low
          if (n < 8 && m < 8) n += 8;
          E(T::CmpHi(n, m));
        }
        break;
      }
      case 10: {  // immediate-offset loads and stores at r7
        const unsigned k = Pick(6), imm = Pick(32);
        if (k == 0) E(T::StrI(Low(), 7, imm));
        if (k == 1) E(T::LdrI(LowDest(), 7, imm));
        if (k == 2) E(T::StrbI(Low(), 7, imm));
        if (k == 3) E(T::LdrbI(LowDest(), 7, imm));
        if (k == 4) E(T::StrhI(Low(), 7, imm));
        if (k == 5) E(T::LdrhI(LowDest(), 7, imm));
        break;
      }
      case 11: {  // register-offset loads and stores: r6 := offset, aligned for the size
        const unsigned op = Pick(8);
        static const unsigned size[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        E(T::MovsI(6, Pick(128 / size[op]) * size[op]));
        const bool store = op <= T::STRB;
        const unsigned t = store ? Low() : LowDest();
        E(Pick(2) ? T::MemR(op, t, 7, 6) : T::MemR(op, t, 6, 7));
        break;
      }
      case 12: {  // SP-relative and address arithmetic
        const unsigned k = Pick(5);
        if (k == 0) E(T::StrSp(Low(), Pick(256)));
        if (k == 1) E(T::LdrSp(LowDest(), Pick(256)));
        if (k == 2) E(T::AddRdSp(LowDest(), Pick(256)));
        if (k == 3) E(T::Adr(LowDest(), Pick(256)));
        if (k == 4) E(T::LdrLit(LowDest(), Pick(256)));
        break;
      }
      case 13: {  // SP adjust, undone by a later unit or left for the block's end
        const unsigned imm = Pick(32);
        E(Pick(2) ? T::SubSp(imm) : T::AddSp(imm));
        break;
      }
      case 14: {  // extends and reversals
        static uint16_t (*const ops[])(unsigned, unsigned) = {T::Sxth, T::Sxtb,  T::Uxth, T::Uxtb,
                                                              T::Rev,  T::Rev16, T::Revsh};
        E(ops[Pick(std::size(ops))](LowDest(), Low()));
        break;
      }
      case 15: {  // push, or pop what the last push stored
        if (!pushes_.empty() && Pick(2)) {
          const unsigned n = pushes_.back();
          pushes_.pop_back();
          unsigned list = 0;
          while (unsigned(std::popcount(list)) < n) list |= 1u << LowDest();
          E(T::Pop(list));
        } else {
          unsigned list = Pick(256);
          const bool lr = Pick(2);
          // At most seven words, so a later POP can take them into r0..r6.
          while (unsigned(std::popcount(list)) + lr > 7) list &= list - 1;
          if (list == 0 && !lr) list = 1;
          E(T::Push(list, lr));
          pushes_.push_back(unsigned(std::popcount(list)) + lr);
        }
        break;
      }
      case 16: {  // STM/LDM through a copy of the data pointer
        const unsigned b = LowDest();
        E(T::MovHi(b, 7));
        unsigned list = 1 + Pick(255);
        if (Pick(2)) {
          if ((list >> b) & 1 && (list & ((1u << b) - 1)) != 0) list &= ~(1u << b);
          if (list == 0) list = 1u << b;
          E(T::Stm(b, list));
        } else {
          list &= 0x7F;
          if (list == 0) list = 1;
          E(T::Ldm(b, list));
        }
        break;
      }
      case 17:
      case 18: {  // conditional branch forward
        fixups_.push_back({FixKind::kBcond, code_.size(), Ahead(u, units), Pick(14)});
        E(0);
        break;
      }
      case 19: {
        fixups_.push_back({FixKind::kB, code_.size(), Ahead(u, units), 0});
        E(0);
        break;
      }
      case 20: {
        fixups_.push_back({FixKind::kBl, code_.size(), Ahead(u, units), 0});
        E(0);
        E(0);
        break;
      }
      case 21: {  // computed jumps to a later unit: BX, BLX, MOV PC, ADD PC
        const unsigned k = Pick(4);
        if (k < 3) {  // r6 := pc; r6 += distance (+ the Thumb bit); bx/blx/mov pc r6
          E(T::MovHi(6, 15));
          fixups_.push_back({FixKind::kBxAdd, code_.size(), Ahead(u, units), k < 2 ? 1u : Pick(2)});
          E(0);
          E(k == 0 ? T::Bx(6) : k == 1 ? T::Blx(6) : T::MovHi(15, 6));
        } else {  // r6 := distance from the ADD's PC (bit 0 either way); add pc, r6
          fixups_.push_back({FixKind::kAddPc, code_.size(), Ahead(u, units), Pick(2)});
          E(0);
          E(T::AddHi(15, 6));
          E(T::Nop());  // the ADD's PC lies past it, so the next unit is reachable
        }
        break;
      }
      case 22: {  // system: barriers, hints, CPS, MRS of the live stack pointer
        const unsigned k = Pick(5);
        if (k == 0) E(T::Nop());
        if (k == 1) E(T::Sev());
        if (k == 2) E(Pick(2) ? T::Cpsid() : T::Cpsie());
        if (k == 3) E(Pick(3) == 0 ? T::Dsb() : Pick(2) ? T::Dmb() : T::Isb());
        if (k == 4) E(T::Mrs(AnyDest(), 8));
        break;
      }
      case 23: {  // the stack pointers through MSR/MRS: move SP down, set PSP and read it back
        if (Pick(2)) {
          E(T::Mrs(6, 8));
          E(T::SubsI8(6, 4 * Pick(16)));
          E(T::Msr(8, 6));
        } else {
          E(T::Msr(9, Low()));
          E(T::Mrs(AnyDest(), 9));
        }
        break;
      }
      default:
        E(T::Alu(T::ADCS + Pick(2), LowDest(), Low()));  // ADCS / SBCS with the running carry
        break;
    }
  }

  void Patch(const Fixup& f) {
    const uint32_t here = kBlockAt + uint32_t(f.at) * 2;
    const uint32_t target = kBlockAt + uint32_t(starts_[f.unit]) * 2;
    const int off = int(target - (here + 4)) / 2;
    switch (f.kind) {
      case FixKind::kBcond:
        code_[f.at] = T::Bcond(f.extra, off);
        break;
      case FixKind::kB:
        code_[f.at] = T::B(off);
        break;
      case FixKind::kBl: {
        const Code bl = T::Bl(off);
        code_[f.at] = bl[0];
        code_[f.at + 1] = bl[1];
        break;
      }
      case FixKind::kBxAdd: {
        // The MOV before this ADDS read its own address + 4 = here + 2.
        Check(target - (here + 2) + f.extra);
        code_[f.at] = T::AddsI8(6, target - (here + 2) + f.extra);
        break;
      }
      case FixKind::kAddPc: {
        // The ADD after this MOVS reads its own address + 4 = here + 6.
        Check(target - (here + 6) + f.extra);
        code_[f.at] = T::MovsI(6, target - (here + 6) + f.extra);
        break;
      }
    }
  }

  // An immediate the generator computed must fit its 8-bit field.
  void Check(uint32_t imm) {
    if (imm > 255) ok_ = false;
  }

 public:
  bool Ok() const { return ok_; }

 private:
  bool ok_ = true;
  std::mt19937 rng_;
  bool translatable_;
  Code code_;
  std::vector<size_t> starts_;
  std::vector<Fixup> fixups_;
  std::vector<unsigned> pushes_;
};

uint32_t BaseSeed() {
  if (const char* s = std::getenv("ZEL_RANDOM_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return 0x5EED2103u;
}

TEST(ThumbRandomBlocks, AgreeWithReferenceCore) {
  const uint32_t base = BaseSeed();
  int blocks = std::getenv("ZEL_RANDOM_SEED") ? 1 : 2000;
  if (const char* n = std::getenv("ZEL_RANDOM_BLOCKS")) blocks = std::max(1, std::atoi(n));
  std::vector<bool> hit(kSimHandlerSlots, false);
  // One simulator for every block, brought back to a fresh one's state
  // before each: making a new one (megabytes of backing and decode cache)
  // per block cost more than running the block.
  constexpr uint32_t kWindow = 0x1000;
  auto sim = MakeSim({}, kWindow);
  for (int b = 0; b < blocks; b++) {
    const uint32_t seed = base + uint32_t(b);
    SCOPED_TRACE("seed " + Hex(seed) + " (rerun with ZEL_RANDOM_SEED=" + Hex(seed) + ")");
    BlockGen gen(seed);
    const Code block = gen.Build(48);
    ASSERT_TRUE(gen.Ok()) << "the generator built a jump it cannot encode";
    const uint32_t end = kBlockAt + uint32_t(block.size()) * 2;
    std::vector<uint8_t> image(kBlockAt - kFlashBase, 0);
    const auto bytes = ToBytes(block);
    image.insert(image.end(), bytes.begin(), bytes.end());
    image.resize(image.size() + 1024, 0);
    for (size_t i = kBlockAt - kFlashBase + bytes.size(); i < image.size(); i++)
      image[i] = uint8_t(gen.Value());

    ASSERT_LE(image.size(), kWindow);
    if (const char* dump = std::getenv("ZEL_RANDOM_DUMP")) {  // the image, for a disassembler
      std::ofstream(dump, std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    sim->Cpu = SimCpuState{};
    sim->SimRamBacking.fill(0);
    std::fill_n(sim->SimFlashBacking.begin(), kWindow, uint8_t(0));
    std::copy(image.begin(), image.end(), sim->SimFlashBacking.begin());
    SimPredecodeFlash(*sim);
    UnicornM0 uc;
    ASSERT_TRUE(uc.Ok()) << uc.Error();
    ASSERT_TRUE(uc.MapLoaderMap());
    ASSERT_TRUE(uc.Write(kFlashBase, image.data(), image.size()));

    // Same registers, flags and RAM in both cores.
    for (unsigned r = 0; r < 15; r++) {
      uint32_t v = gen.Value();
      if (r == 7) v = kData;
      if (r == 13) v = kStack;
      sim->Cpu.R[r] = v;
      uc.SetReg(r, v);
    }
    sim->Cpu.MSP = kStack;
    const uint32_t flags = gen.Pick(16) << 28;
    sim->Cpu.APSR = flags;
    uc.SetFlags(flags);
    std::vector<uint8_t> ram(kCompareLen);
    for (auto& x : ram) x = uint8_t(gen.Value());
    std::copy(ram.begin(), ram.end(), sim->SimRamBacking.begin() + (kCompareFrom - kRamBase));
    ASSERT_TRUE(uc.Write(kCompareFrom, ram.data(), ram.size()));
    SimSetPc(*sim, kBlockAt);
    uc.SetReg(15, kBlockAt);

    int steps = 0;
    bool ok = true;
    while (SimPc(*sim) != end && steps < 4 * int(block.size())) {
      const uint32_t pc = SimPc(*sim);
      const uint16_t insn = block[(pc - kBlockAt) / 2];
      SimStepOnce(*sim);
      hit[sim->HandlerIndex] = true;
      ASSERT_FALSE(SimFaulted(*sim)) << "at " << Hex(pc) << " insn " << Hex(insn);
      ASSERT_EQ(uc.Step(), UC_ERR_OK) << uc.Error() << " at " << Hex(pc) << " insn " << Hex(insn);
      const std::string diff = CompareCores(*sim, uc);
      if (!diff.empty()) {
        ADD_FAILURE() << "block " << b << " step " << steps << " at " << Hex(pc) << " insn " << Hex(insn)
                      << ":" << diff;
        ok = false;
        break;
      }
      steps++;
    }
    if (!ok) break;
    EXPECT_EQ(SimPc(*sim), end) << "block did not reach its end";
    const auto ref_ram = uc.Read(kCompareFrom, kCompareLen);
    for (uint32_t i = 0; i < kCompareLen; i += 4) {
      const uint32_t mine = Le32(&sim->SimRamBacking[kCompareFrom - kRamBase + i]);
      const uint32_t ref = Le32(&ref_ram[i]);
      if (mine != ref) {
        ADD_FAILURE() << "RAM differs at " << Hex(kCompareFrom + i) << ": sim " << Hex(mine) << " ref "
                      << Hex(ref);
        ok = false;
        break;
      }
    }
    if (!ok) break;
  }
  // Every handler the generator can reach ran at least once.
  if (blocks > 1) {
    const std::vector<int> never = {45, 71, 76, 78, 80, 83, 85, 87, 92, 93, 95, 97};
    for (int slot = 16; slot < int(kSimHandlerSlots); slot++) {
      if (std::find(never.begin(), never.end(), slot) == never.end()) {
        EXPECT_TRUE(hit[slot]) << "slot " << slot;
      }
    }
  }
}

Code WithBkpt(Code block) {
  block.push_back(T::Bkpt(0));
  return block;
}

// Registers, flags, stack pointers and the fault flag of two simulators; an
// empty string when they agree.
std::string CompareCoresSim(const ThumbSim& a, const ThumbSim& b) {
  std::string diff;
  for (unsigned n = 0; n < 16; n++)
    if (a.Cpu.R[n] != b.Cpu.R[n])
      diff += " " + RegName(n) + " " + Hex(a.Cpu.R[n]) + " / " + Hex(b.Cpu.R[n]) + ";";
  if (a.Cpu.APSR != b.Cpu.APSR) diff += " apsr " + Hex(a.Cpu.APSR) + " / " + Hex(b.Cpu.APSR) + ";";
  if (a.Cpu.MSP != b.Cpu.MSP || a.Cpu.PSP != b.Cpu.PSP) diff += " msp/psp;";
  if (a.Cpu.FaultFlags != b.Cpu.FaultFlags) diff += " fault flags;";
  return diff;
}

// Runs `program` (placed at kBlockAt) through SimRun in each simulator: a
// host call at the start sets the random registers, flags and RAM that a run
// cannot start with, then the program runs until a BKPT ends it. The flash
// window ends with the program. `counter` (when not 0) is stored at
// kLoopCounter first.
constexpr uint32_t kLoopCounter = kRamBase + 0x6000;

void RunThroughSimRun(const std::vector<ThumbSim*>& sims, BlockGen& gen, const Code& program,
                      uint32_t counter) {
  // Vector table, then at 0x100: ldr r0, =gate; blx r0; b program.
  constexpr uint32_t kStart = kFlashBase + 0x100, kGate = 0x30000001;
  const Code prologue = {
      T::LdrLit(0, 1),      T::Blx(0), T::B(int(kBlockAt - (kStart + 4) - 4) / 2), 0, uint16_t(kGate),
      uint16_t(kGate >> 16)};
  std::vector<uint8_t> image(kBlockAt - kFlashBase, 0);
  for (int i = 0; i < 4; i++) {
    image[i] = uint8_t(kStack >> (8 * i));
    image[4 + i] = uint8_t((kStart | 1) >> (8 * i));
  }
  const auto pro = ToBytes(prologue);
  std::copy(pro.begin(), pro.end(), image.begin() + (kStart - kFlashBase));
  const auto bytes = ToBytes(program);
  image.insert(image.end(), bytes.begin(), bytes.end());

  std::vector<uint32_t> regs(15);
  for (auto& r : regs) r = gen.Value();
  regs[7] = kData;
  regs[13] = kStack;
  const uint32_t flags = gen.Pick(16) << 28;
  std::vector<uint8_t> ram(kCompareLen);
  for (auto& x : ram) x = uint8_t(gen.Value());
  if (counter != 0)
    for (int i = 0; i < 4; i++) ram[kLoopCounter - kCompareFrom + i] = uint8_t(counter >> (8 * i));
  auto setup = [&](ThumbSim& s, uint32_t) {
    for (unsigned r = 0; r < 15; r++) s.Cpu.R[r] = regs[r];
    s.Cpu.APSR = flags;
    std::copy(ram.begin(), ram.end(), s.SimRamBacking.begin() + (kCompareFrom - kRamBase));
    return 1;
  };
  for (ThumbSim* s : sims) {
    std::copy(image.begin(), image.end(), s->SimFlashBacking.begin());
    s->Map.FlashSize = uint32_t(image.size());
    SimPredecodeFlash(*s);
    s->HostCallHook = setup;
    SimRun(*s);
  }
}

// The same blocks through SimRun, once with the program's handler table (the
// threaded dispatch loop with its shortcuts, without and with the
// native-code translator, which then translates from every branch target)
// and once with a copy of it (the plain loop through the table): all must
// end in the same state. A BKPT after the block ends the run.
TEST(ThumbRandomBlocks, DispatchLoopAgreesWithTheTableLoop) {
  const uint32_t base = BaseSeed();
  const int blocks = std::getenv("ZEL_RANDOM_SEED") ? 1 : 2000;
  const auto table_copy = InsLFuncTable;
  auto dispatched = MakeSim({0, 0, 0, 0, 0, 0, 0, 0});
  auto translated = MakeSim({0, 0, 0, 0, 0, 0, 0, 0});
  auto tabled = MakeSim({0, 0, 0, 0, 0, 0, 0, 0});
  SetJitMode(*dispatched, JitMode::kOff);
  SetJitMode(*translated, JitMode::kEveryTarget);
  tabled->Handlers = table_copy.data();
  for (int b = 0; b < blocks; b++) {
    const uint32_t seed = base + uint32_t(b);
    SCOPED_TRACE("seed " + Hex(seed) + " (rerun with ZEL_RANDOM_SEED=" + Hex(seed) + ")");
    BlockGen gen(seed);
    const Code block = gen.Build(48);
    ASSERT_TRUE(gen.Ok());
    RunThroughSimRun({dispatched.get(), translated.get(), tabled.get()}, gen, WithBkpt(block), 0);
    ASSERT_EQ(SimPc(*tabled), kBlockAt + block.size() * 2 + 2) << "the block did not run to its BKPT";
    for (const ThumbSim* s : {dispatched.get(), translated.get()}) {
      EXPECT_EQ(CompareCoresSim(*s, *tabled), "") << "block " << b;
      EXPECT_EQ(s->SimRunCycles, tabled->SimRunCycles) << "block " << b;
      ASSERT_TRUE(s->SimRamBacking == tabled->SimRamBacking) << "block " << b << ": RAM differs";
    }
    if (HasFailure()) break;
  }
  if (SimJitAvailable()) {
    EXPECT_GT(translated->Jit->Translations(), uint64_t(blocks)) << "the translator was not used";
  }
}

// Blocks of what the translator translates, run in a loop a few times: the
// loop (block and loop tail) is translated as a whole on the first branch
// back, so flags, memory, branches inside it and its exits run as host code.
// The translated run must end as the table loop does.
TEST(ThumbRandomBlocks, TranslatedLoopsAgreeWithTheTableLoop) {
  const uint32_t base = BaseSeed() ^ 0x100Fu;
  const int blocks = std::getenv("ZEL_RANDOM_SEED") ? 1 : 1000;
  const auto table_copy = InsLFuncTable;
  auto translated = MakeSim({0, 0, 0, 0, 0, 0, 0, 0});
  auto tabled = MakeSim({0, 0, 0, 0, 0, 0, 0, 0});
  SetJitMode(*translated, JitMode::kEveryTarget);
  tabled->Handlers = table_copy.data();
  for (int b = 0; b < blocks; b++) {
    const uint32_t seed = base + uint32_t(b);
    SCOPED_TRACE("seed " + Hex(seed) + " (rerun with ZEL_RANDOM_SEED=" + Hex(seed ^ 0x100Fu) + ")");
    BlockGen gen(seed, true);
    Code code = gen.Build(40);
    ASSERT_TRUE(gen.Ok());
    // Loop tail: ldr r6, =counter; ldr r5, [r6]; subs r5, #1; str r5, [r6];
    // then beq out; b block, or (every other block) cmp r5, #0; bne block;
    // out: bkpt; (align) counter address.
    const size_t tail = code.size();
    const uint32_t lit_from = (kBlockAt + uint32_t(tail) * 2 + 4) & ~3u;
    const uint32_t lit_at = (kBlockAt + uint32_t(tail + 8) * 2 + 3) & ~3u;
    code.push_back(T::LdrLit(6, (lit_at - lit_from) / 4));
    code.push_back(T::LdrI(5, 6, 0));
    code.push_back(T::SubsI8(5, 1));
    code.push_back(T::StrI(5, 6, 0));
    const bool compare = b % 2 == 1 && code.size() < 120;  // bne reaches 256 bytes back
    code.push_back(compare ? T::CmpI(5, 0) : T::Bcond(0, 0));
    const uint32_t b_at = kBlockAt + uint32_t(code.size()) * 2;
    const int back = int(kBlockAt - (b_at + 4)) / 2;
    code.push_back(compare ? T::Bcond(1, back) : T::B(back));
    const uint32_t end = kBlockAt + uint32_t(code.size()) * 2;
    code.push_back(T::Bkpt(0));
    while (kBlockAt + code.size() * 2 < lit_at) code.push_back(T::Nop());
    code.push_back(uint16_t(kLoopCounter));
    code.push_back(uint16_t(kLoopCounter >> 16));
    RunThroughSimRun({translated.get(), tabled.get()}, gen, code, 2 + gen.Pick(6));
    ASSERT_EQ(SimPc(*tabled), end + 2) << "the loop did not run to its BKPT";
    EXPECT_EQ(CompareCoresSim(*translated, *tabled), "") << "block " << b;
    EXPECT_EQ(translated->SimRunCycles, tabled->SimRunCycles) << "block " << b;
    ASSERT_TRUE(translated->SimRamBacking == tabled->SimRamBacking) << "block " << b << ": RAM differs";
    if (HasFailure()) break;
  }
  if (SimJitAvailable()) {
    EXPECT_GT(translated->Jit->Translations(), uint64_t(blocks)) << "the translator was not used";
  }
}

}  // namespace
}  // namespace zel::thumbtest
