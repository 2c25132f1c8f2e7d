// The gates of data segments, report files, checksums, utilities and the
// bootloader client, headless: edge rows in tables, the 64-bit range rules,
// the pool bounds and the refusals, checksums against the host routines, the
// bootloader gates against scripted replies of the fake port.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "appplatform/appmem.h"
#include "bridge_fixture.h"
#include "common/test_dir.h"
#include "security/filehelpers.h"
#include "security/securitycontext.h"
#include "util/byteorder.h"
#include "util/clock.h"
#include "util/crc.h"

using namespace zel;
using namespace zeltest;

namespace {

constexpr uint32_t kS = 0x08000000, kM = 0x10000, kL = 0x100;
constexpr uint32_t kBuf = kMainRamBase + 0x100;  // an App RAM buffer

class DataGates : public Bridge {
 protected:
  DataGates() : pool(kPoolSize, 0) {
    for (size_t i = 0; i < pool.size(); ++i) pool[i] = uint8_t(i * 7 + 1);
    AppState& s = app->State;
    s.SimDataPool = pool.data();
    s.SimBufferSize = pool.size();
    s.SegmentCount = 3;
    Seg(0, kS, kM, kL, 0x1000, 2);
    Seg(1, 0x20000000, 0x40, 0x40, 0x3000, 0xFFFFFFFF);
    Seg(2, 0, 0, 0, 0, 0);
  }
  void Seg(uint32_t i, uint32_t start, uint32_t max, uint32_t loaded, uint32_t offset, uint32_t leadKb) {
    DataSegmentDescriptor& d = app->State.SegmentTable[i];
    d = {};
    std::snprintf(d.Name, sizeof d.Name, "SEG%u", i);
    d.StartAddress = start;
    d.MaxLength = max;
    d.LoadedLength = loaded;
    d.PoolOffset = offset;
    d.LeadKb = leadKb;
  }
  static constexpr size_t kPoolSize = 0x20000;
  std::vector<uint8_t> pool;
};

// ------------------------------------------------------------------ segments

TEST_F(DataGates, SelectKeepsTheSelectionForABadIndexAndCopiesTheDescriptor) {
  ASSERT_EQ(Call(kSegSelect, 1, kBuf, 64), 1);
  EXPECT_EQ(R0(), 0);
  EXPECT_EQ(app->State.SelectedSegment, 1u);
  uint8_t want[64];
  app->State.SegmentTable[1].ToBytes(want);
  EXPECT_EQ(std::memcmp(Ram(kBuf), want, 64), 0);
  EXPECT_EQ(GetLE32(Ram(kBuf) + 0x24), 0x20000000u);

  EXPECT_EQ(Call(kSegSelect, 3, kBuf, 64), 1);  // index = count
  EXPECT_EQ(R0(), -2);
  EXPECT_EQ(app->State.SelectedSegment, 1u);
  EXPECT_EQ(Call(kSegSelect, 0, kBuf, 63), 1);  // selects, but no room
  EXPECT_EQ(R0(), -3);
  EXPECT_EQ(app->State.SelectedSegment, 0u);
  EXPECT_EQ(Call(kSegSelect, 2, kRamEnd - 63, 64), 1);  // RAM too short: nothing written
  EXPECT_EQ(R0(), -4);
  EXPECT_EQ(Call(kSegSelect, 2, 0x1400, 64), 1);  // not RAM
  EXPECT_EQ(R0(), -4);
  // A count beyond the table's 32 rows never reaches past it.
  app->State.SegmentCount = 1000;
  EXPECT_EQ(Call(kSegSelect, 32, kBuf, 64), 1);
  EXPECT_EQ(R0(), -2);
}

struct SegRow {
  uint32_t gate, a, n;
  int dispatch;  // -1: the App faults
  int32_t r0;
};

TEST_F(DataGates, DataGatesFaultCutAndCountAsTheRowsSay) {
  const SegRow rows[] = {
      {kSegRead, kS, 0x200, 1, 0x100},      // cut at the loaded end
      {kSegRead, kS + 0x100, 0x10, 1, -1},  // nothing loaded there
      {kSegRead, kS + 0xFF, 1, 1, 1},       // the last loaded byte
      {kSegRead, kS + 0xFFFF, 2, -1, -1},   // past the maximum
      {kSegRead, kS - 1, 1, -1, -1},        // before the start
      {kSegRead, kS, 0, 1, -1},             // nothing to copy
      {kSegRead, kS, 0xFFFFFFFF, -1, -1},   // a + n past 2^32: no wrap
      {kSegRead, 0xFFFFFFFF, 0xFFFFFFFF, -1, -1},
      {kSegWrite, kS + 0x80, 0x100, 1, 0x80},  // cut; L stays
      {kSegWrite, kS + 0x100, 1, 1, -1},
      {kSegWrite, kS, 0xFFFFFFFF, -1, -1},
      {kSegCompare, kS, 0x10, 1, -1},         // differs
      {kSegCompare, kS + 0x10000, 0, 1, -1},  // at S + M with n = 0: no fault, nothing
  };
  for (const SegRow& r : rows) {
    std::memset(Ram(kBuf), 0xEE, 0x200);
    EXPECT_EQ(Call(r.gate, r.a, kBuf, r.n), r.dispatch) << r.gate << " " << std::hex << r.a << " " << r.n;
    EXPECT_EQ(R0(), r.r0) << r.gate << " " << std::hex << r.a << " " << r.n;
  }
  EXPECT_EQ(app->State.SegmentTable[0].LoadedLength, kL);
  EXPECT_TRUE(Lines().empty());  // faults of the rows are no refusals
}

TEST_F(DataGates, ReadWriteAndCompareMoveTheSegmentsPoolBytes) {
  ASSERT_EQ(Call(kSegRead, kS + 0x10, kBuf, 0x20), 1);
  EXPECT_EQ(R0(), 0x20);
  EXPECT_EQ(std::memcmp(Ram(kBuf), &pool[0x1010], 0x20), 0);
  EXPECT_EQ(Call(kSegCompare, kS + 0x10, kBuf, 0x20), 1);
  EXPECT_EQ(R0(), 0);
  for (int i = 0; i < 0x40; ++i) *Ram(kBuf + i) = uint8_t(0xA0 + i);
  EXPECT_EQ(Call(kSegWrite, kS + 0xE0, kBuf, 0x40), 1);
  EXPECT_EQ(R0(), 0x20);
  EXPECT_EQ(std::memcmp(&pool[0x10E0], Ram(kBuf), 0x20), 0);
  EXPECT_NE(pool[0x1100], 0xC0);  // beyond L nothing was written
  // Into a code window (write source): any window; into it (read): RAM only.
  EXPECT_EQ(Call(kSegWrite, kS, 0x100, 4), 1);
  EXPECT_EQ(R0(), 4);
  EXPECT_EQ(Call(kSegRead, kS, 0x100, 4), 1);
  EXPECT_EQ(R0(), -1);
  // A read that runs off RAM copies what fits and answers -1.
  EXPECT_EQ(Call(kSegRead, kS, kRamEnd - 2, 4), 1);
  EXPECT_EQ(R0(), -1);
}

TEST_F(DataGates, SegmentsAcrossTheTopOfTheAddressSpaceAreCheckedIn64Bits) {
  Seg(0, 0xFFFFFF00, 0x200, 0x200, 0x100, 0);  // S + M past 2^32
  EXPECT_EQ(Call(kSegRead, 0xFFFFFFF0, kBuf, 0x10), 1);
  EXPECT_EQ(R0(), 0x10);
  EXPECT_EQ(std::memcmp(Ram(kBuf), &pool[0x1F0], 0x10), 0);
  EXPECT_EQ(Call(kSegRead, 0xFFFFFFF0, kBuf, 0x20), 1);  // a + n = 2^32 + 0x10 <= S + M
  EXPECT_EQ(R0(), 0x20);
  EXPECT_EQ(Call(kSegRead, 0xFFFFFFF0, kBuf, 0x120), -1);
}

TEST_F(DataGates, PoolBytesOutsideThePoolAreRefused) {
  // The pool's last byte is reachable, one more is not.
  Seg(0, kS, 0x10, 0x10, uint32_t(kPoolSize - 1), 0);
  EXPECT_EQ(Call(kSegRead, kS, kBuf, 1), 1);
  EXPECT_EQ(R0(), 1);
  EXPECT_EQ(*Ram(kBuf), pool.back());
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Call(kSegRead, kS, kBuf, 2), -1);
  EXPECT_EQ(R0(), -1);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "Host call refused: 20010209 08000000\r\n");
  // A descriptor whose offset lies past the pool: a write touches nothing.
  Seg(0, kS, 0x10, 0x10, 0xFFFFFFF0, 0);
  const std::vector<uint8_t> before = pool;
  EXPECT_EQ(Call(kSegWrite, kS, kBuf, 0x10), -1);
  EXPECT_EQ(pool, before);
  // No pool at all.
  app->State.SimDataPool = nullptr;
  Seg(0, kS, 0x10, 0x10, 0, 0);
  EXPECT_EQ(Call(kSegCompare, kS, kBuf, 1), -1);
}

