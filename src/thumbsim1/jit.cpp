// Native-code translation of hot loops for x86-64 hosts (see jit.h).
//
// Register use inside translated code:
//   r8d..r15d  R0..R7 of the simulated core (R8..R14 stay in SimCpuState)
//   esi        APSR
//   rbx        the ThumbSim
//   rdi        cycles run so far in host code
//   ebp        steps left until PollHook is due
//   eax ecx edx scratch
// Flags are computed only where a later instruction, a branch or a way out
// of the translation can see them (a backward pass over the run).
#include "thumbsim1/jit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/sim.h"

namespace zel {

#if defined(__x86_64__)

bool SimJitAvailable() { return true; }

namespace {

constexpr size_t kBufferSize = 1u << 20;
constexpr size_t kMaxRegionBytes = 65536;  // host code of one translation at most
constexpr unsigned kMaxInstructions = 96;
constexpr unsigned kAllFlags = 0xF;  // N Z C V as bits 3..0

enum Host : unsigned { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
enum Cc : unsigned { O = 0, NO = 1, B = 2, AE = 3, E = 4, NE = 5, BE = 6, A = 7, S = 8, NS = 9 };

// A small x86-64 encoder over a byte buffer.
struct Asm {
  uint8_t* p;
  uint8_t* start;
  void B1(unsigned b) { *p++ = uint8_t(b); }
  void D32(uint32_t v) {
    std::memcpy(p, &v, 4);
    p += 4;
  }
  size_t Pos() const { return size_t(p - start); }
  void Rex(bool w, unsigned r, unsigned b, bool force = false) {
    const unsigned v = 0x40 | (w ? 8 : 0) | ((r & 8) ? 4 : 0) | ((b & 8) ? 1 : 0);
    if (v != 0x40 || force) B1(v);
  }
  // op r/m32(dst), r32(src), register form.
  void RR(unsigned opcode, unsigned dst, unsigned src) {
    Rex(false, src, dst);
    B1(opcode);
    B1(0xC0 | (src & 7) << 3 | (dst & 7));
  }
  void Mov(unsigned dst, unsigned src) {
    if (dst != src) RR(0x89, dst, src);
  }
  void Add(unsigned d, unsigned s) { RR(0x01, d, s); }
  void Or(unsigned d, unsigned s) { RR(0x09, d, s); }
  void Adc(unsigned d, unsigned s) { RR(0x11, d, s); }
  void Sbb(unsigned d, unsigned s) { RR(0x19, d, s); }
  void And(unsigned d, unsigned s) { RR(0x21, d, s); }
  void Sub(unsigned d, unsigned s) { RR(0x29, d, s); }
  void Xor(unsigned d, unsigned s) { RR(0x31, d, s); }
  void Test(unsigned d, unsigned s) { RR(0x85, d, s); }
  // Group-1 op with an immediate: ext 0 add, 1 or, 4 and, 5 sub, 6 xor, 7 cmp.
  void Imm(unsigned ext, unsigned dst, uint32_t imm) {
    Rex(false, 0, dst);
    B1(0x81);
    B1(0xC0 | ext << 3 | (dst & 7));
    D32(imm);
  }
  void MovImm(unsigned dst, uint32_t imm) {
    Rex(false, 0, dst);
    B1(0xB8 | (dst & 7));
    D32(imm);
  }
  // Shift group with an immediate count: ext 0 rol, 1 ror, 4 shl, 5 shr, 7 sar.
  void Shift(unsigned ext, unsigned dst, unsigned n) {
    Rex(false, 0, dst);
    B1(0xC1);
    B1(0xC0 | ext << 3 | (dst & 7));
    B1(n);
  }
  void Unary(unsigned ext, unsigned dst) {  // F7 group: 2 not, 3 neg
    Rex(false, 0, dst);
    B1(0xF7);
    B1(0xC0 | ext << 3 | (dst & 7));
  }
  void Imul(unsigned dst, unsigned src) {
    Rex(false, dst, src);
    B1(0x0F);
    B1(0xAF);
    B1(0xC0 | (dst & 7) << 3 | (src & 7));
  }
  void Bswap(unsigned r) {
    Rex(false, 0, r);
    B1(0x0F);
    B1(0xC8 | (r & 7));
  }
  void BtImm(unsigned r, unsigned bit) {
    Rex(false, 0, r);
    B1(0x0F);
    B1(0xBA);
    B1(0xE0 | (r & 7));
    B1(bit);
  }
  void BtReg(unsigned r, unsigned bitreg) {  // bt r, bitreg
    Rex(false, bitreg, r);
    B1(0x0F);
    B1(0xA3);
    B1(0xC0 | (bitreg & 7) << 3 | (r & 7));
  }
  void Cmc() { B1(0xF5); }
  void Setcc(unsigned cc, unsigned r8) {  // r8 in al, cl, dl, bl
    B1(0x0F);
    B1(0x90 | cc);
    B1(0xC0 | r8);
  }
  // movzx/movsx r32, r/m8|16 (register form): op 0xB6, 0xB7, 0xBE, 0xBF.
  void Ext(unsigned op, unsigned dst, unsigned src) {
    Rex(false, dst, src, op == 0xB6 || op == 0xBE ? (src >= 4 && src < 8) : false);
    B1(0x0F);
    B1(op);
    B1(0xC0 | (dst & 7) << 3 | (src & 7));
  }
  // Memory operand [rbx + disp32] or [rbx + rax + disp32].
  void MemRbx(unsigned reg, int32_t disp, bool index_rax) {
    if (index_rax) {
      B1(0x84 | (reg & 7) << 3);
      B1(0x03);  // SIB: scale 1, index rax, base rbx
    } else {
      B1(0x83 | (reg & 7) << 3);
    }
    D32(uint32_t(disp));
  }
  void Load(unsigned dst, int32_t disp, bool index_rax = false) {  // mov r32, [..]
    Rex(false, dst, 0);
    B1(0x8B);
    MemRbx(dst, disp, index_rax);
  }
  void Store(int32_t disp, unsigned src, bool index_rax = false) {  // mov [..], r32
    Rex(false, src, 0);
    B1(0x89);
    MemRbx(src, disp, index_rax);
  }
  void Store8(int32_t disp, unsigned src, bool index_rax) {  // mov [..], r8 (src in al..dl)
    B1(0x88);
    MemRbx(src, disp, index_rax);
  }
  void Store16(int32_t disp, unsigned src, bool index_rax) {
    B1(0x66);
    B1(0x89);
    MemRbx(src, disp, index_rax);
  }
  void LoadExt(unsigned op, unsigned dst, int32_t disp, bool index_rax) {  // movzx/movsx r32, [..]
    B1(0x0F);
    B1(op);
    MemRbx(dst, disp, index_rax);
  }
  void MemImm(unsigned ext, int32_t disp, uint32_t imm) {  // group-1 op dword [rbx+disp], imm32
    B1(0x81);
    MemRbx(ext, disp, false);
    D32(imm);
  }
  void TestMem8(int32_t disp, unsigned imm) {
    B1(0xF6);
    MemRbx(0, disp, false);
    B1(imm);
  }
  // Jumps with 32-bit displacements; return the position of the displacement.
  size_t Jcc(unsigned cc) {
    B1(0x0F);
    B1(0x80 | cc);
    D32(0);
    return Pos() - 4;
  }
  size_t Jmp() {
    B1(0xE9);
    D32(0);
    return Pos() - 4;
  }
  void Patch(size_t at, size_t target) {
    const int32_t rel = int32_t(int64_t(target) - int64_t(at + 4));
    std::memcpy(start + at, &rel, 4);
  }
  void AddRdi(uint32_t n) {  // add rdi, imm32
    if (n == 0) return;
    B1(0x48);
    B1(0x81);
    B1(0xC7);
    D32(n);
  }
};

}  // namespace

// Translates one run of instructions into the buffer of a SimJit.
struct JitTranslator {
  SimJit& jit;
  const ThumbSim& sim;
  Asm a;
  // Offsets in ThumbSim of what the code reads and writes.
  int32_t off_r, off_apsr, off_stop, off_ram, off_flash;

