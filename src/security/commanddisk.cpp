/*
 * Sends a 192-byte root-key sector to the handheld programmer through one exchange file on its
 * command disk, then judges the programmer's echo. SendRootKeyToDevice derives serial tags from
 * the device identity and hands them to an Exchange. The Exchange's phase 1 proves the disk with a
 * test pattern and a check-disk command, and its phase 2 sends the set-root-key command. Every
 * file step resolves the mount point afresh through CommandDiskMount; writes go through pwrite and
 * fsync, and reads avoid the page cache. Any ctx Wait that returns false ends the exchange.
 */
#include "security/commanddisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "crypto/poly1305.h"
#include "device/devicemodel.h"
#include "security/container.h"
#include "security/disklist.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/byteorder.h"
#include "util/crc.h"
#include "util/fd.h"
#include "util/files.h"

namespace zel {
namespace {

constexpr uint32_t kArgumentOffset = 80;
constexpr uint32_t kArgumentLength = 432;
// The random check bytes land at block bytes 208..335. Since the argument starts at byte 80, that
// is argument bytes 128..255.
constexpr uint32_t kCheckRandomOffset = 208;
constexpr uint32_t kCheckRandomLength = 128;
// The read-back tries 100 times, 200 ms apart, about 20 s in all. Each echo poll waits 500 ms and,
// after a failed poll, another 800 ms, so an echo wait lasts at most 100 × 1.3 s = 130 s.
constexpr unsigned kReadBackAttempts = 100;
constexpr unsigned kReadBackPause = 200;
constexpr unsigned kEchoPolls = 100;
constexpr unsigned kEchoFirstPause = 500;  // the programmer must have taken the disk by then
constexpr unsigned kEchoPollPause = 800;
// Both the O_DIRECT buffer alignment and the size of every read at offset 0.
constexpr size_t kDirectReadSize = 4096;


// Keeps writing until all length bytes sit at offsets 0..length-1, retrying on EINTR. A zero-byte
// write counts as failure, so the loop cannot spin.
bool WriteAt0(int fd, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Syncs the folder holding path so that a created or removed name reaches the medium. A bare file
// name uses ".". A failed close gives false even after a good fsync.
bool FsyncFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  UniqueFd fd = OpenFd(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (!fd.Valid()) return false;
  const bool ok = ::fsync(fd.Get()) == 0;
  return fd.Close() && ok;
}

// Reads up to 4096 bytes at offset 0 into buf; the count read, or -1.
ssize_t ReadAt0(int fd, uint8_t* buf) {
  ssize_t n;
  // Interrupted reads are retried; any other failure returns -1 with errno left for ExchangeRead's
  // EINVAL test.
  do {
    n = ::pread(fd, buf, kDirectReadSize, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Memory from posix_memalign is released with free, so the buffer in ExchangeRead takes this
// deleter.
struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

void ComputeSerialTags(const uint8_t deviceId[16], const DeviceProfile& profile, SerialTags& tags) {
  PutLE16(tags.block.word, profile.serialBlockWord);
  for (int k = 0; k < 15; ++k) {
    // Each identity byte becomes two UTF-16LE digits in four bytes. For deviceId[k] = 0x3A, the
    // digit of 3 goes to digits[4k] and the digit of A to digits[4k+2]. Byte 15 is not used.
    PutLE16(tags.block.digits + 4 * k, static_cast<uint16_t>(NibbleToHex(deviceId[k] >> 4)));
    PutLE16(tags.block.digits + 4 * k + 2, static_cast<uint16_t>(NibbleToHex(deviceId[k])));
  }
  PutLE16(tags.block.endChar, profile.serialBlockEndChar);
  // Both tags (64 contiguous bytes) are cleared before the MACs. The second MAC covers bytes
  // 0..95, which are the serial block and all of mac1.
  std::memset(tags.mac1, 0, sizeof tags.mac1 + sizeof tags.mac2);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&tags);
  MacWithPhraseHalves(profile, bytes, 64, tags.mac1);
  MacWithPhraseHalves(profile, bytes, 96, tags.mac2);
}

void BuildCommandBlock(uint8_t block[512], const SerialTags& tags, uint32_t code, const uint8_t* argument,
                       size_t argLength) {
  std::memset(block, 0, kCommandBlockSize);
  PutLE32(block + 4, 0);
  PutLE32(block + 8, kCfPayloadSize);
  // Only the first 20 bytes of mac1 and the first 16 of mac2 enter the header.
  std::memcpy(block + 12, tags.mac1, 20);
  std::memcpy(block + 32, tags.mac2, 16);
  PutLE32(block + 64, code);
  // Word 68 always says 432, even for a shorter argument. Longer arguments are cut so they end at
  // byte 511, and sealing comes last so it covers the finished block.
  PutLE32(block + 68, kArgumentLength);
  if (argLength > kArgumentLength) argLength = kArgumentLength;
  if (argLength) std::memcpy(block + kArgumentOffset, argument, argLength);
  CfBlockSeal(block);
}

int CheckEcho(const uint8_t* echo, const uint8_t* block, uint32_t echoWord) {
  // The checks run in this order, so the first failing region fixes the code. Bytes 508 and 509
  // are never checked.
  for (uint32_t i = 512; i < kExchangeFileSize; ++i)
    if (echo[i] != 0x55) return -1;
  if (GetLE16(echo + 510) != Crc16(echo, 510)) return -2;
  // Each of the first 16 words must equal the sent word XOR echoWord. For example, a sent word 0
  // at offset 4 must come back as echoWord itself.
  for (uint32_t w = 0; w < 16; ++w)
    if ((GetLE32(echo + 4 * w) ^ echoWord) != GetLE32(block + 4 * w)) return -3;
  if (std::memcmp(echo + 64, block + 64, 16) != 0) return -3;
  for (uint32_t i = kArgumentOffset; i < 508; ++i)
    if (echo[i] != 0x55) return -4;
  return 0;
}

// The exchange file is one file that both sides update in place: it is opened for update
// (never through a link, never a FIFO or a device) and created empty when missing.
bool ExchangeCreate(const std::string& path, const uint8_t* data, size_t length) {
  UniqueFd fd = OpenForUpdate(path, true, 0666);
  if (!fd.Valid()) return false;
  // Truncating first leaves no bytes of an older, longer file past length. The close is attempted
  // even after a failed write, and the folder is synced in every case.
  bool ok = ::ftruncate(fd.Get(), 0) == 0 && WriteAt0(fd.Get(), data, length) && ::fsync(fd.Get()) == 0;
  ok = fd.Close() && ok;
  return FsyncFolderOf(path) && ok;
}

bool ExchangeWrite(const std::string& path, const uint8_t* data, size_t length, bool* opened) {
  // This never creates or truncates, so bytes past length keep their old contents. *opened reports
  // the open alone, letting a caller tell a missing file from a failed write.
  UniqueFd fd = OpenForUpdate(path);
  if (opened) *opened = fd.Valid();
  if (!fd.Valid()) return false;
  bool ok = WriteAt0(fd.Get(), data, length) && ::fsync(fd.Get()) == 0;
  return fd.Close() && ok;
}

bool ExchangeRead(const std::string& path, uint8_t out[1024]) {
  void* raw = nullptr;
  if (posix_memalign(&raw, kDirectReadSize, kDirectReadSize) != 0) return false;
  std::unique_ptr<uint8_t, AlignedFree> buf(static_cast<uint8_t*>(raw));
  // The programmer writes the file behind the cache's back: it is read around the cache.
  const UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) return false;
  ssize_t n = -1;
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0 && ::fcntl(fd.Get(), F_SETFL, flags | O_DIRECT) == 0) {
    n = ReadAt0(fd.Get(), buf.get());
    // If the read with O_DIRECT fails with EINVAL, the flag is cleared so that the fallback below
    // runs. Any other read failure leaves O_DIRECT set and ends in false.
    if (n < 0 && errno == EINVAL) ::fcntl(fd.Get(), F_SETFL, flags);  // accepted, then refused at the read
  }
  if (n < 0 && (::fcntl(fd.Get(), F_GETFL) & O_DIRECT) == 0) {
    // No direct I/O here (tmpfs): drop the cached pages, then read through the cache.
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED);
    n = ReadAt0(fd.Get(), buf.get());
  }
  // Only the first 1024 bytes are copied out.
  if (n < static_cast<ssize_t>(kExchangeFileSize)) return false;
  std::memcpy(out, buf.get(), kExchangeFileSize);
  return true;
}

bool ExchangeDelete(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return false;
  return FsyncFolderOf(path);
}

namespace {

// One exchange with the command disk of CommandDiskSerial.
class Exchange {
 public:
  Exchange(SecurityContext& ctx, const SerialTags& tags) : ctx_(ctx), tags_(tags) {}

