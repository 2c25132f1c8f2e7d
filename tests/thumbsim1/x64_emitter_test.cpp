// The translator's x86-64 emitter, byte for byte: a table of operations with
// the bytes each must emit and the instruction those bytes are, as the
// system's disassembler reads them. The bytes are pinned; where objdump is
// installed, each row's bytes are also disassembled and compared with the
// instruction text, so the table itself is checked against an outside
// reference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "thumbsim1/x64_emitter.h"

namespace zel::x64 {
namespace {

struct Row {
  std::function<void(Emitter&)> emit;
  const char* bytes;  // hexadecimal
  const char* text;   // objdump -M intel, spaces collapsed
};

// clang-format off
const Row kRows[] = {
    {[](Emitter& a) { a.Mov(R32::eax, R32::edx); }, "89d0", "mov eax,edx"},
    {[](Emitter& a) { a.Mov(R32::r8d, R32::eax); }, "4189c0", "mov r8d,eax"},
    {[](Emitter& a) { a.Mov(R32::eax, R32::r15d); }, "4489f8", "mov eax,r15d"},
    {[](Emitter& a) { a.Mov(R32::ebp, 1u); }, "bd01000000", "mov ebp,0x1"},
    {[](Emitter& a) { a.Mov(R32::r9d, 0x12345678u); }, "41b978563412", "mov r9d,0x12345678"},
    {[](Emitter& a) { a.Add(R32::eax, R32::edx); }, "01d0", "add eax,edx"},
    {[](Emitter& a) { a.Or(R32::esi, R32::ecx); }, "09ce", "or esi,ecx"},
    {[](Emitter& a) { a.Adc(R32::eax, R32::r10d); }, "4411d0", "adc eax,r10d"},
    {[](Emitter& a) { a.Sbb(R32::r11d, R32::edx); }, "4119d3", "sbb r11d,edx"},
    {[](Emitter& a) { a.And(R32::eax, R32::edx); }, "21d0", "and eax,edx"},
    {[](Emitter& a) { a.Sub(R32::eax, R32::edx); }, "29d0", "sub eax,edx"},
    {[](Emitter& a) { a.Xor(R32::ecx, R32::ecx); }, "31c9", "xor ecx,ecx"},
    {[](Emitter& a) { a.Cmp(R32::r12d, R32::r13d); }, "4539ec", "cmp r12d,r13d"},
    {[](Emitter& a) { a.Test(R32::eax, R32::eax); }, "85c0", "test eax,eax"},
    {[](Emitter& a) { a.Add(R32::eax, 7u); }, "83c007", "add eax,0x7"},
    {[](Emitter& a) { a.Add(R32::edx, 0x3FCu); }, "81c2fc030000", "add edx,0x3fc"},
    {[](Emitter& a) { a.Or(R32::esi, 0x40000000u); }, "81ce00000040", "or esi,0x40000000"},
    {[](Emitter& a) { a.And(R32::ecx, 0x80000000u); }, "81e100000080", "and ecx,0x80000000"},
    {[](Emitter& a) { a.And(R32::eax, ~3u); }, "83e0fc", "and eax,0xfffffffc"},
    {[](Emitter& a) { a.Sub(R32::ebp, 1u); }, "83ed01", "sub ebp,0x1"},
    {[](Emitter& a) { a.Sub(R32::r14d, 0x80u); }, "4181ee80000000", "sub r14d,0x80"},
    {[](Emitter& a) { a.Xor(R32::eax, 0x100u); }, "81f000010000", "xor eax,0x100"},
    {[](Emitter& a) { a.Cmp(R32::eax, 0x40000u); }, "81f800000400", "cmp eax,0x40000"},
    {[](Emitter& a) { a.Rol(R32::eax, 8); }, "c1c008", "rol eax,0x8"},
    {[](Emitter& a) { a.Ror(R32::eax, 16); }, "c1c810", "ror eax,0x10"},
    {[](Emitter& a) { a.Shl(R32::ecx, 30); }, "c1e11e", "shl ecx,0x1e"},
    {[](Emitter& a) { a.Shr(R32::r8d, 5); }, "41c1e805", "shr r8d,0x5"},
    {[](Emitter& a) { a.Sar(R32::eax, 31); }, "c1f81f", "sar eax,0x1f"},
    {[](Emitter& a) { a.Rol16(R32::eax, 8); }, "66c1c008", "rol ax,0x8"},
    {[](Emitter& a) { a.Not(R32::edx); }, "f7d2", "not edx"},
    {[](Emitter& a) { a.Neg(R32::r9d); }, "41f7d9", "neg r9d"},
    {[](Emitter& a) { a.Imul(R32::eax, R32::edx); }, "0fafc2", "imul eax,edx"},
    {[](Emitter& a) { a.Imul(R32::r8d, R32::r15d); }, "450fafc7", "imul r8d,r15d"},
    {[](Emitter& a) { a.Bswap(R32::eax); }, "0fc8", "bswap eax"},
    {[](Emitter& a) { a.Bswap(R32::r10d); }, "410fca", "bswap r10d"},
    {[](Emitter& a) { a.Bt(R32::esi, 29); }, "0fbae61d", "bt esi,0x1d"},
    {[](Emitter& a) { a.Bt(R32::edx, R32::eax); }, "0fa3c2", "bt edx,eax"},
    {[](Emitter& a) { a.Cmc(); }, "f5", "cmc"},
    {[](Emitter& a) { a.Set(Cond::e, R8::cl); }, "0f94c1", "sete cl"},
    {[](Emitter& a) { a.Set(Cond::ae, R8::dl); }, "0f93c2", "setae dl"},
    {[](Emitter& a) { a.Set(Cond::o, R8::cl); }, "0f90c1", "seto cl"},
    {[](Emitter& a) { a.Movzx8(R32::edx, R32::edx); }, "0fb6d2", "movzx edx,dl"},
    {[](Emitter& a) { a.Movzx16(R32::eax, R32::eax); }, "0fb7c0", "movzx eax,ax"},
    {[](Emitter& a) { a.Movsx8(R32::eax, R32::eax); }, "0fbec0", "movsx eax,al"},
    {[](Emitter& a) { a.Movsx16(R32::eax, R32::eax); }, "0fbfc0", "movsx eax,ax"},
    {[](Emitter& a) { a.Movzx8(R32::eax, R32::esi); }, "400fb6c6", "movzx eax,sil"},
    {[](Emitter& a) { a.Movzx8(R32::r8d, R32::r9d); }, "450fb6c1", "movzx r8d,r9b"},
    {[](Emitter& a) { a.Load(R32::eax, At(R64::rbx, 0x1234)); }, "8b8334120000", "mov eax,DWORD PTR [rbx+0x1234]"},
    {[](Emitter& a) { a.Load(R32::r8d, At(R64::rbx, 8)); }, "448b4308", "mov r8d,DWORD PTR [rbx+0x8]"},
    {[](Emitter& a) { a.Load(R32::ebp, At(R64::rsi, 8)); }, "8b6e08", "mov ebp,DWORD PTR [rsi+0x8]"},
    {[](Emitter& a) { a.Load(R64::rdi, At(R64::rsi)); }, "488b3e", "mov rdi,QWORD PTR [rsi]"},
    {[](Emitter& a) { a.Store(At(R64::rbx, 0x1000), R32::r15d); }, "4489bb00100000", "mov DWORD PTR [rbx+0x1000],r15d"},
    {[](Emitter& a) { a.Store(At(R64::rcx), R64::rdi); }, "488939", "mov QWORD PTR [rcx],rdi"},
    {[](Emitter& a) { a.Store(At(R64::rcx, 8), R32::ebp); }, "896908", "mov DWORD PTR [rcx+0x8],ebp"},
    {[](Emitter& a) { a.Load(R32::eax, At(R64::rbx, R64::rax, 0x4A0)); }, "8b8403a0040000", "mov eax,DWORD PTR [rbx+rax*1+0x4a0]"},
    {[](Emitter& a) { a.Store(At(R64::rbx, R64::rax, 0x4A0), R32::ecx); }, "898c03a0040000", "mov DWORD PTR [rbx+rax*1+0x4a0],ecx"},
    {[](Emitter& a) { a.Store8(At(R64::rbx, R64::rax, 0x4A0), R8::cl); }, "888c03a0040000", "mov BYTE PTR [rbx+rax*1+0x4a0],cl"},
    {[](Emitter& a) { a.Store16(At(R64::rbx, R64::rax, 0x4A0), R32::ecx); }, "66898c03a0040000", "mov WORD PTR [rbx+rax*1+0x4a0],cx"},
    {[](Emitter& a) { a.Movzx8(R32::eax, At(R64::rbx, R64::rax, 0x4A0)); }, "0fb68403a0040000", "movzx eax,BYTE PTR [rbx+rax*1+0x4a0]"},
    {[](Emitter& a) { a.Movsx16(R32::eax, At(R64::rbx, R64::rax, 0x4A0)); }, "0fbf8403a0040000", "movsx eax,WORD PTR [rbx+rax*1+0x4a0]"},
    {[](Emitter& a) { a.Load(R32::eax, At(R64::rsp, 4)); }, "8b442404", "mov eax,DWORD PTR [rsp+0x4]"},
    {[](Emitter& a) { a.Load(R32::eax, At(R64::r13)); }, "418b4500", "mov eax,DWORD PTR [r13+0x0]"},
    {[](Emitter& a) { a.Load(R32::eax, At(R64::r12, R64::r9, 0x100)); }, "438b840c00010000", "mov eax,DWORD PTR [r12+r9*1+0x100]"},
    {[](Emitter& a) { a.Add(At(R64::rbx, 0x34), 8u); }, "83433408", "add DWORD PTR [rbx+0x34],0x8"},
    {[](Emitter& a) { a.Sub(At(R64::rbx, 0x34), 0x1FCu); }, "816b34fc010000", "sub DWORD PTR [rbx+0x34],0x1fc"},
    {[](Emitter& a) { a.Test8(At(R64::rbx, 0x44), 1); }, "f6434401", "test BYTE PTR [rbx+0x44],0x1"},
    {[](Emitter& a) { a.Push(R64::rbx); }, "53", "push rbx"},
    {[](Emitter& a) { a.Push(R64::r12); }, "4154", "push r12"},
    {[](Emitter& a) { a.Pop(R64::r15); }, "415f", "pop r15"},
    {[](Emitter& a) { a.Pop(R64::rcx); }, "59", "pop rcx"},
    {[](Emitter& a) { a.Mov(R64::rbx, R64::rdi); }, "4889fb", "mov rbx,rdi"},
    {[](Emitter& a) { a.Add(R64::rdi, 3u); }, "4883c703", "add rdi,0x3"},
    {[](Emitter& a) { a.Add(R64::rdi, 300u); }, "4881c72c010000", "add rdi,0x12c"},
    {[](Emitter& a) { a.Jmp(R64::rdx); }, "ffe2", "jmp rdx"},
    {[](Emitter& a) { a.Mov(R64::rax, 0x0123456789ABCDEFull); }, "48b8efcdab8967452301", "movabs rax,0x123456789abcdef"},
    {[](Emitter& a) { a.Mov(R64::r11, 0x7F0000001000ull); }, "49bb00100000007f0000", "movabs r11,0x7f0000001000"},
    {[](Emitter& a) { a.Call(R64::rax); }, "ffd0", "call rax"},
    {[](Emitter& a) { a.Call(R64::r11); }, "41ffd3", "call r11"},
    {[](Emitter& a) { a.Ret(); }, "c3", "ret"},
    {[](Emitter& a) { a.Patch(a.J(Cond::ne), 0x20); }, "0f851a000000", "jne 0x20"},
    {[](Emitter& a) { a.Patch(a.Jmp(), 0); }, "e9fbffffff", "jmp 0x0"},
};
// clang-format on

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string Emitted(const Row& r, uint8_t (&buf)[64]) {
  Emitter a(buf, 0, sizeof buf);
  r.emit(a);
  return Hex(buf, a.Pos());
}

TEST(X64EmitterTest, EveryOperationEmitsItsKnownEncoding) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.text);
    uint8_t buf[64];
    EXPECT_EQ(Emitted(r, buf), r.bytes);
  }
}

