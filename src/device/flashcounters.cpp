// The flash counters: 1023 counters of 24 bits kept as an append-only log of
// 16-bit entries in four 2 KB flash pages (two pairs), each full pair folded
// into a 4 KB summary of all counts so that its pages can be erased and
// reused. Entries, page headers and summary words each carry a check; damage
// found by a scan records a status word that locks the counters for good.
//
// Position p of the log lives in page (p / 1022) mod 4 at entry p mod 1022;
// positions 2044q .. 2044q + 2043 fill pair A (pages 0, 1) for even q and pair
// B (pages 2, 3) for odd q. The summary of all positions before 2044q is kept
// in summary B for odd q and summary A for even q.
#include <cstdio>
#include <cstring>

#include "device/devicemodel.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace zel {
namespace {

constexpr uint32_t kPageEntries = 1022;
constexpr uint32_t kPairEntries = 2 * kPageEntries;
constexpr int32_t kLogLimit = 0x3F00000;  // no append once the position reaches this
constexpr uint32_t kSummaryBytes = 4096;

constexpr uint32_t LogPageAddress(uint32_t page) { return kCounterLogBase + kFlashPageSize * (page & 3); }
constexpr uint32_t SummaryAddress(uint32_t which) {
  return (which & 1) ? kCounterSummaryB : kCounterSummaryA;
}

// The check of a page header: Crc16 of the page's first position as 4 LE bytes.
uint16_t HeaderCheck(uint32_t firstPosition) {
  uint8_t b[4];
  PutLE32(b, firstPosition);
  return Crc16(b, 4);
}

// A summary word: count in bits 0..23, Crc8 of those three bytes in 24..31.
uint8_t CountCheck(uint32_t word) {
  uint8_t b[4];
  PutLE32(b, word);
  return Crc8(b, 3);
}

// True when the page header is intact; firstPosition receives n * 1022.
bool ReadHeader(const uint8_t* page, uint32_t* firstPosition) {
  *firstPosition = uint32_t(GetLE16(page)) * kPageEntries;
  return GetLE16(page + 2) == HeaderCheck(*firstPosition);
}

// The check of a log entry: Crc6 of its position as 4 LE bytes and its slot as 2.
uint8_t EntryCheck(uint32_t slot, uint32_t position) {
  uint8_t b[6];
  PutLE32(b, position);
  PutLE16(b + 4, uint16_t(slot));
  return Crc6(b, 6);
}

}  // namespace

// The check covers the 10 slot bits as they stand: an entry of slot 1023 with a right check
// decodes as 1023 (no counter, so reads of the pair fail), not as damage that locks the
// counters.
int32_t DeviceModel::DecodeCounterEntry(uint16_t entry, uint32_t position) {
  if (entry == 0xFFFF) return -1;
  const uint32_t slot = entry & 0x3FF;
  return (entry >> 10) == EntryCheck(slot, position) ? int32_t(slot) : -20;
}

uint16_t DeviceModel::EncodeCounterEntry(uint32_t slot, uint32_t position) {
  if (slot > 1022) slot = 1022;
  return uint16_t((EntryCheck(slot, position) << 10) + slot);
}

bool DeviceModel::RangeErased(uint32_t address, uint32_t len) const {
  const uint8_t* p = ViewAt(address);
  return p != nullptr && IsErased(p, len) == len;
}

int32_t DeviceModel::FailScan(int32_t code) {
  CounterPosition = code;
  return code;
}

uint32_t DeviceModel::SetCounterStatusWord(uint32_t word, uint32_t value) {
  const uint32_t address = kCounterStatusArea + 4 * (word % 8);
  bool written = true;
  if (value != 0xFFFFFFFF) {
    written = FlashWriteHalfWordWithNoFFFF(address, uint16_t(value)) == 2;
    written = FlashWriteHalfWordWithNoFFFF(address + 2, uint16_t(value >> 16)) == 2 && written;
    CounterPosition = -1680;
  }
  SimFlashMapView();
  const uint8_t* v = ViewAt(address);
  const uint32_t now = v ? GetLE32(v) : 0;
  if (value != 0xFFFFFFFF && (!written || now != value)) {
    char line[80];
    std::snprintf(line, sizeof line, "SetCounterStatusWord:%u:%08X not recorded", word % 8, value);
    Log(line);
  }
  return now;
}

