// Flash counters over an in-memory image: their whole life (first count, page
// headers, pair summaries, page reuse, the 24-bit wrap), the damage checks that
// lock them, failed writes, and the run reads. Expected entry and header words
// were computed with python3 (crcmod for CRC-16/XMODEM and CRC-8/SMBUS, a
// bitwise CRC-6/G-704 checked against its catalogue check value 0x06).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "devicemodel_test_util.h"

using namespace zel;
using devtest::Bytes;
using devtest::Crc16Ref;
using devtest::Crc8Ref;
using devtest::ModelOnImage;

namespace {

constexpr uint32_t kPage0 = 0x08078000;
constexpr uint32_t kPage1 = 0x08078800;
constexpr uint32_t kPage2 = 0x08079000;
constexpr uint32_t kSumA = 0x0807A000;
constexpr uint32_t kSumB = 0x0807B000;
constexpr uint32_t kStatus = 0x0807F100;

uint32_t EntryAddress(uint32_t page, uint32_t k) { return kPage0 + 2048 * page + 4 + 2 * k; }

// A fixed, irregular sequence of slots that reaches 0 and 1022 too.
uint32_t SlotOf(uint32_t i) {
  uint32_t x = i * 2654435761u;
  x ^= x >> 13;
  return (i % 11 == 0) ? 1022 : (i % 13 == 0) ? 0 : x % 1023;
}

bool StatusAreaBlank(ModelOnImage& t) {
  for (uint8_t b : t.PeekBytes(kStatus, 128))
    if (b != 0xFF) return false;
  return true;
}

bool LogMatches(ModelOnImage& t, const std::array<uint32_t, 1023>& ref) {
  std::array<uint32_t, 1023> got{};
  const int32_t r = t.model.ReadCounterRun(0, got.data(), 1023);
  EXPECT_EQ(r, int32_t(ref[0]));
  for (uint32_t s = 0; s < 1023; ++s) {
    if (got[s] != ref[s]) {
      ADD_FAILURE() << "slot " << s << " reads " << got[s] << ", expected " << ref[s];
      return false;
    }
  }
  return true;
}

// Checks a summary against reference counts and its page count.
void ExpectSummary(ModelOnImage& t, uint32_t address, const std::array<uint32_t, 1023>& ref, uint32_t pages) {
  const Bytes s = t.PeekBytes(address, 4096);
  for (uint32_t i = 0; i < 1023; ++i) {
    const uint32_t w = s[4 * i] | s[4 * i + 1] << 8 | s[4 * i + 2] << 16 | uint32_t(s[4 * i + 3]) << 24;
    ASSERT_EQ(w & 0xFFFFFF, ref[i] & 0xFFFFFF) << "slot " << i;
    ASSERT_EQ(w >> 24, Crc8Ref(&s[4 * i], 3)) << "slot " << i;
  }
  const uint32_t last = s[4092] | s[4093] << 8 | s[4094] << 16 | uint32_t(s[4095]) << 24;
  EXPECT_EQ(last & 0xFFFF, pages);
  EXPECT_EQ(last >> 16, Crc16Ref(s.data(), 4094));
}

bool Blank(ModelOnImage& t, uint32_t address, size_t n) {
  for (uint8_t b : t.PeekBytes(address, n))
    if (b != 0xFF) return false;
  return true;
}

TEST(FlashCounters, EntryEncodingMatchesTheReferenceChecks) {
  struct Case {
    uint32_t slot, position;
    uint16_t entry;
  } cases[] = {{5, 0, 0xA405},    {0, 0, 0x0000},       {1022, 1021, 0x17FE},     {7, 1022, 0xA407},
               {3, 4088, 0x1003}, {1000, 2044, 0x8FE8}, {1022, 0x3EFFFFF, 0x83FE}};
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceModel::EncodeCounterEntry(c.slot, c.position), c.entry) << c.slot << "@" << c.position;
    EXPECT_EQ(DeviceModel::DecodeCounterEntry(c.entry, c.position), int32_t(c.slot));
    EXPECT_EQ(DeviceModel::DecodeCounterEntry(c.entry, c.position + 1), -20);  // bound to its position
  }
  EXPECT_EQ(DeviceModel::DecodeCounterEntry(0xFFFF, 0), -1);
  EXPECT_EQ(DeviceModel::EncodeCounterEntry(5000, 1021), 0x17FE);  // encoding folds to slot 1022
  // Decoding checks the slot bits as they stand: slot 1023 with the check over 1023 decodes as
  // 1023, and with the check over 1022 (what encoding 1023 gives) it is damage.
  const struct {
    uint16_t entry;
    uint32_t position;
    int32_t decoded;
  } raw[] = {{0x0BFF, 0, 1023}, {0xF7FF, 3, 1023}, {0xCBFF, 1021, 1023},
             {0xD7FF, 0, -20},  {0x2BFF, 3, -20},  {0x17FF, 1021, -20}};
  for (const auto& r : raw) {
    EXPECT_EQ(DeviceModel::DecodeCounterEntry(r.entry, r.position), r.decoded) << std::hex << r.entry;
  }
}

