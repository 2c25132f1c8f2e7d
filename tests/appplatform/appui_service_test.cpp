// The UI services' argument handling without Qt: block sizes, 64-bit size checks, results
// and R0, region sub-codes, the message box limits and the save-text rules, and the waits
// of SvcWaitInput.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "appui/appui_service.h"
#include "appui_fake_host.h"
#include "appui_test_memory.h"
#include "common/hostile_files.h"
#include "common/test_dir.h"

namespace {

namespace fs = std::filesystem;
using zeltest::FakeHost;
using zeltest::WindowMemory;

constexpr uint32_t kRam = 0x20000000;

struct Service : ::testing::Test {
  FakeHost host;
  WindowMemory mem;
  uint32_t r0 = 0;
  // Runs sub-code sub with argument r1 through the gate; returns R0 as a signed word.
  int32_t Call(uint32_t sub, uint32_t r1) {
    r0 = sub;
    zel::SvcScreenUi(host, mem, r0, r1);
    return static_cast<int32_t>(r0);
  }
  // The block at kRam + 0x100 with the given words.
  int32_t CallBlock(uint32_t sub, std::initializer_list<uint32_t> words) {
    mem.Words(kRam + 0x100, words);
    return Call(sub, kRam + 0x100);
  }
};

TEST_F(Service, LogViewSizeAndUnknownSubCodes) {
  EXPECT_EQ(Call(0, 0), 0x012C0280);
  host.logW = 0x18000;  // only 15 bits of each dimension
  EXPECT_EQ(Call(0, 0), 0x012C0000);
  for (uint32_t sub : {12u, 31u, 36u, 0x55AA6698u, 0xFFFFFFFFu}) EXPECT_EQ(Call(sub, kRam), -1) << sub;
}

TEST_F(Service, ShortBlocksGiveMinusOne) {
  const uint32_t end = mem.End();
  struct Row {
    uint32_t sub;
    uint32_t words;
  };
  for (Row r :
       {Row{1, 1}, Row{2, 4}, Row{3, 2}, Row{4, 4}, Row{5, 1}, Row{6, 2}, Row{7, 2}, Row{8, 3}, Row{9, 2},
        Row{10, 1}, Row{32, 5}, Row{33, 5}, Row{34, 5}, Row{35, 4}, Row{0x55AA6699, 5}, Row{0x55AA669A, 4}}) {
    EXPECT_EQ(Call(r.sub, end - 4 * r.words + 4), -1) << r.sub;  // one word short of the block
    EXPECT_EQ(Call(r.sub, 0xFFFFFFFC), -1) << r.sub;             // past 2^32
  }
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(Service, RefreshModeRedrawsAndOverlay) {
  EXPECT_EQ(Call(1, 0), 1);
  EXPECT_EQ(CallBlock(1, {2}), 1);
  EXPECT_EQ(host.refresh, 2u);
  CallBlock(1, {4});
  EXPECT_EQ(host.refresh, 0u);
  CallBlock(1, {5});
  CallBlock(1, {3});
  EXPECT_EQ(host.refresh, 3u);
  CallBlock(1, {8});
  CallBlock(1, {10});
  CallBlock(1, {99});
  EXPECT_EQ(CallBlock(3, {0x00010000 | 0x2123, 0xFFFF0100}), 1);  // 13-bit sizes
  EXPECT_EQ(CallBlock(4, {8192 + 7, 0, 8195, 1}), 1);             // modulo 8192, size 0 legal
  EXPECT_EQ(CallBlock(5, {255}), 1);                              // opacity 255 gives 0
  EXPECT_EQ(CallBlock(6, {8192 + 640, 300}), 1);
  EXPECT_EQ(CallBlock(8, {5, 1, 128}), 1);
  const std::vector<std::string> want = {"redraw",           "paint",           "readonly",
                                         "resize 1 291x256", "overlay 7x0@3,1", "opacity 0",
                                         "logview 640x300",  "layout 5 1 128"};
  EXPECT_EQ(host.calls, want);
  host.resizeOk = false;  // an image that cannot be made keeps the old one: -1
  EXPECT_EQ(CallBlock(4, {100, 100, 0, 0}), -1);
  EXPECT_EQ(CallBlock(3, {100, 100}), -1);
}

TEST_F(Service, ScreenColorsAndSelection) {
  host.colors[2] = 0x80;
  EXPECT_EQ(CallBlock(7, {0x00010002, 0}), 0x80);
  EXPECT_EQ(CallBlock(7, {0x00000102, 5}), 1);  // the index is bits 7..0
  EXPECT_EQ(host.colors[2], 5u);
  host.colors[0] = 0xFF00000F;  // a system colour reads back as the word itself
  EXPECT_EQ(static_cast<uint32_t>(CallBlock(7, {0x00010000, 0})), 0xFF00000Fu);
  EXPECT_EQ(CallBlock(2, {0, 0x10000003, 0, 0}), 1);
  EXPECT_EQ(host.regions.SelectedLogRegion(), 0x10000003u);
  EXPECT_EQ(CallBlock(2, {1, 7, 0, 0}), -1);
  EXPECT_EQ(host.regions.SelectedLogRegion(), 0x10000003u);
  EXPECT_EQ(Call(11, 0x3D000000), 0x10000003);
}

TEST_F(Service, RegionSubCodes) {
  const uint32_t region = kRam + 0x200;
  mem.Words(region, {1, 2, 3, 4, 0xAABBCCDD, 0, 0, 0});
  EXPECT_EQ(CallBlock(9, {0x00000005, region}), 1);  // insert into the log list (appended)
  mem.Words(region, {10, 20, 30, 40, 0, 0, 0, 0});
  EXPECT_EQ(CallBlock(9, {0x01000000, region}), 1);  // into the screen panel's list
  EXPECT_EQ(Call(11, 0x3F000000), 1);
  EXPECT_EQ(Call(11, 0x7F000000), 1);
  EXPECT_EQ(Call(11, 0x3E000000), 0);
  EXPECT_EQ(Call(11, 0x01000000), 0);  // another query
  // Mode 1 copies region 0 of the log list.
  const uint32_t out = kRam + 0x300;
  EXPECT_EQ(CallBlock(9, {0x10000000, out}), 1);
  EXPECT_EQ(zel::GetLE32(mem.At(out + 16)), 0xAABBCCDDu);
  EXPECT_EQ(zel::GetLE32(mem.At(out + 8)), 3u);
  // Past the end: -1 and 32 zero bytes.
  EXPECT_EQ(CallBlock(9, {0x10000001, out}), -1);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(*mem.At(out + i), 0) << i;
  // The 32 bytes must lie in App memory.
  EXPECT_EQ(CallBlock(9, {0x10000000, mem.End() - 31}), -3);
  EXPECT_EQ(CallBlock(9, {0, mem.End() - 31}), -3);
  EXPECT_EQ(Call(11, 0x3F000000), 1);
  // Delete from the screen panel's list; past the end nothing.
  EXPECT_EQ(CallBlock(10, {0x01000005}), 1);
  EXPECT_EQ(Call(11, 0x7F000000), 1);
  EXPECT_EQ(CallBlock(10, {0x01000000}), 1);
  EXPECT_EQ(Call(11, 0x7F000000), 0);
}

TEST_F(Service, PixelBlockSizesIn64Bits) {
  const uint32_t px = kRam + 0x1000;
  EXPECT_EQ(CallBlock(32, {0, 0, 4, 2, px}), 1);
  EXPECT_EQ(host.pixelW, 4u);
  // w * h * 4 over 1 MB: -1; 2^32 in 32 bits would be 0 and pass.
  EXPECT_EQ(CallBlock(32, {0, 0, 0x40000000, 1, px}), -1);
  EXPECT_EQ(CallBlock(32, {0, 0, 0x10000, 0x10000, px}), -1);
  EXPECT_EQ(CallBlock(32, {0, 0, 512, 512, px}), -3);  // exactly 1 MB passes the size check
  // Pixels outside App memory: -3; never -2, whatever follows the block.
  EXPECT_EQ(CallBlock(32, {0, 0, 8, 8, mem.End() - 255}), -3);
  EXPECT_EQ(CallBlock(32, {0, 0, 8, 8, mem.End() - 256}), 1);
  EXPECT_EQ(CallBlock(32, {0, 0, 0, 5, 0}), 1);  // nothing to draw, nothing to check
}

TEST_F(Service, Bitmap1SizesIn64Bits) {
  const uint32_t bits = kRam + 0x1000;
  EXPECT_EQ(CallBlock(33, {0xFF010203u, 0, 9, 2, bits}), 1);  // target 1, x 0x203, top byte dropped
  EXPECT_EQ(host.calls.back(), "bitmap1 " + std::to_string(0x10203));
  EXPECT_EQ(CallBlock(33, {0, 0, 0x40000000, 1, bits}), -1);
  EXPECT_EQ(CallBlock(33, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, bits}), -1);
  EXPECT_EQ(CallBlock(33, {0, 0, 1024, 1024, bits}), -3);  // 1 M bits allowed, 128 KiB not in RAM
  EXPECT_EQ(CallBlock(33, {0, 0, 9, 2, mem.End() - 3}), -3);
  EXPECT_EQ(CallBlock(33, {0, 0, 9, 2, mem.End() - 4}), 1);
}

TEST_F(Service, TextCountsAndWindowEnd) {
  const uint32_t text = kRam + 0x1000;
  EXPECT_EQ(CallBlock(34, {0, 0, 5, 1, text}), 1);
  EXPECT_EQ(host.textCount, 5u);
  EXPECT_EQ(CallBlock(34, {0, 0, 5, 1, mem.End() - 4}), -3);
  // Count 0 is 256 bytes, not checked first: drawing stops at the window's end.
  EXPECT_EQ(CallBlock(34, {0, 0, 0, 1, mem.End() - 3}), 1);
  EXPECT_EQ(host.textCount, 256u);
  EXPECT_EQ(host.textAvailable, 3u);
  EXPECT_EQ(CallBlock(34, {0, 0, 0, 1, 0x10}), 1);  // outside every window: nothing to draw
  EXPECT_EQ(host.textAvailable, 0u);
  // A banner text repaints the panel while bit 1 of the refresh mode is set.
  host.calls.clear();
  CallBlock(34, {0x10000, 0, 1, 0, text});
  host.refresh = 1;
  CallBlock(34, {0x10000, 0, 1, 0, text});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"text", "paint", "text"}));
}