  struct Insn {
    uint32_t address;
    uint32_t entry;
    unsigned live_after = kAllFlags;  // flags read later before being written
    unsigned live_in = 0;             // the same before it
    size_t host = 0;                  // position of its host code
    bool label = false;               // an internal branch goes here
    // A compare (or TST) whose flags the B<cond> after it tests in the host
    // flags; they reach APSR only where something later can see them.
    bool fused = false;
    int fused_cc = -1;  // of that B<cond>: the x86 condition
  };
  std::vector<Insn> insns;
  struct Exit {
    size_t at;        // jump displacement to patch
    uint32_t target;  // instruction to continue at
    uint32_t cycles;
    bool poll;   // the step of the branch is the one that calls PollHook
    long remat;  // a fused compare whose flags the way out puts into APSR, or -1
  };
  std::vector<Exit> exits;
  struct Fix {
    size_t at;
    size_t insn;
  };
  std::vector<Fix> fixes;
  uint32_t pending = 0;  // cycles since the last flush into rdi
  long remat_ = -1;      // the fused compare of the ways out made now

  JitTranslator(SimJit& j, const ThumbSim& s) : jit(j), sim(s), a{nullptr, nullptr} {
    const auto* base = reinterpret_cast<const uint8_t*>(&s);
    off_r = int32_t(reinterpret_cast<const uint8_t*>(&s.Cpu.R[0]) - base);
    off_apsr = int32_t(reinterpret_cast<const uint8_t*>(&s.Cpu.APSR) - base);
    off_stop = int32_t(reinterpret_cast<const uint8_t*>(&s.Map.SimStopRequest) - base);
    off_ram = int32_t(s.SimRamBacking.data() - base);
    off_flash = int32_t(s.SimFlashBacking.data() - base);
  }

