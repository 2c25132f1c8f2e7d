// The earlier programmer's project-file reader.
#include "security/rpffile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "crypto/blocks.h"
#include "crypto/secret.h"
#include "crypto/sha1.h"
#include "device/deviceprofile.h"
#include "platform/uiservices.h"
#include "rsa/rsaservice.h"
#include "security/securitycontext.h"
#include "util/byteorder.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/hex.h"

namespace zel {

const std::string& RsaPubKeyA() { return ActiveDeviceProfile().rpfPublicKey; }
const std::string& RsaPrivKeyB() { return ActiveDeviceProfile().rpfPrivateKey; }

std::string RpfKeysMissingMessage(const SecurityContext& ctx) {
  std::string keys;
  for (const auto& [text, name] :
       {std::pair{&RsaPubKeyA(), "RpfPublicKey"}, {&RsaPrivKeyB(), "RpfPrivateKey"}}) {
    if (!text->empty()) continue;
    if (!keys.empty()) keys += ", ";
    keys += std::string("\"") + name + "\"";
  }
  if (keys.empty()) return {};
  const std::string where =
      std::string(DeviceProfile::kFileName) + " [" + DeviceProfile::kSection + "] " + keys;
  return PickLanguage(ctx.LanguageIndex(), "RPF工程文件无法读取: 缺少设置 " + where,
                      "Project files (.rpf) cannot be read: the setting " + where + " is not configured");
}

void RpfBlockDigest(const uint8_t* data, uint64_t length, uint8_t out[20]) {
  Sha1Context c;
  Sha1Init(&c);
  for (uint64_t at = 0; at < length; at += 64) Sha1Block(&c, data + at);
  Sha1Output(&c, out);
}

namespace {

// The zero-terminated text at offset of the header (the header's byte 6368 is 0 by then, so
// every text ends inside it).
std::string HeaderText(const uint8_t* header, uint32_t offset) {
  const char* p = reinterpret_cast<const char*>(header + offset);
  return std::string(p, strnlen(p, kRpfHeaderSize - offset));
}

// Removes the key-stream mask of every 16-byte block in place. The mask of block i is bytes
// 0..15 of the 64-byte state S before block i; after each block the running SHA-1 chain C
// takes S as one block and its 20 state bytes overwrite S from byte i mod 16 on. The chain is
// fed from S alone, so the masks follow from the seed and the positions, not from the data.
void RemoveMasks(uint8_t* body, uint64_t blocks, uint8_t s[64]) {
  Sha1Context c;
  Sha1Init(&c);
  for (uint64_t i = 0; i < blocks; ++i) {
    uint8_t* b = body + 16 * i;
    for (int k = 0; k < 16; ++k) b[k] ^= s[k];
    Sha1Block(&c, s);
    Sha1Output(&c, s + (i % 16));
  }
}

}  // namespace

int32_t ReadRpfFile(SecurityContext& ctx, const std::string& path, uint8_t* header, uint8_t* body,
                    uint64_t bodyCapacity, const std::string& publicKey, const std::string& privateKey,
                    uint32_t& bodyLength) {
  uint32_t b = 0;
  {
    // A link, a FIFO or anything but a regular file is refused without waiting on it.
    UniqueFd fd = OpenForReading(path);
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return -3;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kRpfHeaderSize || size >= (uint64_t(1) << 32)) return -3;
    if (PReadAll(fd.Get(), header, kRpfHeaderSize, 0) != ssize_t(kRpfHeaderSize)) return -1;
    b = GetLE32(header + kRpfBodyLengthAt);
    bodyLength = b;
    if (kRpfHeaderSize + uint64_t(b) != size) return -1;
    // The digest and the decryption work on whole 64-byte blocks of the caller's buffer.
    const uint64_t padded = (uint64_t(b) + 63) / 64 * 64;
    if (padded > bodyCapacity) return -4;
    if (PReadAll(fd.Get(), body, b, kRpfHeaderSize) != ssize_t(b)) return -2;
    std::memset(body + b, 0, padded - b);
    const int language = ctx.LanguageIndex();
    if (HasTexts(language)) ctx.Log(PickLanguage(language, "已读入文件:", "Read File:") + path);
  }

  uint8_t digest[20];
  RpfBlockDigest(body, b, digest);
  if (header[kRpfSignatureEnd] != 0) {
    ctx.Ui().MessageBox("Sign Str Too long", "Warning", MB_OK);
    return -100;
  }
  RsaService& rsa = ProcessRsaService();
  if (!rsa.RsaVerifyString(publicKey, EncodeHex(digest, 20), HeaderText(header, kRpfSignatureAt)))
    return -100;

  std::string keyText = rsa.RsaDecryptString(privateKey, HeaderText(header, kRpfFileKeyAt).c_str());
  SecretBuf<32> fileKey;
  const bool decoded = keyText.size() == 64 && DecodeHex(keyText, fileKey.b, 32);
  const size_t keyTextSize = keyText.size();
  Wipe(keyText.data(), keyText.size());
  if (keyTextSize != 64) return -10;
  if (!decoded) return -11;

  // Key-stream seed: the keyed one-block digest of (seed block, check digest field) under the
  // file key, then header bytes 2228..2239, then zeros.
  SecretBuf<64> keyBlock;
  std::memcpy(keyBlock.b, fileKey.b, 32);
  SecretBuf<64> s;
  std::memcpy(s.b, header + kRpfSeedAt, 32);
  std::memcpy(s.b + 32, header + kRpfDigestAt, 32);
  Sha1KeyedBlock(keyBlock.b, s.b);
  std::memcpy(s.b + 20, header + kRpfSeedAt + 20, 12);
  std::memset(s.b + 32, 0, 32);

  // A last partial block is decrypted in full, into the zeros behind the body.
  const uint64_t blocks = (uint64_t(b) + 15) / 16;
  RemoveMasks(body, blocks, s.b);
  Aes256DecryptBlocks(fileKey.b, body, static_cast<int>(blocks));

  RpfBlockDigest(body, b, digest);
  return std::memcmp(digest, header + kRpfDigestAt, 20) == 0 ? 0 : -13;
}

}  // namespace zel
