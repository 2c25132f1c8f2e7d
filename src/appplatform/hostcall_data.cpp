// Host calls for data segments, report files, checksums, bit and patch
// utilities and the STM32 bootloader client.
//
// Every App address and length is checked in 64-bit arithmetic before a host
// pointer is made (GuestSpan). The segment gates fault the App for ranges
// outside the segment; pool bytes outside the data pool (a table whose
// offsets do not fit the pool) are a refusal.
#include <algorithm>
#include <array>
#include <cstring>

#include "appplatform/appmem.h"
#include "appplatform/hostcall_gates.h"
#include "security/filehelpers.h"
#include "security/reportfile.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace zel {

static constexpr uint32_t kFail = 0xFFFFFFFFu;  // R0 = -1

static inline uint32_t& Reg(ThumbSim& sim, unsigned n) { return sim.Cpu.R[n]; }

// ---------------------------------------------------------------- data segments

static const DataSegmentDescriptor& Selected(const AppState& s) {
  // The selected index is clamped to the last table entry, so the descriptor read never lies past
  // the table even if SelectedSegment was never set through GateSegmentSelect.
  return s.SegmentTable[std::min(s.SelectedSegment, kMaxDataSegments - 1)];
}

// The pool bytes [offset, offset + n) when they lie inside the pool, else null.
static uint8_t* PoolSpan(const AppState& s, int64_t offset, uint64_t n) {
  // The checks run in this order so that SimBufferSize - offset cannot wrap: with a pool of 0x1000
  // bytes, offset 0xF00 and n 0x200 fail because 0x200 > 0x100. An offset equal to the pool size
  // with n 0 still yields the pointer at the pool's end.
  if (!s.SimDataPool || offset < 0 || uint64_t(offset) > s.SimBufferSize ||
      n > s.SimBufferSize - uint64_t(offset))
    return nullptr;
  return s.SimDataPool + offset;
}

int GateSegmentSelect(AppPlatform& app, ThumbSim& sim) {
  AppState& s = app.State;
  // The state lock is held for the whole gate, so the count, the table and the selection are read
  // and changed together.
  auto lock = s.Lock();
  const uint32_t i = Reg(sim, 0);
  // R0 is the segment index, R1 the App address for the descriptor, R2 the room there. The results
  // are -2 for an index not below the segment count, -3 when R2 is smaller than a descriptor, -4
  // when R1 is not writable RAM, else 0.
  if (i >= std::min(s.SegmentCount, kMaxDataSegments)) {
    Reg(sim, 0) = uint32_t(-2);
    return 1;
  }
  // The selection is stored before the room and address checks, so a call that ends in -3 or -4
  // still selects segment i.
  s.SelectedSegment = i;
  if (Reg(sim, 2) < kSegmentDescriptorSize) {
    Reg(sim, 0) = uint32_t(-3);
    return 1;
  }
  // The descriptor may only be written into the RAM window, never into a code window.
  uint8_t* p = GuestWriteSpan(sim, Reg(sim, 1), kSegmentDescriptorSize, GuestWindows::RamOnly);
  if (!p) {
    Reg(sim, 0) = uint32_t(-4);
    return 1;
  }
  s.SegmentTable[i].ToBytes(p);
  Reg(sim, 0) = 0;
  return 1;
}

enum class SegOp { Read, Write, Compare };