TEST_F(Service, Shapes) {
  const uint32_t pts = kRam + 0x1000;
  host.calls.clear();
  EXPECT_EQ(CallBlock(35, {0x02000003, 0x0000FF, 0x00000002, pts}), 1);  // kind 2, n = 3, fill = pen
  EXPECT_EQ(host.shape.kind, 2u);
  EXPECT_EQ(host.shape.count, 3u);
  EXPECT_EQ(host.shape.fill, 0x0000FFu);
  EXPECT_EQ(host.shape.penWidth, 2u);
  EXPECT_EQ(CallBlock(35, {0x01010002, 0x0000FF, 0x12345601, pts}), 1);  // kind 1 on the banner
  EXPECT_EQ(host.shape.fill, 0x123456u);
  EXPECT_EQ(host.shape.target, 1u);
  EXPECT_EQ(CallBlock(35, {0x03000002, 0, 0, pts}), 1);  // kind 3 draws nothing
  EXPECT_EQ(host.calls, (std::vector<std::string>{"shapes", "redraw", "shapes", "paint"}));
  EXPECT_EQ(CallBlock(35, {0x00000003, 0, 0, mem.End() - 23}), -3);
  EXPECT_EQ(CallBlock(35, {0x0000FFFF, 0, 0, 0}), -3);
}

