// The project-file conversions: projects written by the independent Python writer, converted
// into transfer files (read back by the container checker) and into the App platform's segment
// state handed to the programming-file writer (a fake that records what it was given), and the
// batches over a folder.
#include "security/rpfconvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "appstate/appstate.h"
#include "common/text_slot_box.h"
#include "container_check.h"
#include "platform/uiservices.h"
#include "rpf_writer.h"
#include "security/rpffile.h"
#include "thumbsim1/sim.h"
#include "util/byteorder.h"

namespace fs = std::filesystem;
using zeltest::Bytes;

namespace {

constexpr uint32_t kHeader = 12288;

// A project body: the 12288-byte project header and d data bytes.
Bytes Project(int32_t slot, uint32_t d, uint32_t kind = 0) { return zeltest::RpfProject(slot, d, kind); }

// What the programming-file writer saw when it was called.
struct KpfCall {
  zel::KpfSource source;
  std::string slotText, name0, names1to31;
  uint32_t count = 0;
  zel::DataSegmentDescriptor desc0{};
  zel::SegmentFileRecord rec0{};
  Bytes pool;
  std::string projectText;
  uint32_t flashBase = 0, flashSize = 0;
};

class RpfConvertTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    zeltest::SetRpfKeys();
    env_.ui = &ui_;
    window_.language.Set(1);
    pool_.assign(1 << 16, 0xA5);
    state_.SimDataPool = pool_.data();
    state_.SimBufferSize = pool_.size();
    state_.ProjectText = "AppOwnText";
    sim_ = std::make_unique<zel::ThumbSim>();
    state_.Sim = sim_.get();
    ctx_.AttachAppState(state_);
    names_.fill("");
    names_[0] = "/data/seg0.hex";
    names_[5] = "/data/seg5.bin";
    ctx_.AttachBoxes(slotBox_);
    slotBox_.selectSlot = [this](int& slot, const std::string& purpose, const std::string& extra) {
      dialogs_.push_back(purpose + "|" + std::to_string(slot) + "|" + extra);
      slot = chosen_;
      return answer_;
    };
  }
  void TearDown() override {
    zeltest::SetRpfKeys(false);
    SecurityTest::TearDown();
  }
  zel::KpfWriter Writer(int32_t result = 0) {
    return [this, result](zel::SecurityContext& c, const zel::KpfSource& s) {
      EXPECT_EQ(&c, &ctx_);
      KpfCall k;
      k.source = s;
      k.slotText = slotText_;
      k.name0 = names_[0];
      for (uint32_t i = 1; i < 32; ++i) k.names1to31 += names_[i];
      auto lock = state_.Lock();
      k.count = state_.SegmentCount;
      k.desc0 = state_.SegmentTable[0];
      k.rec0 = state_.SegmentRecords[0];
      k.pool = pool_;
      k.projectText = state_.ProjectText;
      k.flashBase = sim_->Map.FlashBase;
      k.flashSize = sim_->Map.FlashSize;
      calls_.push_back(k);
      return result;
    };
  }

  zel::FakeUiServices ui_;
  Bytes pool_;
  zel::AppState state_;
  std::unique_ptr<zel::ThumbSim> sim_;
  std::array<std::string, 32>& names_ = window_.settings.SegmentFileNames;  // the window's SegmentFileNames
  zeltest::TextSlotBox slotBox_{"007"};  // the security manager's slot number box
  std::string& slotText_ = slotBox_.text;
  bool& appRuns_ = window_.appRunActive;
  std::vector<std::string> dialogs_;
  int chosen_ = 5;
  int answer_ = zel::IDOK;
  std::vector<KpfCall> calls_;
};