  static unsigned HostReg(unsigned n) { return 8 + n; }
  // Thumb register n into host register h (R15 reads as address + 4).
  void Get(unsigned h, unsigned n, uint32_t address) {
    n &= 15;
    if (n < 8)
      a.Mov(h, HostReg(n));
    else if (n == 15)
      a.MovImm(h, address + 4);
    else
      a.Load(h, off_r + int32_t(4 * n));
  }
  void Put(unsigned n, unsigned h) {  // never R15
    n &= 15;
    if (n < 8)
      a.Mov(HostReg(n), h);
    else
      a.Store(off_r + int32_t(4 * n), h);
  }

  // Flag writers. Each leaves eax (the result) alone.
  // ORs N and Z of the result in eax into esi, whose N and Z are clear.
  void OrNZ() {
    a.Mov(ECX, EAX);
    a.Imm(4, ECX, 0x80000000);
    a.Or(ESI, ECX);
    a.Xor(ECX, ECX);
    a.Test(EAX, EAX);
    a.Setcc(E, ECX);
    a.Shift(4, ECX, 30);
    a.Or(ESI, ECX);
  }
  void FlagsNZ() {  // N Z from eax; C V kept
    a.Imm(4, ESI, 0x30000000);
    OrNZ();
  }
  void FlagsNZC() {  // N Z from eax, C from edx (0 or 1); V kept
    a.Imm(4, ESI, 0x10000000);
    a.Shift(4, EDX, 29);
    a.Or(ESI, EDX);
    OrNZ();
  }
  // N Z C V right after a host add (carry = C) or subtract (carry = NOT C).
  void FlagsNZCV(bool subtract) {
    a.Setcc(subtract ? AE : B, EDX);
    a.Setcc(O, ECX);
    a.Ext(0xB6, EDX, EDX);
    a.Ext(0xB6, ECX, ECX);
    a.Shift(4, EDX, 29);
    a.Shift(4, ECX, 28);
    a.Or(EDX, ECX);
    a.Mov(ESI, EDX);
    OrNZ();
  }

  // Leaves the translation before instruction i (nothing of it done).
  size_t ExitBefore(size_t i, bool poll = false) {
    const size_t at = a.Jmp();
    exits.push_back({at, insns[i].address, pending, poll, remat_});
    return at;
  }
  void ExitBeforeIf(unsigned cc, size_t i, bool poll = false) {
    const size_t at = a.Jcc(cc);
    exits.push_back({at, insns[i].address, pending, poll, remat_});
  }

  // Which instructions are translated, and what they do with the flags.
  enum class Kind { kNo, kPlain, kMemory, kCondBranch, kBranch };
  struct Info {
    Kind kind = Kind::kNo;
    unsigned writes = 0, reads = 0;
  };
  Info Classify(uint32_t entry) const {
    const uint32_t slot = entry >> 24, op = entry;
    Info r;
    r.kind = Kind::kPlain;
    if (slot >= 51 && slot <= 66) {  // loads and stores: the window is tested when they run
      r.kind = Kind::kMemory;
      return r;
    }
    switch (slot) {
      case 16:
      case 28:
      case 29:
      case 36:
      case 40:
      case 41:
      case 42:
      case 43:
        r.writes = 0xC;  // N Z
        break;
      case 17:
      case 18:
      case 19:
        r.writes = 0xE;  // N Z C
        break;
      case 24:
        r.writes = 0xC;
        break;
      case 20:
      case 21:
      case 22:
      case 23:
      case 25:
      case 26:
      case 27:
      case 37:
      case 38:
      case 39:
      case 46:
        r.writes = 0xF;
        break;
      case 33:
      case 34:
        r.writes = 0xF;
        r.reads = 0x2;
        break;
      case 44:
      case 47:
        if (ins::Lo0(op) == 15) r.kind = Kind::kNo;
        break;
      case 45:
      case 67:
      case 68:
      case 69:
      case 70:
      case 71:
      case 72:
      case 73:
      case 74:
      case 75:
      case 76:
      case 78:
      case 79:
      case 80:
      case 81:
      case 82:
      case 83:
      case 84:
      case 85:
      case 88:
      case 93:
      case 95:
        break;
      case 50:
        break;  // literal: its window is known now
      case 91:
        if (ins::Lo1(op) >= 14)
          r.kind = Kind::kNo;
        else {
          r.kind = Kind::kCondBranch;
          r.reads = kAllFlags;
        }
        break;
      case 94:
        r.kind = Kind::kBranch;
        break;
      default:
        r.kind = Kind::kNo;
        break;
    }
    return r;
  }

  uint32_t BranchTarget(const Insn& in) const {
    const uint32_t slot = in.entry >> 24;
    return in.address + 4 + (slot == 91 ? ins::CondBranchOffset(in.entry) : ins::BranchOffset(in.entry));
  }
  // The index of the instruction at `target` in the run, or -1.
  long Find(uint32_t target) const {
    if (insns.empty() || target < insns.front().address || (target & 1)) return -1;
    const uint32_t k = (target - insns.front().address) / 2;
    return k < insns.size() ? long(k) : -1;
  }