// R0 is an address inside the selected segment, R1 the App buffer, R2 the byte count. n is 64-bit,
// so a + n cannot wrap.
static int SegmentData(AppPlatform& app, ThumbSim& sim, SegOp op, uint32_t gate) {
  auto lock = app.State.Lock();
  const DataSegmentDescriptor& d = Selected(app.State);
  const uint32_t a = Reg(sim, 0), b = Reg(sim, 1);
  uint64_t n = Reg(sim, 2);
  const uint64_t S = d.StartAddress, M = d.MaxLength, L = d.LoadedLength;
  // R0 starts at -1, so each exit below that does not store a count reports failure.
  Reg(sim, 0) = kFail;
  // The whole range must lie in [S, S + M). Past that the gate returns -1, which faults the App
  // instead of refusing the call.
  if (a < S || a + n > S + M) return -1;  // the App faults
  // Cut at the end of the loaded data; a write never moves it.
  if (a + n > S + L) n = S + L > a ? S + L - a : 0;
  // A zero count, given or after the cut, returns with R0 still -1.
  if (n == 0) return 1;
  // The segment's bytes sit in the pool from PoolOffset on, so address a maps to PoolOffset + (a -
  // S).
  uint8_t* pool = PoolSpan(app.State, int64_t(d.PoolOffset) + int64_t(a - S), n);
  if (!pool) return RefuseHostCall(app, sim, gate, a, kFail);
  int64_t r = -1;
  // The direction is the App's view. Read copies pool bytes into App memory at b, and Write copies
  // App memory at b into the pool. R0 takes the App-memory call's result only when it is not
  // negative.
  switch (op) {
    case SegOp::Read:
      r = AppMemWrite(sim, b, pool, uint32_t(n));
      break;
    case SegOp::Write:
      r = AppMemRead(sim, b, pool, uint32_t(n));
      break;
    case SegOp::Compare:
      r = AppMemCompare(sim, b, pool, uint32_t(n));
      break;
  }
  if (r >= 0) Reg(sim, 0) = uint32_t(r);
  return 1;
}

int GateSegmentRead(AppPlatform& app, ThumbSim& sim) {
  return SegmentData(app, sim, SegOp::Read, HostCallGate(ZEL_SVC_SEGMENT_READ));
}
int GateSegmentWrite(AppPlatform& app, ThumbSim& sim) {
  return SegmentData(app, sim, SegOp::Write, HostCallGate(ZEL_SVC_SEGMENT_WRITE));
}
int GateSegmentCompare(AppPlatform& app, ThumbSim& sim) {
  return SegmentData(app, sim, SegOp::Compare, HostCallGate(ZEL_SVC_SEGMENT_COMPARE));
}

// The lead area is LeadKb KiB that end just before the segment's PoolOffset. R0 is an offset into
// that area, R1 the App buffer, R2 the count.
static int SegmentLead(AppPlatform& app, ThumbSim& sim, bool write, uint32_t gate) {
  auto lock = app.State.Lock();
  const DataSegmentDescriptor& d = Selected(app.State);
  const uint32_t a = Reg(sim, 0), b = Reg(sim, 1);
  uint64_t n = Reg(sim, 2);
  Reg(sim, 0) = kFail;
  // An oversized LeadKb faults the App before any size is derived from it.
  if (d.LeadKb > kMaxLeadKb) return -1;
  const uint64_t size = uint64_t(d.LeadKb) * 1024;
  // An offset past the area faults. An offset equal to its size gives n 0 and R0 -1.
  if (a > size) return -1;
  // Example: LeadKb 2 gives size 2048. Offset 2000 with count 100 is cut to 48 bytes, taken from
  // pool offset PoolOffset - 48.
  if (a + n > size) n = size - a;
  if (n == 0) return 1;
  // When PoolOffset is smaller than the area, this offset is negative, PoolSpan gives null and the
  // call is refused.
  uint8_t* pool = PoolSpan(app.State, int64_t(d.PoolOffset) - int64_t(size) + a, n);
  if (!pool) return RefuseHostCall(app, sim, gate, a, kFail);
  // write copies App memory into the lead area; otherwise the lead bytes go to the App.
  const int64_t r = write ? AppMemRead(sim, b, pool, uint32_t(n)) : AppMemWrite(sim, b, pool, uint32_t(n));
  if (r >= 0) Reg(sim, 0) = uint32_t(r);
  return 1;
}

int GateSegmentLeadRead(AppPlatform& app, ThumbSim& sim) {
  return SegmentLead(app, sim, false, HostCallGate(ZEL_SVC_SEGMENT_LEAD_READ));
}
int GateSegmentLeadWrite(AppPlatform& app, ThumbSim& sim) {
  return SegmentLead(app, sim, true, HostCallGate(ZEL_SVC_SEGMENT_LEAD_WRITE));
}

// ---------------------------------------------------------------- report files

int GateReportOpen(AppPlatform& app, ThumbSim& sim) {
  const uint32_t word = Reg(sim, 0);
  // The 11 name bytes are copied to a host buffer first, so OpenReportFile gets no App address. On
  // success R0 returns the word passed in R0.
  const uint8_t* name = GuestSpan(sim, Reg(sim, 1), 11, GuestWindows::Any);
  uint8_t copy[11];
  if (name) std::memcpy(copy, name, sizeof copy);
  Reg(sim, 0) = name && OpenReportFile(app.SecurityCtx(), word, copy) == 0 ? word : kFail;
  return 1;
}