TEST_F(Service, MessageBoxLimits) {
  const uint32_t text = kRam + 0x1000, caption = kRam + 0x2000;
  mem.Bytes(text, std::string("Hello, world") + '\0');
  mem.Bytes(caption, std::string("Cap") + '\0');
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, caption, 0x24, 100, 10}), 6);
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, caption, 0x24, 4096, 10}), -2);
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, caption, 0x24, 10, 257}), -2);
  // A cut: a zero byte written at limit - 1 in App memory.
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, caption, 0, 6, 256}), 6);
  EXPECT_EQ(*mem.At(text + 5), 0);
  // A limit of 0: an empty text, nothing written, nothing checked.
  mem.Bytes(text, std::string("Hello, world") + '\0');
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {0, caption, 0, 0, 0}), 6);
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, 0, 0, 1, 0}), 6);
  EXPECT_EQ(*mem.At(text), 0);  // limit 1: the cut empties it
  const std::vector<std::string> want = {"Hello, world|Cap|36",
                                         "textlen:4096|captionlen:10|36",
                                         "textlen:10|captionlen:257|36",
                                         "Hello|Cap|0",
                                         "||0",
                                         "||0"};
  EXPECT_EQ(host.messageTexts, want);
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {mem.End() - 10, caption, 0, 11, 4}), -3);
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, mem.End() - 3, 0, 11, 4}), -4);
  // From the main App nothing happens and R0 stays 1.
  host.serial = true;
  EXPECT_EQ(CallBlock(ZEL_UI_MESSAGE_BOX, {text, caption, 0, 100, 10}), 1);
  EXPECT_EQ(CallBlock(ZEL_UI_SAVE_TEXT, {text, 3, 0, 0}), 1);
  EXPECT_EQ(host.messageTexts.size(), want.size());
}

