// The key command sector (KeyCommandSector) and its two tags: stateless
// routines shared by the building side (the security manager seals commands)
// and the checking side (the device model's executors in device/devicekeys.h).
//
// A command is 512 bytes; bytes 192..511 are never read. Multi-byte fields are
// little-endian:
//    0  2  first file index            56  2  command word (0x55AA prepare,
//    2  2  last file index                    0x6699 commit, else edit start)
//    4 16  nonce 1 (head key)          58  2  end of the range to edit
//   16  8  new counter value           60 64  new key, EncryptBlock64 under
//          (also the end of nonce 1)          the body key
//   24  8  stamp                      124 16  nonce 2
//   32 24  head tag                   140 16  nonce 3 (148..155: second stamp)
//                                     156 32  body tag
//
// Working keys: head key = DeriveKey32(nonce 1, K) for a key K the device
// holds; body key = DeriveKey32(nonce 3, DeriveKey32(nonce 2, head key)).
// The identity passed in is the 16 bytes of GetDeviceId16.
#pragma once

#include <cstdint>

namespace zel {

class DeviceProfile;

constexpr uint32_t kKeyCommandSize = 512;
namespace keycmd {
constexpr uint32_t kFirstIndex = 0;
constexpr uint32_t kLastIndex = 2;
constexpr uint32_t kNonce1 = 4;
constexpr uint32_t kCounterValue = 16;
constexpr uint32_t kStamp = 24;
constexpr uint32_t kHeadTag = 32;
constexpr uint32_t kCommandWord = 56;
constexpr uint32_t kRangeEnd = 58;
constexpr uint32_t kKey = 60;
constexpr uint32_t kNonce2 = 124;
constexpr uint32_t kNonce3 = 140;
constexpr uint32_t kStamp2 = 148;
constexpr uint32_t kBodyTag = 156;
constexpr uint16_t kPrepare = 0x55AA;
constexpr uint16_t kCommit = 0x6699;
}  // namespace keycmd

// The stamp in force: the one at 24, or the second stamp at 148 when the one
// at 24 is all ones.
uint64_t CommandStamp(const uint8_t* command);

// Head tag (24 bytes): T || T[0..7], T the Poly1305 tag, under the working key,
// of: working key | identity | first 16 salt characters | command bytes 0..31 |
// 32 head fill bytes.
void MacCommandHead(const uint8_t* command, const uint8_t key[32], const uint8_t id16[16],
                    const DeviceProfile& profile, uint8_t tag[24]);
// 0 when bytes 32..55 hold the head tag; -1 otherwise, and always for a
// working key that cannot prove anything (Poly1305KeyUsable).
int CheckCommandHead(const uint8_t* command, const uint8_t key[32], const uint8_t id16[16],
                     const DeviceProfile& profile);
// Stores the head tag at bytes 32..55. Returns 0.
int SealCommandHead(uint8_t* command, const uint8_t key[32], const uint8_t id16[16],
                    const DeviceProfile& profile);

// Body tag (32 bytes): T || T, T the Poly1305 tag of: (working key XOR nonce 2
// repeated) | identity | 16 salt characters | command bytes 32..127, under the
// message's own first 32 bytes.
void MacCommandBody(const uint8_t* command, const uint8_t key[32], const uint8_t id16[16],
                    const DeviceProfile& profile, uint8_t tag[32]);
int CheckCommandBody(const uint8_t* command, const uint8_t key[32], const uint8_t id16[16],
                     const DeviceProfile& profile);
int SealCommandBody(uint8_t* command, const uint8_t key[32], const uint8_t id16[16],
                    const DeviceProfile& profile);

// The working keys of a command from a key the device holds.
void CommandHeadKey(const uint8_t* command, const uint8_t deviceKey[32], const uint8_t id16[16],
                    const DeviceProfile& profile, uint8_t headKey[32]);
void CommandBodyKey(const uint8_t* command, const uint8_t headKey[32], const uint8_t id16[16],
                    const DeviceProfile& profile, uint8_t bodyKey[32]);

// Seals a command whose index range, nonces, stamps, counter value, command
// word and range end are filled in: head tag under the head key of deviceKey,
// newKey (64 bytes) enciphered under the body key into bytes 60..123, body
// tag. Working keys are wiped. Returns 0.
int SealKeyCommand(uint8_t* command, const uint8_t deviceKey[32], const uint8_t newKey[64],
                   const uint8_t id16[16], const DeviceProfile& profile);

}  // namespace zel