int GateReportWriteSector(AppPlatform& app, ThumbSim& sim) {
  // The sector is copied out of App memory before the write. R0 is kReportSectorSize only when the
  // whole sector was written.
  const uint8_t* p = GuestSpan(sim, Reg(sim, 1), kReportSectorSize, GuestWindows::Any);
  uint8_t sector[kReportSectorSize];
  if (p) std::memcpy(sector, p, sizeof sector);
  Reg(sim, 0) = p && WriteReportSector(app.SecurityCtx(), Reg(sim, 0), sector) == int(kReportSectorSize)
                    ? kReportSectorSize
                    : kFail;
  return 1;
}

int GateReportReadSector(AppPlatform& app, ThumbSim& sim) {
  uint8_t* p = GuestWriteSpan(sim, Reg(sim, 1), kReportSectorSize, GuestWindows::Any);
  uint8_t sector[kReportSectorSize];
  // The sector is read into a host buffer and copied to the App only on a full read, so a failed
  // read leaves the App's buffer as it was.
  const bool ok = p && ReadReportSector(app.SecurityCtx(), Reg(sim, 0), sector) == int(kReportSectorSize);
  if (ok) std::memcpy(p, sector, sizeof sector);
  Reg(sim, 0) = ok ? kReportSectorSize : kFail;
  return 1;
}

// ---------------------------------------------------------------- checksums
// A buffer that is not App memory, or holds fewer bytes than the count needs,
// leaves R0 as it is. The gates that cut their count write it back into R1.

int GateCrc32Words(AppPlatform&, ThumbSim& sim) {
  const uint32_t w = Reg(sim, 1);
  // Only the low 24 bits of R1 size the checked span, in 32-bit words. Example: R1 0x01000010
  // checks 64 bytes. The full R1 still goes to Crc32Words. R2 is the starting value.
  const uint8_t* p = GuestSpan(sim, Reg(sim, 0), uint64_t(w & 0xFFFFFF) * 4, GuestWindows::Any);
  if (p) Reg(sim, 0) = Crc32Words(p, w, Reg(sim, 2));
  return 1;
}

int GateCrc16(AppPlatform&, ThumbSim& sim) {
  const uint32_t w = Reg(sim, 1);
  // The low 24 bits of R1 are the byte count. The low 16 bits of R2 are the starting value, and
  // the result is masked to 16 bits.
  const uint8_t* p = GuestSpan(sim, Reg(sim, 0), w & 0xFFFFFF, GuestWindows::Any);
  if (p) Reg(sim, 0) = Crc16Ex(p, w, Reg(sim, 2) & 0xFFFF) & 0xFFFF;
  return 1;
}

// The buffer at R0 with R1 cut to the units of unitBytes available there
// (written back); null when R0 is not App memory (nothing changes then).
static const uint8_t* CutCount(ThumbSim& sim, uint32_t unitBytes) {
  uint32_t avail = 0;
  // A zero-length span yields in avail the bytes left in the window. Example: avail 10, unitBytes
  // 4 and R1 5 store R1 = 2.
  const uint8_t* p = GuestSpan(sim, Reg(sim, 0), 0, GuestWindows::Any, &avail);
  if (p) Reg(sim, 1) = std::min(Reg(sim, 1), avail / unitBytes);
  return p;
}

int GateFletcher32(AppPlatform&, ThumbSim& sim) {
  if (const uint8_t* p = CutCount(sim, 4)) Reg(sim, 0) = Fletcher32(p, Reg(sim, 1));
  return 1;
}

int GateCrc32Unwind(AppPlatform&, ThumbSim& sim) {
  // R1 is cut to whole 32-bit words in the window before it is passed as a signed count.
  if (const uint8_t* p = CutCount(sim, 4)) Reg(sim, 0) = Crc32Unwind(p, int32_t(Reg(sim, 1)), Reg(sim, 2));
  return 1;
}

