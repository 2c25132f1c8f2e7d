// Root and file key creation: the two key builders and the workflow of btnCreateKeys, which
// makes one key set (a root key for slots 0..999 and the file keys of a key group) for one
// programmer and hands it on to use-key generation.
//
// A key is two Poly1305 tags over a fixed 512-byte working block that holds the record's
// creator, time stamp, serial bytes and slot range, the key text and the builder's pass
// phrase; the same inputs always give the same key bytes. The pass phrases and the three tag
// masks are settings of the device profile.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "security/keyrecords.h"

namespace zel {

class SecurityContext;

// The builders' working block (filled with 0x55 at the start of each build).
struct KeyBuildBlock {
  uint8_t recordBytes[28];  // bytes 40..67 of the record being built
  uint8_t fill28[4];
  uint8_t firstSlot[4];  // u32
  uint8_t lastSlot[4];   // u32
  uint8_t fill40[24];
  uint8_t keyText[64];  // the key text's first bytes (at most 64), 0x55 behind
  uint8_t phrase[64];   // the builder's pass phrase: its first 64 characters
  uint8_t copy0[64];    // a copy of bytes 0..63
  uint8_t tags[3][16];  // tag 1, tag 2, tag 3 (root keys only)
  uint8_t fill304[208];
};
static_assert(sizeof(KeyBuildBlock) == 512);

// Completes a record whose bytes 40..67 and 88..91 are filled: tag "Root", key (bytes 4..35),
// check value (36..39), a random nonce (68..83) and the CRC (84..87). keyText is 8-bit text.
// Returns 0. The builders share one working block and are exclusive during a build.
int BuildRootKey(SecurityContext& ctx, KkfRecord& record, const std::string& keyText);
// The same as a file key ("File", tags 1 and 2); bytes 36..39 stay as they are.
int BuildFileKey(SecurityContext& ctx, KkfRecord& record, const std::string& keyText);

// Test hook: called for every tag with the tag number (1..3), the masked 256 bytes of the
// block and the masked 32-byte Poly1305 key the tag is computed from. Empty: nothing called.
void SetKeyBuildObserver(
    std::function<void(int tag, const uint8_t* block256, const uint8_t* key32)> observer);

// Slots per file key of a key group (cbKeyGroup item index): 1000, 100, 10, 1; 100 otherwise.
uint32_t KeyGroupSlots(int itemIndex);

// The inputs of a key creation as the form's controls hold them (UTF-8).
struct KeySetInputs {
  std::string keyText;   // medKeyText: its first 64 bytes of 8-bit text enter every key
  std::string serial;    // edZel350SN
  std::string creator;   // edCreator; cut to its first 8 characters
  std::string dateTime;  // edDateTime; replaced by the stamp actually used
  int keyGroup = -1;     // cbKeyGroup's item index
};

// btnCreateKeys: makes the key set, its files in "KKF" and the serial's ToSet folder (the old
// ToSet contents moved to "OldKkf"), and runs use-key generation on it. shown is called with
// the inputs once the creator is cut (before anything else) and once the stamp is known, so
// the form can show them. Returns 0; -1 no valid serial (nothing written); -2 a folder could
// not be created, the old ToSet keys not moved or a key file not written: one log line names
// the path and nothing after it runs.
int CreateNewKeys(SecurityContext& ctx, KeySetInputs& in,
                  const std::function<void(const KeySetInputs&)>& shown = {});

// The folder of a key set, D = <program>/KKF/<serial>/<stamp>_<check>, and its key names.
std::string KeySetFolderName(const std::string& stamp, const std::string& checkText);
std::string RootKeyFileName(const std::string& stamp, const std::string& checkText,
                            const std::string& shortSerial);
std::string FileKeyFileName(uint32_t first, uint32_t last, const std::string& stamp,
                            const std::string& checkText, const std::string& serial);

}  // namespace zel
