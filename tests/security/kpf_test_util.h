// Scaffolding of the programming-file tests: an in-memory App-platform state (data pool,
// segment table, a simulator whose bank store holds the App), the slot and count boxes as
// texts, use keys written as the key workflows write them, a fixed clock, and the Python
// kpf_check run on the files the code writes.
#pragma once
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appstate/appstate.h"
#include "common/text_slot_box.h"
#include "container_check.h"
#include "device/deviceprofile.h"
#include "keyworkflow_util.h"
#include "security/container.h"
#include "security/kpfformat.h"
#include "security/kpfsecure.h"
#include "security/programmingfile.h"
#include "security/securityservices.h"
#include "thumbsim1/sim.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace zeltest {

constexpr char kSerialB[] = "98FEDCBA98765432100123456789CD";
constexpr uint64_t kNow = 0x0000123456789ABCull;
constexpr uint32_t kPoolSize = 1 << 20;

// A programming file unwrapped: the container record and the file data.
struct KpfFile {
  int code = 0;  // CfFileRead's
  Bytes record, data;
  uint32_t Get32(uint64_t at) const { return zel::GetLE32(data.data() + at); }
  const uint8_t* Area(uint32_t i) const { return data.data() + zel::kKpfAreasAt + 128 * i; }
  uint32_t AreaGet32(uint32_t i, uint32_t at) const { return zel::GetLE32(Area(i) + at); }
};

// The keys a secured copy was made with, as the key observer saw them.
struct SecKeys {
  Bytes header;
  std::map<int, Bytes> areas;
};

class KpfTest : public KeyWorkflowTest {
 protected:
  void SetUp() override {
    KeyWorkflowTest::SetUp();
    env_.nowMs2000 = [] { return kNow; };
    seg0_ = "/data/fw.hex";
    slotBox_.progCount = [this] { return count_; };
    ctx_.AttachBoxes(slotBox_);
    pool_.assign(kPoolSize, 0);
    state_.SimDataPool = pool_.data();
    state_.SimBufferSize = pool_.size();
    sim_ = std::make_unique<zel::ThumbSim>();
    state_.Sim = sim_.get();
    state_.LoaderTexts = {"ZelvaneLoaderSig V1", "LoaderOne", "LoaderTwo", "LoaderThree"};
    ctx_.AttachAppState(state_);
    zel::SetKpfKeyObserver([this](int area, const uint8_t* key) {
      std::string serial;
      zel::SerialBytesToText(zel::DeviceId().data(), serial);
      if (area < 0)
        keys_[serial] = SecKeys{Bytes(key, key + 32), {}};
      else
        keys_[serial].areas[area] = Bytes(key, key + 32);
    });
  }
  void TearDown() override {
    zel::SetKpfKeyObserver(nullptr);
    zel::SetKpfRoundTripHook(nullptr);
    KeyWorkflowTest::TearDown();
  }

  // Segment i of length bytes at pool offset, its data a pattern of the segment's number.
  void AddSegment(uint32_t length, uint32_t poolOffset, uint32_t leadKb = 0, uint32_t leadOffset = 0,
                  const std::string& name = "") {
    const uint32_t i = state_.SegmentCount++;
    zel::DataSegmentDescriptor& d = state_.SegmentTable[i];
    std::memset(&d, 0, sizeof d);
    const std::string n = name.empty() ? "Segment" + std::to_string(i) : name;
    std::memcpy(d.Name, n.data(), std::min<size_t>(n.size(), 32));
    d.LoadedLength = length;
    d.StartAddress = 0x08010000 + 0x1000 * i;
    d.MaxLength = length;
    d.PoolOffset = poolOffset;
    d.LeadKb = leadKb;
    d.LeadOffset = leadOffset;
    state_.SegmentRecords[i].WriteMs = 0x1111000 + i;
    for (uint64_t o = 0; o < length && uint64_t{poolOffset} + o < pool_.size(); ++o)
      pool_[poolOffset + o] = static_cast<uint8_t>(o * 7 + i * 31 + 1);
  }
  // The App in the bank store: banks of 16 KB with a pattern, its signature and tag.
  void SetApp(uint32_t banks, uint32_t leadKb = 0, bool signature = true, bool tag = true) {
    for (uint32_t o = 0; o < banks * zel::BankSlotSize; ++o)
      sim_->SimBankStore[o] = static_cast<uint8_t>(o * 13 + 5);
    if (signature) std::memcpy(sim_->SimBankStore.data() + 0x100, "ZelvaneIspAppSig", 16);
    zel::PutLE32(sim_->SimBankStore.data() + 0x118, tag ? 0x55AA6699 : 0x55AA6698);
    zel::PutLE32(sim_->SimBankStore.data() + 0x11C, leadKb);
    sim_->BankCount = banks;
    sim_->Map.FlashBase = 0x08004000;
  }