TEST(FlashCounters, EmptyLogAndFirstCount) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  EXPECT_EQ(m.CounterPosition, -100);
  EXPECT_EQ(m.Get24BitCounter(5), 0);
  EXPECT_EQ(m.FindCounterPosition(), -1);
  EXPECT_EQ(m.CounterPosition, -1);

  EXPECT_EQ(m.Inc24BitCounter(5), 0);
  EXPECT_EQ(t.Peek16(kPage0), 0);      // page number 0
  EXPECT_EQ(t.Peek16(kPage0 + 2), 0);  // Crc16 of four zero bytes
  EXPECT_EQ(t.Peek16(kPage0 + 4), 0xA405);
  EXPECT_EQ(t.Peek16(kPage0 + 6), 0xFFFF);
  EXPECT_EQ(m.Get24BitCounter(5), 1);
  EXPECT_EQ(m.Get24BitCounter(5 + 1023), 1);  // slot taken mod 1023
  EXPECT_EQ(m.Get24BitCounter(6), 0);
  EXPECT_EQ(m.CounterPosition, 0);
  EXPECT_TRUE(t.log.empty());
}

// 4100 increments: page headers, both summaries, the reuse of page 0, and
// every counter value on the way.
TEST(FlashCounters, WholeLifeThroughTwoPairs) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  std::array<uint32_t, 1023> ref{};
  for (uint32_t i = 0; i < 4100; ++i) {
    const uint32_t slot = SlotOf(i);
    ASSERT_EQ(m.Inc24BitCounter(slot), int32_t(i)) << "increment " << i;
    ++ref[slot];
    const uint32_t done = i + 1;
    if (done == 1022) {
      EXPECT_TRUE(Blank(t, kPage1, 2048));  // checked blank, no header yet
    } else if (done == 1023) {
      EXPECT_EQ(t.Peek16(kPage1), 1);
      EXPECT_EQ(t.Peek16(kPage1 + 2), 0x6447);
      EXPECT_EQ(t.Peek16(kPage1 + 4), DeviceModel::EncodeCounterEntry(slot, 1022));
    } else if (done == 2044) {
      ExpectSummary(t, kSumB, ref, 2);
      EXPECT_TRUE(Blank(t, kPage2, 2048));
      EXPECT_TRUE(Blank(t, kSumA, 4096));
    } else if (done == 2045) {
      EXPECT_EQ(t.Peek16(kPage2), 2);
      EXPECT_EQ(t.Peek16(kPage2 + 2), 0x55EF);
    } else if (done == 4088) {
      ExpectSummary(t, kSumA, ref, 4);
      EXPECT_TRUE(Blank(t, kPage0, 2048));  // page 0 erased for reuse
    } else if (done == 4089) {
      EXPECT_EQ(t.Peek16(kPage0), 4);
      EXPECT_EQ(t.Peek16(kPage0 + 2), 0x36BF);
      EXPECT_EQ(t.Peek16(kPage0 + 4), DeviceModel::EncodeCounterEntry(slot, 4088));
    }
    if (done % 97 == 0 || done == 1022 || done == 1023 || done == 2043 || done == 2044 || done == 2045 ||
        done == 4087 || done == 4088 || done == 4089 || done == 4100) {
      ASSERT_TRUE(LogMatches(t, ref)) << "after " << done << " increments";
    }
  }
  // Every program operation hit an erased half-word: nothing was refused.
  EXPECT_TRUE(t.log.empty());
  EXPECT_TRUE(StatusAreaBlank(t));
  // Page 0's first entry has been programmed twice in its life, once per use.
  uint16_t count = 0;
  ASSERT_TRUE(m.ReadFlashWriteCount(kPage0 + 4, &count));
  EXPECT_EQ(count, 2);
}

