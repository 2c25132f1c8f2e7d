// The project-file reader against files made by an independent Python writer: valid files of
// several body lengths, and each of the reader's failure codes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/uiservices.h"
#include "rpf_writer.h"
#include "security/rpffile.h"

namespace fs = std::filesystem;
using zeltest::Bytes;

namespace {

class RpfFileTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    env_.ui = &ui_;
    zeltest::SetRpfKeys();
  }
  // Runs the reader with a body buffer of capacity bytes prefilled with 0xEE.
  int32_t Read(const std::string& path, uint64_t capacity = 1 << 16) {
    body_.assign(capacity, 0xEE);
    header_.assign(zel::kRpfHeaderSize, 0);
    b_ = 0xFFFFFFFF;
    return zel::ReadRpfFile(ctx_, path, header_.data(), body_.data(), capacity, zel::RsaPubKeyA(),
                            zel::RsaPrivKeyB(), b_);
  }
  static Bytes Plain(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return p;
  }
  zel::FakeUiServices ui_;
  Bytes header_, body_;
  uint32_t b_ = 0;
};

TEST_F(RpfFileTest, ReadsValidFilesAndLogsInTheLanguage) {
  struct Row {
    size_t length;
    int language;
    const char* json;
  } rows[] = {
      {0, 1, ""},                    // header only: the digest of no blocks is the initial state
      {48, 0, ""},                   // the digests reach into the zeros behind the body
      {1040, 2, ""},                 // no log line in other languages
      {64, 1, "\"sig_pad\": 1024"},  // a signature text of exactly 2048 characters
      {128, 1, "\"key_text\": \"00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\""},
  };
  zel::LanguageChoice& language = window_.language;
  std::vector<zeltest::RpfPlan> plans;
  for (const Row& r : rows)
    plans.push_back({"p" + std::to_string(plans.size()) + ".rpf", Plain(r.length), r.json});
  const std::vector<std::string> paths = zeltest::WriteRpfs(dir_, plans);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(testing::Message() << r.length << " " << r.json);
    language.Set(r.language);
    log_.clear();
    const Bytes& plain = plans[i].plain;
    const std::string& path = paths[i];
    ASSERT_EQ(Read(path), 0);
    EXPECT_EQ(b_, r.length);
    EXPECT_EQ(Bytes(body_.begin(), body_.begin() + static_cast<long>(r.length)), plain);
    // Past the body up to the next 64-byte boundary the buffer holds zeros.
    for (size_t i = r.length; i < (r.length + 63) / 64 * 64; ++i) ASSERT_EQ(body_[i], 0) << i;
    EXPECT_EQ(log_, r.language == 1   ? "Read File:" + path + "\n"
                    : r.language == 0 ? "已读入文件:" + path + "\n"
                                      : "");
  }
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(RpfFileTest, FailureCodes) {
  const Bytes plain = Plain(256);
  struct Row {
    const char* name;
    const char* json;
    int32_t code;
  } rows[] = {
      {"extra", "\"extra\": 1", -1},  // 6400 + B is not the file size
      {"key63", "\"key_text\": \"00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA987654321\"", -10},
      {"key65", "\"key_text\": \"00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA98765432100\"", -10},
      {"keyG", "\"key_text\": \"00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA987654321G\"", -11},
      {"body", "\"flip_body\": 100", -100},  // the signature covers the ciphertext
      {"digest", "\"digest\": \"00112233445566778899AABBCCDDEEFF00112233\"", -13},
  };
  std::vector<zeltest::RpfPlan> plans;
  for (const Row& r : rows) plans.push_back({r.name, plain, r.json});
  plans.push_back({"big.rpf", Plain(144), ""});
  plans.push_back({"overrun.rpf", plain, "\"byte6368\": 65"});
  const std::vector<std::string> paths = zeltest::WriteRpfs(dir_, plans);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(Read(paths[i]), rows[i].code);
  }
  EXPECT_TRUE(ui_.calls.empty());

  // Files too short, missing or no files at all.
  const std::string shortFile = (dir_ / "short.rpf").string();
  std::ofstream(shortFile, std::ios::binary) << std::string(6399, 'x');
  EXPECT_EQ(Read(shortFile), -3);
  EXPECT_EQ(Read((dir_ / "missing.rpf").string()), -3);
  EXPECT_EQ(Read(dir_.string()), -3);

  // A body whose 64-byte blocks do not fit the buffer is refused before it is read.
  const std::string big = paths[std::size(rows)];
  EXPECT_EQ(Read(big, 192), 0);
  EXPECT_EQ(Read(big, 191), -4);
  EXPECT_EQ(b_, 144u);
  EXPECT_EQ(body_[0], 0xEE);

  // A signature text running past its field: the box, before any RSA operation (the keys here
  // would throw if they were used).
  const std::string overrun = paths[std::size(rows) + 1];
  uint32_t b = 0;
  Bytes h(zel::kRpfHeaderSize), body(4096);
  EXPECT_EQ(zel::ReadRpfFile(ctx_, overrun, h.data(), body.data(), body.size(), "zz", "zz", b), -100);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].text, "Sign Str Too long");
  EXPECT_EQ(ui_.calls[0].caption, "Warning");
  EXPECT_EQ(ui_.calls[0].flags, zel::MB_OK);
}

TEST_F(RpfFileTest, BlockMasksDependOnThePositionOnly) {
  // A ciphertext block changed before signing: the signature holds, the digest does not, and
  // only that block's plaintext differs.
  const Bytes plain = Plain(1024);
  const std::string path = zeltest::WriteRpf(dir_, "k.rpf", plain, "\"flip_cipher\": 163");
  EXPECT_EQ(Read(path), -13);
  const std::string predicted = zeltest::ReadBytes(path + ".plain");
  EXPECT_EQ(std::string(body_.begin(), body_.begin() + 1024), predicted);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (i / 16 == 163 / 16) continue;
    ASSERT_EQ(body_[i], plain[i]) << i;
  }
  EXPECT_NE(std::memcmp(body_.data() + 160, plain.data() + 160, 16), 0);
}

TEST_F(RpfFileTest, KeyTextsComeFromTheProfile) {
  zeltest::SetRpfKeys(false);
  const std::string missing = zel::RpfKeysMissingMessage(ctx_);
  EXPECT_NE(missing.find("\"RpfPublicKey\""), std::string::npos);
  EXPECT_NE(missing.find("\"RpfPrivateKey\""), std::string::npos);
  zel::DeviceProfile p = zel::ActiveDeviceProfile();
  p.rpfPublicKey = "00";
  zel::SetActiveDeviceProfile(p);
  EXPECT_EQ(zel::RpfKeysMissingMessage(ctx_).find("RpfPublicKey"), std::string::npos);
  EXPECT_NE(zel::RpfKeysMissingMessage(ctx_).find("RpfPrivateKey"), std::string::npos);

  // A malformed key text raises the RSA service's exception through the reader.
  zeltest::SetRpfKeys();
  const std::string path = zeltest::WriteRpf(dir_, "x.rpf", Plain(64));
  uint32_t b = 0;
  Bytes h(zel::kRpfHeaderSize), body(4096);
  EXPECT_ANY_THROW(
      zel::ReadRpfFile(ctx_, path, h.data(), body.data(), body.size(), "00", zel::RsaPrivKeyB(), b));
  zeltest::SetRpfKeys(false);
}

}  // namespace