struct SaveText : Service {
  fs::path dir;
  uint32_t text = kRam + 0x1000, name = kRam + 0x2000;
  void SetUp() override {
    dir = zeltest::FreshTestDir("appui_save_");
    host.programDir = dir.string() + "/";
    host.lastCodeDir = (dir / "code").string();
    mem.Bytes(text, "line one\n");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Read(const fs::path& p) { return zeltest::ReadBytes(p); }
  int32_t Save(uint32_t flags, const std::string& fileName, uint32_t length = 9) {
    if (!fileName.empty()) mem.Bytes(name, fileName);
    const uint32_t nameFlags = fileName.empty() ? 0 : static_cast<uint32_t>(fileName.size()) << 16;
    return CallBlock(ZEL_UI_SAVE_TEXT, {text, length, flags | nameFlags, fileName.empty() ? 0u : name});
  }
};

TEST_F(SaveText, WritesInSavedFilesAndAppends) {
  const fs::path saved = dir / "SavedFiles";
  EXPECT_EQ(Save(0x000, "a.txt"), 1);
  EXPECT_EQ(Save(0x001, "a.txt"), 1);
  EXPECT_EQ(Read(saved / "a.txt"), "line one\nline one\n");
  EXPECT_EQ(Save(0x000, "a.txt"), 1);  // mode 0 truncates
  EXPECT_EQ(Read(saved / "a.txt"), "line one\n");
  EXPECT_EQ(Save(0x010, "log"), 1);  // name kind 1: date and time appended
  EXPECT_TRUE(fs::exists(saved / "log_20261214135900.txt"));
  EXPECT_EQ(Save(0x1000, "b.txt"), 1);  // options bit 4: LastCodeDir
  EXPECT_TRUE(fs::exists(dir / "code" / "b.txt"));
  EXPECT_EQ(Save(0x002, "c.txt"), 1);  // other modes write nothing
  EXPECT_FALSE(fs::exists(saved / "c.txt"));
  std::string withZero("d.txt\0junk", 10);  // the name ends at its first zero byte
  EXPECT_EQ(Save(0, withZero), 1);
  EXPECT_TRUE(fs::exists(saved / "d.txt"));
  EXPECT_TRUE(host.opened.empty());
}

// A link planted where the App's file goes is never written through: mode 0 replaces it by the
// file, mode 1 (append) refuses it. A FIFO there is refused in both modes and never holds the App.
TEST_F(SaveText, APlantedLinkOrFifoIsNeverWrittenThrough) {
  const fs::path saved = dir / "SavedFiles";
  const fs::path outside = dir / "outside.txt";
  fs::create_directories(saved);
  zeltest::WriteBytes(outside, "outside");
  struct Case {
    const char* name;
    uint32_t mode;
    int32_t want;
    bool fifo;
  };
  const Case cases[] = {{"l0.txt", 0, 1, false}, {"l1.txt", 1, -2, false}, {"f0.txt", 0, -2, true},
                        {"f1.txt", 1, -2, true}};
  for (const Case& c : cases) {
    if (c.fifo)
      zeltest::MakeFifo(saved / c.name);
    else
      fs::create_symlink(outside, saved / c.name);
    EXPECT_EQ(zeltest::ReturnsWithoutBlocking(c.name, [&] { return Save(c.mode, c.name); }), c.want) << c.name;
    if (c.want == 1) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(saved / c.name))) << c.name;
      EXPECT_EQ(Read(saved / c.name), "line one\n") << c.name;
    }
    if (c.fifo) {
      EXPECT_TRUE(fs::is_fifo(saved / c.name)) << c.name;
    }
  }
  EXPECT_EQ(Read(outside), "outside");
}

TEST_F(SaveText, NamesStayInTheirFolder) {
  for (const std::string& bad :
       std::vector<std::string>{"../x", "a/b", "..", ".", "x\\y", std::string("\0a", 2)}) {
    EXPECT_EQ(Save(0, bad), -2) << bad;
  }
  EXPECT_EQ(Save(0, "/etc/x"), -2);
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_EQ(CallBlock(ZEL_UI_SAVE_TEXT, {text, 9, 5u << 16, mem.End() - 4}), -3);  // name outside
  EXPECT_EQ(CallBlock(ZEL_UI_SAVE_TEXT, {mem.End() - 4, 9, 0, 0}), -3);            // text outside
  EXPECT_EQ(Save(0, "a.txt", 0x20001), -2);                                        // over 128 KB
  // GBK names are converted: the file gets its UTF-8 name.
  EXPECT_EQ(Save(0, "\xD6\xD0.txt"), 1);
  EXPECT_TRUE(fs::exists(dir / "SavedFiles" / "中.txt"));
}