// Rewrites a summary in the image, with its word 1023 check made to match.
void RewriteSummary(ModelOnImage& t, uint32_t address, const std::function<void(Bytes&)>& change,
                    bool fixCheck) {
  Bytes s = t.PeekBytes(address, 4096);
  change(s);
  if (fixCheck) {
    const uint16_t c = Crc16Ref(s.data(), 4094);
    s[4094] = uint8_t(c);
    s[4095] = uint8_t(c >> 8);
  }
  t.PokeBytes(address, s);
}

void SetSummaryWord(Bytes& s, uint32_t slot, uint32_t count) {
  s[4 * slot] = uint8_t(count);
  s[4 * slot + 1] = uint8_t(count >> 8);
  s[4 * slot + 2] = uint8_t(count >> 16);
  s[4 * slot + 3] = Crc8Ref(&s[4 * slot], 3);
}

TEST(FlashCounters, CountsWrapAt24BitsInTheSummaryOnly) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 2044; ++i) ASSERT_EQ(m.Inc24BitCounter(7), i);
  EXPECT_EQ(t.Peek32(kSumB + 28), 0xFD0007FCu);  // 2044 with its Crc8
  // Let slot 7 stand at the top of its range.
  RewriteSummary(
      t, kSumB, [](Bytes& s) { SetSummaryWord(s, 7, 0xFFFFFF); }, true);
  EXPECT_EQ(m.Get24BitCounter(7), 2044);  // the pair being filled is still pair A
  ASSERT_EQ(m.Inc24BitCounter(7), 2044);
  EXPECT_EQ(m.Get24BitCounter(7), 0x1000000);  // a read adds without wrapping
  for (int i = 2045; i < 4088; ++i) ASSERT_EQ(m.Inc24BitCounter(7), i);
  EXPECT_EQ(m.Get24BitCounter(7), 0xFFFFFF + 2044);
  // The fold into summary A keeps 24 bits.
  EXPECT_EQ(t.Peek32(kSumA + 28), 0xEB0007FBu);  // 2043 with its Crc8
  ASSERT_EQ(m.Inc24BitCounter(7), 4088);
  EXPECT_EQ(m.Get24BitCounter(7), 2044);
  EXPECT_TRUE(t.log.empty());
}

TEST(FlashCounters, RunReadsCutTheirRange) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  const uint32_t incs[][2] = {{1020, 1}, {1021, 2}, {1022, 3}, {5, 4}, {0, 6}};
  for (auto [slot, n] : incs)
    for (uint32_t i = 0; i < n; ++i) ASSERT_GE(m.Inc24BitCounter(slot), 0);

  struct Case {
    uint32_t first, count;
    std::vector<uint32_t> expect;  // values written; the rest must stay untouched
  } cases[] = {
      {1020, 5, {1, 2, 3}},                // cut at the last slot
      {1022, 1, {3}},        {5, 0, {4}},  // a count of 0 reads one value
      {1023 + 5, 2, {4, 0}},               // first taken mod 1023
      {0, 1, {6}},           {1023 * 3, 1, {6}},
  };
  for (const Case& c : cases) {
    uint32_t v[8];
    std::fill(std::begin(v), std::end(v), 0xA5A5A5A5u);
    EXPECT_EQ(m.ReadCounterRun(c.first, v, c.count), int32_t(c.expect[0])) << c.first;
    for (size_t i = 0; i < 8; ++i) {
      if (i < c.expect.size()) {
        EXPECT_EQ(v[i], c.expect[i]) << c.first << " value " << i;
      } else {
        EXPECT_EQ(v[i], 0xA5A5A5A5u) << c.first << " value " << i << " was written";
      }
    }
  }
}

TEST(FlashCounters, SlotsAbove1022AreRefused) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (uint32_t slot : {1023u, 1024u, 2045u, 0xFFFFFFFFu}) {
    EXPECT_EQ(m.Inc24BitCounter(slot), -2) << slot;
  }
  EXPECT_EQ(m.CounterPosition, -100);  // not even scanned
  EXPECT_TRUE(Blank(t, kPage0, 8192));
  EXPECT_EQ(m.Inc24BitCounter(1022), 0);
  EXPECT_EQ(m.Get24BitCounter(1022), 1);
}

