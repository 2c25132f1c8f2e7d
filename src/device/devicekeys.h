// The handheld programmer's file keys, key commands and protected counters,
// on top of the device model's storage, flash counters and key pool
// (device/devicemodel.h):
//
//   file-key records   five 100-byte FileKeyRecords per 512-byte FileKeySector,
//                      each enciphered under a key of its own nonce and index
//                      and tagged for the device, the index and the key
//                      generation (flash counter 1022); two copies per sector,
//                      sectors kept for four generations
//   key commands       SetUserRootKey and SetFileKeys execute a sealed
//                      KeyCommandSector (device/keycommand.h)
//   protected counters 64-bit counters made of a tagged CounterRecord plus what
//                      the flash counter has counted since: 1000 file use
//                      counters (100 records of ten), ten system counters (one
//                      record in four copies); SetZelFileCounters sets file use
//                      counters from a sealed command
//
// One DeviceKeys works on one DeviceModel; the program's pair is TheDeviceKeys()
// over TheDeviceModel(). Operations run on one thread, one at a time; the
// buffers below are the module's scratch and are shared by the operations.
//
// What this code does beyond the programmer's firmware, so that failures stay
// failures and secrets stay secret:
//   - a sector that cannot be read, or whose copies do not qualify, leaves the
//     working buffer as an empty sector (all 0xFF), never as old contents;
//   - a tag check whose Poly1305 key cannot prove anything (an all-zero key,
//     such as a key-pool window of an unloaded pool) fails;
//   - a key slot that reads as all zeros or all 0xFF is never tried;
//   - plaintext keys in RAM are wiped when an operation ends;
//   - a counter write or flash increment that fails refuses the command.
#pragma once

#include <array>
#include <cstdint>

#include "device/devicemodel.h"
#include "device/keycommand.h"

namespace zel {

// ---- Layouts -------------------------------------------------------------------

constexpr uint32_t kFileKeyRecordSize = 100;
constexpr uint32_t kFileIndexCount = 1000;  // file indexes 0..999
namespace fkrec {
constexpr uint32_t kNonce = 0;  // 12 bytes
constexpr uint32_t kKey = 12;   // 64 bytes, enciphered
constexpr uint32_t kTag = 76;   // 24 bytes
}  // namespace fkrec
namespace fksec {
constexpr uint32_t kGeneration = 500;  // 4 bytes
constexpr uint32_t kZero = 504;        // 6 bytes
constexpr uint32_t kCrc = 510;         // 2 bytes, Crc16 of bytes 0..509
}  // namespace fksec

constexpr uint32_t kCounterSlotSize = 44;
namespace ctrrec {
constexpr uint32_t kLimit = 0;        // slot j at 44 j: 4 bytes
constexpr uint32_t kBase = 4;         // 4 bytes
constexpr uint32_t kValue = 8;        // 8 bytes
constexpr uint32_t kSlotTag = 16;     // 28 bytes
constexpr uint32_t kCounts = 440;     // ten 32-bit flash counts
constexpr uint32_t kSum = 480;        // 4 bytes
constexpr uint32_t kRecordTag = 484;  // 28 bytes
}  // namespace ctrrec

constexpr uint32_t kSysCounterFlashSlot = 1000;  // flash counters 1000..1009
constexpr uint32_t kKeyGenerationSlot = 1022;    // flash counter of the key generation

// Sector of a file-key sector copy (copy 0 or 1) for file index i, generation g.
inline uint32_t FileKeySectorNumber(uint32_t i, uint32_t g, int copy) {
  return kFileKeySectorFirst + (g & 3) * 256 + i / 5 + (copy ? kFileKeySectorCopyDistance : 0);
}

class DeviceKeys {
 public:
  explicit DeviceKeys(DeviceModel& model);
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  DeviceModel& Model() { return model_; }

  // ---- File-key records --------------------------------------------------------

  // The sector buffer in which records are read, opened, edited and resealed.
  std::array<uint8_t, 512> FileKeySectorBuf{};
  // Keys the security manager's programming-file code sets; the device model
  // reads CurrentFileKey to tag file counter slots and never sets them.
  std::array<uint8_t, 32> CurrentFileKey{};
  std::array<uint8_t, 32> CurrentFileKeyRaw{};
  // The tag most recently computed (24 or 28 bytes used).
  std::array<uint8_t, 32> TagArea{};

  // Reads the sector of index i, generation g: the first copy whose Crc16 and
  // generation word qualify. 0, or -1 when neither qualifies (the buffer is
  // then an empty sector) or i is not a file index.
  int ReadFileKeySector(uint32_t i, uint32_t g);
  // Sets the generation word, zero bytes and Crc16, and writes both copies.
  // 0, or -1 when a copy could not be written (or i is not a file index).
  int WriteFileKeySector(uint32_t i, uint32_t g);
  // Record tag of index i, generation g into TagArea[0..23]. 0, or -1 when a
  // key-pool window of the tag is not a usable key (nothing then verifies).
  int MacFileKeyRecord(uint32_t i, const uint8_t* record, uint32_t g);
  // True when the record's stored tag is its tag for (i, g).
  bool FileKeyRecordTagOk(uint32_t i, const uint8_t* record, uint32_t g);
  // Encipher / decipher the key field of a record in place. Return 0.
  int EncryptFileKeyRecord(uint8_t* record, uint32_t i);
  int DecryptFileKeyRecord(uint8_t* record, uint32_t i);
  // Checks and opens the record of i in FileKeySectorBuf: g, or -5 when the
  // tag does not match. On success the record in the buffer is plaintext and
  // its key is in key[0..63].
  int32_t OpenFileKeyRecord(uint32_t i, uint8_t key[64], int32_t g);
  // -1 for a negative g (a failed counter read); reads the sector and opens
  // the record: g, -5 tag wrong, -2 no qualifying copy.
  int32_t ReadFileKeyRecord(uint32_t i, uint8_t key[64], int32_t g);