int GateCrc32Forge(AppPlatform&, ThumbSim& sim) {
  uint8_t reg[4], wanted[4], out[4];
  // The two registers are passed as little-endian bytes. The forged bytes come back read as a
  // big-endian word.
  PutLE32(reg, Reg(sim, 0));
  PutLE32(wanted, Reg(sim, 1));
  Crc32Forge(reg, wanted, out);
  Reg(sim, 0) = ByteSwap32(GetLE32(out));
  return 1;
}

int GateCrc16Forge(AppPlatform&, ThumbSim& sim) {
  // A negative result leaves R0 holding its input value.
  const int32_t r = Crc16Forge(uint16_t(Reg(sim, 0)), uint16_t(Reg(sim, 1)));
  if (r >= 0) Reg(sim, 0) = uint32_t(r);
  return 1;
}

int GateCrc16Unwind(AppPlatform&, ThumbSim& sim) {
  if (const uint8_t* p = CutCount(sim, 1))
    Reg(sim, 0) = Crc16Unwind(p, int32_t(Reg(sim, 1)), Reg(sim, 2) & 0xFFFF) & 0xFFFF;
  return 1;
}

// ---------------------------------------------------------------- utilities

int GateU64ToDecimal(AppPlatform&, ThumbSim& sim) {
  char text[24];
  // R0 is the high word and R1 the low word. Example: R0 1 and R1 0 give 4294967296, so n is 10
  // and 11 bytes are copied to RAM at R2.
  const int n = U64ToDecimal(uint64_t(Reg(sim, 0)) << 32 | Reg(sim, 1), text);
  uint8_t* p = GuestWriteSpan(sim, Reg(sim, 2), uint64_t(n) + 1, GuestWindows::RamOnly);
  if (p) std::memcpy(p, text, size_t(n) + 1);
  Reg(sim, 0) = p ? uint32_t(n) : kFail;
  return 1;
}

int GateMemCompare(AppPlatform&, ThumbSim& sim) {
  const uint32_t n = Reg(sim, 2);
  // R0 is the difference of the first unequal byte pair, 0 when all n match, and -1 when either
  // range is not App memory.
  const uint8_t* a = GuestSpan(sim, Reg(sim, 0), n, GuestWindows::Any);
  const uint8_t* b = GuestSpan(sim, Reg(sim, 1), n, GuestWindows::Any);
  int32_t r = -1;
  if (a && b) {
    r = 0;
    for (uint32_t i = 0; i < n && r == 0; ++i) r = int32_t(a[i]) - int32_t(b[i]);
  }
  Reg(sim, 0) = uint32_t(r);
  return 1;
}

int GateCopyBits(AppPlatform&, ThumbSim& sim) {
  const uint32_t w = Reg(sim, 2);
  // R2 holds the bit count in bits 23..0, the source bit offset in bits 26..24 and the destination
  // bit offset in bits 30..28. Example: count 13 with destination offset 5 spans 18 bits, so 3
  // bytes.
  const uint32_t count = w & 0xFFFFFF, srcOff = (w >> 24) & 7, dstOff = (w >> 28) & 7;
  uint8_t* dst = GuestWriteSpan(sim, Reg(sim, 0), (uint64_t(dstOff) + count + 7) / 8, GuestWindows::Any);
  const uint8_t* src = GuestSpan(sim, Reg(sim, 1), (uint64_t(srcOff) + count + 7) / 8, GuestWindows::Any);
  Reg(sim, 0) = dst && src ? CopyBits(dst, dstOff, src, srcOff, count) : kFail;
  return 1;
}

int GateApplyPatchWindow(AppPlatform&, ThumbSim& sim) {
  // The 16-byte record at R0 holds four little-endian words: data address, save address, length
  // and address. The work buffer is R3 bytes at R2, and R1 is passed through.
  const uint8_t* rec = GuestSpan(sim, Reg(sim, 0), 16, GuestWindows::Any);
  uint8_t* buf = GuestWriteSpan(sim, Reg(sim, 2), Reg(sim, 3), GuestWindows::Any);
  Reg(sim, 0) = kFail;
  if (!rec || !buf) return 1;
  PatchWindow w{};
  const uint32_t length = GetLE32(rec + 8);
  w.data = GuestSpan(sim, GetLE32(rec), length, GuestWindows::Any);
  w.save = GuestWriteSpan(sim, GetLE32(rec + 4), length, GuestWindows::Any);
  w.length = length;
  w.address = GetLE32(rec + 12);
  if (w.data && w.save) Reg(sim, 0) = ApplyPatchWindow(w, Reg(sim, 1), buf, Reg(sim, 3));
  return 1;
}

