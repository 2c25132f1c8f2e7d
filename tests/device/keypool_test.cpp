// Key pool and key slots: the identity in the pool, slots stored and loaded
// over an image, unreadable and empty slots, and the program's form without
// an image.
#include <gtest/gtest.h>

#include <cstring>

#include "devicemodel_test_util.h"

using namespace zel;
using devtest::FlashImageOffset;
using devtest::ModelOnImage;

namespace {

constexpr uint32_t kSlots = 0x0807E800;

TEST(KeyPool, IdentityGoesIntoTheFirst16PoolBytes) {
  DeviceModel m;
  for (uint8_t b : m.SDKeyPool) ASSERT_EQ(b, 0);
  for (int i = 0; i < 16; ++i) m.DeviceId[size_t(i)] = uint8_t(0xA0 + i);
  EXPECT_EQ(m.SetKeyPoolDeviceId(), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.SDKeyPool[size_t(i)], 0xA0 + i);
  for (size_t i = 16; i < m.SDKeyPool.size(); ++i) ASSERT_EQ(m.SDKeyPool[i], 0) << i;
  uint8_t id[16];
  EXPECT_EQ(m.GetDeviceId16(id), 0);
  EXPECT_EQ(std::memcmp(id, m.DeviceId.data(), 15), 0);
  EXPECT_EQ(id[15], 0x98);
}

TEST(KeyPool, StoredSlotZeroLoadsBackAndOlderSlotsAreErased) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  // Slots 0..7 hold old records.
  for (uint32_t i = 0; i < 256; ++i) t.Poke16(kSlots + 2 * i, uint16_t(0x1000 + i));

  for (size_t i = 0; i < 64; ++i) m.KeySlotBuf[i] = uint8_t(3 * i + 1);
  const auto record = m.KeySlotBuf;
  EXPECT_EQ(m.StoreKeySlot0(), 0);
  EXPECT_TRUE(t.log.empty());  // the page was erased first: no refused writes

  m.KeySlotBuf.fill(0);
  EXPECT_EQ(m.LoadKeySlot(0), 0);
  EXPECT_EQ(m.KeySlotBuf, record);
  for (uint32_t k = 1; k < 8; ++k) {
    m.KeySlotBuf.fill(0);
    EXPECT_EQ(m.LoadKeySlot(k), 0);
    for (uint8_t b : m.KeySlotBuf) ASSERT_EQ(b, 0xFF) << "slot " << k;
    EXPECT_FALSE(DeviceModel::IsUsableKey(m.KeySlotBuf.data()));
  }
  // The whole 2 KB page was erased, not only the slots.
  EXPECT_EQ(t.Peek16(kSlots + 2046), 0xFFFF);
  // Each half-word of slot 0 was programmed once after the erase.
  uint16_t count = 0;
  ASSERT_TRUE(m.ReadFlashWriteCount(kSlots + 62, &count));
  EXPECT_EQ(count, 1);
}

TEST(KeyPool, SlotLoadsAreLittleEndianHalfWords) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  t.Poke16(kSlots + 64 * 3, 0x2211);
  t.Poke16(kSlots + 64 * 3 + 62, 0x8877);
  EXPECT_EQ(m.LoadKeySlot(3), 0);
  EXPECT_EQ(m.KeySlotBuf[0], 0x11);
  EXPECT_EQ(m.KeySlotBuf[1], 0x22);
  EXPECT_EQ(m.KeySlotBuf[62], 0x77);
  EXPECT_EQ(m.KeySlotBuf[63], 0x88);
}

// A slot that cannot be read loads as zeros, never as a mix of the slot and
// the buffer's old contents, and a zero key is never used.
TEST(KeyPool, UnreadableSlotLoadsAsAbsent) {
  ModelOnImage t;
  DeviceModel& m = t.model;
  for (uint32_t i = 0; i < 32; ++i) t.Poke16(kSlots + 64 + 2 * i, uint16_t(0x5A00 + i));
  t.storage->badReads.push_back({FlashImageOffset(kSlots + 64 + 40), FlashImageOffset(kSlots + 64 + 42)});
  m.KeySlotBuf.fill(0xC3);
  EXPECT_EQ(m.LoadKeySlot(1), 0);
  for (uint8_t b : m.KeySlotBuf) ASSERT_EQ(b, 0);
  EXPECT_FALSE(DeviceModel::IsUsableKey(m.KeySlotBuf.data()));
}

TEST(KeyPool, OnlyRealKeysAreUsable) {
  struct Case {
    uint8_t fill;
    int changedByte;  // -1: none
    bool usable;
  } cases[] = {{0x00, -1, false}, {0xFF, -1, false}, {0x00, 31, true}, {0xFF, 0, true}, {0x5A, -1, true}};
  for (const Case& c : cases) {
    uint8_t key[40];
    std::memset(key, c.fill, sizeof key);
    key[32] = 0x11;  // bytes past the key do not count
    if (c.changedByte >= 0) key[c.changedByte] ^= 0x01;
    EXPECT_EQ(DeviceModel::IsUsableKey(key), c.usable) << int(c.fill) << " " << c.changedByte;
  }
}

TEST(KeyPool, NoImageLoadsZerosAndStoresNothing) {
  DeviceModel m;
  std::vector<std::string> log;
  m.SetLogSink([&](const std::string& l) { log.push_back(l); });
  m.KeySlotBuf.fill(0x77);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(m.LoadKeySlot(k), 0);
    for (uint8_t b : m.KeySlotBuf) ASSERT_EQ(b, 0) << "slot " << k;
    m.KeySlotBuf.fill(0x77);
  }
  EXPECT_EQ(m.StoreKeySlot0(), 0);
  EXPECT_EQ(m.KeySlotBuf[0], 0x77);  // the record is left as it was
  EXPECT_EQ(m.SimFlashTopView(), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(KeyPool, FreshModelsStartFromZero) {
  DeviceModel a;
  a.DeviceId.fill(1);
  a.SetKeyPoolDeviceId();
  a.KeySlotBuf.fill(2);
  a.CounterPosition = 7;
  DeviceModel b;  // a test's own instance shares nothing with another
  for (uint8_t x : b.DeviceId) ASSERT_EQ(x, 0);
  for (uint8_t x : b.SDKeyPool) ASSERT_EQ(x, 0);
  for (uint8_t x : b.KeySlotBuf) ASSERT_EQ(x, 0);
  EXPECT_EQ(b.CounterPosition, -100);
}

}  // namespace
