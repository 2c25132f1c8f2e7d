// Helpers for the device-model tests: a storage that fails on chosen byte
// ranges of the image, a model over a fresh in-memory image with its log
// lines collected, the sealed system counters of a provisioned programmer,
// and hex texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/crypto_test_util.h"
#include "device/devicekeys.h"
#include "device/devicemodel.h"

namespace devtest {

using zeltest::Bytes;
using zeltest::FromHex;
using zeltest::ToHex;

// An in-memory image whose reads or writes fail inside chosen byte ranges.
class FaultyStorage : public zel::DeviceStorage {
 public:
  bool Present() const override { return true; }
  bool Read(uint64_t offset, uint8_t* buf, size_t len) override {
    if (Hits(badReads, offset, len)) return false;
    return mem.Read(offset, buf, len);
  }
  bool Write(uint64_t offset, const uint8_t* buf, size_t len) override {
    if (Hits(badWrites, offset, len)) return false;
    return mem.Write(offset, buf, len);
  }
  // Ranges [from, to) of image offsets.
  std::vector<std::pair<uint64_t, uint64_t>> badReads, badWrites;
  zel::MemoryImageStorage mem;

 private:
  static bool Hits(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t off, size_t len) {
    for (auto [from, to] : ranges)
      if (off < to && off + len > from) return true;
    return false;
  }
};

// Bit-at-a-time references of the two checks the counters use (CRC-8/SMBUS,
// CRC-16/XMODEM), independent of the table-driven library code.
inline uint8_t Crc8Ref(const uint8_t* p, size_t n) {
  uint8_t r = 0;
  for (size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int b = 0; b < 8; ++b) r = uint8_t((r & 0x80) ? (r << 1) ^ 0x07 : r << 1);
  }
  return r;
}
inline uint16_t Crc16Ref(const uint8_t* p, size_t n) {
  uint16_t r = 0;
  for (size_t i = 0; i < n; ++i) {
    r ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
  }
  return r;
}

// Image offset of a flash address.
inline uint64_t FlashImageOffset(uint32_t address) { return zel::kSimFlashOffset + (address & 0x7FFFF); }

// A model over a fresh image whose top 64 KB of flash are erased, as a
// programmer's flash is before its first use. Log lines are collected.
struct ModelOnImage {
  FaultyStorage* storage;  // owned by the model
  zel::DeviceModel model;
  std::vector<std::string> log;

  ModelOnImage() : ModelOnImage(std::make_unique<FaultyStorage>()) {}
  explicit ModelOnImage(std::unique_ptr<FaultyStorage> s) : storage(s.get()), model(std::move(s)) {
    model.SetLogSink([this](const std::string& line) { log.push_back(line); });
    model.SimFlashEraseKeepCounts(zel::kFlashTopViewBase, 64);
  }
  // Writes straight into the image, bypassing the flash rules (damage).
  void Poke16(uint32_t address, uint16_t value) {
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    storage->mem.Write(FlashImageOffset(address), b, 2);
  }
  uint16_t Peek16(uint32_t address) {
    uint8_t b[2] = {0, 0};
    storage->mem.Read(FlashImageOffset(address), b, 2);
    return uint16_t(b[0] | b[1] << 8);
  }
  uint32_t Peek32(uint32_t address) { return Peek16(address) | uint32_t(Peek16(address + 2)) << 16; }
  Bytes PeekBytes(uint32_t address, size_t n) {
    Bytes b(n);
    storage->mem.Read(FlashImageOffset(address), b.data(), n);
    return b;
  }
  void PokeBytes(uint32_t address, const Bytes& b) {
    storage->mem.Write(FlashImageOffset(address), b.data(), b.size());
  }
};

// The system counters of a provisioned programmer: all ten at 0 with their flash counters at
// 0, each slot's tag and the record's tag made by keys, the record written to its four copies.
inline void SealZeroSysCounters(zel::DeviceKeys& keys, zel::DeviceModel& model) {
  auto& rec = keys.CounterRecordBuf;
  rec.fill(0);
  for (uint32_t j = 0; j < 10; ++j) {
    keys.MacSysCounterSlot(j);
    std::memcpy(rec.data() + 44 * j + 16, keys.TagArea.data(), 28);
  }
  keys.MacCounterRecord();
  std::memcpy(rec.data() + 484, keys.TagArea.data(), 28);
  for (uint32_t c = 0; c < 4; ++c) model.SimDiskWriteSector(zel::kSysCounterSectorBase + 1024 * c, rec.data());
}

}  // namespace devtest