  // Window test of an address in edx: on success eax holds the backing offset
  // (and rax can index from rbx + disp); on failure jumps to the returned
  // fix-up positions.
  struct Window {
    uint32_t base, size, backing_offset;
    int32_t disp;
  };
  std::vector<Window> DataWindows(bool store) const {
    const SimJit::Key& k = jit.key_;
    std::vector<Window> w;
    if (k.ram_size) w.push_back({k.ram_base, k.ram_size, 0, off_ram});
    if (!store) {
      if (k.flash_size) w.push_back({k.flash_base, k.flash_size, 0, off_flash});
      if (k.w2_size) w.push_back({k.w2_base, k.w2_size, k.w2_offset, off_flash});
    }
    return w;
  }

  // The access of a load or store in host code: address in edx.
  void MemoryAccess(size_t i, unsigned slot, unsigned rt) {
    const bool store =
        slot == 51 || slot == 52 || slot == 53 || slot == 59 || slot == 61 || slot == 63 || slot == 65;
    unsigned size = 4;
    if (slot == 52 || slot == 56 || slot == 58 || slot == 63 || slot == 64) size = 2;
    if (slot == 53 || slot == 54 || slot == 57 || slot == 61 || slot == 62) size = 1;
    if (store) Get(ECX, rt, insns[i].address);  // the value, before any scratch use
    std::vector<size_t> done;
    for (const Window& w : DataWindows(store)) {
      a.Mov(EAX, EDX);
      a.Imm(5, EAX, w.base);
      a.Imm(7, EAX, w.size);
      const size_t skip = a.Jcc(AE);
      if (w.backing_offset) a.Imm(0, EAX, w.backing_offset);
      // The lane of a byte or halfword comes from the address bits within
      // the aligned word, as in SimLoadByte and SimStoreByte: where the
      // window's base is not word-aligned against its backing, the backing
      // offset's low bits differ from the address's, so they are replaced:
      // ((offset ^ address) & ~3) ^ address.
      if (size < 4 && ((w.base - w.backing_offset) & 3) != 0) {
        a.Xor(EAX, EDX);
        a.Imm(4, EAX, ~3u);
        a.Xor(EAX, EDX);
      }
      if (size == 4) a.Imm(4, EAX, ~3u);
      if (size == 2) a.Imm(4, EAX, ~1u);
      if (store) {
        if (size == 4) a.Store(w.disp, ECX, true);
        if (size == 2) a.Store16(w.disp, ECX, true);
        if (size == 1) a.Store8(w.disp, ECX, true);
      } else {
        if (size == 4) a.Load(EAX, w.disp, true);
        if (size == 2) a.LoadExt(slot == 58 ? 0xBF : 0xB7, EAX, w.disp, true);
        if (size == 1) a.LoadExt(slot == 54 ? 0xBE : 0xB6, EAX, w.disp, true);
        Put(rt, EAX);
      }
      done.push_back(a.Jmp());
      a.Patch(skip, a.Pos());
    }
    ExitBefore(i);  // outside the windows tested here: the handler does it
    for (size_t d : done) a.Patch(d, a.Pos());
  }

  // A load of a literal: the window of its address is known now.
  void LiteralLoad(unsigned rt, uint32_t address) {
    const SimJit::Key& k = jit.key_;
    uint32_t off = address - k.ram_base;
    if (off < k.ram_size) {
      a.Load(EAX, off_ram + int32_t(off & ~3u));
    } else if ((off = address - k.flash_base) < k.flash_size) {
      a.Load(EAX, off_flash + int32_t(off & ~3u));
    } else if ((off = address - k.w2_base) < k.w2_size) {
      a.Load(EAX, off_flash + int32_t((off + k.w2_offset) & ~3u));
    } else {
      a.Xor(EAX, EAX);
    }
    Put(rt, EAX);
  }

  // The compares and TST: flags of Rn - Rm, Rn - imm8, Rn + Rm or Rn AND Rm,
  // no register written. With `flags` clear only the host flags are set.
  static bool IsCompare(uint32_t slot) {
    return slot == 25 || slot == 36 || slot == 38 || slot == 39 || slot == 46;
  }
  void CompareOp(size_t i, bool flags) {
    const uint32_t op = insns[i].entry, slot = op >> 24, pc = insns[i].address;
    Get(EAX, ins::Lo0(op), pc);
    if (slot == 25) {
      a.Imm(5, EAX, ins::Byte1(op));
    } else {
      Get(EDX, ins::Hi0(op), pc);
      if (slot == 36) a.And(EAX, EDX);
      if (slot == 39) a.Add(EAX, EDX);
      if (slot == 38 || slot == 46) a.Sub(EAX, EDX);
    }
    if (!flags) return;
    if (slot == 36)
      FlagsNZ();
    else
      FlagsNZCV(slot != 39);
  }
  // The x86 condition that holds exactly when ARM condition `cond` holds,
  // right after the host operation of compare `slot`; -1 when none does.
  static int FusedCc(uint32_t slot, unsigned cond) {
    static constexpr int8_t kSub[14] = {E, NE, AE, B, S, NS, O, NO, A, BE, 0xD, 0xC, 0xF, 0xE};
    static constexpr int8_t kAdd[14] = {E, NE, B, AE, S, NS, O, NO, -1, -1, 0xD, 0xC, 0xF, 0xE};
    static constexpr int8_t kAnd[14] = {E, NE, -1, -1, S, NS, -1, -1, -1, -1, -1, -1, -1, -1};
    if (cond >= 14) return -1;
    if (slot == 36) return kAnd[cond];
    if (slot == 39) return kAdd[cond];
    return kSub[cond];
  }