TEST_F(RpfConvertTest, TransferFiles) {
  struct Row {
    const char* name;
    int32_t slot;
    uint32_t d;
    int32_t code;
    const char* file;  // the transfer file made, "" for none
    uint32_t index;
  } rows[] = {
      {"s130.rpf", 130, 64, 0, "s130_2.Krpf", 1},
      {"s128.rpf", 128, 0, 0, "s128_128.Krpf", 127},  // a body of exactly 12288 bytes
      {"s1.rpf", 1, 16, 0, "s1_1.Krpf", 0},
      {"s0.rpf", 0, 32, 0, "s0_5.Krpf", 4},  // the chooser gives 5
      {"neg.rpf", -3, 32, -4, "", 0},
  };
  std::vector<zeltest::RpfPlan> plans;
  for (const Row& r : rows) plans.push_back({r.name, Project(r.slot, r.d), ""});
  // A body shorter than the project header, and one whose data length disagrees.
  Bytes shortBody = Project(3, 0);
  shortBody.resize(kHeader - 16);
  Bytes badLength = Project(3, 48);
  zel::PutLE32(badLength.data() + 20, 32);
  plans.push_back({"short.rpf", shortBody, ""});
  plans.push_back({"len.rpf", badLength, ""});
  plans.push_back({"bad.rpf", Project(3, 16), "\"flip_body\": 5"});
  const std::vector<std::string> paths = zeltest::WriteRpfs(dir_, plans);

  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    log_.clear();
    EXPECT_EQ(zel::ConvertRpfToKrpf(ctx_, paths[i]), r.code);
    if (!*r.file) {
      EXPECT_EQ(log_, "Read File:" + paths[i] + "\n");
      continue;
    }
    const std::string out = (dir_ / r.file).string();
    EXPECT_EQ(log_, "Read File:" + paths[i] + "\nCreated File:" + out + "\n");
    const zeltest::Unwrapped u = zeltest::CheckContainer(dir_, out);
    ASSERT_EQ(u.error, "");
    const Bytes& body = plans[i].plain;
    ASSERT_EQ(u.payload.size(), 448 + body.size());
    const uint8_t* rec = u.payload.data() - 64;  // record offsets
    EXPECT_EQ(zel::GetLE32(rec + 64), 0x5A0Au);
    EXPECT_EQ(zel::GetLE32(rec + 68), body.size());
    EXPECT_EQ(zel::GetLE32(rec + 80), r.index);
    EXPECT_EQ(Bytes(rec + 96, rec + 112), Bytes(body.begin() + 160, body.begin() + 176));
    EXPECT_EQ(Bytes(rec + 84, rec + 96), Bytes(12, 0xFF));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 112)), r.file);
    EXPECT_EQ(Bytes(u.payload.begin() + 448, u.payload.end()), body);
  }
  ASSERT_EQ(dialogs_.size(), 1u);
  // The stored 0 starts the chooser, which clamps it to its own minimum.
  EXPECT_EQ(dialogs_[0], "Krpfdownloadcodefile|0|" + (dir_ / "s0").string());

  // Cancel skips the file.
  answer_ = zel::IDCANCEL;
  fs::remove(dir_ / "s0_5.Krpf");
  EXPECT_EQ(zel::ConvertRpfToKrpf(ctx_, paths[3]), -5);
  EXPECT_FALSE(fs::exists(dir_ / "s0_5.Krpf"));

  const size_t more = std::size(rows);
  EXPECT_EQ(zel::ConvertRpfToKrpf(ctx_, paths[more]), -2);
  EXPECT_EQ(zel::ConvertRpfToKrpf(ctx_, paths[more + 1]), -3);
  EXPECT_EQ(zel::ConvertRpfToKrpf(ctx_, paths[more + 2]), -1);
  EXPECT_EQ(zel::ConvertRpfToKrpf(ctx_, (dir_ / "none.rpf").string()), -1);
  EXPECT_TRUE(ui_.calls.empty());

  // The scratch file keeps the last decrypted body, for its owner only.
  EXPECT_EQ(zeltest::ModeOf(dir_ / "Zeltempbuf.bin"), 0600u);
}