// ---------------------------------------------------------------- STM32 bootloader client

static inline int32_t ZeroOrFail(int r) { return r == 0 ? 0 : -1; }

int GateBootConnect(AppPlatform& app, ThumbSim& sim) {
  Reg(sim, 0) = uint32_t(ZeroOrFail(app.Engine.BootConnect(Reg(sim, 0))));
  return 1;
}

int GateBootWaitDisconnect(AppPlatform& app, ThumbSim& sim) {
  const int r = app.Engine.BootWaitDisconnect(Reg(sim, 0));
  // Any non-negative result counts as success and reads as 0.
  Reg(sim, 0) = r >= 0 ? 0 : kFail;  // silence or a pending key
  return 1;
}

// Get, Get Version and Get ID: the reply goes to a host buffer first and to
// App RAM only when all of it fits after R0.
static int BootQuery(AppPlatform& app, ThumbSim& sim, int (rscom::*op)(uint8_t*), uint32_t gate) {
  const uint32_t at = Reg(sim, 0);
  std::array<uint8_t, 64> reply{};
  // The reply goes into a 64-byte host buffer. A negative count leaves R0 at -1 with nothing
  // written.
  const int n = (app.Engine.*op)(reply.data());
  Reg(sim, 0) = kFail;
  if (n < 0) return 1;
  uint8_t* p = GuestWriteSpan(sim, at, uint32_t(n), GuestWindows::RamOnly);
  if (!p) return RefuseHostCall(app, sim, gate, at, kFail);
  std::memcpy(p, reply.data(), size_t(n));
  Reg(sim, 0) = uint32_t(n);
  return 1;
}

int GateBootGet(AppPlatform& app, ThumbSim& sim) {
  return BootQuery(app, sim, &rscom::BootGet, HostCallGate(ZEL_SVC_BOOT_GET));
}
int GateBootGetVersion(AppPlatform& app, ThumbSim& sim) {
  return BootQuery(app, sim, &rscom::BootGetVersion, HostCallGate(ZEL_SVC_BOOT_GET_VERSION));
}
int GateBootGetId(AppPlatform& app, ThumbSim& sim) {
  return BootQuery(app, sim, &rscom::BootGetId, HostCallGate(ZEL_SVC_BOOT_GET_ID));
}

static constexpr uint32_t kBootMaxBlock = 256;

int GateBootReadMemory(AppPlatform& app, ThumbSim& sim) {
  uint32_t count = Reg(sim, 2);
  uint32_t avail = 0;
  // More than 256 bytes, or an R1 outside RAM, gives -16. The count is then cut to the RAM left
  // after R1.
  uint8_t* p = GuestWriteSpan(sim, Reg(sim, 1), 0, GuestWindows::RamOnly, &avail);
  if (count > kBootMaxBlock || !p) {
    Reg(sim, 0) = uint32_t(-16);
    return 1;
  }
  count = std::min(count, avail);
  // The bytes are filled with 0xFF first, so any the engine does not fill read as 0xFF. A result
  // of -9999 is reported as -1, and other results pass through.
  std::memset(p, 0xFF, count);
  const int r = app.Engine.BootReadMemory(Reg(sim, 0), p, count);
  Reg(sim, 0) = uint32_t(r == -9999 ? -1 : r);
  return 1;
}

int GateBootGo(AppPlatform& app, ThumbSim& sim) {
  Reg(sim, 0) = uint32_t(ZeroOrFail(app.Engine.BootGo(Reg(sim, 0))));
  return 1;
}

int GateBootWriteMemory(AppPlatform& app, ThumbSim& sim) {
  uint32_t count = Reg(sim, 2);
  uint32_t avail = 0;
  // The source must lie in RAM. The count is cut to what remains there, after the 256-byte limit.
  const uint8_t* p = GuestSpan(sim, Reg(sim, 1), 0, GuestWindows::RamOnly, &avail);
  if (count > kBootMaxBlock || !p) {
    Reg(sim, 0) = kFail;
    return 1;
  }
  count = std::min(count, avail);
  const int r = app.Engine.BootWriteMemory(Reg(sim, 0), p, count);
  Reg(sim, 0) = r >= 0 ? uint32_t(r) : kFail;
  return 1;
}