// An entry of slot 1023 with a right check is no damage: the scan counts it as written and
// locks nothing, and a read of its pair fails (no counter has that slot).
TEST(FlashCounters, AnEntryOfSlot1023WithARightCheckFailsReadsOnly) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m.Inc24BitCounter(1), i);
  t.Poke16(EntryAddress(0, 3), 0xF7FF);  // slot 1023 at position 3, its check over 1023
  m.SimFlashMapView();
  EXPECT_EQ(m.FindCounterPosition(), 3);
  EXPECT_TRUE(StatusAreaBlank(t));
  EXPECT_EQ(m.Get24BitCounter(1), -104);
  EXPECT_EQ(m.Inc24BitCounter(1023), -2);  // counting slot 1023 is still refused
  EXPECT_EQ(m.Inc24BitCounter(1), 4);      // counting goes on after it
  EXPECT_TRUE(StatusAreaBlank(t));
}

// Damage that a scan finds locks the counters for good.
TEST(FlashCounters, DamageLocksTheCounters) {
  struct Case {
    const char* what;
    int incsBefore;
    std::function<void(ModelOnImage&)> damage;
    int32_t scan;
    int statusWord;  // -1: none recorded
    uint32_t statusValue;
  } cases[] = {
      {"changed entry", 10,
       [](ModelOnImage& t) { t.Poke16(EntryAddress(0, 3), t.Peek16(EntryAddress(0, 3)) ^ 1); }, -19, 0,
       0x5A690101},
      {"empty entry before a written one", 10, [](ModelOnImage& t) { t.Poke16(EntryAddress(0, 5), 0xFFFF); },
       -19, 0, 0x5A690401},
      {"header without its first entry", 1, [](ModelOnImage& t) { t.Poke16(EntryAddress(0, 0), 0xFFFF); },
       -19, 0, 0x5A690201},
      {"changed entry in the newest page", 1030,
       [](ModelOnImage& t) { t.Poke16(EntryAddress(1, 2), t.Peek16(EntryAddress(1, 2)) ^ 0x400); }, -19, 0,
       0x5A690101},
      {"header check", 10, [](ModelOnImage& t) { t.Poke16(kPage0 + 2, 0x1234); }, -12, 2, 0x5A690003},
      {"header check of an older page", 1030, [](ModelOnImage& t) { t.Poke16(kPage0, 7); }, -12, 2,
       0x5A690003},
      {"no header but written log", 0, [](ModelOnImage& t) { t.Poke16(kPage2 + 100, 0x1234); }, -19, -1, 0},
      {"status word present", 10, [](ModelOnImage& t) { t.Poke16(kStatus + 126, 0xFFFE); }, -18, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelOnImage t;
    DeviceModel& m = t.model;
    for (int i = 0; i < c.incsBefore; ++i) ASSERT_EQ(m.Inc24BitCounter(1), i);
    c.damage(t);
    const Bytes logPages = t.PeekBytes(kPage0, 8192);
    const Bytes statusBefore = t.PeekBytes(kStatus, 128);

    EXPECT_EQ(m.FindCounterPosition(), c.scan);
    EXPECT_EQ(m.CounterPosition, c.scan);
    if (c.statusWord >= 0) {
      EXPECT_EQ(t.Peek32(kStatus + 4 * c.statusWord), c.statusValue);
      for (int w = 0; w < 8; ++w) {
        if (w != c.statusWord) {
          EXPECT_EQ(t.Peek32(kStatus + 4 * w), 0xFFFFFFFFu) << "word " << w;
        }
      }
    } else {
      EXPECT_EQ(t.PeekBytes(kStatus, 128), statusBefore);
    }
    // Every later read fails, and no increment writes anything.
    const int32_t locked = c.statusWord >= 0 ? -18 : c.scan;
    EXPECT_EQ(m.Get24BitCounter(1), -18);
    uint32_t v[3];
    EXPECT_EQ(m.ReadCounterRun(1020, v, 3), -18);
    EXPECT_EQ(m.Inc24BitCounter(1), locked);
    EXPECT_EQ(m.FindCounterPosition(), locked);
    EXPECT_EQ(t.PeekBytes(kPage0, 8192), logPages);
    EXPECT_TRUE(t.log.empty());
  }
}

TEST(FlashCounters, DamageInTheOlderPageOfThePairFailsReadsOnly) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(m.Inc24BitCounter(SlotOf(i)), i);
  t.Poke16(EntryAddress(0, 10), t.Peek16(EntryAddress(0, 10)) ^ 1);
  EXPECT_EQ(m.Get24BitCounter(3), -104);
  EXPECT_EQ(m.FindCounterPosition(), 1499);  // the scan looks at the newest page only
  EXPECT_TRUE(StatusAreaBlank(t));
}

