// Container blocks and files: what CfFileWrite writes is verified and unwrapped by an
// independent Python checker, files from a Python writer read back through CfFileRead, and the
// reader's edge rows (prefixes, damaged, swapped, re-sealed and extra blocks, sizes).
#include "security/container.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "container_check.h"
#include "device/devicemodel_test_util.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::Bytes;
using zeltest::ByteSource;
using zeltest::ReadBytes;
using zeltest::WriteBytes;

namespace {

// Fixture whose helpers write and read containers by bare name inside the test directory dir_. A
// successful CfFileRead rewrites the file it reads, so any check that needs a file again writes it
// anew first.
class ContainerTest : public zeltest::SecurityTest {
 protected:
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Writes a container of length payload bytes; the payload is kept for comparisons.
  int Write(const std::string& name, const Bytes& data, const std::string& tailName = "") {
    // The buffer is one byte longer than the padded length and holds 0xEE past the data. Any 0xFF
    // padding later found in the file therefore comes from CfFileWrite, not from the caller's
    // bytes.
    Bytes buf(CfPaddedLength(data.size()) + 1, 0xEE);
    std::copy(data.begin(), data.end(), buf.begin());
    // With no tail name given, the file's own full path is passed as the tail source; the block
    // keeps only its last 16 bytes.
    return CfFileWrite(buf.data(), buf.size(), static_cast<uint32_t>(data.size()), P(name),
                       tailName.empty() ? P(name) : tailName, 0);
  }
  // Reads block 0 into a 512-byte buffer and returns CfFileRead's code. On success the file is
  // left holding only the payload past its first 448 bytes.
  int Read(const std::string& name, Bytes* block0 = nullptr) {
    Bytes block(512, 0);
    const int r = CfFileRead(P(name), block.data(), block.size());
    // The block is copied out whatever the code, so callers check the code before using it.
    if (block0) *block0 = block;
    return r;
  }
  // The fixed seed gives the same random payloads on every run.
  ByteSource rnd_{99};
};

TEST_F(ContainerTest, BlockSealAndCheckCodes) {
  Bytes b = rnd_.Take(512);
  // Sealing writes, over random content, the signature ending in 0xC3 at bytes 48..64, the XOR of
  // bytes 4..511 at byte 3, and the little-endian CRC-16 of bytes 2..511 at byte 0.
  CfBlockSeal(b.data());
  EXPECT_EQ(CfBlockCheck(b.data()), 0);
  EXPECT_EQ(b[63], 0xC3);
  EXPECT_EQ(GetLE16(b.data()), devtest::Crc16Ref(b.data() + 2, 510));
  Bytes sig = b;
  sig[63] = 0;  // a signature ending in a terminating zero is no signature
  // Zeroing byte 63 also breaks the XOR and the CRC, so -1 shows the signature is tested first.
  EXPECT_EQ(CfBlockCheck(sig.data()), -1);
  Bytes x = b;
  x[3] ^= 1;
  // Byte 3 is under the CRC as well, so -2 shows the XOR is tested before the CRC.
  EXPECT_EQ(CfBlockCheck(x.data()), -2);
  Bytes c = b;
  c[0] ^= 1;
  // Byte 0 is the stored CRC itself, outside the XOR range, so only the CRC test fails.
  EXPECT_EQ(CfBlockCheck(c.data()), -3);
  Bytes flags = b;  // the flags byte is under the CRC only
  flags[2] ^= 0x80;
  EXPECT_EQ(CfBlockCheck(flags.data()), -3);
}

// Every length class through the Python checker, then back through CfFileRead.
TEST_F(ContainerTest, WrittenFilesCheckInPythonAndReadBack) {
  // The expected block count is ceil(length / 448): 449 needs 2, 896 fits in 2, and 5000 needs 12
  // because 11 blocks hold only 4928 bytes.
  struct Row {
    uint32_t length;
    uint32_t blocks;
  } rows[] = {{1, 1}, {447, 1}, {448, 1}, {449, 2}, {896, 2}, {5000, 12}};
  std::vector<std::string> paths;
  std::vector<Bytes> payloads;
  for (const Row& row : rows) {
    const std::string name = "f" + std::to_string(row.length) + ".cf";
    payloads.push_back(rnd_.Take(row.length));
    ASSERT_EQ(Write(name, payloads.back()), 0);
    EXPECT_EQ(fs::file_size(P(name)), row.blocks * 512u) << row.length;
    paths.push_back(P(name));
  }
  // One Python run checks every path and prints one line per file in argument order, so u[i]
  // matches rows[i].
  const std::vector<zeltest::Unwrapped> u = zeltest::CheckContainers(dir_, paths);
  ASSERT_EQ(u.size(), paths.size());
  for (size_t i = 0; i < u.size(); ++i) {
    ASSERT_EQ(u[i].error, "") << rows[i].length;
    EXPECT_EQ(u[i].total, rows[i].length);
    EXPECT_EQ(u[i].payload, payloads[i]);
    // The name tail: the last 16 bytes of the path.
    const std::string tail = paths[i].substr(paths[i].size() - 16);
    // The tail comes from the full path, as Write passes it; the checker reads it from bytes
    // 32..48.
    EXPECT_EQ(u[i].nameTail, Bytes(tail.begin(), tail.end()));
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    Bytes block;
    // The comma expression sizes the block to 512 before its pointer is taken.
    ASSERT_EQ(CfFileRead(paths[i], (block.resize(512), block.data()), 512), 0);
    // Bytes 8..12 of block 0 hold the unpadded total length.
    EXPECT_EQ(GetLE32(&block[8]), rows[i].length);
    // Block 0 carries at most 448 payload bytes; whatever is left stays in the file.
    const uint32_t first = std::min<uint32_t>(rows[i].length, 448);
    EXPECT_TRUE(std::equal(payloads[i].begin(), payloads[i].begin() + first, block.begin() + 64));
    const std::string rest = ReadBytes(paths[i]);
    EXPECT_EQ(rest, std::string(payloads[i].begin() + first, payloads[i].end())) << rows[i].length;
  }
  // 449 bytes: the second block holds one byte and 447 bytes of 0xFF.
  ASSERT_EQ(Write("pad.cf", payloads[3]), 0);
  // The earlier read rewrote f449.cf, so a fresh copy is written and read raw.
  const std::string pad = ReadBytes(P("pad.cf"));
  // Offset 512 + 64 starts block 1's payload; after its one data byte, 448 - 1 = 447 bytes are
  // padding.
  EXPECT_EQ(pad.substr(512 + 65), std::string(447, '\xff'));
}

TEST_F(ContainerTest, NameTailShortNamesAndEmptyPayload) {
  ASSERT_EQ(Write("a.cf", rnd_.Take(10), "short.cf"), 0);
  const std::string a = ReadBytes(P("a.cf"));
  // A short tail name is stored as given and zero-filled to 16 bytes.
  EXPECT_EQ(a.substr(32, 16), std::string("short.cf") + std::string(8, '\0'));
  // A zero-length payload has no block: the call gives -2 and writes nothing (an old file
  // stays as it was).
  EXPECT_EQ(Write("empty.cf", Bytes()), -2);
  // For a zero-length payload nothing is created, not even an empty file.
  EXPECT_FALSE(fs::exists(P("empty.cf")));
  ASSERT_EQ(Write("empty.cf", rnd_.Take(3)), 0);
  const std::string old = ReadBytes(P("empty.cf"));
  EXPECT_EQ(Write("empty.cf", Bytes()), -2);
  // The refused call leaves the earlier three-byte container as it was, byte for byte.
  EXPECT_EQ(ReadBytes(P("empty.cf")), old);
  // A file that cannot be created.
  EXPECT_EQ(Write("missing/x.cf", rnd_.Take(3)), -1);
  fs::create_directory(P("dir.cf"));
  // A path naming a directory also fails its create with -1.
  EXPECT_EQ(Write("dir.cf", rnd_.Take(3)), -1);
}

// Files laid out by a Python writer read through CfFileRead.
TEST_F(ContainerTest, PythonWrittenFilesRead) {
  // The writer lays each block out by hand. It sets the number at 4, the total length at 8, the
  // Poly1305 tag of the whole 0xFF-padded payload at 12, its CRC-32/MPEG-2 at 28, the tail at 32,
  // the signature at 48 and 448 payload bytes at 64. Byte 2 stays zero, and the XOR is set before
  // the CRC-16 because the CRC covers byte 3.
  const char writer[] = R"(
import sys, os, binascii, crcmod
from cryptography.hazmat.primitives.poly1305 import Poly1305
crc32 = crcmod.predefined.mkCrcFun('crc-32-mpeg')
key = bytes.fromhex(sys.argv[1]); d = sys.argv[2]
def write(name, data, tail):
    n = (len(data) + 447) // 448
    padded = data + b'\xff' * (448 * n - len(data))
    tag = Poly1305.generate_tag(key, padded)
    out = b''
    for i in range(n):
        b = bytearray(512)
        b[4:8] = i.to_bytes(4, 'little'); b[8:12] = len(data).to_bytes(4, 'little')
        b[12:28] = tag; b[28:32] = crc32(tag).to_bytes(4, 'little')
        t = tail[-16:]; b[32:32 + len(t)] = t
        b[48:64] = b'ZelIspCFVxVxZi<\xc3'
        b[64:512] = padded[448 * i:448 * i + 448]
        x = 0
        for c in b[4:]: x ^= c
        b[3] = x
        b[0:2] = binascii.crc_hqx(bytes(b[2:]), 0).to_bytes(2, 'little')
        out += bytes(b)
    open(os.path.join(d, name), 'wb').write(out)
write('p1.cf', bytes(range(256)) * 7, b'some/long/path/name.CmdKpf')
write('p2.cf', b'abc', b'x')
print('ok')
)";
  // The key hex and the quoted directory become argv[1] and argv[2]; the script prints ok only
  // after writing both files.
  ASSERT_EQ(zeltest::RunPython(dir_, writer, zeltest::ContainerKeyHex() + " '" + dir_.string() + "'"),
            "ok\n");
  Bytes block;
  ASSERT_EQ(Read("p1.cf", &block), 0);
  Bytes data;
  // p1.cf holds 0..255 seven times, 1792 bytes in four blocks.
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 256; ++j) data.push_back(uint8_t(j));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 448, block.begin() + 64));
  // After the read the file keeps the last 1792 - 448 = 1344 bytes.
  EXPECT_EQ(ReadBytes(P("p1.cf")), std::string(data.begin() + 448, data.end()));
  // The 26-byte tail is cut to its last 16 bytes.
  EXPECT_EQ(std::string(block.begin() + 32, block.begin() + 48), "path/name.CmdKpf");
  ASSERT_EQ(Read("p2.cf", &block), 0);
  EXPECT_EQ(std::string(block.begin() + 64, block.begin() + 67), "abc");
  // Three bytes fit in block 0, so the read leaves the file empty.
  EXPECT_EQ(ReadBytes(P("p2.cf")), "");
}