// Bits 31..20 of R0: the long reply wait of the erase commands, in seconds.
static void SetEraseTimeout(AppPlatform& app, ThumbSim& sim) {
  // Example: R0 0x00A00005 sets 10 seconds. GateBootErase then takes its count, 5, from the low
  // byte of the same R0.
  app.Engine.BootEraseTimeoutSec = Reg(sim, 0) >> 20;
}

// The n + 1 one-byte page or sector numbers at R1 (any window); false when
// they cannot all be read.
static bool CopyByteList(ThumbSim& sim, uint32_t n, std::array<uint8_t, 256>& out) {
  // n is at most 255 where it is used, so n + 1 bytes always fit the 256-byte array.
  const uint8_t* p = GuestSpan(sim, Reg(sim, 1), n + 1, GuestWindows::Any);
  if (p) std::memcpy(out.data(), p, n + 1);
  return p != nullptr;
}

int GateBootErase(AppPlatform& app, ThumbSim& sim) {
  SetEraseTimeout(app, sim);
  // The low byte is the number of pages minus one. 0xFF asks for the global erase.
  const uint32_t n = Reg(sim, 0) & 0xFF;
  std::array<uint8_t, 256> pages{};
  // The global erase (n = 0xFF) reads no list.
  const bool ok = n == 0xFF || CopyByteList(sim, n, pages);
  Reg(sim, 0) = ok ? uint32_t(ZeroOrFail(app.Engine.BootErase(n, pages.data()))) : kFail;
  return 1;
}

static constexpr uint32_t kBootMaxExtendedPages = 512;

int GateBootExtendedErase(AppPlatform& app, ThumbSim& sim) {
  SetEraseTimeout(app, sim);
  const uint32_t n = Reg(sim, 0) & 0xFFFF;
  const uint32_t list = Reg(sim, 1);
  std::array<uint8_t, 2 * kBootMaxExtendedPages> pages{};
  Reg(sim, 0) = kFail;
  // The codes 0xFFF0..0xFFFF need no list. Any other n names n + 1 two-byte page numbers, at most
  // 512, so 2n + 2 bytes are read from R1.
  if ((n & 0xFFF0) != 0xFFF0) {
    if (n + 1 > kBootMaxExtendedPages) return 1;
    const uint8_t* p = nullptr;
    if (AppMemPtrMin(sim, list, &p, 2 * n + 2) < 0)
      return RefuseHostCall(app, sim, HostCallGate(ZEL_SVC_BOOT_EXTENDED_ERASE), list, kFail);
    std::memcpy(pages.data(), p, 2 * n + 2);
  }
  Reg(sim, 0) = uint32_t(ZeroOrFail(app.Engine.BootExtendedErase(n, pages.data())));
  return 1;
}

int GateBootWriteProtect(AppPlatform& app, ThumbSim& sim) {
  const uint32_t n = Reg(sim, 0) & 0xFF;
  std::array<uint8_t, 256> sectors{};
  const bool ok = CopyByteList(sim, n, sectors);
  Reg(sim, 0) = ok ? uint32_t(ZeroOrFail(app.Engine.BootWriteProtect(n, sectors.data()))) : kFail;
  return 1;
}

int GateBootWriteUnprotect(AppPlatform& app, ThumbSim& sim) {
  Reg(sim, 0) = uint32_t(ZeroOrFail(app.Engine.BootWriteUnprotect()));
  return 1;
}

int GateBootReadoutProtect(AppPlatform& app, ThumbSim& sim) {
  Reg(sim, 0) = uint32_t(ZeroOrFail(app.Engine.BootReadoutProtect()));
  return 1;
}

int GateBootReadoutUnprotect(AppPlatform& app, ThumbSim& sim) {
  SetEraseTimeout(app, sim);
  Reg(sim, 0) = uint32_t(ZeroOrFail(app.Engine.BootReadoutUnprotect()));
  return 1;
}

int GateReportInfo(AppPlatform&, ThumbSim& sim) {
  // This call answers 6 whatever the registers hold.
  Reg(sim, 0) = 6;
  return 1;
}

}  // namespace zel