TEST_F(DataGates, LeadAreaRowsAndItsPoolBounds) {
  // K = 2 before pool offset 0x1000: lead bytes 0x800 .. 0xFFF.
  const SegRow rows[] = {
      {kLeadRead, 0, 0x10, 1, 0x10},       {kLeadRead, 2040, 0x10, 1, 8},  // cut at K * 1024
      {kLeadRead, 2048, 1, 1, -1},                                         // at the end: nothing
      {kLeadRead, 2049, 1, -1, -1},                                        // past the end: fault
      {kLeadRead, 0, 0xFFFFFFFF, 1, 2048}, {kLeadWrite, 0x7FF, 4, 1, 1},
  };
  for (const SegRow& r : rows) {
    EXPECT_EQ(Call(r.gate, r.a, kBuf, r.n), r.dispatch) << r.a << " " << r.n;
    EXPECT_EQ(R0(), r.r0) << r.a << " " << r.n;
  }
  EXPECT_EQ(Call(kLeadRead, 0x10, kBuf, 4), 1);
  EXPECT_EQ(std::memcmp(Ram(kBuf), &pool[0x810], 4), 0);
  // K above 16384 faults; the lead area before pool byte 0 is refused.
  Seg(0, kS, kM, kL, 0x1000, 16385);
  EXPECT_EQ(Call(kLeadRead, 0, kBuf, 1), -1);
  EXPECT_TRUE(Lines().empty());
  Seg(0, kS, kM, kL, 0x400, 2);
  EXPECT_EQ(Call(kLeadWrite, 0, kBuf, 0x10), -1);
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Call(kLeadWrite, 0x400, kBuf, 0x10), 1);  // from pool byte 0 on
  EXPECT_EQ(R0(), 0x10);
  // No lead area (0xFFFFFFFF) faults.
  app->State.SelectedSegment = 1;
  EXPECT_EQ(Call(kLeadRead, 0, kBuf, 1), -1);
}

