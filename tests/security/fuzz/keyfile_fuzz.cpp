// libFuzzer target over the readers of files that come from outside: CfFileRead (container
// files) and the key-file readers ReadKkfFile and ReadUseKkfFile.
//
// Input: one control byte, then the file. Control bit 0 seals every whole 512-byte block of
// the file first, so that the reader gets past the block check into its count, agreement,
// digest and unwrap steps; bits 1..3 put that many foreign blocks in front. Bit 4 takes the
// rest as a payload that CfFileWrite wraps, after which three bytes of it (offset, XOR value)
// damage the file and bit 5 re-seals the damaged block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "security/container.h"
#include "security/keyrecords.h"

// The container digest's key is the default device profile's key text, as in a program whose
// profile file sets none.

namespace {

std::string FilePath() {
  static const std::string path = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  std::string("/zel_keyfile_fuzz_") + std::to_string(::getpid());
  return path;
}

void Put(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(FilePath().c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> file(data + 1, data + size);

  // The key readers take the raw bytes.
  uint8_t kkf[96], use[156];
  Put(file);
  zel::ReadKkfFile(FilePath(), kkf);
  zel::ReadUseKkfFile(FilePath(), use);

  if (control & 0x10) {
    // A well-formed container of the payload, then one damaged byte.
    if (file.size() < 3) return 0;
    const size_t offset = file[0] | file[1] << 8;
    const uint8_t flip = file[2];
    std::vector<uint8_t> payload(file.begin() + 3, file.end());
    payload.resize(zel::CfPaddedLength(payload.size()) + 1);
    if (zel::CfFileWrite(payload.data(), payload.size(), static_cast<uint32_t>(file.size() - 3), FilePath(),
                         FilePath(), 0) != 0)
      return 0;
    FILE* f = std::fopen(FilePath().c_str(), "rb");
    if (!f) return 0;
    file.assign(65536, 0);
    file.resize(std::fread(file.data(), 1, file.size(), f));
    std::fclose(f);
    if (offset < file.size()) {
      file[offset] ^= flip;
      if (control & 0x20) zel::CfBlockSeal(file.data() + offset / 512 * 512);
    }
  } else if (control & 1) {
    for (size_t at = 0; at + 512 <= file.size(); at += 512) zel::CfBlockSeal(file.data() + at);
  }
  const size_t foreign = (control >> 1) & 7;
  file.insert(file.begin(), foreign * 512, static_cast<uint8_t>(control));
  Put(file);
  uint8_t block[512];
  const int r = zel::CfFileRead(FilePath(), block, sizeof block);
  if (r == 0) {
    // A read file holds the payload behind its first 448 bytes: at most the input's size.
    FILE* f = std::fopen(FilePath().c_str(), "rb");
    if (f) {
      std::fseek(f, 0, SEEK_END);
      const long left = std::ftell(f);
      std::fclose(f);
      if (left < 0 || static_cast<size_t>(left) > file.size()) __builtin_trap();
    }
  }
  ::unlink(FilePath().c_str());
  return 0;
}