  // ---- Key commands ------------------------------------------------------------

  // Executes a root-key command: 1 installed, 0 installed but the key page
  // does not read back equal, -2 body tag wrong, -3 no key verifies the head,
  // -4 stamp not newer than system counter 0 or that counter unusable (also
  // when the key page cannot be read). On success the key field of command is
  // deciphered in place.
  int SetUserRootKey(uint8_t* command);
  // Executes a file-key command: 0 done, -1 key generation unreadable, -2 no
  // key slot verifies the head or the body tag is wrong, -4 stamp not newer
  // than system counter 1 or that counter unusable, -11 the generation did not
  // advance (commit). The key field is deciphered in place once the checks pass.
  int SetFileKeys(uint8_t* command);

  // ---- Protected counters ------------------------------------------------------

  std::array<uint8_t, 512> CounterRecordBuf{};
  std::array<uint32_t, 10> CounterCountsBuf{};

  // Limit of file use counter i (bits 0..19) and its value; or -1 counters or
  // record unreadable, -3 no record at the current sum, -4 stored counts
  // differ, -5 record tag wrong, -10 slot tag wrong, -11 flash count below the
  // base (value: stored value), -12 1,000,000 or more past it (value: stored).
  int32_t GetZelFileCounter(uint32_t i, uint64_t* value);
  // flash count - base count of system counter n mod 10, and its value; or -1,
  // -3 no copy at the current sum with a good record tag, -4, -10, -11.
  int32_t GetZelSysCounters(uint32_t n, uint64_t* value);
  // Adds one: the new sum of the ten counts, or a negative code.
  int32_t IncZelSysCounters(uint32_t n);
  // Sets system counter n: the new sum, 0 when equal (nothing written), -1888
  // when smaller, or a negative code (-1 also when the record or the flash
  // increment could not be written).
  int32_t PutZelSysCounters(uint32_t n, uint64_t value);
  // 1 when stamp is greater than system counter n, -4 when not, -3 unreadable.
  int CompareWithSysCounter(uint32_t n, uint64_t stamp);
  // Makes system counter n equal to stamp: 2, -4 stamp not greater, -3 the
  // counter cannot be read or could not be advanced.
  int AdvanceSysCounter(uint32_t n, uint64_t stamp);
  // Executes a file counter command: 0 done, -1 key generation unreadable, -21
  // a file-key record of the range cannot be read or opened, -22 the head
  // does not verify under a file key of the range (also for an empty range or
  // an index of 1000 or more), -4 stamp not newer than system counter 2, -5
  // the counters or a record write failed, -23 a record cannot be opened again.
  int SetZelFileCounters(const uint8_t* command);
  // Tags over CounterRecordBuf into TagArea[0..27]. 0, or -1 when the key
  // cannot prove anything (nothing then verifies).
  int MacCounterRecord();
  int MacFileCounterSlot(uint32_t j);
  int MacSysCounterSlot(uint32_t j);

  // Wipes the sector buffer and the scratch keys (plaintext after opening).
  void WipeScratch();

 private:
  void Id16(uint8_t out[16]) const { model_.GetDeviceId16(out); }
  const DeviceProfile& Profile() const { return model_.Profile(); }
  bool ReadSectorCopy(uint32_t sector, uint32_t g);
  void RecordKey(const uint8_t* record, uint32_t i, uint8_t key[32]);
  // EncryptBlock64 or DecryptBlock64 over the record's key field under its record key.
  using Block64Cipher = int (*)(uint8_t block[64], const uint8_t key[32], const uint8_t id16[16]);
  int CipherFileKeyRecord(uint8_t* record, uint32_t i, Block64Cipher cipher);
  bool RecordTagOk();
  bool SlotTagOk(uint32_t j, bool system);
  int MacCounterSlot(uint32_t j, const uint8_t key[32], const uint8_t* window1, const uint8_t* window2);
  int32_t WriteSysRecord(uint32_t j);
  int32_t KeyGeneration(uint32_t first, uint32_t count, uint32_t which);
  int RootKeyCandidate(int index, uint8_t key[32]);
  // The command keys, derived in one place for every command executor (with
  // CommandHeadKey and CommandBodyKey, as the sealing side derives them).
  // HeadKeyVerifies: headKey := the head key of deviceKey; true when it
  // verifies the command's head tag.
  bool HeadKeyVerifies(const uint8_t* command, const uint8_t deviceKey[32], uint8_t headKey[32]);
  // Tries the root-key candidates firstCandidate .. endCandidate - 1 in order;
  // for the first whose head key verifies the head, bodyKey := its body key.
  enum class CommandKeys { Found, NoHeadKey, BadBodyTag };
  CommandKeys FindCommandKeys(const uint8_t* command, int firstCandidate, int endCandidate,
                              uint8_t bodyKey[32]);
  int FileKeysPrepare(uint32_t g);
  int FileKeysEdit(const uint8_t* command, uint32_t g, const uint8_t newKey[64]);

  DeviceModel& model_;
};

// The program's pair: TheDeviceKeys() works on TheDeviceModel().
DeviceKeys& TheDeviceKeys();

}  // namespace zel