TEST(FlashCounters, AppendIntoAWrittenSlotLocks) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(m.Inc24BitCounter(2), i);
  ASSERT_EQ(m.FindCounterPosition(), 4);
  t.Poke16(EntryAddress(0, 5), 0x1234);  // written behind the scan's back
  m.SimFlashMapView();                   // (a mapped view would show it at once)
  EXPECT_EQ(m.AppendCounterEntry(3), -12);
  EXPECT_EQ(t.Peek32(kStatus + 12), 0x5A690004u);
  EXPECT_EQ(m.CounterPosition, -1680);
  EXPECT_EQ(m.AppendCounterEntry(3), -1680);
  EXPECT_EQ(m.Get24BitCounter(2), -18);
}

TEST(FlashCounters, AppendAtAPageStartNeedsSixBlankBytes) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 1022; ++i) ASSERT_EQ(m.Inc24BitCounter(2), i);
  ASSERT_EQ(m.FindCounterPosition(), 1021);
  t.Poke16(kPage1 + 4, 0x0000);
  m.SimFlashMapView();
  EXPECT_EQ(m.AppendCounterEntry(3), -12);
  EXPECT_EQ(t.Peek32(kStatus + 12), 0x5A690004u);
}

TEST(FlashCounters, FailedWritesAreCheckedAndReported) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(m.Inc24BitCounter(2), i);

  // The log page cannot be written: the read-back fails and the lock is recorded.
  t.storage->badWrites.push_back(
      {devtest::FlashImageOffset(kPage0), devtest::FlashImageOffset(kPage0 + 2048)});
  EXPECT_EQ(m.Inc24BitCounter(3), -11);
  EXPECT_EQ(t.Peek32(kStatus + 12), 0x5A690004u);
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(m.Get24BitCounter(2), -18);
}

TEST(FlashCounters, AStatusWordThatCannotBeWrittenIsReported) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(m.Inc24BitCounter(2), i);
  t.storage->mem.SetFailWrites(true);  // nothing can be written any more
  EXPECT_EQ(m.Inc24BitCounter(3), -11);
  ASSERT_EQ(t.log.size(), 1u);
  EXPECT_EQ(t.log[0], "SetCounterStatusWord:3:5A690004 not recorded");
  EXPECT_TRUE(StatusAreaBlank(t));
  // Once the medium works again the log is found as it was.
  t.storage->mem.SetFailWrites(false);
  EXPECT_EQ(m.Get24BitCounter(2), 5);
  EXPECT_EQ(m.Inc24BitCounter(3), 5);
}

TEST(FlashCounters, NextPageIsErasedBeforeUseOrTheCountersLock) {
  {
    ModelOnImage t;
    DeviceModel& m = t.model;
    for (int i = 0; i < 1021; ++i) ASSERT_EQ(m.Inc24BitCounter(2), i);
    t.Poke16(kPage1 + 1000, 0x0000);  // stale data in the next page
    m.SimFlashMapView();
    EXPECT_EQ(m.EnsureCounterPageErased(1022), 1);  // one erasure made
    EXPECT_TRUE(Blank(t, kPage1, 2048));
    t.Poke16(kPage1 + 1000, 0x0000);
    EXPECT_EQ(m.Inc24BitCounter(2), 1021);
    EXPECT_TRUE(Blank(t, kPage1, 2048));
    EXPECT_EQ(m.EnsureCounterPageErased(1022), 0);
    EXPECT_EQ(m.Inc24BitCounter(2), 1022);
    EXPECT_EQ(m.Get24BitCounter(2), 1023);
  }
  {
    ModelOnImage t;
    DeviceModel& m = t.model;
    for (int i = 0; i < 1021; ++i) ASSERT_EQ(m.Inc24BitCounter(2), i);
    t.Poke16(kPage1 + 1000, 0x0000);
    t.storage->badWrites.push_back(
        {devtest::FlashImageOffset(kPage1), devtest::FlashImageOffset(kPage1 + 2048)});
    EXPECT_EQ(m.EnsureCounterPageErased(1022), -12);
    EXPECT_EQ(t.Peek32(kStatus + 8), 0x5A690003u);
    EXPECT_EQ(m.Get24BitCounter(2), -18);
    EXPECT_EQ(m.EnsureCounterPageErased(1023), 0);  // not a page start
  }
}

TEST(FlashCounters, LogFullRefusesAppends) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  ASSERT_EQ(m.FindCounterPosition(), -1);
  m.CounterPosition = 0x3F00000;
  EXPECT_EQ(m.AppendCounterEntry(1), -100);
  m.CounterPosition = 0x3F00001;
  EXPECT_EQ(m.AppendCounterEntry(1), -100);
  EXPECT_TRUE(Blank(t, kPage0, 8192));
}