  // Emits the taken side of a branch of instruction i to instruction t of
  // the run: backward it is a loop step, with the stop and poll checks.
  // `remat`: the fused compare whose flags the target may need.
  void InternalBranch(size_t i, size_t t, uint32_t cycles, long remat = -1) {
    if (t <= i) {
      a.TestMem8(off_stop, 1);
      ExitBeforeIf(NE, i);
    }
    // Every taken branch counts towards PollHook, as in the run loop; the
    // branch that is due to call it runs there.
    a.B1(0x83);  // sub ebp, 1
    a.B1(0xED);
    a.B1(0x01);
    ExitBeforeIf(E, i, true);
    if (remat >= 0 && (insns[t].live_in & Classify(insns[size_t(remat)].entry).writes) != 0)
      CompareOp(size_t(remat), true);
    a.AddRdi(pending + cycles);
    fixes.push_back({a.Jmp(), t});
  }

  // Translates the instruction; false when it is not translated.
  void Emit(size_t i) {
    const Insn& in = insns[i];
    const uint32_t op = in.entry, slot = op >> 24, pc = in.address;
    const unsigned lo0 = ins::Lo0(op), hi0 = ins::Hi0(op), lo1 = ins::Lo1(op), byte1 = ins::Byte1(op);
    const bool flags = (Classify(op).writes & in.live_after) != 0;
    // After a host add or subtract into eax: the flags, then the result.
    auto arith = [&](bool subtract, bool write, unsigned dest) {
      if (flags) FlagsNZCV(subtract);
      if (write) Put(dest, EAX);
    };
    uint32_t cycles = 1;
    switch (slot) {
      case 16:  // MOVS Rd, Rm
        Get(EAX, hi0, pc);
        if (flags) FlagsNZ();
        Put(lo0, EAX);
        break;
      case 17:
      case 18:
      case 19: {  // LSLS/LSRS/ASRS Rd, Rm, #n
        const unsigned n = byte1 & 31;
        Get(EAX, hi0, pc);
        if (flags) {
          unsigned bit = slot == 17 ? 32 - n : (n == 0 ? 31 : n - 1);
          a.Xor(EDX, EDX);
          a.BtImm(EAX, bit);
          a.Setcc(B, EDX);
        }
        if (slot == 17) a.Shift(4, EAX, n);
        if (slot == 18) {
          if (n == 0)
            a.Xor(EAX, EAX);
          else
            a.Shift(5, EAX, n);
        }
        if (slot == 19) a.Shift(7, EAX, n == 0 ? 31 : n);
        if (flags) FlagsNZC();
        Put(lo0, EAX);
        break;
      }
      case 20:  // ADDS Rd, Rn, Rm
      case 21:  // SUBS Rd, Rn, Rm
        Get(EAX, lo1, pc);
        Get(EDX, hi0, pc);
        if (slot == 20)
          a.Add(EAX, EDX);
        else
          a.Sub(EAX, EDX);
        arith(slot == 21, true, lo0);
        break;
      case 22:
      case 23:
        Get(EAX, hi0, pc);
        a.Imm(slot == 22 ? 0 : 5, EAX, byte1 & 7);
        arith(slot == 23, true, lo0);
        break;
      case 24:  // MOVS Rd, #imm8: N clear, Z from the value
        a.MovImm(EAX, byte1);
        Put(lo0, EAX);
        if (flags) {
          a.Imm(4, ESI, 0x30000000);
          if (byte1 == 0) a.Imm(1, ESI, kApsrZ);
        }
        break;
      case 25:  // CMP Rn, #imm8
      case 36:  // TST Rn, Rm
      case 38:  // CMP Rn, Rm
      case 39:  // CMN Rn, Rm
      case 46:  // CMP Rn, Rm (high registers)
        CompareOp(i, flags && !in.fused);
        break;
      case 26:  // ADDS Rdn, #imm8
      case 27:  // SUBS Rdn, #imm8
        Get(EAX, lo0, pc);
        a.Imm(slot == 26 ? 0 : 5, EAX, byte1);
        arith(slot == 27, true, lo0);
        break;
      case 28:
      case 29:
      case 40:
      case 42:  // ANDS EORS ORRS BICS
        Get(EAX, lo0, pc);
        Get(EDX, hi0, pc);
        if (slot == 42) a.Unary(2, EDX);
        if (slot == 28 || slot == 42) a.And(EAX, EDX);
        if (slot == 29) a.Xor(EAX, EDX);
        if (slot == 40) a.Or(EAX, EDX);
        if (flags) FlagsNZ();
        Put(lo0, EAX);
        break;
      case 43:  // MVNS
        Get(EAX, hi0, pc);
        a.Unary(2, EAX);
        if (flags) FlagsNZ();
        Put(lo0, EAX);
        break;
      case 41:  // MULS Rdm, Rn
        Get(EAX, lo1, pc);
        Get(EDX, lo0, pc);
        a.Imul(EAX, EDX);
        if (flags) FlagsNZ();
        Put(lo0, EAX);
        cycles = 32;
        break;
      case 33:  // ADCS
      case 34:  // SBCS
        Get(EAX, lo0, pc);
        Get(EDX, hi0, pc);
        a.BtImm(ESI, 29);
        if (slot == 33) {
          a.Adc(EAX, EDX);
        } else {
          a.Cmc();
          a.Sbb(EAX, EDX);
        }
        arith(slot == 34, true, lo0);
        break;
      case 37:  // RSBS Rd, Rn, #0
        Get(EAX, hi0, pc);
        a.Unary(3, EAX);
        arith(true, true, lo0);
        break;
      case 44:  // ADD Rdn, Rm (not into the PC)
        Get(EAX, lo0, pc);
        Get(EDX, hi0, pc);
        a.Add(EAX, EDX);
        Put(lo0, EAX);
        break;
      case 47:  // MOV Rd, Rm (not into the PC)
        Get(EAX, hi0, pc);
        Put(lo0, EAX);
        break;
      case 50:
        LiteralLoad(lo0, ((pc + 4) & ~3u) + byte1 * 4);
        cycles = 2;
        break;
      case 51:
      case 52:
      case 53:
      case 54:
      case 55:
      case 56:
      case 57:
      case 58:
        Get(EDX, lo1, pc);
        Get(EAX, hi0, pc);
        a.Add(EDX, EAX);
        MemoryAccess(i, slot, lo0);
        cycles = 2;
        break;
      case 59:
      case 60:
      case 61:
      case 62:
      case 63:
      case 64: {
        const uint32_t scale = (slot == 59 || slot == 60) ? 4 : (slot == 63 || slot == 64) ? 2 : 1;
        Get(EDX, hi0, pc);
        a.Imm(0, EDX, (byte1 & 31) * scale);
        MemoryAccess(i, slot, lo0);
        cycles = 2;
        break;
      }
      case 65:
      case 66:
        Get(EDX, 13, pc);
        a.Imm(0, EDX, byte1 * 4);
        MemoryAccess(i, slot, lo0);
        cycles = 2;
        break;
      case 67:  // ADR
        a.MovImm(EAX, ((pc + 4) & ~3u) + byte1 * 4);
        Put(lo0, EAX);
        break;
      case 68:  // ADD Rd, SP, #imm8*4
        Get(EAX, 13, pc);
        a.Imm(0, EAX, byte1 * 4);
        Put(lo0, EAX);
        break;
      case 69:
        a.MemImm(0, off_r + 4 * 13, (byte1 & 0x7F) * 4);
        break;
      case 70:
        a.MemImm(5, off_r + 4 * 13, (byte1 & 0x7F) * 4);
        break;
      case 72:
      case 73:
      case 74:
      case 75:  // SXTH SXTB UXTH UXTB
        Get(EAX, hi0, pc);
        a.Ext(slot == 72 ? 0xBF : slot == 73 ? 0xBE : slot == 74 ? 0xB7 : 0xB6, EAX, EAX);
        Put(lo0, EAX);
        break;
      case 81:  // REV
        Get(EAX, hi0, pc);
        a.Bswap(EAX);
        Put(lo0, EAX);
        break;
      case 82:  // REV16
        Get(EAX, hi0, pc);
        a.Bswap(EAX);
        a.Shift(1, EAX, 16);
        Put(lo0, EAX);
        break;
      case 84:  // REVSH
        Get(EAX, hi0, pc);
        a.B1(0x66);  // rol ax, 8
        a.Shift(0, EAX, 8);
        a.Ext(0xBF, EAX, EAX);
        Put(lo0, EAX);
        break;
      case 71:
      case 76:
      case 78:
      case 80:
      case 83:
      case 85:  // the encodings that do nothing in 0 cycles
        cycles = 0;
        break;
      case 45:
      case 79:
      case 88:
      case 93:
      case 95:  // do nothing in 1 cycle
        break;
      case 91: {  // B<cond>
        const uint32_t target = BranchTarget(in);
        const long t = Find(target);
        const uint32_t off = target - jit.key_.flash_base;
        if (in.fused_cc >= 0) {  // on the host flags of the compare before it
          const size_t p = i - 1;
          const unsigned writes = Classify(insns[p].entry).writes;
          remat_ = long(p);
          if (t >= 0) {
            const size_t not_taken = a.Jcc(unsigned(in.fused_cc) ^ 1);
            InternalBranch(i, size_t(t), 2, long(p));
            a.Patch(not_taken, a.Pos());
          } else {
            ExitBeforeIf(unsigned(in.fused_cc), i);
          }
          remat_ = -1;
          const unsigned next = i + 1 < insns.size() ? insns[i + 1].live_in : kAllFlags;
          if ((next & writes) != 0) CompareOp(p, true);
          break;
        }
        a.Mov(EAX, ESI);
        a.Shift(5, EAX, 28);
        a.MovImm(EDX, ins::kConditionTable[lo1]);
        a.BtReg(EDX, EAX);
        if (t >= 0 || off >= jit.key_.flash_size) {
          // Taken: inside the run, or to no code (the handler faults).
          const size_t not_taken = a.Jcc(AE);
          if (t >= 0)
            InternalBranch(i, size_t(t), 2);
          else
            ExitBefore(i);
          a.Patch(not_taken, a.Pos());
        } else {
          ExitBeforeIf(B, i);  // out of the run: the handler takes the branch
        }
        break;
      }
      case 94: {  // B
        const long t = Find(BranchTarget(in));
        if (t >= 0)
          InternalBranch(i, size_t(t), 2);
        else
          ExitBefore(i);
        cycles = 0;
        break;
      }
      default:
        break;
    }
    pending += cycles;
  }