// ------------------------------------------------------------------ checksums

TEST_F(DataGates, ChecksumGatesMatchTheHostRoutinesAndCutR1) {
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 0x400; ++i) *Ram(kBuf + i) = uint8_t(rng());
  const uint8_t* p = Ram(kBuf);
  for (uint32_t mode : {0u, 1u, 2u}) {
    Call(kCrc32Words, kBuf, CrcLengthWord(0x55, mode), 0xFFFFFFFF);
    EXPECT_EQ(uint32_t(R0()), Crc32Words(p, CrcLengthWord(0x55, mode), 0xFFFFFFFF));
  }
  for (uint32_t mode : {0u, 1u, 8u}) {
    Call(kCrc16, kBuf, CrcLengthWord(0x101, mode), 0x1234FFFF);
    EXPECT_EQ(uint32_t(R0()), Crc16Ex(p, CrcLengthWord(0x101, mode), 0xFFFF) & 0xFFFF);
  }
  Call(kFletcher32, kBuf, 10);
  EXPECT_EQ(uint32_t(R0()), Fletcher32(p, 10));
  EXPECT_EQ(sim->Cpu.R[1], 10u);
  // Cut to the whole words left in RAM and written back.
  const uint32_t tail = kRamEnd - 10;
  Call(kFletcher32, tail, 1000);
  EXPECT_EQ(sim->Cpu.R[1], 2u);
  EXPECT_EQ(uint32_t(R0()), Fletcher32(Ram(tail), 2));
  Call(kCrc32Unwind, tail, 7, 0xCAFEBABE);
  EXPECT_EQ(sim->Cpu.R[1], 2u);
  EXPECT_EQ(uint32_t(R0()), Crc32Unwind(Ram(tail), 2, 0xCAFEBABE));
  Call(kCrc16Unwind, tail, 100, 0x1234);
  EXPECT_EQ(sim->Cpu.R[1], 10u);
  EXPECT_EQ(uint32_t(R0()), Crc16Unwind(Ram(tail), 10, 0x1234) & 0xFFFFu);
  // Unwinding what the forward CRC did gives the seed back.
  const uint32_t after = Crc32Words(p, 8, 0x11223344);
  Call(kCrc32Unwind, kBuf, 8, after);
  EXPECT_EQ(uint32_t(R0()), 0x11223344u);
}