int32_t DeviceModel::FindCounterPosition() {
  SimFlashMapView();
  // Without a view there is no log to scan: the counters are unusable.
  const uint8_t* status = ViewAt(kCounterStatusArea);
  if (status == nullptr || IsErased(status, 128) != 128) return FailScan(-18);

  int best = -1;
  uint32_t bestFirst = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint8_t* page = ViewAt(LogPageAddress(k));
    if (IsErased(page, 4) == 4) continue;  // no header
    uint32_t first;
    if (!ReadHeader(page, &first)) {
      SetCounterStatusWord(2, 0x5A690003);
      return FailScan(-12);
    }
    if (best < 0 || first >= bestFirst) {
      best = int(k);
      bestFirst = first;
    }
  }
  if (best < 0) {
    if (!RangeErased(kCounterLogBase, 4 * kFlashPageSize)) return FailScan(-19);
    return FailScan(-1);
  }

  const uint8_t* page = ViewAt(LogPageAddress(uint32_t(best)));
  uint32_t score = 0, written = 0;
  bool seenEmpty = false;
  for (uint32_t k = 0; k < kPageEntries; ++k) {
    const int32_t d = DecodeCounterEntry(GetLE16(page + 4 + 2 * k), bestFirst + k);
    if (d == -1) {
      if (k == 0) score += 2;
      seenEmpty = true;
    } else {
      if (d == -20) score += 1;
      if (seenEmpty)
        score += 4;
      else
        ++written;
    }
    if (score > 0) {
      SetCounterStatusWord(0, 0x5A690001 + 256 * score);
      return FailScan(-19);
    }
  }
  CounterPosition = int32_t(bestFirst + written) - 1;
  const int32_t r = PrepareNextCounterPosition();
  if (r < 0) return FailScan(r);
  return CounterPosition;
}

int32_t DeviceModel::PrepareNextCounterPosition() {
  const int32_t p = CounterPosition + 1;
  const int32_t r = EnsureCounterPageErased(p);
  if (r < 0) return r;
  // A summary that could not be written does not undo the entry just written:
  // the next scan at this position tries again, and reads fail until then.
  const int32_t c = ConsolidateCounterPair(p);
  if (c < 0) {
    char line[64];
    std::snprintf(line, sizeof line, "ConsolidateCounterPair:%d", c);
    Log(line);
  }
  return CounterPosition;
}

int32_t DeviceModel::EnsureCounterPageErased(int32_t position) {
  SimFlashMapView();
  if (SimFlashTopView() == nullptr || position < 0) return -18;
  if (position % int32_t(kPageEntries) != 0) return 0;
  const uint32_t page = LogPageAddress(uint32_t(position) / kPageEntries);
  for (int erasures = 0;; ++erasures) {
    if (ViewAt(page) == nullptr) return -18;
    if (RangeErased(page, kFlashPageSize)) return erasures;
    if (erasures == 2) {
      SetCounterStatusWord(2, 0x5A690003);
      return -12;
    }
    // A failed erase shows in the check that follows.
    SimFlashEraseKeepCounts(page, 2);
  }
}

int32_t DeviceModel::ConsolidateCounterPair(int32_t position) {
  SimFlashMapView();
  if (SimFlashTopView() == nullptr || position < 0) return -18;
  const uint32_t p = uint32_t(position);
  if (p == 0 || p % kPairEntries != 0) return 0;
  const uint32_t q = p / kPairEntries;
  const uint32_t target = SummaryAddress(q);

  const uint8_t* t = ViewAt(target);
  const uint32_t tw = GetLE32(t + 4092);
  if ((tw & 0xFFFF) == p / kPageEntries && (tw >> 16) == Crc16(t, 4094)) return 0;  // done earlier

  if (q == 1) {
    summary_.fill(0);
  } else {
    const uint8_t* s = ViewAt(SummaryAddress(q - 1));
    const uint32_t w = GetLE32(s + 4092);
    if ((w & 0xFFFF) != (p - kPairEntries) / kPageEntries) return -302;
    if ((w >> 16) != Crc16(s, 4094)) return -303;
    for (uint32_t i = 0; i < 1023; ++i) {
      const uint32_t word = GetLE32(s + 4 * i);
      if ((word >> 24) != CountCheck(word)) return -301;
      summary_[i] = word;
    }
  }

  const uint32_t pair = (q - 1) & 1;
  for (uint32_t j = 0; j < 2; ++j) {
    const uint8_t* page = ViewAt(LogPageAddress(2 * pair + j));
    uint32_t first;
    if (!ReadHeader(page, &first) || first != p - kPairEntries + kPageEntries * j) return -101;
    for (uint32_t k = 0; k < kPageEntries; ++k) {
      const int32_t d = DecodeCounterEntry(GetLE16(page + 4 + 2 * k), first + k);
      if (d < 0 || d > 1022) return -104;
      summary_[uint32_t(d)] += 1;
    }
  }

  uint8_t ram[kSummaryBytes];
  for (uint32_t i = 0; i < 1023; ++i) {
    const uint32_t count = summary_[i] & 0xFFFFFF;
    PutLE32(ram + 4 * i, count | uint32_t(CountCheck(count)) << 24);
  }
  PutLE32(ram + 4092, p / kPageEntries);
  PutLE32(ram + 4092, p / kPageEntries + (uint32_t(Crc16(ram, 4094)) << 16));

  for (int attempt = 0; attempt < 5; ++attempt) {
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t a = target + half * kFlashPageSize;
      if (!RangeErased(a, kFlashPageSize)) SimFlashErasePageKeepCounts(a);
    }
    SimFlashWriteHalfWords(target, ram, kSummaryBytes / 2);
    const uint8_t* now = ViewAt(target);
    if (now != nullptr && std::memcmp(now, ram, kSummaryBytes) == 0) return 0;
  }
  return -200;
}