// A summary that cannot be written does not fail the increment; the next scan
// at the same position tries again, and reads fail until it exists.
TEST(FlashCounters, FailedSummaryIsRetriedByTheNextScan) {
  for (bool repaired : {true, false}) {
    SCOPED_TRACE(repaired ? "medium repaired" : "medium still failing");
    ModelOnImage t;
    DeviceModel& m = t.model;
    std::array<uint32_t, 1023> ref{};
    for (uint32_t i = 0; i < 2043; ++i) {
      ASSERT_EQ(m.Inc24BitCounter(SlotOf(i)), int32_t(i));
      ++ref[SlotOf(i)];
    }
    t.storage->badWrites.push_back(
        {devtest::FlashImageOffset(kSumB), devtest::FlashImageOffset(kSumB + 4096)});
    ASSERT_EQ(m.Inc24BitCounter(9), 2043);
    ++ref[9];
    ASSERT_EQ(t.log.size(), 1u);
    EXPECT_EQ(t.log[0], "ConsolidateCounterPair:-200");
    EXPECT_TRUE(LogMatches(t, ref));  // still read from pair A
    if (repaired) {
      t.storage->badWrites.clear();
      EXPECT_EQ(m.Get24BitCounter(9), int32_t(ref[9]));  // its scan writes the summary
      ExpectSummary(t, kSumB, ref, 2);
      ASSERT_EQ(m.Inc24BitCounter(9), 2044);
      ++ref[9];
      EXPECT_TRUE(LogMatches(t, ref));
    } else {
      ASSERT_EQ(m.Inc24BitCounter(9), 2044);
      EXPECT_EQ(m.Get24BitCounter(9), -20);
    }
  }
}

// A damaged summary fails the reads that use it and the next fold.
TEST(FlashCounters, DamagedSummaryIsNeverUsed) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool fixCheck;
    int32_t readSlot5, readSlot6, fold;
  } cases[] = {
      {"count word check", [](Bytes& s) { s[4 * 5 + 3] ^= 0x01; }, true, -301, 0, -301},
      {"page count", [](Bytes& s) { s[4092] = 3; }, true, -20, -20, -302},
      {"summary check", [](Bytes& s) { s[4095] ^= 0x80; }, false, -21, -21, -303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelOnImage t;
    DeviceModel& m = t.model;
    for (int i = 0; i < 2045; ++i) ASSERT_EQ(m.Inc24BitCounter(i < 2044 ? 5 : 6), i);
    ASSERT_EQ(m.Get24BitCounter(5), 2044);
    RewriteSummary(t, kSumB, c.change, c.fixCheck);
    EXPECT_EQ(m.Get24BitCounter(5), c.readSlot5);
    EXPECT_EQ(m.Get24BitCounter(6), c.readSlot6 == 0 ? 1 : c.readSlot6);
    for (int i = 2045; i < 4088; ++i) ASSERT_EQ(m.Inc24BitCounter(6), i);
    ASSERT_FALSE(t.log.empty());
    EXPECT_EQ(t.log.back(), "ConsolidateCounterPair:" + std::to_string(c.fold));
    ASSERT_EQ(m.Inc24BitCounter(6), 4088);  // appends go on ...
    EXPECT_EQ(m.Get24BitCounter(6), -20);   // ... but nothing can be read without summary A
  }
}

TEST(FlashCounters, NoImageGivesTheFailureResults) {
  DeviceModel m;
  std::vector<std::string> log;
  m.SetLogSink([&](const std::string& l) { log.push_back(l); });
  EXPECT_EQ(m.FindCounterPosition(), -18);
  EXPECT_EQ(m.CounterPosition, -18);
  EXPECT_EQ(m.Get24BitCounter(1022), -18);
  uint32_t v[3] = {7, 7, 7};
  EXPECT_EQ(m.ReadCounterRun(1020, v, 3), -18);
  EXPECT_EQ(m.Inc24BitCounter(1000), -18);
  EXPECT_EQ(m.Inc24BitCounter(1023), -2);
  m.CounterPosition = 5;  // even with a position, an append without a view fails
  EXPECT_EQ(m.AppendCounterEntry(1), -18);
  EXPECT_EQ(m.EnsureCounterPageErased(1022), -18);
  EXPECT_EQ(m.ConsolidateCounterPair(2044), -18);
  EXPECT_TRUE(log.empty());
}

}  // namespace