// The reader's rows over a three-block file.
TEST_F(ContainerTest, ReaderEdgeRows) {
  // 1000 bytes need three blocks, since 896 < 1000 <= 1344.
  const Bytes data = rnd_.Take(1000);  // three blocks
  ASSERT_EQ(Write("good.cf", data), 0);
  const std::string good = ReadBytes(P("good.cf"));
  // A successful read leaves these 552 bytes in the file.
  const std::string rest(data.begin() + 448, data.end());
  // Re-sealing recomputes the signature, XOR and CRC-16 of one block in place. The change then
  // passes the block check, and only the later checks can catch it.
  auto reseal = [](std::string& s, size_t block) {
    CfBlockSeal(reinterpret_cast<uint8_t*>(&s[512 * block]));
  };

  struct Row {
    const char* what;
    std::function<std::string()> make;
    int code;
  };
  // Up to 127 leading blocks that fail the block check are skipped, and a 128th gives -1011. Sizes
  // that are not a multiple of 512 give -105. A failed check or wrong number past block 0 gives
  // -1002. A damaged block 0 and an extra trailing block both give -1001. A re-sealed payload
  // change gives -1005, and block 0's own number is not compared.
  const Row rows[] = {
      {"one foreign block in front", [&] { return std::string(512, 'x') + good; }, 0},
      {"127 foreign blocks in front", [&] { return std::string(127 * 512, '\0') + good; }, 0},
      {"128 foreign blocks in front", [&] { return std::string(128 * 512, '\0') + good; }, -1011},
      {"an unaligned prefix", [&] { return std::string(100, 'x') + good; }, -105},
      {"blocks 1 and 2 swapped",
       [&] { return good.substr(0, 512) + good.substr(1024, 512) + good.substr(512, 512); }, -1002},
      {"a byte changed in block 2",
       [&] {
         std::string s = good;
         // Byte 100 of block 2 is payload, so that block's XOR and CRC no longer match.
         s[1024 + 100] ^= 1;
         return s;
       },
       -1002},
      {"a byte changed in block 0",
       [&] {
         std::string s = good;
         s[100] ^= 1;
         return s;
       },
       -1001},
      {"a payload byte changed and its block re-sealed",
       [&] {
         std::string s = good;
         // After re-sealing only the payload differs, so the stored tag no longer matches it.
         s[512 + 200] ^= 1;
         reseal(s, 1);
         return s;
       },
       -1005},
      {"block 2 numbered 5 and re-sealed",
       [&] {
         std::string s = good;
         // Byte 4 is the low byte of the little-endian block number.
         s[1024 + 4] = 5;
         reseal(s, 2);
         return s;
       },
       -1002},
      {"block 0 numbered 9 and re-sealed (not checked)",
       [&] {
         std::string s = good;
         s[4] = 9;
         reseal(s, 0);
         return s;
       },
       0},
      {"one extra block", [&] { return good + good.substr(512, 512); }, -1001},
      {"an extra block of zeros", [&] { return good + std::string(512, '\0'); }, -1001},
      {"empty", [&] { return std::string(); }, -105},
      {"511 bytes", [&] { return good.substr(0, 511); }, -105},
  };
  for (const Row& row : rows) {
    // Each row writes t.cf anew, since a successful read rewrites it.
    WriteBytes(P("t.cf"), row.make());
    Bytes block;
    EXPECT_EQ(Read("t.cf", &block), row.code) << row.what;
    if (row.code == 0) {
      // On success any skipped prefix is gone too, leaving only the payload past 448 bytes.
      EXPECT_EQ(ReadBytes(P("t.cf")), rest) << row.what;
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 448, block.begin() + 64)) << row.what;
    }
  }
  // A one-block file with a changed byte: no valid block at all.
  ASSERT_EQ(Write("one.cf", rnd_.Take(20)), 0);
  std::string one = ReadBytes(P("one.cf"));
  // Byte 300 lies in the payload and breaks the only block's seal.
  one[300] ^= 1;
  WriteBytes(P("one.cf"), one);
  EXPECT_EQ(Read("one.cf"), -1011);
  EXPECT_EQ(ReadBytes(P("one.cf")), one);  // unchanged
  // A later failure behind skipped blocks leaves the file shifted.
  std::string shifted = std::string(512, 'x') + good + good.substr(512, 512);
  WriteBytes(P("s.cf"), shifted);
  EXPECT_EQ(Read("s.cf"), -1001);
  // The foreign first block is dropped from the file before the extra block makes the read fail,
  // so the file now starts with the good container.
  EXPECT_EQ(ReadBytes(P("s.cf")).substr(0, good.size()), good);
}