TEST_F(SaveText, ShellModes) {
  // Mode 1 opens every saved file as text (the host hands it to the text editor), whatever its name.
  EXPECT_EQ(Save(0x100, "a.TXT"), 1);
  EXPECT_EQ(Save(0x100, "a.desktop"), 1);
  EXPECT_EQ(Save(0x100, "SavedFile"), 1);
  EXPECT_EQ(Save(0x200, "w.html"), 1);  // mode 2: a file:// address for the browser
  const std::string saved = dir.string() + "/SavedFiles/";
  ASSERT_EQ(host.opened.size(), 4u);
  EXPECT_EQ(host.opened[0], std::make_pair(1, saved + "a.TXT"));
  EXPECT_EQ(host.opened[1], std::make_pair(1, saved + "a.desktop"));
  EXPECT_EQ(host.opened[2], std::make_pair(1, saved + "SavedFile"));
  EXPECT_EQ(host.opened[3].first, 2);
  EXPECT_EQ(host.opened[3].second, zel::FileUrl(saved + "w.html"));
  EXPECT_TRUE(host.logLines.empty());
  EXPECT_EQ(zel::FileUrl("/a b/%c"), "file:///a%20b/%25c");
}

TEST_F(SaveText, DialogWithoutName) {
  const std::string folder = dir.string() + "/SavedFiles";
  EXPECT_EQ(Save(0, ""), zel::kSaveCancelled);  // cancelled
  const std::string chosen = (dir / "chosen.txt").string();
  host.saveAnswers.push_back(chosen);
  EXPECT_EQ(Save(0x10, ""), 1);
  EXPECT_EQ(Read(chosen), "line one\n");
  host.saveAnswers.push_back(std::nullopt);
  EXPECT_EQ(Save(0x20, ""), zel::kSaveCancelled);
  const std::vector<std::string> want = {
      "dialog Select File To Save " + folder + " SavedFile",
      "dialog Select File To Save " + folder + " toSave_20261214135900.txt",
      "dialog Select File To Save " + folder + " filename to save"};
  EXPECT_EQ(host.calls, want);
  EXPECT_TRUE(fs::is_directory(folder));
}