  int Run(const uint8_t* sector) {
    bool listed = false;
    // listed separates a disk missing from the list (a silent -1) from one that is listed but not
    // mounted (a logged -1).
    drive_ = CommandDiskMount(ctx_, ctx_.CommandDiskSerial, &listed);
    if (!listed) return -1;
    if (drive_.empty()) {
      ctx_.Log("Command disk " + ctx_.CommandDiskSerial + " is not mounted: nothing sent");
      return -1;
    }
    target_ = drive_;
    // Past the mount checks, the result is 0, 1 or 3. CommandDiskDrive is set only when phase 2
    // passes.
    int result = 0;
    if (Phase1()) {
      result |= 1;
      // Pending window messages between the phases.
      if (ctx_.Wait(0) && Phase2(sector)) {
        result |= 2;
        ctx_.CommandDiskDrive = drive_;
      }
    }
    ctx_.Log(result & 2 ? "Set RootKey Ok!!!" : "Set RootKey Failed!!!");
    return result;
  }

 private:
  std::string File() const { return drive_ + kExchangeFileName; }
  // The drive root now; false when the disk has gone or is not mounted.
  bool Resolve() {
    drive_ = CommandDiskMount(ctx_, ctx_.CommandDiskSerial);
    return !drive_.empty();
  }