TEST_F(DataGates, ChecksumGatesLeaveR0OnABadBuffer) {
  const uint32_t bad[][3] = {
      {kCrc32Words, 0x30000000, 1}, {kCrc32Words, kRamEnd - 4, 2}, {kCrc16, kRamEnd - 1, 2},
      {kFletcher32, 0x30000000, 1}, {kCrc32Unwind, 0x30000000, 1}, {kCrc16Unwind, 0x30000000, 1},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(Call(b[0], b[1], b[2], 0x77), 1);
    EXPECT_EQ(uint32_t(R0()), b[1]) << b[0];
    EXPECT_EQ(sim->Cpu.R[1], b[2]) << b[0];
  }
}

TEST_F(DataGates, FletcherVectorsAndForgedWords) {
  // abcd, the words 1 and 0, 400 words of ones, count 0.
  PutText(kBuf, "abcd", false);
  Call(kFletcher32, kBuf, 1);
  EXPECT_EQ(uint32_t(R0()), 0x2926C6C4u);
  PutLE32(Ram(kBuf), 1);
  PutLE32(Ram(kBuf + 4), 0);
  Call(kFletcher32, kBuf, 2);
  EXPECT_EQ(uint32_t(R0()), 0x00040001u);
  std::memset(Ram(kBuf), 0xFF, 1600);
  Call(kFletcher32, kBuf, 400);
  EXPECT_EQ(uint32_t(R0()), 0xFFFFFFFFu);
  Call(kFletcher32, kBuf, 0);
  EXPECT_EQ(uint32_t(R0()), 0xFFFFFFFFu);

  Call(kCrc32Forge, 0xFFFFFFFF, 0xDF8A8A2B);
  EXPECT_EQ(uint32_t(R0()), 0x12345678u);
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    const uint32_t reg = rng(), wanted = rng();
    Call(kCrc32Forge, reg, wanted);
    EXPECT_EQ(Crc32Word(uint32_t(R0()), reg), wanted);
    const uint16_t r16 = uint16_t(rng()), w16 = uint16_t(rng());
    Call(kCrc16Forge, r16, w16);
    ASSERT_GE(R0(), 0);
    const uint8_t two[2] = {uint8_t(R0()), uint8_t(R0() >> 8)};
    EXPECT_EQ(Crc16Ex(two, 2, r16) & 0xFFFF, w16);
  }
}