// The instructions of `hex` as objdump reads them, by their offsets
// ("mov eax,edx"); empty when objdump cannot be run.
std::map<size_t, std::string> Disassemble(const std::string& hex) {
  const auto path = std::filesystem::temp_directory_path() / ("x64_emitter_test_" + std::to_string(getpid()));
  {
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) f.put(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  const std::string cmd = "objdump -D -b binary -mi386:x86-64 -M intel " + path.string() + " 2>/dev/null";
  std::map<size_t, std::string> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      // "   0:\t89 d0                \tmov    eax,edx": the third field, when
      // there is one (a long encoding goes on over a line of bytes alone).
      const std::string l(line);
      const size_t t1 = l.find('\t');
      const size_t t2 = t1 == std::string::npos ? t1 : l.find('\t', t1 + 1);
      if (t2 == std::string::npos || l.find(':') > t1) continue;
      std::istringstream words(l.substr(t2 + 1));
      std::string w, text;
      while (words >> w) text += (text.empty() ? "" : " ") + w;
      out[std::stoul(l.substr(0, l.find(':')), nullptr, 16)] = text;
    }
    pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

TEST(X64EmitterTest, KnownEncodingsAreTheInstructionsNamed) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump is not installed";
  // All rows in one stream, each at its own offset; a jump's target is
  // printed from the start of the stream.
  std::string all;
  std::vector<size_t> at;
  for (const Row& r : kRows) {
    at.push_back(all.size() / 2);
    all += r.bytes;
  }
  const std::map<size_t, std::string> listing = Disassemble(all);
  for (size_t k = 0; k < std::size(kRows); k++) {
    SCOPED_TRACE(kRows[k].bytes);
    std::string want = kRows[k].text;
    if (want[0] == 'j' && want.find(" 0x") != std::string::npos) {
      const size_t sp = want.find(' ');
      char target[32];
      std::snprintf(target, sizeof target, "0x%zx", std::stoul(want.substr(sp + 1), nullptr, 16) + at[k]);
      want = want.substr(0, sp + 1) + target;
    }
    const auto it = listing.find(at[k]);
    ASSERT_NE(it, listing.end()) << "no instruction starts at " << at[k];
    EXPECT_EQ(it->second, want);
  }
}

