#include "platform/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/hostile_files.h"
#include "common/test_dir.h"

namespace fs = std::filesystem;
using zel::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zeltest::FreshTestDir("zel_ini_");
    path_ = dir_ / "t.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteRaw(const std::string& s) { zeltest::WriteBytes(path_, s); }
  std::string ReadRaw() { return zeltest::ReadBytes(path_); }
  fs::path dir_, path_;
};

TEST_F(IniFileTest, MatchesSectionsAndKeysWithoutCaseAndTrimsValues) {
  WriteRaw(
      "; comment\r\n[Comm]\r\n  BaudRate =  115200  \r\nName= \"quoted value\" "
      "\r\n[reResult->Font->]\r\nName=Courier New\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("comm", "baudrate", 0), 115200);
  EXPECT_EQ(ini.ReadString("COMM", "NAME", "x"), "quoted value");
  EXPECT_EQ(ini.ReadString("RERESULT->FONT->", "name", ""), "Courier New");
  EXPECT_EQ(ini.ReadString("Comm", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Nope", "BaudRate", "def"), "def");
  EXPECT_TRUE(ini.SectionExists("comm"));
  EXPECT_TRUE(ini.ValueExists("Comm", "BAUDRATE"));
  EXPECT_FALSE(ini.ValueExists("Comm", "Parity"));
}

TEST_F(IniFileTest, WriteUpdatesInPlaceAndKeepsOtherLines) {
  WriteRaw("; keep me\n[A]\nx=1\n\n; between\n[B]\ny=2\nunknown line\n");
  IniFile ini(path_);
  ASSERT_TRUE(ini.WriteString("a", "X", "10"));
  ASSERT_TRUE(ini.WriteString("A", "z", "3"));
  ASSERT_TRUE(ini.WriteInteger("C", "w", -4));
  EXPECT_EQ(ReadRaw(), "; keep me\n[A]\nx=10\nz=3\n\n; between\n[B]\ny=2\nunknown line\n[C]\nw=-4\n");
  IniFile again(path_);
  EXPECT_EQ(again.ReadInteger("c", "W", 0), -4);
  EXPECT_EQ(again.ReadSection("A"), (std::vector<std::string>{"x", "z"}));
}

TEST_F(IniFileTest, KeepsCrLfFilesCrLfAndWritesModeOwnerOnly) {
  WriteRaw("[S]\r\nk=v\r\n");
  IniFile ini(path_);
  ASSERT_TRUE(ini.WriteString("S", "k2", "v2"));
  EXPECT_EQ(ReadRaw(), "[S]\r\nk=v\r\nk2=v2\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, EraseSectionDeleteKeyAndBatchCommit) {
  IniFile ini(path_);
  ini.BeginUpdate();
  ini.WriteString("A", "a", "1");
  ini.WriteString("B", "b", "2");
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_TRUE(ini.Commit());
  ASSERT_TRUE(ini.DeleteKey("a", "A"));
  ASSERT_TRUE(ini.EraseSection("b"));
  EXPECT_EQ(ReadRaw(), "[A]\n");
}

TEST_F(IniFileTest, FailedWriteIsReported) {
  IniFile ini(dir_ / "no" / "such" / "folder" / "x.ini");
  EXPECT_FALSE(ini.WriteString("A", "a", "1"));
}

// The settings file is replaced whole: a write cut short leaves the old file byte for byte,
// with no temporary file beside it.
TEST_F(IniFileTest, HostileSettingsFilesNeitherLeakNorBlockNorLoseTheOldFile) {
  const std::string old = "[FileSetting]\r\nlanguage=1\r\n" + std::string(2000, ';') + "\r\n";
  WriteRaw(old);
  const int r = zeltest::RunWithFileSizeLimit(1024, [&] {
    IniFile ini(path_);
    return ini.WriteString("FileSetting", "language", "0") ? 1 : 0;
  });
  EXPECT_EQ(r, 0) << "the cut write is reported";
  EXPECT_EQ(ReadRaw(), old);
  EXPECT_EQ(zeltest::NamesIn(dir_), std::vector<std::string>{"t.ini"});
}

// Only a missing file reads as an empty one. A file that is there and cannot be read is named
// with the reason and is never written over: not one the user may not read (left by a start
// with sudo), nor a folder, a FIFO (read without waiting), a link (neither followed nor
// replaced) or a file too large to read.
TEST_F(IniFileTest, AFileThatIsThereButCannotBeReadIsNamedAndNeverWrittenOver) {
  const std::string held = "[Comm]\nPortBps=57600\n";
  const fs::path outside = dir_ / ".." / (dir_.filename().string() + "_outside.ini");
  struct Case {
    const char* what;
    const char* why;  // in the message
  } cases[] = {
      {"no permission", "no permission to read it"}, {"a folder", "a folder, not a file"},
      {"a FIFO", "not a regular file"},              {"a link", "a symbolic link"},
      {"too large", "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    if (what == "no permission") {
      WriteRaw(held);
      zeltest::MakeUnreadable(path_);
    } else if (what == "a folder") {
      fs::create_directory(path_);
    } else if (what == "a FIFO") {
      zeltest::MakeFifo(path_);
    } else if (what == "a link") {
      zeltest::WriteBytes(outside, held);
      fs::create_symlink(outside, path_);
    } else {
      WriteRaw(held);
      fs::resize_file(path_, uintmax_t{17} << 20);  // sparse, over the 16 MiB a settings file may have
    }
    // Bit 0: the message names the file and the reason; 1: nothing was taken from it; 2: a
    // write is refused. The file without permission is read by the user it is refused to.
    const auto read = [&] {
      return zeltest::ReturnsWithoutBlocking(c.what, [&] {
        IniFile ini(path_);
        const std::string& said = ini.ReadProblem();
        const bool named =
            said.find(path_.string()) != std::string::npos && said.find(c.why) != std::string::npos;
        if (!named) std::fprintf(stderr, "said: %s\n", said.c_str());
        const bool empty = ini.ReadSections().empty();
        const bool refused = !ini.WriteInteger("Comm", "PortBps", 9600);
        return (named ? 1 : 0) | (empty ? 2 : 0) | (refused ? 4 : 0);
      });
    };
    const int seen = what == "no permission" ? zeltest::AsReader(read) : read();
    EXPECT_EQ(seen, 7) << "1 named, 2 nothing read, 4 write refused";
    const fs::file_status st = fs::symlink_status(path_);
    if (what == "no permission") {
      zeltest::MakeReadableAgain(path_);
      EXPECT_EQ(ReadRaw(), held);
    } else if (what == "a folder") {
      EXPECT_TRUE(fs::is_directory(st));
    } else if (what == "a FIFO") {
      EXPECT_TRUE(fs::is_fifo(st));
    } else if (what == "a link") {
      EXPECT_TRUE(fs::is_symlink(st));
      EXPECT_EQ(zeltest::ReadBytes(outside), held);
      fs::remove(outside);
    } else {
      EXPECT_EQ(fs::file_size(path_), uintmax_t{17} << 20);
    }
    EXPECT_EQ(zeltest::NamesIn(dir_), std::vector<std::string>{"t.ini"});
    fs::remove_all(path_);
  }
  // A missing file is an empty one, named nowhere, and written.
  IniFile missing(path_);
  EXPECT_EQ(missing.ReadProblem(), "");
  EXPECT_TRUE(missing.WriteInteger("Comm", "PortBps", 9600));
}

TEST_F(IniFileTest, HeldWritesChangeOnlyMemory) {
  WriteRaw("[A]\nk=1\n");
  zel::HoldSettingsWrites(true);
  IniFile ini(path_);
  EXPECT_TRUE(ini.WriteString("A", "k", "2"));
  EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
  zel::HoldSettingsWrites(false);
  EXPECT_EQ(ReadRaw(), "[A]\nk=1\n");
}

// One write is one line: a line break or NUL in a section, key or value would plant
// other lines (say a [Comm] section) that apply at the next start.
TEST_F(IniFileTest, WriteHoldingLineBreakOrNulIsRefusedAndWritesNothing) {
  using namespace std::string_literals;
  const std::string before = "[FileSetting]\nLastAppDir=/old\n";
  struct Case {
    const char* name;
    std::string section, key, value;
  } cases[] = {
      {"LF in value", "FileSetting", "LastAppDir", "x\n[Comm]\nPortStr=ttyS0"},
      {"CR in value", "FileSetting", "LastAppDir", "x\r[Comm]"},
      {"CR LF at value end", "FileSetting", "LastAppDir", "/new\r\n"},
      {"NUL in value", "FileSetting", "LastAppDir", "/new\0tail"s},
      {"LF in key", "FileSetting", "k\n[Comm]\nPortStr", "v"},
      {"NUL in key", "FileSetting", "k\0x"s, "v"},
      {"LF in section", "New]\n[Comm", "PortStr", "v"},
      {"CR in existing section's name", "FileSetting\r", "LastAppDir", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(before);
    IniFile ini(path_);
    EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value));
    EXPECT_EQ(ReadRaw(), before);
    // Nothing of it stays in memory for a later write or a batch commit.
    ini.BeginUpdate();
    EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value));
    ASSERT_TRUE(ini.WriteString("FileSetting", "LastCodeDir", "/c"));
    ASSERT_TRUE(ini.Commit());
    EXPECT_EQ(ReadRaw(), before + "LastCodeDir=/c\n");
    EXPECT_FALSE(IniFile(path_).SectionExists("Comm"));
  }
}

TEST(StrToIntDef, TakesIntegersAsTheProfileReaderDoes) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"  42", 42},
      {"-17", -17},
      {"+5", 5},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", -99},
      {"$FF", 255},
      {"0x10", 16},
      {"0XfF", 255},
      {"x1A", 26},
      {"$FFFFFFFF", -1},
      {"$100000000", -99},
      {"12a", -99},
      {"", -99},
      {" ", -99},
      {"-", -99},
      {"1.5", -99},
      {"42 ", -99},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::StrToIntDef(c.text, -99), c.expected) << "\"" << c.text << "\"";
}

// What we write must read back the same through an ini reader nobody here wrote.
TEST_F(IniFileTest, IndependentReaderSeesWhatWeWrote) {
  {
    IniFile ini(path_);
    ini.WriteString("FileSetting", "LogDir", "/home/user/logs");
    ini.WriteInteger("Comm", "BaudRate", 2000000);
    ini.WriteBool("Comm", "DTR", true);
    ini.WriteString("reResult->Font->", "Name", "Noto Sans Mono");
    ini.WriteInteger("reResult->Font->", "Size", 10);
    ini.WriteString("Comm", "baudrate", "9600");  // same key, other case: replaces
  }
  std::string script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "  for k,v in c.items(s): print(s+'|'+k+'|'+v)\n";
  fs::path py = dir_ / "read.py";
  std::ofstream(py) << script;
  std::string cmd = "/usr/bin/python3 " + py.string() + " " + path_.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(out,
            "FileSetting|logdir|/home/user/logs\n"
            "Comm|baudrate|9600\n"
            "Comm|dtr|1\n"
            "reResult->Font->|name|Noto Sans Mono\n"
            "reResult->Font->|size|10\n");
}

}  // namespace