  // A file use key for slots first..last in the serial's ToUse folder (folder named as given).
  std::string WriteUseKey(const std::string& folderSerial, uint32_t first, uint32_t last,
                          const std::string& setName = "20260303_040506_12345678", uint8_t seed = 1) {
    uint8_t r[zel::kUseKkfRecordSize];
    for (size_t i = 0; i < sizeof r; ++i) r[i] = static_cast<uint8_t>(i * 11 + seed * 29);
    std::memcpy(r, "UseF", 4);
    uint8_t serial[15];
    EXPECT_TRUE(zel::SerialTextToBytes(zel::UpperAscii(folderSerial), serial));
    std::memcpy(r + 52, serial + 1, 14);
    zel::PutLE16(r + 96, static_cast<uint16_t>(first));
    zel::PutLE16(r + 98, static_cast<uint16_t>(last));
    zel::PutLE32(r + 84, zel::Crc32(r + 4, 80));
    zel::PutLE32(r + 152, zel::Crc32(r + 96, 56));
    auto pad = [](uint32_t v) {
      std::string s = std::to_string(v);
      return std::string(3 - std::min<size_t>(3, s.size()), '0') + s;
    };
    const std::filesystem::path dir = dir_ / "KKF" / "ToUse" / folderSerial;
    std::filesystem::create_directories(dir);
    const std::string path =
        (dir / (pad(first) + "_" + pad(last) + "_" + setName + "_" + folderSerial + "_FileKey.usekkf"))
            .string();
    EXPECT_EQ(zel::WriteKeyFile(path, r, sizeof r), int64_t(sizeof r));
    return path;
  }

  std::string PubKpf(const std::string& name) const { return (dir_ / "PubKpf" / name).string(); }
  std::string SecKpf(const std::string& serial, const std::string& name) const {
    return (dir_ / "SecKpf" / serial / name).string();
  }

  // Unwraps a programming file from a copy (the file itself stays as it is).
  KpfFile Unwrap(const std::string& path) {
    const std::filesystem::path copy = dir_ / "unwrap.tmp";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    KpfFile k;
    uint8_t block[512];
    k.code = zel::CfFileRead(copy.string(), block, sizeof block);
    k.record.assign(block, block + 512);
    k.data = ReadFile(copy);
    std::filesystem::remove(copy);
    return k;
  }
  // Writes data and record back as a programming file at path (no seal redone).
  void Rewrap(const KpfFile& k, const std::string& path) {
    Bytes buf = k.data;
    buf.resize(zel::CfPaddedLength(buf.size() + 448));
    zel::CfHeaderRecord rec;
    std::memcpy(&rec, k.record.data(), 512);
    ASSERT_EQ(zel::CfFileWriteRecord(buf.data(), buf.size(), rec, uint32_t(k.data.size()), path), 0);
  }

  // kpf_check's line for each file; secured files are checked with the keys the observer saw
  // for their serial.
  std::vector<std::string> Check(const std::vector<std::string>& paths) {
    const zel::DeviceProfile& p = zel::ActiveDeviceProfile();
    std::ostringstream j;
    j << "{\"container_key\":\"" << ContainerKeyHex() << "\",\"public_key\":\""
      << ToHex(Bytes(32, p.publicKeyByte)) << "\",\"public_serial\":\""
      << ToHex(Bytes(16, p.publicSerialByte)) << "\",\"public_nonce\":\""
      << ToHex(Bytes(16, p.publicNonceByte)) << "\",\"project_tag\":\""
      << std::string(p.projectTag.data(), p.projectTag.size()) << "\",\"seal_fill\":" << int(p.sealFillByte)
      << ",\"aes_mask\":" << int(p.aesMaskByte) << ",\"chacha_mask\":" << int(p.chachaMaskByte)
      << ",\"files\":[";
    for (size_t i = 0; i < paths.size(); ++i) {
      j << (i ? "," : "") << "{\"path\":\"" << paths[i] << "\"";
      const std::string serial = SerialOfSecKpf(paths[i]);
      if (keys_.count(serial)) {
        j << ",\"header_key\":\"" << ToHex(keys_[serial].header) << "\",\"area_keys\":{";
        bool first = true;
        for (const auto& [area, key] : keys_[serial].areas) {
          j << (first ? "" : ",") << "\"" << area << "\":\"" << ToHex(key) << "\"";
          first = false;
        }
        j << "}";
      }
      j << "}";
    }
    j << "]}";
    // The project tag may hold characters JSON escapes.
    std::string plan = j.str();
    std::string escaped;
    for (char c : plan) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::ofstream(dir_ / "kpf_plan.json") << escaped;
    const char* src = std::getenv("ZEL_SOURCE_DIR");
    std::istringstream out(RunCommand(std::string("/usr/bin/python3 '") + (src ? src : ".") +
                                      "/tests/security/kpf_check.py' '" + (dir_ / "kpf_plan.json").string() +
                                      "' 2>&1"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
  std::string CheckOne(const std::string& path) {
    const std::vector<std::string> lines = Check({path});
    return lines.size() == 1 ? lines[0] : "checker printed " + std::to_string(lines.size()) + " lines";
  }
  // The area digests of a checker line ("areas=...").
  static std::string AreasOf(const std::string& line) {
    const size_t at = line.find("areas=");
    return at == std::string::npos ? line : line.substr(at);
  }
  // The serial folder a .SecKpf lies in ("" for other files).
  static std::string SerialOfSecKpf(const std::string& path) {
    const std::filesystem::path p(path);
    return p.extension() == ".SecKpf" ? p.parent_path().filename().string() : std::string();
  }
  static int Files(const std::filesystem::path& dir) {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  int Boxes() const {
    int n = 0;
    for (const auto& c : ui_.calls) n += c.kind == "MessageBox";
    return n;
  }

  zeltest::TextSlotBox slotBox_{"000"};  // the security manager's slot number box
  std::string& slot_ = slotBox_.text;
  std::string count_ = "0";
  std::string& seg0_ = window_.settings.SegmentFileNames[0];  // the data file of segment 0
  Bytes pool_;
  zel::AppState state_;
  std::unique_ptr<zel::ThumbSim> sim_;
  std::map<std::string, SecKeys> keys_;
};

}  // namespace zeltest