TEST_F(RpfConvertTest, ProgrammingFileState) {
  const Bytes project = Project(130, 1040);
  const std::vector<std::string> paths = zeltest::WriteRpfs(
      dir_, {{"p.rpf", project, ""}, {"z.rpf", Project(0, 0), ""}, {"k.rpf", Project(9, 16, 1), ""}});
  EXPECT_EQ(zel::ConvertRpfToKpf(ctx_, paths[0], Writer()), 0);
  ASSERT_EQ(calls_.size(), 1u);
  const KpfCall& k = calls_[0];
  EXPECT_EQ(k.source.projectText, "");
  EXPECT_FALSE(k.source.withApp);
  EXPECT_EQ(k.projectText, "AppOwnText");
  EXPECT_EQ(k.slotText, "2");
  EXPECT_EQ(k.name0, paths[0]);
  EXPECT_EQ(k.names1to31, "");
  EXPECT_EQ(k.count, 1u);
  EXPECT_EQ(std::string(k.desc0.Name, 32), zel::kRpfCompatibleTag);
  EXPECT_EQ(k.desc0.LoadedLength, 1040u);
  EXPECT_EQ(k.desc0.StartAddress, 0x08004000u);
  EXPECT_EQ(k.desc0.MaxLength, 2048u);
  EXPECT_EQ(k.desc0.PoolOffset, 16384u);
  EXPECT_EQ(k.desc0.LeadKb, 16u);
  EXPECT_EQ(k.desc0.LeadOffset, 0u);
  uint8_t rec[128];
  k.rec0.ToBytes(rec);
  const uint32_t words[] = {0x90001111, 0x055AA669, 0x90002222, 0x055AA669, 0x90003333, 0x055AA669};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zel::GetLE32(rec + 4 * i), words[i]);
  EXPECT_EQ(Bytes(rec + 24, rec + 128), Bytes(104, 0xFF));
  EXPECT_EQ(k.flashBase, 0x20000000u);
  EXPECT_EQ(k.flashSize, 4096u);
  // Pool: the project header with its sector words, 0xFF up to 16384, the data, then untouched.
  EXPECT_EQ(Bytes(k.pool.begin() + kHeader, k.pool.begin() + 16384), Bytes(16384 - kHeader, 0xFF));
  EXPECT_EQ(Bytes(k.pool.begin() + 16384, k.pool.begin() + 16384 + 1040),
            Bytes(project.begin() + kHeader, project.end()));
  EXPECT_EQ(k.pool[16384 + 1040], 0xA5);
  Bytes expectedHeader(project.begin(), project.begin() + kHeader);
  for (size_t i = 640; i < 768; ++i) expectedHeader[i] = k.pool[i];
  EXPECT_EQ(Bytes(k.pool.begin(), k.pool.begin() + kHeader), expectedHeader);
  // The sector words, recomputed by crcmod over byte-reversed words.
  const fs::path headerFile = dir_ / "header.bin";
  zeltest::WriteBytes(headerFile, std::string(project.begin(), project.begin() + kHeader));
  const std::string words640 = zeltest::RunPython(dir_, R"(
import sys, struct, crcmod
crc = crcmod.predefined.mkCrcFun('crc-32-mpeg')
p = bytearray(open(sys.argv[1], 'rb').read())
p[640:768] = struct.pack('<I', 0x55AA6699) * 32
for i in range(24):
    s = p[512 * i:512 * i + 512]
    rev = b''.join(s[j:j + 4][::-1] for j in range(0, 512, 4))
    p[640 + 4 * i:644 + 4 * i] = struct.pack('<I', crc(rev))
print(p[640:768].hex())
)",
                                                  "'" + headerFile.string() + "'");
  EXPECT_EQ(words640, zeltest::ToHex(k.pool.data() + 640, 128) + "\n");
  EXPECT_EQ(Bytes(sim_->SimFlashBacking.begin(), sim_->SimFlashBacking.begin() + 4096), Bytes(4096, 0xFF));
  // The loader texts behind the signature, which the programming file carries.
  EXPECT_EQ(state_.LoaderTexts[1], "ProjText");
  EXPECT_EQ(state_.LoaderTexts[2], zel::kRpfCompatibleTag);
  EXPECT_EQ(state_.LoaderTexts[3], "Zandur");
  // Afterwards the slot box and the segment file names show what they showed before.
  EXPECT_EQ(slotText_, "007");
  EXPECT_EQ(names_[0], "/data/seg0.hex");
  EXPECT_EQ(names_[5], "/data/seg5.bin");
  EXPECT_EQ(log_, "Read File:" + paths[0] + "\nCreated File:" + (dir_ / "p").string() + "\n");

  // Slot 0: the chooser for programming files; 999 chosen. A body of exactly 12288 bytes.
  chosen_ = 999;
  EXPECT_EQ(zel::ConvertRpfToKpf(ctx_, paths[1], Writer()), 0);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(dialogs_, std::vector<std::string>{"Kpfdownloadcodefile|0|" + (dir_ / "z").string()});
  EXPECT_EQ(calls_[1].slotText, "999");
  EXPECT_EQ(calls_[1].desc0.MaxLength, 0u);
  // Cancel skips the file: nothing written, nothing changed.
  answer_ = zel::IDCANCEL;
  EXPECT_EQ(zel::ConvertRpfToKpf(ctx_, paths[1], Writer()), -5);
  // A project of another kind is not converted.
  EXPECT_EQ(zel::ConvertRpfToKpf(ctx_, paths[2], Writer()), -4);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(RpfConvertTest, ProgrammingFileRefusals) {
  const std::vector<std::string> paths = zeltest::WriteRpfs(dir_, {{"p.rpf", Project(-1, 1040), ""}});
  struct Row {
    const char* name;
    uint64_t poolSize;
    bool appRuns;
    int32_t writerResult;
    int32_t code;
    const char* lastLog;
    const char* slot;  // the slot handed to the writer, "" when not called
  } rows[] = {
      // -1 keeps its sign: ((-1 - 1) mod 128) + 1 = -1.
      {"fits", 16384 + 2048, false, 0, 0, "Created File:", "-1"},
      {"pool", 16384 + 2047, false, 0, -6, "Project data do not fit into the data pool, no file made:", ""},
      {"app", 1 << 16, true, 0, -7, "Read File:", ""},
      {"write", 1 << 16, false, -1, -8, "Failed to create File:", "-1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    calls_.clear();
    log_.clear();
    state_.SimBufferSize = r.poolSize;
    appRuns_ = r.appRuns;
    state_.SegmentCount = 7;
    EXPECT_EQ(zel::ConvertRpfToKpf(ctx_, paths[0], Writer(r.writerResult)), r.code);
    const std::string last = log_.substr(log_.rfind('\n', log_.size() - 2) + 1);
    EXPECT_EQ(last.rfind(r.lastLog, 0), 0u) << last;
    ASSERT_EQ(calls_.size(), *r.slot ? 1u : 0u);
    if (*r.slot) {
      EXPECT_EQ(calls_[0].slotText, r.slot);
    } else {
      EXPECT_EQ(state_.SegmentCount, 7u);  // refused before anything was changed
    }
    EXPECT_EQ(slotText_, "007");
  }
  // A writer that raises: the exception passes, the window's texts are put back.
  state_.SimBufferSize = 1 << 16;
  const zel::KpfWriter raising = [](zel::SecurityContext&, const zel::KpfSource&) -> int32_t {
    throw std::runtime_error("conversion error");
  };
  EXPECT_THROW(zel::ConvertRpfToKpf(ctx_, paths[0], raising), std::runtime_error);
  EXPECT_EQ(slotText_, "007");
  EXPECT_EQ(names_[0], "/data/seg0.hex");
}

TEST_F(RpfConvertTest, Batches) {
  // Without the keys: one message naming the setting, no folder chooser.
  zeltest::SetRpfKeys(false);
  std::string lastDir = "/start";
  EXPECT_EQ(zel::RpfToKrpfBatch(ctx_, lastDir), 0);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_NE(ui_.calls[0].text.find("RpfPublicKey"), std::string::npos);
  zeltest::SetRpfKeys();

  // While an App runs the programming-file batch is refused with one message.
  ui_.calls.clear();
  appRuns_ = true;
  EXPECT_EQ(zel::RpfToKpfBatch(ctx_, lastDir, Writer()), 0);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "MessageBox");
  appRuns_ = false;

  // A folder without project files: the chooser, then nothing.
  ui_.calls.clear();
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  ui_.fileAnswers.push_back(empty.string());
  EXPECT_EQ(zel::RpfToKrpfBatch(ctx_, lastDir), 0);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "ChooseFolder");
  EXPECT_EQ(ui_.calls[0].text, "Select Directory Include RPF files,And Convert them to KRPF Files");
  EXPECT_EQ(lastDir, empty.string());

  // A cancelled slot chooser skips its file; the batch goes on in listed order.
  const fs::path folder = dir_ / "projects";
  fs::create_directories(folder);
  zeltest::WriteRpfs(folder,
                     {{"A.rpf", Project(0, 16), ""}, {"b.rpf", Project(3, 16), ""}, {"c.txt", {}, ""}});
  ui_.calls.clear();
  answer_ = zel::IDCANCEL;
  ui_.fileAnswers.push_back(folder.string());
  EXPECT_EQ(zel::RpfToKpfBatch(ctx_, lastDir, Writer()), 1);
  EXPECT_EQ(dialogs_.size(), 1u);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name0, (folder / "b.rpf").string());
  EXPECT_EQ(ui_.calls.size(), 1u);  // the folder chooser only
  EXPECT_EQ(lastDir, folder.string());

  // An exception of the RSA service ends the batch and is shown once.
  zel::DeviceProfile p = zel::ActiveDeviceProfile();
  p.rpfPublicKey = "0000";
  zel::SetActiveDeviceProfile(p);
  ui_.calls.clear();
  log_.clear();
  ui_.fileAnswers.push_back(folder.string());
  EXPECT_EQ(zel::RpfToKrpfBatch(ctx_, lastDir), 0);
  ASSERT_EQ(ui_.calls.size(), 2u);
  EXPECT_EQ(ui_.calls[1].kind, "MessageBox");
  EXPECT_EQ(log_, "Read File:" + (folder / "A.rpf").string() + "\n");
}

}  // namespace