// Jumps are patched relative to the end of their displacement, forwards and
// backwards, and a position in the middle of a buffer emits there.
TEST(X64EmitterTest, JumpsPatchToTheirTargets) {
  uint8_t buf[64] = {};
  Emitter a(buf, 10, sizeof buf);
  EXPECT_EQ(a.Pos(), 10u);
  const size_t back = a.Jmp();  // e9 at 10, displacement at 11..14
  a.Patch(back, 2);
  EXPECT_EQ(Hex(buf + 10, 5), "e9f3ffffff");  // 2 - 15 = -13
  const size_t fwd = a.J(Cond::ae);  // 0f 83 at 15, displacement at 17..20
  a.Patch(fwd, 40);
  EXPECT_EQ(Hex(buf + 15, 6), "0f8313000000");  // 40 - 21 = 19
  EXPECT_EQ(Invert(Cond::ae), Cond::b);
  EXPECT_EQ(Invert(Cond::e), Cond::ne);
}

// The emitter never writes past the end of its buffer: a write that does not
// fit writes nothing, marks it overflowed, and so does every later write and
// patch, so a caller that gives the code up finds the bytes before it and
// after the buffer's end untouched.
TEST(X64EmitterTest, WritesStopAtTheEndOfTheBuffer) {
  uint8_t buf[16];
  std::fill(std::begin(buf), std::end(buf), uint8_t{0xCC});
  Emitter a(buf, 2, 10);  // room for bytes 2..9; 10..15 stand for what lies beyond
  a.Mov(R32::eax, 0x12345678u);  // 5 bytes: 2..6
  EXPECT_FALSE(a.Overflowed());
  const size_t jump = a.Jmp();  // 5 bytes: 7..11 do not fit
  EXPECT_TRUE(a.Overflowed());
  a.Patch(jump, 0);
  a.Ret();
  EXPECT_EQ(Hex(buf, 7), "ccccb878563412");
  EXPECT_EQ(Hex(buf + 10, 6), "cccccccccccc") << "a byte was written past the end";
  // Exactly full is not overflowed.
  Emitter b(buf, 0, 1);
  b.Ret();
  EXPECT_FALSE(b.Overflowed());
  EXPECT_EQ(b.Pos(), 1u);
}

}  // namespace
}  // namespace zel::x64
