// The earlier programmer's project files (".rpf"): a 6400-byte header and an encrypted body.
// The reader checks the header's RSA signature over the body's digest, recovers the file key
// with RSA, decrypts the body and checks the digest of the plaintext.
//
// The two RSA key texts come from the device profile ("RpfPublicKey", "RpfPrivateKey"); they
// have no default, so without them project files cannot be read at all.
#pragma once
#include <cstdint>
#include <string>

namespace zel {

class SecurityContext;

constexpr uint32_t kRpfHeaderSize = 6400;
// Header fields.
constexpr uint32_t kRpfBodyLengthAt = 2148;  // u32 B: the file is 6400 + B bytes
constexpr uint32_t kRpfDigestAt = 2176;      // 20-byte check digest of the plaintext (32 bytes seed)
constexpr uint32_t kRpfSeedAt = 2208;        // 32-byte seed block
constexpr uint32_t kRpfFileKeyAt = 2240;     // OAEP-encrypted file key, hex text ending with a zero
constexpr uint32_t kRpfSignatureAt = 4320;   // PKCS#1 v1.5 SHA-1 signature, hex text ending with a zero
constexpr uint32_t kRpfSignatureEnd = 6368;  // must be 0: the signature text ends here at the latest

// The project header at the start of the plaintext, and its fields.
constexpr uint32_t kRpfProjectHeaderSize = 12288;
constexpr uint32_t kRpfKindAt = 12;          // must be 0 for a programming file
constexpr uint32_t kRpfStartAddressAt = 16;  // start address of the data
constexpr uint32_t kRpfDataLengthAt = 20;    // D: B = 12288 + D
constexpr uint32_t kRpfSlotAt = 28;          // file slot, 0: the user chooses
constexpr uint32_t kRpfProjectTextAt = 144;  // 16-byte project text
constexpr uint32_t kRpfTransferTagAt = 160;  // 16 bytes carried into the transfer record
constexpr uint32_t kRpfSectorWordsAt = 640;  // 32 sector check words

// The device profile's key texts; empty when not configured.
const std::string& RsaPubKeyA();
const std::string& RsaPrivKeyB();
// "" when both key texts are configured, else the message (in the context's language) that
// names the missing setting or settings.
std::string RpfKeysMissingMessage(const SecurityContext& ctx);

// The digest of the readers and writers of these files: SHA-1 compressions over
// ceil(length / 64) whole blocks in memory order from the initial state, no padding, the five
// state words stored little-endian. The block past length is read in full: the caller's buffer
// holds zeros there.
void RpfBlockDigest(const uint8_t* data, uint64_t length, uint8_t out[20]);

// Reads the project file at path. header: 6400 bytes; body: bodyCapacity bytes, which must hold
// B rounded up to 64 (bytes past B are cleared here); on success the decrypted body. bodyLength
// receives B as soon as the header is read. 0, or:
//   -3   the file cannot be opened, is not a regular file, or is below 6400 bytes or 4 GiB or more
//   -1   the header cannot be read, or 6400 + B is not the file size
//   -4   B rounded up to 64 is more than bodyCapacity (nothing of the body is read)
//   -2   the body cannot be read
//   -100 the signature text runs past its field ("Sign Str Too long" box), or does not verify
//   -10  the decrypted file-key text is not 64 characters; -11 it holds a non-hex character
//   -13  the plaintext's digest differs from the stored one
// Logs "Read File:" (or its Chinese form) with the path once the body is read. Exceptions of the
// RSA service (a malformed key text, a ciphertext for another key) pass to the caller; the file is
// closed by then.
int32_t ReadRpfFile(SecurityContext& ctx, const std::string& path, uint8_t* header, uint8_t* body,
                    uint64_t bodyCapacity, const std::string& publicKey, const std::string& privateKey,
                    uint32_t& bodyLength);

}  // namespace zel