  // Translates the run from cache index `index`; returns the code offset or
  // -1 when nothing worth translating is there.
  long Translate(uint32_t index, bool loops_only) {
    const SimJit::Key& k = jit.key_;
    const uint32_t start = k.flash_base + 2 * index;
    // The run: translated instructions in address order, up to the first
    // other one, a plain branch, or the end of the window.
    bool loops = false;
    for (uint32_t address = start; insns.size() < kMaxInstructions; address += 2) {
      const uint32_t off = address - k.flash_base;
      if (off >= k.flash_size) break;
      const uint32_t entry = sim.SimDecodeCache[off / 2];
      if ((entry >> 24) >= kSimHandlerSlots) break;
      const Info info = Classify(entry);
      if (info.kind == Kind::kNo) break;
      insns.push_back({address, entry});
      if (info.kind == Kind::kBranch) break;
    }
    if (insns.empty()) return -1;
    for (size_t i = 0; i < insns.size(); i++) {
      const Kind kind = Classify(insns[i].entry).kind;
      if (kind == Kind::kCondBranch || kind == Kind::kBranch) {
        const long t = Find(BranchTarget(insns[i]));
        if (t >= 0) {
          insns[size_t(t)].label = true;
          if (size_t(t) <= i) loops = true;
        }
      }
    }
    if (loops_only && !loops) return -1;
    // A compare right before a B<cond> that no other branch targets: the
    // branch tests the host flags.
    for (size_t i = 1; i < insns.size(); i++) {
      const uint32_t prev = insns[i - 1].entry >> 24;
      if ((insns[i].entry >> 24) != 91 || insns[i].label || !IsCompare(prev)) continue;
      insns[i].fused_cc = FusedCc(prev, ins::Lo1(insns[i].entry));
      insns[i - 1].fused = insns[i].fused_cc >= 0;
    }
    // Flags that are read before being written again, over the branches
    // inside the run: every way out sees all of them. A fused compare's
    // flags are put into APSR on each way out of its branch that needs them.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = insns.size(); i-- > 0;) {
        const Info info = Classify(insns[i].entry);
        const bool branch = info.kind == Kind::kCondBranch || info.kind == Kind::kBranch;
        const long t = branch ? Find(BranchTarget(insns[i])) : -1;
        const unsigned fall = i + 1 < insns.size() ? insns[i + 1].live_in : kAllFlags;
        const unsigned taken = t >= 0 ? insns[size_t(t)].live_in : kAllFlags;
        unsigned after = fall;
        if (info.kind == Kind::kBranch) after = taken;
        if (info.kind == Kind::kCondBranch) after = fall | taken;
        unsigned live = (after & ~info.writes) | info.reads;
        if (insns[i].fused_cc >= 0) live = after;
        if (info.kind == Kind::kMemory) live = kAllFlags;           // it may leave before it
        if (branch) live = kAllFlags;  // so may a branch (out of the run, or to call PollHook)
        insns[i].live_after = after;
        if (live != insns[i].live_in) {
          insns[i].live_in = live;
          changed = true;
        }
      }
    }
    if (jit.code_used_ + kMaxRegionBytes > jit.buffer_->size()) return -2;  // buffer full
    a = Asm{jit.buffer_->writable() + jit.code_used_, jit.buffer_->writable()};
    const size_t begin = a.Pos();
    for (size_t i = 0; i < insns.size(); i++) {
      if (insns[i].label) {
        a.AddRdi(pending);
        pending = 0;
      }
      insns[i].host = a.Pos();
      Emit(i);
    }
    // Running off the end of the run (the last instruction is no plain
    // branch): continue after it in the run loop.
    if (Classify(insns.back().entry).kind != Kind::kBranch) {
      a.AddRdi(pending);
      a.MovImm(EAX, insns.back().address + 2);
      a.Patch(a.Jmp(), jit.prologue_end_);
    }
    for (const Fix& f : fixes) a.Patch(f.at, insns[f.insn].host);
    for (const Exit& e : exits) {
      a.Patch(e.at, a.Pos());
      if (e.poll) {
        a.B1(0xBD);  // mov ebp, 1: the run loop's step calls PollHook
        a.D32(1);
      }
      if (e.remat >= 0) CompareOp(size_t(e.remat), true);
      a.AddRdi(e.cycles);
      a.MovImm(EAX, e.target);
      a.Patch(a.Jmp(), jit.prologue_end_);
    }
    jit.code_used_ = a.Pos();
    return long(begin);
  }
};