// ------------------------------------------------------------------ utilities

TEST_F(DataGates, DecimalTextFitsOrFails) {
  Call(kU64ToDecimal, 0, 0, kBuf);
  EXPECT_EQ(R0(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Ram(kBuf))), "0");
  Call(kU64ToDecimal, 0xFFFFFFFF, 0xFFFFFFFF, kBuf);
  EXPECT_EQ(R0(), 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Ram(kBuf))), "18446744073709551615");
  *Ram(kRamEnd - 1) = 0x5A;
  Call(kU64ToDecimal, 0, 0, kRamEnd - 1);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(*Ram(kRamEnd - 1), 0x5A);
  Call(kU64ToDecimal, 0, 7, kRamEnd - 2);
  EXPECT_EQ(R0(), 1);
  Call(kU64ToDecimal, 0, 7, 0x100);  // not RAM
  EXPECT_EQ(R0(), -1);
}

TEST_F(DataGates, MemCompareCopyBitsAndPatchWindow) {
  PutText(kBuf, "abcX", false);
  PutText(kBuf + 8, "abcd", false);
  Call(kMemCompare, kBuf, kBuf + 8, 4);
  EXPECT_LT(R0(), 0);
  Call(kMemCompare, kBuf + 8, kBuf, 4);
  EXPECT_GT(R0(), 0);
  Call(kMemCompare, kBuf, kBuf + 8, 3);
  EXPECT_EQ(R0(), 0);
  *Ram(kBuf) = 0x80;
  *Ram(kBuf + 8) = 0x01;
  Call(kMemCompare, kBuf, kBuf + 8, 1);  // bytes taken unsigned
  EXPECT_GT(R0(), 0);
  Call(kMemCompare, kBuf, kRamEnd - 2, 3);
  EXPECT_EQ(R0(), -1);

  // 12 bits from source bit 3 to destination bit 5.
  PutLE32(Ram(kBuf), 0xA5C3F00F);
  PutLE32(Ram(kBuf + 8), 0);
  std::vector<uint8_t> want(4, 0);
  CopyBits(want.data(), 5, Ram(kBuf), 3, 12);
  Call(kCopyBits, kBuf + 8, kBuf, 12u | 3u << 24 | 5u << 28);
  EXPECT_EQ(R0(), 12);
  EXPECT_EQ(std::memcmp(Ram(kBuf + 8), want.data(), 4), 0);
  // The destination needs ceil((5 + 12) / 8) = 3 bytes.
  Call(kCopyBits, kRamEnd - 2, kBuf, 12u | 3u << 24 | 5u << 28);
  EXPECT_EQ(R0(), -1);
  Call(kCopyBits, kRamEnd - 3, kBuf, 12u | 3u << 24 | 5u << 28);
  EXPECT_EQ(R0(), 12);

  // Window of 4 bytes at address 0x1002 over a buffer based at 0x1000.
  const uint32_t rec = kBuf + 0x40, data = kBuf + 0x60, save = kBuf + 0x70, buf = kBuf + 0x80;
  PutLE32(Ram(rec), data);
  PutLE32(Ram(rec + 4), save);
  PutLE32(Ram(rec + 8), 4);
  PutLE32(Ram(rec + 12), 0x1002);
  PutText(data, "WXYZ", false);
  PutText(buf, "abcdefgh", false);
  Call(kPatchWindow, rec, 0x1000, buf, 5);
  EXPECT_EQ(R0(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Ram(buf)), 8), "abWXYfgh");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Ram(save)), 3), "cde");
  // A data window that runs off RAM: nothing is patched.
  PutLE32(Ram(rec), kRamEnd - 2);
  Call(kPatchWindow, rec, 0x1000, buf, 5);
  EXPECT_EQ(R0(), -1);
  Call(kPatchWindow, rec, 0x1000, kRamEnd - 4, 5);
  EXPECT_EQ(R0(), -1);
}