  bool Phase1() {
    uint8_t pattern[kExchangeFileSize];
    std::memset(pattern, 0x55, sizeof pattern);
    // The test pattern, written twice and read back unchanged.
    if (!Resolve() || !ExchangeCreate(File(), pattern, sizeof pattern)) return false;
    if (!Resolve()) return false;
    // The result of this second write is not checked; the read-back comparison below decides.
    ExchangeWrite(File(), pattern, sizeof pattern);
    uint8_t read[kExchangeFileSize];
    bool got = false;
    // The first attempt at once (after the pending window messages), the others 200 ms apart.
    for (unsigned attempt = 0; attempt < kReadBackAttempts && !got; ++attempt) {
      if (!ctx_.Wait(attempt == 0 ? 0 : kReadBackPause)) return false;
      got = Resolve() && ExchangeRead(File(), read);
    }
    if (!got || std::memcmp(read, pattern, sizeof read) != 0) return false;

    uint8_t argument[kArgumentLength] = {};
    ctx_.env.RandomBytes(kCheckRandomLength, argument + (kCheckRandomOffset - kArgumentOffset));
    BuildCommandBlock(block_, tags_, kCommandCheckDisk, argument, sizeof argument);
    if (!Resolve() || !ExchangeWrite(File(), block_, sizeof block_)) return false;

    if (!PollEcho(1, read)) return false;
    // Only the first 512 bytes are compared, that is, the block as sent.
    if (std::memcmp(read, block_, sizeof block_) == 0) {
      // Unchanged: the programmer did not take the command.
      ExchangeDelete(File());
      return false;
    }
    const bool accepted = CheckEcho(read, block_, ctx_.Device().Profile().echoWord1) == 0;
    // The file is filled with 0xFF whether or not the echo was accepted, and the result of that
    // write is ignored.
    uint8_t spent[kExchangeFileSize];
    std::memset(spent, 0xFF, sizeof spent);
    ExchangeWrite(File(), spent, sizeof spent);
    return accepted;
  }

  bool Phase2(const uint8_t* sector) {
    uint8_t pattern[kExchangeFileSize];
    std::memset(pattern, 0x55, sizeof pattern);
    bool opened = false;
    if (!Resolve()) return false;
    // Phase 2 fails here only when the file cannot be opened; a failed pattern write is ignored.
    ExchangeWrite(File(), pattern, sizeof pattern, &opened);
    if (!opened) return false;
    // The 192 sector bytes fill block bytes 80..271, and the rest of the argument area stays zero.
    BuildCommandBlock(block_, tags_, kCommandSetRootKey, sector, 192);
    if (!ExchangeWrite(File(), block_, sizeof block_)) return false;
    uint8_t read[kExchangeFileSize];
    if (!PollEcho(2, read)) return false;
    return CheckEcho(read, block_, ctx_.Device().Profile().echoWord2) == 0;
  }

  // Waits for the disk to come back and reads the exchange file: up to 100 polls.
  bool PollEcho(int phase, uint8_t read[kExchangeFileSize]) {
    // Any full 1024-byte read ends the wait, and the caller judges its contents. The unmounted
    // line is logged at most once per call.
    bool saidUnmounted = false;
    for (unsigned attempt = 0; attempt < kEchoPolls; ++attempt) {
      if (!ctx_.Wait(kEchoFirstPause)) return false;
      bool listed = false;
      drive_ = CommandDiskMount(ctx_, ctx_.CommandDiskSerial, &listed);
      if (listed && drive_.empty() && !saidUnmounted) {
        ctx_.Log("Command disk " + ctx_.CommandDiskSerial + " is back but not mounted");
        saidUnmounted = true;
      }
      if (!drive_.empty() && ExchangeRead(File(), read)) return true;
      ctx_.Log("Waiting Echo " + std::to_string(phase) + "... " + std::to_string(attempt) +
               " Target:" + target_);
      if (!ctx_.Wait(kEchoPollPause)) return false;
    }
    return false;
  }

  SecurityContext& ctx_;
  const SerialTags& tags_;
  std::string drive_;   // the drive root as last resolved
  std::string target_;  // the drive root of the first write
  // The last block sent. Phase 2 overwrites phase 1's block, and the echo checks compare against
  // it.
  uint8_t block_[kCommandBlockSize];
};

}  // namespace

int SendRootKeyToDevice(SecurityContext& ctx, const uint8_t* sector) {
  // sector must hold at least 192 bytes, which Phase2 copies into its block.
  SerialTags tags;
  uint8_t id[16];
  ctx.Device().GetDeviceId16(id);
  ComputeSerialTags(id, ctx.Device().Profile(), tags);
  return Exchange(ctx, tags).Run(sector);
}

void DumpHexToLog(const uint8_t* buffer, uint32_t length) {
  (void)buffer;
  (void)length;
}

uint32_t ComputeCrcToGlobal(const uint8_t* buffer, uint32_t length) {
  return Crc32Words(buffer, length, 0xFFFFFFFF);
}

}  // namespace zel
