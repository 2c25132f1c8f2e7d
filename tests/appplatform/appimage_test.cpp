// App images, secured Apps and the main-App preparation, in-process over the
// built test Apps (no port): the banks the preparation maps and stamps, its
// log lines, the secured copy with its key file, the unlock, and the runs of
// a secured copy against its plain build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "appplatform/appimage.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/crypto_test_util.h"
#include "common/fake_host_window.h"
#include "common/test_security_environment.h"
#include "device/deviceprofile.h"
#include "security/keyrecords.h"
#include "security/securitycontext.h"
#include "util/byteorder.h"
#include "util/codefile.h"

using namespace zel;
using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes and keeps them unchanged in a string, so hex text and the secured
// copies parse exactly as written.
std::string ReadText(const fs::path& path) {
  const Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Built test Apps are found by name in the build's App folder; the tests prepare these directly or
// copy them first.
std::string BuiltApp(const std::string& name) {
  return std::string(ZEL_THUMB_APP_DIR) + "/" + name + ".ZelvaneApp";
}

// An Intel HEX file of the given bytes at base, with its end record.
std::string HexOf(const Bytes& bytes, uint32_t base) {
  // WriteIntelHex gives data records without line endings, so each one is joined with CRLF and the
  // end record is added after them, making the text a complete file.
  std::vector<std::string> lines;
  WriteIntelHex(lines, bytes.data(), uint32_t(bytes.size()), base);
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text + ":00000001FF\r\n";
}

// One AppPlatform over a simulator, an engine, a fake host window, a security context on a test
// environment and fake package services; the program folder is a temporary directory, so key
// folders and secured copies land there.
class AppImages : public ::testing::Test {
 protected:
  AppImages() {
    // The security environment's program folder is the temporary directory, so the key folder is
    // made under it.
    env.programDir = [this] { return dir.Path(); };
    // Deterministic random source: each byte is counter*37+11 mod 256, so counters 0, 1 and 2 give
    // 11, 48 and 85. The counter carries over between calls until a test resets it.
    env.randomBytes = [this](uint32_t n, uint8_t* out) {
      for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(randomCounter++ * 37 + 11);
    };
  }
  ~AppImages() override { engine.Shutdown(); }

  // The built App copied into the program folder under a name of our own.
  std::string Copy(const std::string& built, const std::string& name) {
    // LoadAppImage may rewrite the path to a _Sec copy beside the file, so Apps are copied into
    // the temporary folder first. Overwriting lets repeated cases reuse one name.
    const fs::path p = dir.Path() / name;
    fs::copy_file(BuiltApp(built), p, fs::copy_options::overwrite_existing);
    return p.string();
  }
  int Prepare(const std::string& path) {
    // PrepareMainApp takes the App from State.AppPath, so the path is set before each call.
    app.State.AppPath = path;
    return PrepareMainApp(app);
  }
  // Runs the prepared main App to its end: its lines without the runner's
  // start and end lines.
  std::vector<std::string> Run() {
    // Clears a stop request that an earlier run may have left, so a second run in one test is not
    // stopped at once.
    sim->Map.SimStopRequest = 0;
    engine.AppRunState = 1;
    EXPECT_EQ(app.RunMcuApp(engine), 0);
    std::vector<std::string> lines = engine.GetOutputLines();
    engine.ClearOutputLines();
    // Drops the runner's first and last lines; with fewer than two lines the list is returned
    // whole.
    if (lines.size() >= 2) lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    return lines;
  }
  // The plain build's run, for comparison.
  std::vector<std::string> PlainRun(const std::string& built) {
    // Prepares the built file directly and leaves its banks in the slots, which the secured-copy
    // test keeps as the plain store.
    EXPECT_EQ(Prepare(BuiltApp(built)), 0);
    return Run();
  }
  // Bank k's slot starts k*BankSlotSize bytes into the bank store; for example, slot 2 starts at
  // 2*BankSlotSize. k is not range-checked.
  uint8_t* Slot(uint32_t k) { return sim->SimBankStore.data() + size_t(k) * BankSlotSize; }
  std::vector<fs::path> KeyFiles() {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code form turns a missing key folder into an empty list instead of an exception,
    // which is what KeyFiles().empty() relies on.
    for (const auto& e : fs::directory_iterator(dir.Path() / kAppKeyFolder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Counts the CreateKpfFile calls the fake services recorded; tests compare the count before and
  // after to see whether a programming file was written.
  size_t KpfCalls() const {
    size_t n = 0;
    for (const auto& c : services->Calls()) n += c.what == "CreateKpfFile";
    return n;
  }

  TempDir dir;
  std::unique_ptr<ThumbSim> sim = std::make_unique<ThumbSim>();
  rscom engine;
  zeltest::FakeHostWindow window;
  zeltest::TestSecurityEnvironment env;
  SecurityContext security{window.HostParts(), env};
  std::shared_ptr<FakeAppPackageServices> services = std::make_shared<FakeAppPackageServices>();
  AppPlatform app{*sim, engine, window.HostParts(), security, kNoAppScreen, kNoDataPool, services};
  // References into the fake window let tests read the log and header and set the language
  // directly.
  std::vector<std::string>& log = window.lines;
  std::string& header = window.header;
  zel::LanguageChoice& language = window.language;
  uint32_t randomCounter = 0;
};

// The digest a bank gets: the keyed digest of its decode-cache entries, here
// decoded on a simulator of its own.
Bytes BankDigest(const uint8_t* slot, uint32_t k) {
  // A fresh simulator, so the digest does not depend on the fixture's mapping.
  auto t = std::make_unique<ThumbSim>();
  std::memcpy(t->SimFlashBacking.data(), slot, BankSlotSize);
  // Bank k is mapped at k<<16, so bank 1 sits at 0x10000. Bank 0 spans 0x1800 bytes and the others
  // 0x1400.
  t->Map.FlashBase = k << 16;
  t->Map.FlashSize = k == 0 ? 0x1800 : 0x1400;
  t->Map.Window2Size = 0;
  SimPredecodeFlash(*t);
  Bytes d(32);
  // The keyed digest covers 2*FlashSize bytes of the decode cache: 0x3000 bytes for bank 0 and
  // 0x2800 for any other bank.
  MacWithPhrase32(reinterpret_cast<const uint8_t*>(t->SimDecodeCache.data()), 2 * t->Map.FlashSize, d.data());
  return d;
}

// True when every byte is erased (0xFF); a length of zero also gives true.
bool AllFF(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

TEST_F(AppImages, PreparationLoadsTheBanksStampsEachAndLogsTheStartLine) {
  struct Case {
    const char* app;
    uint32_t bankCount;
    std::string start;  // the start line's "Run IspApp:" part
    std::vector<std::string> run;
  };
  // Both cross_bank Apps log the same start line but print different run lines.
  const Case cases[] = {
      {"secured_plain", 2, "Run IspApp:secured___secured test___ [2Page]", {}},
      {"cross_bank",
       4,
       "Run IspApp:cross_bank___banks 0 1 3___common [4Page]",
       {"bank1 23047", "bank3 21014", "common 4003"}},
      {"cross_bank_30010",
       4,
       "Run IspApp:cross_bank___banks 0 1 3___common [4Page]",
       {"bank1 2047", "bank3 14", "common 4003"}},
  };
  // The cases share one fixture, so each one first clears the log and plants state that
  // preparation must reset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    log.clear();
    // A planted output line and segment 5 show that preparation empties the output and selects
    // segment 0.
    engine.AppendOutputLine("an earlier line\r\n");
    app.State.SelectedSegment = 5;
    const size_t kpf = KpfCalls();
    ASSERT_EQ(Prepare(BuiltApp(c.app)), 0);
    EXPECT_EQ(sim->BankCount, c.bankCount);
    // Exactly one log entry: the site prefix line followed by the start line.
    EXPECT_EQ(log, std::vector<std::string>{std::string(kSiteNamePrefix) + ":\r\n" + c.start + "\r\n"});
    EXPECT_EQ(header, window.LogText()) << "the log so far is the header above the App's lines";
    EXPECT_TRUE(engine.GetOutputLines().empty());
    EXPECT_EQ(app.State.SelectedSegment, 0u);
    // Each successful preparation writes exactly one programming file.
    EXPECT_EQ(KpfCalls(), kpf + 1);
    EXPECT_EQ(app.State.AppImageTexts[0], "ZelvaneIspAppSig");

    // One digest per counted bank, the absent ones included; none beyond.
    for (uint32_t k = 0; k < c.bankCount; ++k)
      EXPECT_EQ(ToHex(Slot(k) + kBankDigestOffset, 32), ToHex(BankDigest(Slot(k), k))) << "bank " << k;
    // Slots past the counted banks, up to slot 12, stay fully erased; for a two-bank App that
    // means slots 2 to 12.
    for (uint32_t k = c.bankCount; k <= 12; ++k) EXPECT_TRUE(AllFF(Slot(k), BankSlotSize)) << "bank " << k;
    // Bank 0 is mapped: its bytes in the flash window.
    EXPECT_EQ(sim->Map.FlashBase, 0u);
    // After preparation, bank 0 is the mapped bank: the first 0x1800 flash bytes equal slot 0.
    EXPECT_EQ(std::memcmp(sim->SimFlashBacking.data(), Slot(0), 0x1800), 0);

    if (c.bankCount == 4) {
      // Only the bytes below the digest offset are checked, because the digest itself is written
      // into bank 2's slot.
      EXPECT_TRUE(AllFF(Slot(2), kBankDigestOffset))
          << "the absent bank 2 stays erased, without the common kilobyte";
      const bool bank3Offset = std::string(c.app) == "cross_bank_30010";
      // Bytes 0x1400 to 0x17FF, the common kilobyte, are copied from bank 0 into bank 1.
      EXPECT_EQ(std::memcmp(Slot(1) + 0x1400, Slot(0) + 0x1400, 0x400), 0);
      // Per the message, cross_bank_30010's bank 3 starts above its first address, so its common
      // kilobyte stays erased instead of copied.
      if (bank3Offset)
        EXPECT_TRUE(AllFF(Slot(3) + 0x1400, 0x400)) << "a bank that starts above its first address";
      else
        EXPECT_EQ(std::memcmp(Slot(3) + 0x1400, Slot(0) + 0x1400, 0x400), 0);
    }
    // Only cases with expected lines are run; secured_plain's run is checked in the secured-copy
    // test.
    if (!c.run.empty()) {
      EXPECT_EQ(Run(), c.run);
    }
  }
}

TEST_F(AppImages, TheStartLineInChinese) {
  // Language 0 gives the Chinese start line.
  language.Set(0);
  ASSERT_EQ(Prepare(BuiltApp("secured_plain")), 0);
  EXPECT_EQ(log, std::vector<std::string>{std::string(kSiteNamePrefix) +
                                          ":\r\n运行下载App:secured___secured test___ [2Page]\r\n"});
}

TEST_F(AppImages, MainImagesThatCannotBeUsed) {
  // Zero bytes with kAppSignature at 0x100, so the signature check passes and only the image's
  // placement decides the failure.
  Bytes signedImage(0x200, 0);
  std::memcpy(signedImage.data() + 0x100, kAppSignature, 16);
  struct Case {
    const char* what;
    std::string text;  // the file's text; empty: no file
    int result;
    std::vector<std::string> log;
  };
  // One image is placed at 0x1800 with nothing below, one case has no file, one image starts at
  // 0x10, and one has no signature and fails with no log line.
  const Case cases[] = {
      {"nothing below 0x1800", HexOf(signedImage, 0x1800), -1, {"LoadAppSizeError00000000"}},
      {"no file", "", -1, {"LoadAppSizeError" + std::string("FFFFFFFFFFFFFF9D")}},
      {"first byte at 0x10", HexOf(signedImage, 0x10), -2, {"LoadAppSize FLASH_START Error"}},
      {"no signature", HexOf(Bytes(0x200, 0x11), 0), -998, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir.Path() / "bad.ZelApp";
    // Removes the previous case's file so that the "no file" case really has none.
    fs::remove(p);
    if (!c.text.empty()) WriteFile(p, Str(c.text));
    // Pass 0 calls LoadAppImage and pass 1 calls PrepareMainApp; both must give the same result
    // and log and write no programming file.
    for (int pass = 0; pass < 2; ++pass) {
      log.clear();
      const size_t kpf = KpfCalls();
      std::string path = p.string();
      EXPECT_EQ(pass == 0 ? LoadAppImage(app, path) : Prepare(path), c.result);
      EXPECT_EQ(log, c.log);
      EXPECT_EQ(KpfCalls(), kpf) << "no programming file after a failure";
    }
  }
}

TEST_F(AppImages, PlainAndAlreadySecuredAppsAreUsedUnchanged) {
  // A plain App loads with 0, its path unchanged and no key file.
  std::string path = Copy("secured_plain", "p.ZelApp");
  EXPECT_EQ(LoadAppImage(app, path), 0);
  EXPECT_EQ(path, (dir.Path() / "p.ZelApp").string());
  EXPECT_TRUE(KeyFiles().empty());
  path = Copy("secured_1", "s.ZelApp");
  // A secured request returns 1 and rewrites the path to its copy; loading that copy again returns
  // 0, leaves the path alone and adds no second key file.
  ASSERT_EQ(LoadAppImage(app, path), 1);
  const std::string copy = path;
  EXPECT_EQ(LoadAppImage(app, path), 0) << "a secured copy is not secured again";
  EXPECT_EQ(path, copy);
  EXPECT_EQ(KeyFiles().size(), 1u);
}

// Each request: the key file (name, size, mode, marker, identity), the copy's
// header, enciphered or plain banks, and the copy's run equal to the plain
// build's, with one bank and with two.
TEST_F(AppImages, SecuredCopiesRunAsThePlainBuild) {
  struct Case {
    const char* app;
    bool enciphered;
  };
  // secured_7 gets a key file and a copy but no enciphering: no marker and unchanged bank bytes.
  const Case cases[] = {{"secured_1", true}, {"secured_f5", true}, {"secured_7", false}};
  // An empty suffix selects the one-bank builds, and "_2b" the two-bank builds.
  for (const char* banks : {"", "_2b"}) {
    const std::vector<std::string> plainRun = PlainRun(std::string("secured_plain") + banks);
    ASSERT_EQ(plainRun.size(), 2u);
    // Keeps slots 0 and 1 of the plain run for comparison, 2*BankSlotSize bytes.
    Bytes plainStore(Slot(0), Slot(2));
    for (const Case& c : cases) {
      const std::string name = std::string(c.app) + banks;
      SCOPED_TRACE(name);
      // Removing the key folder leaves exactly one key file per case.
      fs::remove_all(dir.Path() / kAppKeyFolder);
      std::string path = Copy(name, "app.ZelApp");
      log.clear();
      ASSERT_EQ(LoadAppImage(app, path), 1);
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(path, (dir.Path() / "app_Sec.ZelApp").string());

      const auto keys = KeyFiles();
      ASSERT_EQ(keys.size(), 1u);
      const std::string keyName = keys[0].filename().string();
      // Key file name: the identity as 32 uppercase hex digits, a date and time stamp, then the
      // copy's stem.
      EXPECT_TRUE(std::regex_match(keyName, std::regex("[0-9A-F]{32}_20[0-9]{6}_[0-9]{6}_app_Sec\\.AppKey")))
          << keyName;
      struct stat st {};
      ASSERT_EQ(::stat(keys[0].c_str(), &st), 0);
      // The key file is readable only by its owner (0600), and its folder is 0700.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_EQ(::stat((dir.Path() / kAppKeyFolder).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      const Bytes key = ReadFile(keys[0]);
      ASSERT_EQ(key.size(), 128u);
      // Only enciphered requests carry the marker at 0x68 and kSecuredHigh in the high half of the
      // word at 0x64.
      EXPECT_EQ(GetLE32(key.data() + 0x68) == kSecAppKeyMarker, c.enciphered);
      EXPECT_EQ(GetLE32(key.data() + 0x64) >> 16 == kSecuredHigh, c.enciphered);
      uint8_t id[32];
      // The identity is the first 16 bytes of the keyed digest over the key's first 64 bytes; it
      // is stored at 0x70 and forms the file name's prefix.
      MacWithPhrase32(key.data(), 64, id);
      EXPECT_EQ(ToHex(key.data() + 0x70, 16), ToHex(id, 16));
      EXPECT_EQ(keyName.substr(0, 32), UpperAscii(ToHex(id, 16)));

      // The copy as a file: its header, its banks.
      auto copy = std::make_unique<uint8_t[]>(0x20000);
      // The buffer starts erased so bytes the hex does not cover read as 0xFF; only a positive
      // parse result is checked.
      std::memset(copy.get(), 0xFF, 0x20000);
      uint32_t first = 0, last = 0;
      ASSERT_GT(ParseIntelHex(ReadText(path), copy.get(), 0x20000, last, first), 0);
      // The copy's header block sits at 0x80 in the image.
      const uint8_t* h = copy.get() + 0x80;
      EXPECT_EQ(GetLE32(h + 0x64), 0x56A90001u) << "the secured tag with the author's low half";
      EXPECT_EQ(ToHex(h + 0x70, 16), ToHex(id, 16));
      // Bytes 0x100 to 0x1FF stay plain, while 0x200 to 0x13FF differ from the plain build only
      // when the bank is enciphered.
      EXPECT_EQ(std::memcmp(copy.get() + 0x100, plainStore.data() + 0x100, 0x100), 0) << "texts stay plain";
      EXPECT_EQ(std::memcmp(copy.get() + 0x200, plainStore.data() + 0x200, 0x1200) != 0, c.enciphered);

      // Prepared and run as the road does: the programming file first, then
      // the unlock; the banks as the plain build's, the run the same.
      const size_t kpf = KpfCalls();
      log.clear();
      // On failure the message shows the first log line.
      ASSERT_EQ(Prepare(path), 0) << (log.empty() ? "" : log[0]);
      EXPECT_EQ(KpfCalls(), kpf + 1);
      // Bytes 0x80 to 0xFF are skipped, because the copy's header there carries the secured tag
      // and identity; every other byte of bank 0 must match the plain build after the unlock.
      EXPECT_EQ(std::memcmp(Slot(0), plainStore.data(), 0x80), 0);
      EXPECT_EQ(std::memcmp(Slot(0) + 0x100, plainStore.data() + 0x100, 0x1800 - 0x100), 0);
      // banks[0] is non-zero only for the two-bank suffix.
      if (banks[0]) {
        EXPECT_EQ(std::memcmp(Slot(1), plainStore.data() + BankSlotSize, 0x1800), 0);
      }
      EXPECT_EQ(Run(), plainRun);
    }
  }
}

TEST_F(AppImages, UnlockFailsWithoutItsKeyFile) {
  std::string path = Copy("secured_1_2b", "app.ZelApp");
  // The key file's bytes are kept so the cases can remove the file or write a truncated one.
  ASSERT_EQ(LoadAppImage(app, path), 1);
  const fs::path key = KeyFiles().at(0);
  const Bytes keyBytes = ReadFile(key);
  struct Case {
    const char* what;
    int language;
    int result;
    std::string line;
  };
  // A missing key file gives -1 in both languages; a 100-byte key file gives -2 with the same
  // English line.
  const Case cases[] = {
      {"no key file", 1, -1, "IspApp is SECURED, Unlock Fail\r\n"},
      {"no key file", 0, -1, "下载App已加密，未能解密\r\n"},
      {"a key file of 100 bytes", 1, -2, "IspApp is SECURED, Unlock Fail\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(key);
    if (c.result == -2) WriteFile(key, Bytes(keyBytes.begin(), keyBytes.begin() + 100));
    language.Set(c.language);
    log.clear();
    const size_t kpf = KpfCalls();
    EXPECT_EQ(Prepare(path), c.result);
    EXPECT_EQ(log, std::vector<std::string>{c.line});
    // The programming file count rises even when the unlock fails, because that file is written
    // first.
    EXPECT_EQ(KpfCalls(), kpf + 1) << "the programming file is written before the unlock";
  }
  // With two key files of this identity the first one listed is used.
  fs::remove(key);
  // Two key files share the identity: "a" holds the real key and "b" holds zeros. The sorted
  // listing puts "a" first, so a plain run shows "a" was used.
  const std::string stem = key.filename().string().substr(0, 32);
  WriteFile(key.parent_path() / (stem + "_20000101_000000_a_Sec.AppKey"), keyBytes);
  WriteFile(key.parent_path() / (stem + "_20000101_000000_b_Sec.AppKey"), Bytes(128, 0));
  language.Set(1);
  ASSERT_EQ(Prepare(path), 0);
  EXPECT_EQ(Run(), PlainRun("secured_plain_2b"));
}

TEST_F(AppImages, SecuredLoaderImageIsDecipheredAndChecked) {
  // The reference bytes come from loading the built secured_1 on its own simulator, up to its
  // flash size.
  const Bytes plain = [&] {
    auto t = std::make_unique<ThumbSim>();
    EXPECT_EQ(PrepareRunImage(*t, ReadText(BuiltApp("secured_1")), true), 0);
    return Bytes(t->SimFlashBacking.begin(), t->SimFlashBacking.begin() + t->Map.FlashSize);
  }();
  ASSERT_GT(plain.size(), 0x1000u);
  std::string path = Copy("secured_1", "app.ZelApp");
  ASSERT_EQ(LoadAppImage(app, path), 1);
  const std::string text = ReadText(path);
  // Flip 0 flips nothing, and each other value flips one bit. Each pass reloads the copy's text,
  // so the flips never accumulate.
  for (uint32_t flip : {0u, 0x1000u, 0x1003u, 0x3Cu}) {
    SCOPED_TRACE(flip);
    ASSERT_EQ(PrepareRunImage(*sim, text, true), 0);
    const uint32_t length = sim->Map.FlashSize;
    EXPECT_EQ(length % 64, 0u);
    // A secured loader image carries kSecLoaderTag at 0x38.
    EXPECT_EQ(GetLE32(sim->SimFlashBacking.data() + 0x38), kSecLoaderTag);
    if (flip) sim->SimFlashBacking[flip] ^= 0x01;
    // Any single flipped bit makes the check fail with -3.
    EXPECT_EQ(CheckSecAppImage(app, length), flip ? -3 : 0);
    if (!flip) {
      // After a passing check, bytes from 0x80 onward equal the plain image, and the padding up to
      // the 64-byte length is erased.
      EXPECT_EQ(std::memcmp(sim->SimFlashBacking.data() + 0x80, plain.data() + 0x80, plain.size() - 0x80), 0);
      EXPECT_TRUE(AllFF(sim->SimFlashBacking.data() + plain.size(), length - plain.size()));
    }
  }
  // A plain loader image passes unchanged; a tagged one shorter than 4096 fails.
  ASSERT_EQ(PrepareRunImage(*sim, ReadText(BuiltApp("secured_1")), true), 0);
  EXPECT_EQ(CheckSecAppImage(app, sim->Map.FlashSize), 0);
  EXPECT_EQ(std::memcmp(sim->SimFlashBacking.data(), plain.data(), plain.size()), 0);
  // Stamping the tag onto a plain image and giving a length of 2048, below 4096, makes the check
  // fail with -3.
  PutLE32(sim->SimFlashBacking.data() + 0x38, kSecLoaderTag);
  EXPECT_EQ(CheckSecAppImage(app, 2048), -3);
}

TEST_F(AppImages, NothingIsWrittenForALoaderTooShortOrAKeyFileThatCannotBe) {
  // A 2 KiB loader image cannot be enciphered: -3 before any file.
  std::string path = Copy("secured_1_2k", "short.ZelApp");
  // A 2 KiB loader is refused with -3 before any key folder or copy exists.
  EXPECT_EQ(LoadAppImage(app, path), -3);
  EXPECT_FALSE(fs::exists(dir.Path() / kAppKeyFolder));
  EXPECT_FALSE(fs::exists(dir.Path() / "short_Sec.ZelApp"));

  // The key folder cannot be made: no copy, the folder's refusal and the write error, -1.
  WriteFile(dir.Path() / kAppKeyFolder, Str("a file"));
  path = Copy("secured_1", "app.ZelApp");
  log.clear();
  EXPECT_EQ(LoadAppImage(app, path), -1);
  EXPECT_FALSE(fs::exists(dir.Path() / "app_Sec.ZelApp"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("Key folder refused", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("AppKey File Write Error:" + (dir.Path() / kAppKeyFolder).string() + "/", 0), 0u)
      << log[1];
  fs::remove(dir.Path() / kAppKeyFolder);

  // The copy cannot be written (a folder stands in its place): the line, -1.
  fs::create_directory(dir.Path() / "app_Sec.ZelApp");
  log.clear();
  language.Set(0);
  EXPECT_EQ(LoadAppImage(app, path), -1);
  EXPECT_EQ(log, std::vector<std::string>{"App密钥文件写入失败:" + (dir.Path() / "app_Sec.ZelApp").string()});
  EXPECT_TRUE(fs::is_directory(dir.Path() / "app_Sec.ZelApp"));
}

namespace {

// A key block whose first 16 bytes are ChaCha20's own constant, so a standard
// ChaCha20 (Python's cryptography) yields the same key stream.
Bytes StandardHeader() {
  // Bytes 16 to 47 are the key and 52 to 63 the nonce tail, as the Python command reads them;
  // 0x56A90001 at 0x64 is the tag that enciphers.
  Bytes h(128, 0);
  std::memcpy(h.data(), "expand 32-byte k", 16);
  for (int i = 16; i < 64; ++i) h[size_t(i)] = uint8_t(i * 7 + 1);
  PutLE32(h.data() + 0x64, 0x56A90001);
  return h;
}

}  // namespace

TEST(SecAppCipher, BankCipherAgreesWithAStandardChaCha20) {
  const Bytes h = StandardHeader();
  for (uint32_t bank : {0u, 5u}) {
    SCOPED_TRACE(bank);
    Bytes slot(BankSlotSize, 0);
    // A length of 16320 with the enciphering tag returns 1.
    ASSERT_EQ(CryptSecAppBank(bank, 16320, h.data(), slot.data()), 1);
    // Block counter: the bank shifted left by 14, XOR the profile's counter word. For bank 5 that
    // is 0x14000 XOR the word.
    const uint32_t counter = (bank << 14) ^ ActiveDeviceProfile().secAppBankCounter;
    int st = 0;
    // Python encrypts 16320 zero bytes with the 4-byte little-endian counter in front of the
    // 12-byte nonce. Bank 0 takes stream bytes 0 to 127 at slot 0 and the rest from slot 512,
    // leaving slot bytes 128 to 511 zero; other banks take the first 16320 bytes. The slot tail
    // stays zero up to 16384.
    const std::string expected = RunCommand(
        "/usr/bin/python3 -c 'import sys,struct\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms\n"
        "key=bytes.fromhex(sys.argv[1]); nonce=struct.pack(\"<I\", "
        "int(sys.argv[2]))+bytes.fromhex(sys.argv[3])\n"
        "ks=Cipher(algorithms.ChaCha20(key, nonce), None).encryptor().update(bytes(16320))\n"
        "out=bytearray(16384)\n"
        "if int(sys.argv[4]) == 0: out[0:128]=ks[0:128]; out[512:16320]=ks[128:128+15808]\n"
        "else: out[0:16320]=ks[0:16320]\n"
        "print(out.hex())' " +
            ToHex(h.data() + 16, 32) + " " + std::to_string(counter) + " " + ToHex(h.data() + 52, 12) + " " +
            std::to_string(bank),
        &st);
    // A non-zero status means the Python command itself failed, for example without its
    // cryptography package.
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(ToHex(slot) + "\n" == expected) << "the slot differs from the standard key stream";
    // Its own inverse.
    ASSERT_EQ(CryptSecAppBank2(bank, 16320, h.data(), slot.data()), 1);
    EXPECT_EQ(slot, Bytes(BankSlotSize, 0));
  }
  // Only a secured tag with the low byte 1 enciphers.
  Bytes other = h;
  // A low byte of 2 returns 2, and another high half returns 0; the check after both shows neither
  // changed the slot.
  PutLE32(other.data() + 0x64, 0x56A90002);
  Bytes slot(BankSlotSize, 0x33);
  EXPECT_EQ(CryptSecAppBank(1, 16320, other.data(), slot.data()), 2);
  PutLE32(other.data() + 0x64, 0x12340001);
  EXPECT_EQ(CryptSecAppBank(1, 16320, other.data(), slot.data()), 0);
  EXPECT_EQ(slot, Bytes(BankSlotSize, 0x33));
}

// The built-in salt and counter word at their defaults: keys and copies made
// today must be unlocked tomorrow.
TEST(SecAppCipher, KnownAnswersOfTheDefaults) {
  Bytes block(128), message(64);
  for (int i = 0; i < 128; ++i) block[size_t(i)] = uint8_t(i);
  for (int i = 0; i < 64; ++i) message[size_t(i)] = uint8_t(i * 3);
  // Derivation over the block of bytes 0 to 127 and a 64-byte message of i*3 must return 0 and
  // rewrite the block to the pinned bytes.
  ASSERT_EQ(DeriveSecAppKey(block.data(), message.data(), 64), 0);
  EXPECT_EQ(ToHex(block),
            "8c9bfbffd76b1b4bddd5f43b32e501be97ebc7551e517672de9227b3bd14f262e7045d205d8746f3990087955950d3f7"
            "876c2239e7423252979c4944d03535206a96299cf68df3a5d3b767ade5d1255d4a22d35dae73ccb91d8f710f24119ff9"
            "9073474f0fd42fa19455f99b2550a69192074f4ba047253fc29d2726832c2d7c");
  Bytes h(128, 0);
  for (int i = 0; i < 64; ++i) h[size_t(i)] = uint8_t(0x40 + i);
  PutLE32(h.data() + 0x64, 0x56A90001);
  Bytes slot(BankSlotSize, 0);
  // Bank 3 under a header of bytes 0x40+i: the first 32 enciphered bytes are pinned.
  ASSERT_EQ(CryptSecAppBank(3, 16320, h.data(), slot.data()), 1);
  EXPECT_EQ(ToHex(slot.data(), 32), "426c3b2370b56e478cd2b14d146ff2081fda4dff71f53e7db06b807c9511a054");
}

// The key files of the secured test Apps under a fixed random source: the
// whole derivation (keyed digests, Poly1305 tags, salt, scrambler) pinned.
TEST_F(AppImages, KnownKeyFilesOfTheDefaults) {
  const std::pair<const char*, const char*> cases[] = {
      {"secured_1",
       "9c56ed0e2d19a1103a23ca25d555fae79a972bf5443f897f4f59011737f18c5ce1557f01d6e4b3c3c303a67ee723d701"
       "c45ca2faa4f0e7526e7afc416044e32df6fb9e6105cfe2ec47748cb606734cd6bfb7df23a6fa02b537d22abb98512cb2"
       "0100695a0100a95630126a59000000004cd7a229acb835bda402d6c81348c38b"},
      {"secured_f5",
       "b6b24ed1c53d07a225e1ed308154dcf05e3f2afc432481b777c46c1a82a4dc6b3023cb4cdf5e6d0a92325fb8ae4dff3d"
       "b9c5310bf1c7db863badecafc19822f100000000000000000000000000000000000000000000000000000000000000"
       "00f500695a0100a95630126a5900000000807b026ce947a10c8ffb982b6be4781b"},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.Path() / kAppKeyFolder);
    // Resetting the counter restarts the random source at 11, and clearing the key folder makes
    // at(0) this case's file.
    randomCounter = 0;
    std::string path = Copy(name, "app.ZelApp");
    ASSERT_EQ(LoadAppImage(app, path), 1);
    EXPECT_EQ(ToHex(ReadFile(KeyFiles().at(0))), key);
  }
}

// A key file written before the loader image fails stays; no copy is written.
TEST_F(AppImages, KeyFileStaysWhenTheLoaderImageCannotBeLoaded) {
  const fs::path p = dir.Path() / "main_only.ZelApp";
  // Only the main hex, with no loader image, under an App name.
  fs::copy_file(std::string(ZEL_THUMB_APP_DIR) + "/secured_1_main.hex", p);
  std::string path = p.string();
  log.clear();
  // Loading fails with -1 and no log line; the key file written before the failure stays, no copy
  // is made and the path is unchanged.
  EXPECT_EQ(LoadAppImage(app, path), -1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(KeyFiles().size(), 1u);
  EXPECT_FALSE(fs::exists(dir.Path() / "main_only_Sec.ZelApp"));
  EXPECT_EQ(path, p.string());
}