// ------------------------------------------------------------------ report files

class ReportGates : public Bridge {
 protected:
  ReportGates() {
    env.programDir = [this] { return dir; };
    env.openInBrowser = [this](const std::string& url) {
      shown.push_back(url);
      return true;
    };
  }
  ~ReportGates() override { std::filesystem::remove_all(dir); }
  std::filesystem::path Folder() const { return dir / "ReportFile"; }
  std::filesystem::path dir = FreshTestDir("zel_report_gates_");
  std::vector<std::string> shown;
};

TEST_F(ReportGates, OpenWriteReadAndTheSectorsBeyondTheSize) {
  PutText(kBuf, "REPORT01TXT", false);
  Call(kReportOpen, 0x400, kBuf);
  EXPECT_EQ(R0(), 0x400);
  EXPECT_EQ(std::filesystem::file_size(Folder() / "REPORT01.TXT"), 0x400u);
  const uint32_t sec = kBuf + 0x100;
  for (uint32_t n = 0; n < 2; ++n) {
    std::memset(Ram(sec), int(0x31 + n), 512);
    Call(kReportWrite, n, sec);
    EXPECT_EQ(R0(), 512);
  }
  Call(kReportWrite, 2, sec);
  EXPECT_EQ(R0(), -1);
  Call(kReportRead, 2, sec);
  EXPECT_EQ(R0(), -1);
  std::memset(Ram(sec), 0, 512);
  Call(kReportRead, 0, sec);
  EXPECT_EQ(R0(), 512);
  EXPECT_EQ(*Ram(sec + 511), 0x31);
  Call(kReportInfo);
  EXPECT_EQ(R0(), 6);
  // A sector buffer that runs off RAM, and a name that does.
  Call(kReportWrite, 0, kRamEnd - 511);
  EXPECT_EQ(R0(), -1);
  Call(kReportRead, 0, kRamEnd - 511);
  EXPECT_EQ(R0(), -1);
  Call(kReportOpen, 0x400, kRamEnd - 10);
  EXPECT_EQ(R0(), -1);
  // Mode 1 with size 0 keeps the file and its size; mode 3 shows it.
  Call(kReportOpen, 0x40000000, kBuf);
  EXPECT_EQ(uint32_t(R0()), 0x40000000u);
  Call(kReportRead, 1, sec);
  EXPECT_EQ(R0(), 512);
  EXPECT_EQ(*Ram(sec), 0x32);
  Call(kReportOpen, 0xC0000000, kBuf);
  EXPECT_EQ(uint32_t(R0()), 0xC0000000u);
  EXPECT_EQ(shown.size(), 1u);
  Call(kReportRead, 0, sec);
  EXPECT_EQ(R0(), -1);
}

TEST_F(ReportGates, ANameThatIsNotOnePathComponentCreatesNothing) {
  for (const char* name : {"../../abtxt", "a/b\0\0\0\0\0txt", ".\0\0\0\0\0\0\0\0\0\0"}) {
    std::memcpy(Ram(kBuf), name, 11);
    Call(kReportOpen, 0x200, kBuf);
    EXPECT_EQ(R0(), -1) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ab.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "ab.txt"));
  Call(kReportWrite, 0, kBuf);
  EXPECT_EQ(R0(), -1);
}

// ------------------------------------------------------------------ bootloader client

class BootGates : public Bridge {
 protected:
  BootGates() {
    OpenPort();
    engine->BootStopRequest = 0;
  }
  void Script(std::vector<std::vector<uint8_t>> replies) {
    port->With([&](FakeSerialPort::State& s) {
      for (auto& r : replies) s.replyScript.push_back(r);
      return 0;
    });
  }
  static constexpr uint8_t A = kBootAck, N = kBootNack;
};

