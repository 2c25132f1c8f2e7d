// The command-disk exchange: a command for the handheld programmer travels in a one-block
// CommandBlock (a sealed CfBlock whose header carries two tags of the programmer's serial)
// written into the exchange file "ZEL9TEST.TXT" at the root of the programmer's command disk.
// The programmer takes the disk away, executes the command, brings the disk back and leaves
// its echo in the file. Phase 1 (0x9AC3) proves the disk is the programmer, phase 2 (0x9AA5)
// sets the root key.
//
// The exchange file is written only at the command disk's mount point, resolved afresh from
// CommandDiskSerial at every use: after its round trip the disk may come back as another
// block device under another mount point. Reads bypass the page cache (the programmer
// changes the medium behind the kernel's back).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

class DeviceProfile;
class SecurityContext;

// 64 bytes telling the programmer which serial a command is for; the two tags follow it.
struct DeviceSerialBlock {
  uint8_t word[2];     // the profile's SerialBlockWord, little-endian
  uint8_t digits[60];  // 30 UTF-16LE characters: the upper-case hex digits of DeviceId 0..14
  uint8_t endChar[2];  // the profile's SerialBlockEndChar, UTF-16LE
};
static_assert(sizeof(DeviceSerialBlock) == 64);

struct SerialTags {
  DeviceSerialBlock block;
  uint8_t mac1[32];  // MacWithPhraseHalves(block, 64)
  uint8_t mac2[32];  // MacWithPhraseHalves(block and mac1, 96)
};
static_assert(sizeof(SerialTags) == 128);

// The serial block of a 16-byte identity and its two tags, under the profile's key text.
void ComputeSerialTags(const uint8_t deviceId[16], const DeviceProfile& profile, SerialTags& tags);

constexpr uint32_t kCommandCheckDisk = 0x9AC3;   // phase 1
constexpr uint32_t kCommandSetRootKey = 0x9AA5;  // phase 2
constexpr uint32_t kCommandBlockSize = 512;
constexpr uint32_t kExchangeFileSize = 1024;
constexpr const char* kExchangeFileName = "ZEL9TEST.TXT";

// Builds a sealed command block: header with the serial tags, code at 64, 432 at 68, the
// argument (argLength <= 432 bytes) at 80, zeros behind it.
void BuildCommandBlock(uint8_t block[512], const SerialTags& tags, uint32_t code, const uint8_t* argument,
                       size_t argLength);

// Checks an echo (1024 bytes read back) of the command block sent in phase 1 or 2 under its echo
// word: 0 accepted; -1 bytes 512..1023 are not all 0x55; -2 the CRC at 510 is wrong; -3 the
// header words XOR the echo word or bytes 64..79 differ from what was sent; -4 bytes 80..507
// are not all 0x55.
int CheckEcho(const uint8_t* echo, const uint8_t* block, uint32_t echoWord);

// ---- The exchange file (all opens O_NOFOLLOW) -------------------------------------------

// Creates the file anew (truncated) and writes data at offset 0, then fsyncs the file and its
// folder. False at the first failure.
bool ExchangeCreate(const std::string& path, const uint8_t* data, size_t length);
// Opens an existing file (never creating it) and writes data at offset 0, then fsyncs it. False
// when it cannot be opened (*opened false) or the write or flush fails.
bool ExchangeWrite(const std::string& path, const uint8_t* data, size_t length, bool* opened = nullptr);
// Reads the first 1024 bytes past the page cache: O_DIRECT into an aligned buffer, or where the
// file system refuses O_DIRECT, after dropping the file's cached pages. False when it cannot be
// opened or read or is shorter than 1024 bytes.
bool ExchangeRead(const std::string& path, uint8_t out[1024]);
// Deletes the file and fsyncs its folder.
bool ExchangeDelete(const std::string& path);

// Sends a root-key command sector (192 bytes) to the programmer on its command disk. -1 when
// the programmer's disk (CommandDiskSerial) is not on the disk list or not mounted (that case
// logs one line); else a mask: bit 0 the disk passed phase 1, bit 1 it passed phase 2 and
// CommandDiskDrive holds its drive root. Logs the exchange and "Set RootKey Ok!!!" (bit 1) or
// "Set RootKey Failed!!!". Reads DeviceId for the serial tags.
int SendRootKeyToDevice(SecurityContext& ctx, const uint8_t* sector);

// The device model's two small services: DumpHexToLog logs nothing; ComputeCrcToGlobal is
// Crc32Words with the seed 0xFFFFFFFF, length being Crc32Words' count word.
void DumpHexToLog(const uint8_t* buffer, uint32_t length);
uint32_t ComputeCrcToGlobal(const uint8_t* buffer, uint32_t length);

}  // namespace zel