// A save without a dialog takes its name from an untrusted App: in the folder the user chose
// (option 0x10: LastCodeDir) it never replaces or appends to a file it did not make, a name
// starting with a dot (a start-up or settings file) is refused everywhere, and a file it made
// itself may be written again.
TEST_F(SaveText, ASaveWithoutADialogNeverReplacesAFileItDidNotMake) {
  const fs::path code = dir / "code";
  fs::create_directories(code);
  zeltest::WriteBytes(code / ".profile", "export PATH=/usr/bin\n");
  zeltest::WriteBytes(code / "notes.txt", "the user's notes\n");
  struct Case {
    uint32_t flags;
    const char* name;
    int32_t want;
  };
  const Case cases[] = {
      {0x1000, ".profile", -2},  {0x1001, ".profile", -2}, {0x1000, "notes.txt", -2},
      {0x1001, "notes.txt", -2}, {0x1000, ".newrc", -2},   {0x0000, ".newrc", -2},
      {0x1000, "fresh.txt", 1},  {0x1001, "fresh.txt", 1}, {0x1000, "fresh.txt", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Save(c.flags, c.name), c.want) << c.name << " " << std::hex << c.flags;
  EXPECT_EQ(Read(code / ".profile"), "export PATH=/usr/bin\n");
  EXPECT_EQ(Read(code / "notes.txt"), "the user's notes\n");
  EXPECT_FALSE(fs::exists(code / ".newrc"));
  EXPECT_FALSE(fs::exists(dir / "SavedFiles" / ".newrc"));
  EXPECT_EQ(Read(code / "fresh.txt"), "line one\n");
}

// A file a save without a dialog made stops being the App's once the user changes it, or once
// the user puts a file of their own in its place (which may well reuse the freed inode number).
TEST_F(SaveText, AFileTheUserChangedOrPutInPlaceIsNoLongerTheApps) {
  const fs::path code = dir / "code";
  fs::create_directories(code);
  ASSERT_EQ(Save(0x1000, "edited.txt"), 1);
  ASSERT_EQ(Save(0x1001, "edited.txt"), 1);  // still as the App left it: may be appended to
  zeltest::WriteBytes(code / "edited.txt", "the user's edit\n");
  EXPECT_EQ(Save(0x1001, "edited.txt"), -2);
  EXPECT_EQ(Read(code / "edited.txt"), "the user's edit\n");
  for (int i = 0; i < 20; ++i) {  // inode numbers freed by the App's files are often reused at once
    const std::string name = "mine" + std::to_string(i) + ".txt";
    ASSERT_EQ(Save(0x1000, name), 1);
    fs::remove(code / name);
    zeltest::WriteBytes(code / name, "the user's own file\n");
    EXPECT_EQ(Save(0x1000, name), -2) << name;
    EXPECT_EQ(Read(code / name), "the user's own file\n");
  }
}

// Without a folder the user chose (fresh settings: LastCodeDir empty) the save lands in the
// program's SavedFiles folder, never in the working folder; a SavedFiles folder that is a link
// is refused, and a file there with a second name is not appended to.
TEST_F(SaveText, WithoutAChosenFolderTheSaveLandsInSavedFilesOnly) {
  host.lastCodeDir.clear();
  const std::string name = "nofolder_" + std::to_string(::getpid()) + ".txt";
  EXPECT_EQ(Save(0x1000, name), 1);
  EXPECT_EQ(Read(dir / "SavedFiles" / name), "line one\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / name));

  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  zeltest::WriteBytes(outside / "twin.txt", "outside");
  fs::create_hard_link(outside / "twin.txt", dir / "SavedFiles" / "twin.txt");
  EXPECT_EQ(Save(0x001, "twin.txt"), -2);
  EXPECT_EQ(Read(outside / "twin.txt"), "outside");

  fs::remove_all(dir / "SavedFiles");
  fs::create_directory_symlink(outside, dir / "SavedFiles");
  EXPECT_EQ(Save(0x000, "through.txt"), -2);
  EXPECT_EQ(Save(0x1001, "through.txt"), -2);
  EXPECT_FALSE(fs::exists(outside / "through.txt"));
}

TEST(WaitInput, PollsWaitsAndTimesOut) {
  std::atomic<int32_t> ev{-10000};
  int processed = 0;
  uint32_t slept = 0;
  auto process = [&] { ++processed; };
  auto sleep = [&](uint32_t ms) { slept += ms; };
  ev = 7;
  EXPECT_EQ(zel::WaitForAppInput(-1, ev, process, sleep), 7);
  EXPECT_EQ(ev, -10000);
  EXPECT_EQ(zel::WaitForAppInput(-3, ev, process, sleep), -1);
  // A short wait keeps a pending key and returns it at once.
  ev = 5;
  EXPECT_EQ(zel::WaitForAppInput(50, ev, process, sleep), 5);
  EXPECT_EQ(slept, 10u);
  // A long wait discards it and times out after t.
  ev = 5;
  slept = 0;
  EXPECT_EQ(zel::WaitForAppInput(500, ev, process, sleep), -10000);
  EXPECT_EQ(slept, 500u);
  // An event arriving while waiting ends the wait; so does the stop value -2.
  slept = 0;
  auto arrive = [&](uint32_t ms) {
    slept += ms;
    if (slept == 30) ev = -2;
  };
  EXPECT_EQ(zel::WaitForAppInput(0, ev, process, arrive), -2);
  EXPECT_EQ(slept, 30u);
  EXPECT_GT(processed, 5);
}

TEST(LcdDraw, RequestResults) {
  WindowMemory mem;
  mem.Bytes(kRam, "hello");
  // Text request, style 2, length 5: R0 = the style.
  EXPECT_EQ(zel::SvcLcdDrawRequest(mem, kRam, 0x82050000), 2);
  // Style 0 means 64; length 0 means 256.
  EXPECT_EQ(zel::SvcLcdDrawRequest(mem, kRam, 0x80000000), 64);
  EXPECT_EQ(zel::SvcLcdDrawRequest(mem, mem.End() - 4, 0x82050000), -1);
  // Bitmap requests: ceil(height / 8) * width bytes, always -1.
  EXPECT_EQ(zel::SvcLcdDrawRequest(mem, kRam, 0x08100000), -1);
  EXPECT_EQ(zel::SvcLcdDrawRequest(mem, mem.End() - 16, 0x08100000), -1);
}

}  // namespace