TEST_F(BootGates, GetCopiesItsReplyOnlyWhenAllOfItFits) {
  std::vector<uint8_t> get = {A, 14, 0x22};
  for (int i = 0; i < 14; ++i) get.push_back(uint8_t(i));
  get.push_back(A);
  Script({get});
  Call(kBootGet, kBuf);
  EXPECT_EQ(R0(), 16);  // N, the version and 14 codes
  EXPECT_EQ(*Ram(kBuf), 14);
  EXPECT_EQ(*Ram(kBuf + 1), 0x22);
  // Into RAM's end - 2: refused, nothing written past RAM or into it.
  Script({get});
  Ram(kRamEnd - 2)[0] = 0x5A;
  EXPECT_EQ(Call(kBootGet, kRamEnd - 2), -1);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(*Ram(kRamEnd - 2), 0x5A);
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back(), "Host call refused: 20010411 2000CFFE\r\n");
  // Get ID of a medium-density part; Get Version; a failure is -1.
  Script({{A, 1, 0x04, 0x10, A}});
  Call(kBootGetId, kBuf);
  EXPECT_EQ(R0(), 3);
  EXPECT_EQ(std::vector<uint8_t>(Ram(kBuf), Ram(kBuf) + 3), (std::vector<uint8_t>{1, 0x04, 0x10}));
  Script({{A, 0x31, 0, 0, A}});
  Call(kBootGetVersion, kBuf);
  EXPECT_EQ(R0(), 3);
  Script({{N}});
  Call(kBootGetVersion, kBuf);
  EXPECT_EQ(R0(), -1);
}