int32_t DeviceModel::AppendCounterEntry(uint32_t slot) {
  if (CounterPosition < -1) return CounterPosition;
  if (CounterPosition >= kLogLimit) return -100;
  if (SimFlashTopView() == nullptr) return -18;  // no scan has seen the log

  const int32_t p = CounterPosition + 1;
  CounterPosition = p;
  const uint16_t entry = EncodeCounterEntry(slot, uint32_t(p));
  const uint32_t k = uint32_t(p) % kPageEntries;
  const uint32_t page = LogPageAddress(uint32_t(p) / kPageEntries);

  int32_t fail = 0;
  if (k == 0) {
    // A page start: header (page number, check) and the entry in one go.
    uint8_t want[6];
    PutLE16(want, uint16_t(uint32_t(p) / kPageEntries));
    PutLE16(want + 2, HeaderCheck(uint32_t(p)));
    PutLE16(want + 4, entry);
    if (!RangeErased(page, 6)) {
      fail = -12;
    } else {
      const bool ok = SimFlashWriteHalfWords(page, want, 3) == 3;
      const uint8_t* now = ViewAt(page);
      if (!ok || now == nullptr || std::memcmp(now, want, 6) != 0) fail = -11;
    }
  } else {
    const uint32_t a = page + 4 + 2 * k;
    if (!RangeErased(a, 2)) {
      fail = -12;
    } else {
      const bool ok = FlashWriteHalfWordWithNoFFFF(a, entry) == 2;
      const uint8_t* now = ViewAt(a);
      if (!ok || now == nullptr || GetLE16(now) != entry) fail = -11;
    }
  }
  if (fail != 0) {
    SetCounterStatusWord(3, 0x5A690004);
    return fail;
  }
  const int32_t r = PrepareNextCounterPosition();
  return r < 0 ? r : p;
}

int32_t DeviceModel::ReadCounterRun(uint32_t first, uint32_t* values, uint32_t count) {
  first %= 1023;
  if (count == 0) count = 1;
  if (count > 1023 - first) count = 1023 - first;

  SimFlashMapView();
  const int32_t scan = FindCounterPosition();
  if (scan < -1) return -18;
  if (scan == -1) {
    std::memset(values, 0, sizeof(uint32_t) * count);
    return 0;
  }

  const uint32_t c = uint32_t(CounterPosition);
  const uint32_t pairFirst = c / kPairEntries * kPairEntries;
  uint32_t pair = 0;
  if (c >= kPairEntries) {
    pair = (c % (2 * kPairEntries) < kPairEntries) ? 0 : 1;
    const uint8_t* s = ViewAt(SummaryAddress(pair));
    if (s == nullptr) return -18;
    const uint32_t w = GetLE32(s + 4092);
    if ((w & 0xFFFF) * kPageEntries != pairFirst) return -20;
    if ((w >> 16) != Crc16(s, 4094)) return -21;
    for (uint32_t i = 0; i < count; ++i) values[i] = GetLE32(s + 4 * (first + i));
  } else {
    std::memset(values, 0, sizeof(uint32_t) * count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] != 0 && (values[i] >> 24) != CountCheck(values[i])) return -301;
    values[i] &= 0xFFFFFF;
  }

  for (uint32_t j = 0; j < 2; ++j) {
    const uint8_t* page = ViewAt(LogPageAddress(2 * pair + j));
    if (page == nullptr) return -18;
    uint32_t pageFirst;
    if (!ReadHeader(page, &pageFirst) || pageFirst != pairFirst + kPageEntries * j) return -101;
    for (uint32_t k = 0; k < kPageEntries; ++k) {
      const int32_t d = DecodeCounterEntry(GetLE16(page + 4 + 2 * k), pageFirst + k);
      if (d < 0 || d > 1022) return -104;
      if (uint32_t(d) >= first && uint32_t(d) < first + count) values[uint32_t(d) - first] += 1;
      if (pageFirst + k == c) return int32_t(values[0]);
    }
  }
  return -333;
}

int32_t DeviceModel::Get24BitCounter(uint32_t slot) {
  uint32_t value = 0;
  return ReadCounterRun(slot % 1023, &value, 1);
}

int32_t DeviceModel::Inc24BitCounter(uint32_t slot) {
  // Folding an out-of-range slot into slot 1022 would move the file-key
  // generation; such a slot is refused instead.
  if (slot > 1022) return -2;
  FindCounterPosition();
  return AppendCounterEntry(slot);
}

}  // namespace zel
