// A project file converted into a programming file by the real writer, the written file read
// back by the independent Python kpf_check and unwrapped field by field.
#include <gtest/gtest.h>

#include <array>

#include "kpf_test_util.h"
#include "rpf_writer.h"
#include "security/rpfconvert.h"

namespace zeltest {
namespace {

class RpfKpfTest : public KpfTest {
 protected:
  void SetUp() override {
    KpfTest::SetUp();
    SetRpfKeys();
    names_[0] = "/data/seg0.hex";
    slotBox_.selectSlot = [this](int& slot, const std::string&, const std::string&) {
      slot = chosen_;
      return zel::IDOK;
    };
    state_.ProjectText = "AppOwnText";
    for (size_t i = 0; i < pool_.size(); ++i) pool_[i] = static_cast<uint8_t>(i * 5 + 3);
    SetApp(2);  // an App in the bank store, which the converted file leaves out
  }
  void TearDown() override {
    SetRpfKeys(false);
    KpfTest::TearDown();
  }
  std::array<std::string, 32>& names_ = window_.settings.SegmentFileNames;  // the window's SegmentFileNames
  int chosen_ = 999;
};

TEST_F(RpfKpfTest, ConvertedProjectWritesACheckedProgrammingFile) {
  const Bytes project = RpfProject(130, 1040);
  const std::vector<std::string> paths =
      WriteRpfs(dir_, {{"p.rpf", project, ""}, {"z.rpf", RpfProject(0, 0), ""}});
  ASSERT_EQ(zel::ConvertRpfToKpf(ctx_, paths[0]), 0) << log_;
  const std::string pub = PubKpf("002_p.Kpf");
  ASSERT_TRUE(std::filesystem::exists(pub)) << log_;
  EXPECT_EQ(CheckOne(pub).rfind("OK slot=2 secured=0", 0), 0u) << CheckOne(pub);
  EXPECT_EQ(state_.ProjectText, "AppOwnText");
  EXPECT_EQ(names_[0], "/data/seg0.hex");

  const KpfFile k = Unwrap(pub);
  ASSERT_EQ(k.code, 0);
  EXPECT_EQ(k.Get32(zel::kKpfSlotAt), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.Area(0) + 32), 32), zel::kRpfCompatibleTag);
  EXPECT_EQ(k.AreaGet32(0, 88), 0x08004000u);
  EXPECT_EQ(k.AreaGet32(0, 92), 1040u);
  EXPECT_EQ(k.AreaGet32(0, 112), 16384u);
  // The lead area (the project header with its sector words) is pool bytes 0..16383, in the
  // sectors in front of the data.
  const uint32_t first = k.AreaGet32(0, 100);
  ASSERT_EQ(first, zel::kKpfHeaderSectors + 32);
  const auto at = [&](uint32_t sector) { return k.data.begin() + 512 * sector; };
  EXPECT_EQ(Bytes(at(zel::kKpfHeaderSectors), at(first)), Bytes(pool_.begin(), pool_.begin() + 16384));
  EXPECT_EQ(Bytes(pool_.begin(), pool_.begin() + 640), Bytes(project.begin(), project.begin() + 640));
  EXPECT_EQ(Bytes(at(first), at(first) + 1040), Bytes(project.begin() + 12288, project.end()));
  // No App record, though an App lies in the bank store; no second segment.
  EXPECT_EQ(Bytes(k.Area(zel::kKpfAppRecord), k.Area(zel::kKpfAppRecord) + 128), Bytes(128, 0xFF));
  EXPECT_EQ(Bytes(k.Area(1), k.Area(1) + 128), Bytes(128, 0xFF));
  const auto text = [&](uint32_t offset) {
    return std::string(reinterpret_cast<const char*>(k.data.data() + offset));
  };
  EXPECT_EQ(text(1256), "ProjText");
  EXPECT_EQ(text(1280).substr(0, 32), zel::kRpfCompatibleTag);
  EXPECT_EQ(text(1312), "Zandur");

  // Slot 0: the chooser's 999 names the file.
  ASSERT_EQ(zel::ConvertRpfToKpf(ctx_, paths[1]), 0) << log_;
  const std::string pub999 = PubKpf("999_z.Kpf");
  EXPECT_EQ(CheckOne(pub999).rfind("OK slot=999 secured=0", 0), 0u) << CheckOne(pub999);
}

}  // namespace
}  // namespace zeltest