TEST_F(ContainerTest, ReaderFileCodes) {
  EXPECT_EQ(Read("missing.cf"), -1);
  fs::create_directory(P("folder.cf"));
  // A directory named like a container gives -14, unlike a missing path.
  EXPECT_EQ(Read("folder.cf"), -14);
  // Sizes from 128 MiB on (4 GiB and more among them) are refused before any mapping.
  for (uint64_t size : {uint64_t{0x8000000}, (uint64_t{1} << 32) + 512}) {
    // An empty file grown by truncate reaches the size without writing data. 0x8000000 is exactly
    // 128 MiB and 2^32 + 512 is a multiple of 512, so only the size limit can refuse them.
    WriteBytes(P("big.cf"), "");
    ASSERT_EQ(::truncate(P("big.cf").c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(Read("big.cf"), -105) << size;
  }
}

TEST_F(ContainerTest, RecordFilesReadBackRecordAndData) {
  for (uint32_t length : {0u, 1u, 448u, 3000u}) {
    const Bytes data = rnd_.Take(length);
    // The data sits at the start of a buffer with 448 spare bytes, room for the record that the
    // read shows ahead of the data in block 0's payload.
    Bytes buf(CfPaddedLength(length + 448));
    std::copy(data.begin(), data.end(), buf.begin());
    CfHeaderRecord rec;
    // Filling with 0xAB makes the fields the writer leaves alone visible, as byte 76 shows.
    std::memset(&rec, 0xAB, sizeof rec);
    PutLE32(rec.tag, kCfTagKpf);
    const std::string name = "数据_" + std::to_string(length) + ".Kpf";
    ASSERT_EQ(CfFileWriteRecord(buf.data(), buf.size(), rec, length, P(name)), 0);
    Bytes block;
    ASSERT_EQ(Read(name, &block), 0) << length;
    // The record starts at offset 64 with the tag, the data length and the Crc32 of the unpadded
    // data.
    EXPECT_EQ(GetLE32(&block[64]), kCfTagKpf);
    EXPECT_EQ(GetLE32(&block[68]), length);
    EXPECT_EQ(GetLE32(&block[72]), Crc32(data.data(), length));
    EXPECT_EQ(block[76], 0xAB);
    // The bare name in 8-bit text, zero-filled.
    const std::string gbk = "\xca\xfd\xbe\xdd_" + std::to_string(length) + ".Kpf";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[112]), gbk.size()), gbk);
    EXPECT_EQ(block[112 + gbk.size()], 0);
    // The record takes all of block 0's payload, so after the read the file holds exactly the
    // data, and nothing for length 0.
    EXPECT_EQ(fs::file_size(P(name)), length);
    EXPECT_EQ(ReadBytes(P(name)), std::string(data.begin(), data.end()));
  }
  // The longest name a folder holds fills the field but its last byte; a longer one fails its
  // create.
  const std::string longName = std::string(251, 'a') + ".Kpf";
  // 896 bytes give room for the 448-byte record plus 5 data bytes padded to a block.
  Bytes buf(896);
  CfHeaderRecord rec{};
  ASSERT_EQ(CfFileWriteRecord(buf.data(), buf.size(), rec, 5, P(longName)), 0);
  // CfFileWriteRecord fills the caller's record: the 255-byte name plus one zero take all 256
  // bytes of fileName.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.fileName), 256), longName + '\0');
  EXPECT_EQ(CfFileWriteRecord(buf.data(), buf.size(), rec, 5, P("a" + longName)), -1);
}

}  // namespace