TEST_F(BootGates, ReadMemoryCodesAndWriteMemoryCut) {
  Call(kBootReadMemory, 0x08000000, kBuf, 257);
  EXPECT_EQ(R0(), -16);
  Call(kBootReadMemory, 0x08000000, 0x100, 4);  // not RAM
  EXPECT_EQ(R0(), -16);
  Script({{N}});
  Call(kBootReadMemory, 0x08000000, kBuf, 4);
  EXPECT_EQ(R0(), -1);  // NACK
  Script({{A}, {A}, {A, 1, 2, 3, 4}});
  Call(kBootReadMemory, 0x08000000, kBuf, 4);
  EXPECT_EQ(R0(), 4);
  EXPECT_EQ(std::vector<uint8_t>(Ram(kBuf), Ram(kBuf) + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Cut to the RAM left: 2 bytes, set to 0xFF, then a silent target.
  *Ram(kRamEnd - 2) = 0;
  Call(kBootReadMemory, 0x08000000, kRamEnd - 2, 16);
  EXPECT_EQ(R0(), -3);
  EXPECT_EQ(*Ram(kRamEnd - 2), 0xFF);

  Call(kBootWriteMemory, 0x08000000, kBuf, 257);
  EXPECT_EQ(R0(), -1);
  Script({{A}, {A}, {A}});
  port->With([](FakeSerialPort::State& s) {
    s.written.clear();
    return 0;
  });
  Call(kBootWriteMemory, 0x08000000, kRamEnd - 3, 100);
  EXPECT_EQ(R0(), 3);
  const std::vector<uint8_t> w = Written();
  ASSERT_EQ(w.size(), 2u + 5u + 5u);
  EXPECT_EQ(w[7], 2);  // count - 1
}

TEST_F(BootGates, EraseListsAndTheirBounds) {
  // 0x0FF000FF: a 255-second wait, global erase, R1 never read.
  Script({{A}, {A}});
  Call(kBootErase, 0x0FF000FF, 0xDEAD0000);
  EXPECT_EQ(R0(), 0);
  EXPECT_EQ(engine->BootEraseTimeoutSec.load(), 0xFFu);
  std::vector<uint8_t> w = Written();
  EXPECT_EQ(std::vector<uint8_t>(w.end() - 2, w.end()), (std::vector<uint8_t>{0xFF, 0x00}));
  // Pages 5 and 6 from RAM; a list past RAM is -1 without a word sent.
  PutText(kBuf, "\x05\x06", false);
  Script({{A}, {A}});
  Call(kBootErase, 0x00A00001, kBuf);
  EXPECT_EQ(R0(), 0);
  w = Written();
  EXPECT_EQ(std::vector<uint8_t>(w.end() - 4, w.end()), (std::vector<uint8_t>{1, 5, 6, 2}));
  const size_t before = Written().size();
  Call(kBootErase, 0x00A00003, kRamEnd - 2);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(Written().size(), before);

  // Extended erase: special codes need no list; a list past its window is
  // refused; more than 512 pages is -1.
  Script({{A}, {A}});
  Call(kBootExtendedErase, 0x0000FFFF, 0);
  EXPECT_EQ(R0(), 0);
  w = Written();
  EXPECT_EQ(std::vector<uint8_t>(w.end() - 3, w.end()), (std::vector<uint8_t>{0xFF, 0xFF, 0x00}));
  Call(kBootExtendedErase, 512, kBuf);
  EXPECT_EQ(R0(), -1);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Call(kBootExtendedErase, 1, kRamEnd - 2), -1);
  EXPECT_EQ(Lines().size(), 1u);
  Script({{A}, {A}});
  PutText(kBuf, std::string("\x00\x07\x00\x08", 4), false);
  Call(kBootExtendedErase, 1, kBuf);
  EXPECT_EQ(R0(), 0);
  w = Written();
  EXPECT_EQ(std::vector<uint8_t>(w.end() - 7, w.end()), (std::vector<uint8_t>{0, 1, 0, 7, 0, 8, 0x0E}));
}

TEST_F(BootGates, WriteProtectReads256SectorsForFF) {
  for (uint32_t i = 0; i < 256; ++i) *Ram(kBuf + i) = uint8_t(i);
  Script({{A}, {A}});
  Call(kBootWriteProtect, 0xFF, kBuf);
  EXPECT_EQ(R0(), 0);
  const std::vector<uint8_t> w = Written();
  ASSERT_GE(w.size(), 258u);
  EXPECT_EQ(w[w.size() - 258], 0xFF);
  EXPECT_EQ(w[w.size() - 2], 0xFF);  // sector 255
  Call(kBootWriteProtect, 0xFF, kRamEnd - 255);
  EXPECT_EQ(R0(), -1);
  Script({{A, A}});  // both replies follow the one command
  Call(kBootWriteUnprotect);
  EXPECT_EQ(R0(), 0);
  Script({{N}});
  Call(kBootReadoutProtect);
  EXPECT_EQ(R0(), -1);
  Script({{A, A}});
  Call(kBootReadoutUnprotect, 0x01400000);
  EXPECT_EQ(R0(), 0);
  EXPECT_EQ(engine->BootEraseTimeoutSec.load(), 20u);
  Script({{A}, {N}});
  Call(kBootGo, 0x08000000);
  EXPECT_EQ(R0(), -1);
}

TEST_F(BootGates, TheAppsStopBitEndsALongWaitThatKeepsTheGuiAlive) {
  // As on the GUI thread: events are processed about every 50 ms of the wait. The stop comes
  // once they have been processed twice, however long the machine took to get there.
  std::atomic<int> events{0};
  app->NowMs = [] { return MonotonicMs(); };
  window.onGui = true;
  window.onMessages = [&events] { ++events; };
  // The target ACKs the erase command and then stays silent.
  Script({{A}});
  std::thread stopper([this, &events] {
    while (events.load() < 2) SleepMs(1);
    sim->Map.SimStopRequest.fetch_or(1);
  });
  const uint64_t t0 = MonotonicMs();
  Call(kBootErase, 0x0C8000FF, 0);  // a 200-second wait
  const uint64_t took = MonotonicMs() - t0;
  stopper.join();
  EXPECT_EQ(R0(), -1);
  EXPECT_LT(took, 60000u) << "the stop did not end the wait";
  EXPECT_GE(events.load(), 2);
}

}  // namespace