SimJit::SimJit() { slots_.assign(kSimDecodeCacheEntries, 0); }

SimJit::~SimJit() = default;

void SimJit::Flush() {
  for (uint32_t i : touched_) slots_[i] = 0;
  touched_.clear();
  code_used_ = fixed_end_;
}

void SimJit::Validate(const ThumbSim& sim, bool force) {
  const SimMemoryMap& m = sim.Map;
  Key k;
  k.ram_base = m.RamBase;
  k.ram_size = std::min(m.RamSize, kSimRamBackingSize);
  k.flash_base = m.FlashBase;
  k.flash_size = std::min(m.FlashSize, kSimFlashBackingSize);
  k.w2_base = m.Window2Base;
  k.w2_size = m.Window2Offset < kSimFlashBackingSize
                  ? std::min(m.Window2Size, kSimFlashBackingSize - m.Window2Offset)
                  : 0;
  k.w2_offset = m.Window2Offset;
  k.decode_generation = sim.DecodeGeneration;
  threshold_ = std::max<uint32_t>(1, sim.JitThreshold);
  if (!force && have_key_ && k == key_) return;
  key_ = k;
  have_key_ = true;
  Flush();
}

uint32_t SimJit::Hot(ThumbSim& sim, uint32_t index, uint32_t address, SimJitIo& io) {
  uint32_t& v = slots_[index];
  v = kNever;
  if (!buffer_) {
    buffer_ = std::make_unique<JitCodeBuffer>(kBufferSize);
    if (buffer_->valid()) exec_ = buffer_->executable();
  }
  if (exec_ == nullptr) return address;  // no executable memory: interpret
  if (prologue_end_ == 0) {
    // The way in and the way out, shared by every translation.
    JitTranslator t(*this, sim);
    Asm& a = t.a;
    a = Asm{buffer_->writable(), buffer_->writable()};
    const unsigned saved[] = {EBX, EBP, 12, 13, 14, 15};
    for (unsigned r : saved) {
      a.Rex(false, 0, r);
      a.B1(0x50 | (r & 7));
    }
    a.B1(0x56);  // push rsi (the SimJitIo)
    a.B1(0x48);  // mov rbx, rdi
    a.B1(0x89);
    a.B1(0xFB);
    a.B1(0x8B);  // mov ebp, [rsi + 8]
    a.B1(0x6E);
    a.B1(0x08);
    a.B1(0x48);  // mov rdi, [rsi]
    a.B1(0x8B);
    a.B1(0x3E);
    for (unsigned n = 0; n < 8; n++) a.Load(8 + n, t.off_r + int32_t(4 * n));
    a.Load(ESI, t.off_apsr);
    a.B1(0xFF);  // jmp rdx
    a.B1(0xE2);
    const size_t out = a.Pos();
    for (unsigned n = 0; n < 8; n++) a.Store(t.off_r + int32_t(4 * n), 8 + n);
    a.Store(t.off_apsr, ESI);
    a.B1(0x59);  // pop rcx
    a.B1(0x48);  // mov [rcx], rdi
    a.B1(0x89);
    a.B1(0x39);
    a.B1(0x89);  // mov [rcx + 8], ebp
    a.B1(0x69);
    a.B1(0x08);
    for (int i = 5; i >= 0; i--) {
      a.Rex(false, 0, saved[i]);
      a.B1(0x58 | (saved[i] & 7));
    }
    a.B1(0xC3);
    enter_ = reinterpret_cast<EnterFn>(exec_);
    prologue_end_ = out;
    fixed_end_ = code_used_ = a.Pos();
  }
  long at;
  {
    JitTranslator t(*this, sim);
    at = t.Translate(index, sim.JitLoopsOnly);
  }
  if (at == -2) {  // buffer full: start again
    Flush();
    touched_.push_back(index);
    JitTranslator t(*this, sim);
    at = t.Translate(index, sim.JitLoopsOnly);
  }
  if (at < 0) {
    v = kNever;
    return address;
  }
  translations_++;
  v = kCode + uint32_t(at);
  return enter_(&sim, &io, exec_ + at);
}

#else  // not x86-64: nothing is translated

bool SimJitAvailable() { return false; }
SimJit::SimJit() { slots_.assign(kSimDecodeCacheEntries, kNever); }
SimJit::~SimJit() = default;
void SimJit::Flush() {}
void SimJit::Validate(const ThumbSim&, bool) {}
uint32_t SimJit::Hot(ThumbSim&, uint32_t, uint32_t address, SimJitIo&) { return address; }

#endif

}  // namespace zel
