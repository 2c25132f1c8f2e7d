// The programmer's side of the command-disk exchange, written apart from the sender's code:
// checking a command block (signature, XOR byte, CRC-16 by a bit-at-a-time reference, block
// number and length, the serial tags of its own identity), shaping the echo, and a device image
// whose system counters are set up, on which the device model executes root-key commands.
// The tests and the fake programmer process share it.
#pragma once
#include <cstdint>
#include <cstring>

#include "crypto/poly1305.h"
#include "device/devicekeys.h"
#include "device/devicemodel.h"
#include "device/devicemodel_test_util.h"
#include "util/byteorder.h"

namespace zeltest {

// The 64-byte serial block and its two tags for a 16-byte identity.
inline void ProgrammerSerialTags(const uint8_t id16[16], const zel::DeviceProfile& p, uint8_t tags[128]) {
  static const char kHex[] = "0123456789ABCDEF";
  std::memset(tags, 0, 128);
  tags[0] = uint8_t(p.serialBlockWord);
  tags[1] = uint8_t(p.serialBlockWord >> 8);
  for (int k = 0; k < 15; ++k) {
    tags[2 + 4 * k] = uint8_t(kHex[id16[k] >> 4]);
    tags[2 + 4 * k + 2] = uint8_t(kHex[id16[k] & 15]);
  }
  tags[62] = uint8_t(p.serialBlockEndChar);
  tags[63] = uint8_t(p.serialBlockEndChar >> 8);
  zel::MacWithPhraseHalves(p, tags, 64, tags + 64);
  zel::MacWithPhraseHalves(p, tags, 96, tags + 96);
}

// The command code of a block meant for this identity, or: -1 signature, -2 XOR byte, -3 CRC,
// -4 block number or length, -5 serial tags, -6 argument length.
inline int64_t CheckCommandBlock(const uint8_t* b, const uint8_t id16[16], const zel::DeviceProfile& p) {
  static const uint8_t kSig[16] = {'Z', 'e', 'l', 'I', 's', 'p', 'C', 'F',
                                   'V', 'x', 'V', 'x', 'Z', 'i', '<', 0xC3};
  if (std::memcmp(b + 48, kSig, 16) != 0) return -1;
  uint8_t x = 0;
  for (int i = 4; i < 512; ++i) x ^= b[i];
  if (x != b[3]) return -2;
  if (zel::GetLE16(b) != devtest::Crc16Ref(b + 2, 510)) return -3;
  if (zel::GetLE32(b + 4) != 0 || zel::GetLE32(b + 8) != 448 || b[2] != 0) return -4;
  uint8_t tags[128];
  ProgrammerSerialTags(id16, p, tags);
  if (std::memcmp(b + 12, tags + 64, 20) != 0 || std::memcmp(b + 32, tags + 96, 16) != 0) return -5;
  if (zel::GetLE32(b + 68) != 432) return -6;
  return zel::GetLE32(b + 64);
}

struct EchoFaults {
  bool otherWord = false;  // the other phase's echo word
  bool badCrc = false;
  bool dirtyBody = false;  // a byte of 80..507 not 0x55
};

// The echo of a command block: its header words XOR the phase's echo word, bytes 64..79 as
// sent, 80..507 and 512..1023 0x55, bytes 508..509 whatever, the CRC-16 of 0..509 at 510.
inline void MakeEcho(const uint8_t* block, int phase, const zel::DeviceProfile& p, uint8_t echo[1024],
                     EchoFaults faults = {}) {
  const bool two = (phase == 2) != faults.otherWord;
  const uint32_t word = two ? p.echoWord2 : p.echoWord1;
  std::memset(echo, 0x55, 1024);
  for (int w = 0; w < 16; ++w) zel::PutLE32(echo + 4 * w, zel::GetLE32(block + 4 * w) ^ word);
  std::memcpy(echo + 64, block + 64, 16);
  if (faults.dirtyBody) echo[300] = 0x54;
  echo[508] = 0xA7;
  echo[509] = 0x3C;
  uint16_t crc = devtest::Crc16Ref(echo, 510);
  if (faults.badCrc) crc ^= 0x0100;
  zel::PutLE16(echo + 510, crc);
}

// A programmer's device image: its identity, a seeded key pool and system counters that a
// stamp can move; its key slots erased (only the factory key verifies a root-key command).
struct ProgrammerImage {
  devtest::ModelOnImage img;
  zel::DeviceKeys keys{img.model};
  zel::DeviceModel& model = img.model;

  explicit ProgrammerImage(const uint8_t id15[15]) {
    std::memcpy(model.DeviceId.data(), id15, 15);
    model.DeviceId[15] = 0x98;
    model.SetKeyPoolDeviceId();
    ByteSource rnd(77);
    const Bytes pool = rnd.Take(2048 - 16);
    std::memcpy(model.SDKeyPool.data() + 16, pool.data(), pool.size());
    devtest::SealZeroSysCounters(keys, model);
  }
  // Slot k's 64 bytes.
  Bytes Slot(uint32_t k) {
    model.LoadKeySlot(k);
    return Bytes(model.KeySlotBuf.begin(), model.KeySlotBuf.end());
  }
};

}  // namespace zeltest
