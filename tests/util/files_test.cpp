// The file layer: readers refuse links (unless the user chose the file), FIFOs, devices and
// folders without blocking; a file replaced whole is either the new file or the old one byte for
// byte, with no temporary left; a failed append leaves the old length; files updated in place
// refuse second names and other owners; below a guarded tree no folder is reached through a
// link; private folders are made, tightened or refused.
#include "util/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/hostile_files.h"
#include "common/test_dir.h"
#include "util/textfile.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using zeltest::NamesIn;
using zeltest::ReadBytes;
using zeltest::WriteBytes;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = zeltest::FreshTestDir("zel_files_");
    dir_ = root_ / "dir";
    fs::create_directories(dir_);
    outside_ = root_ / "outside.txt";
    WriteBytes(outside_, "outside file");
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(root_);
  }
  // What can stand where a file is expected.
  void Plant(const std::string& kind, const fs::path& at) {
    if (kind == "file") WriteBytes(at, "content");
    if (kind == "link") fs::create_symlink(outside_, at);
    if (kind == "dangling link") fs::create_symlink(root_ / "nowhere", at);
    if (kind == "folder") fs::create_directory(at);
    if (kind == "fifo") zeltest::MakeFifo(at);
  }

  fs::path root_, dir_, outside_;
  mode_t oldMask_ = 0;
};

TEST_F(Files, ReadersOpenOnlyRegularFilesAndNeverBlock) {
  struct Case {
    std::string kind;
    int err;  // 0: opened
  };
  const Case cases[] = {{"file", 0},       {"link", ELOOP},    {"dangling link", ELOOP},
                        {"folder", EISDIR}, {"fifo", EINVAL},   {"missing", ENOENT}};
  for (const Case& c : cases) {
    const fs::path p = dir_ / ("in_" + c.kind);
    Plant(c.kind, p);
    for (const bool update : {false, true}) {
      SCOPED_TRACE(c.kind + (update ? " for update" : " for reading"));
      // errno belongs to the thread that made the call.
      auto [fd, err] = zeltest::ReturnsWithoutBlocking(c.kind, [&] {
        errno = 0;
        UniqueFd f = update ? OpenForUpdate(p) : OpenForReading(p);
        return std::make_pair(std::move(f), errno);
      });
      EXPECT_EQ(fd.Valid(), c.err == 0);
      if (c.err != 0) {
        EXPECT_EQ(err, c.err);
        continue;
      }
      // Blocking again, at the start, and the file's own bytes.
      EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
      char buf[16] = {};
      EXPECT_EQ(ReadAll(fd.Get(), buf, sizeof buf), 7);
      EXPECT_EQ(std::string(buf), "content");
      EXPECT_EQ(::write(fd.Get(), "x", 1), update ? 1 : -1);
    }
  }
  // A device is no file either.
  errno = 0;
  EXPECT_FALSE(OpenForReading("/dev/null").Valid());
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadBytes(outside_), "outside file");
}

TEST_F(Files, UpdateCreatesOnlyAPlainFileAndNeverThroughALink) {
  const fs::path fresh = dir_ / "fresh.bin";
  UniqueFd fd = OpenForUpdate(fresh, true, 0600);
  ASSERT_TRUE(fd.Valid());
  EXPECT_EQ(ModeOf(fresh), 0600u);
  ASSERT_TRUE(PWriteAll(fd.Get(), "abcd", 4, 2));
  fd.Reset();
  EXPECT_EQ(ReadBytes(fresh), std::string("\0\0abcd", 6));

  // An existing file keeps its bytes and mode; only what is written changes.
  fs::permissions(fresh, fs::perms(0640));
  fd = OpenForUpdate(fresh, true, 0600);
  ASSERT_TRUE(PWriteAll(fd.Get(), "Z", 1, 0));
  fd.Reset();
  EXPECT_EQ(ReadBytes(fresh), std::string("Z\0abcd", 6));
  EXPECT_EQ(ModeOf(fresh), 0640u);

  // A link, live or dangling, is refused even with create: nothing is made or changed outside.
  for (const std::string kind : {"link", "dangling link"}) {
    const fs::path p = dir_ / ("upd_" + kind);
    Plant(kind, p);
    errno = 0;
    EXPECT_FALSE(OpenForUpdate(p, true, 0600).Valid()) << kind;
    EXPECT_EQ(errno, ELOOP) << kind;
    EXPECT_TRUE(fs::is_symlink(p)) << kind;
  }
  EXPECT_EQ(ReadBytes(outside_), "outside file");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(Files, AppendAddsAtTheEndOfAPlainFileOnly) {
  const fs::path log = dir_ / "rx.txt";
  ASSERT_TRUE(AppendToFile(log, "one\n", 0644));
  EXPECT_EQ(ModeOf(log), 0644u);
  ASSERT_TRUE(AppendToFile(log, "two\n", 0600));
  EXPECT_EQ(ReadBytes(log), "one\ntwo\n");
  EXPECT_EQ(ModeOf(log), 0644u);
  for (const std::string kind : {"link", "dangling link", "fifo", "folder"}) {
    const fs::path p = dir_ / ("log_" + kind);
    Plant(kind, p);
    EXPECT_FALSE(zeltest::ReturnsWithoutBlocking(kind, [&] { return AppendToFile(p, "x", 0644); })) << kind;
  }
  EXPECT_EQ(ReadBytes(outside_), "outside file");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(Files, ReplaceWritesTheNewFileWithItsModeOverWhateverStoodThere) {
  for (const std::string kind : {"missing", "file", "link", "dangling link"}) {
    SCOPED_TRACE(kind);
    const fs::path p = dir_ / ("out_" + kind);
    Plant(kind, p);
    ASSERT_EQ(ReplaceFile(p, "new bytes", 0600), ReplaceResult::kOk);
    EXPECT_FALSE(fs::is_symlink(p));
    EXPECT_EQ(ReadBytes(p), "new bytes");
    EXPECT_EQ(ModeOf(p), 0600u);
  }
  // The umask applies to the mode asked for.
  const fs::path shared = dir_ / "shared.txt";
  ASSERT_EQ(ReplaceFile(shared, reinterpret_cast<const uint8_t*>("ab"), 2, 0666), ReplaceResult::kOk);
  EXPECT_EQ(ModeOf(shared), 0644u);
  // An empty file is a file too.
  ASSERT_EQ(ReplaceFile(shared, "", 0600), ReplaceResult::kOk);
  EXPECT_EQ(fs::file_size(shared), 0u);

  EXPECT_EQ(ReadBytes(outside_), "outside file");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"out_dangling link", "out_file", "out_link", "out_missing",
                                                      "shared.txt"}));
}

TEST_F(Files, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
  const fs::path key = dir_ / "key.kkf";
  const std::string old(96, '\x5A');
  WriteBytes(key, old);
  fs::create_directory(dir_ / "folder");
  zeltest::MakeFifo(dir_ / "fifo");

  struct Case {
    const char* what;
    fs::path target;
    ReplaceResult want;
    std::function<bool(int)> write;
  };
  const std::string big(4096, 'n');
  const Case cases[] = {
      {"the writer gives up after writing", key, ReplaceResult::kWriteFailed,
       [&](int fd) { return WriteAll(fd, big.data(), 50) && false; }},
      {"a folder stands at the target", dir_ / "folder", ReplaceResult::kCannotCreate,
       [&](int fd) { return WriteAll(fd, big.data(), 10); }},
      // Renaming over a device or a FIFO would swap the node for a plain file.
      {"a FIFO stands at the target", dir_ / "fifo", ReplaceResult::kCannotCreate,
       [&](int fd) { return WriteAll(fd, big.data(), 10); }},
      {"the folder is missing", dir_ / "none" / "key.kkf", ReplaceResult::kCannotCreate,
       [&](int) { return true; }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceFileWith(c.target, 0600, c.write), c.want) << c.what;
    EXPECT_EQ(ReadBytes(key), old) << c.what;
    EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"fifo", "folder", "key.kkf"})) << c.what;
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));

  // A file-size limit cuts the write short after part of it is on the disk.
  const int got = zeltest::RunWithFileSizeLimit(1000, [&] { return int(ReplaceFile(key, big, 0600)); });
  EXPECT_EQ(got, int(ReplaceResult::kWriteFailed));
  EXPECT_EQ(ReadBytes(key), old);
  EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"fifo", "folder", "key.kkf"}));
}

TEST_F(Files, AWriterCanSizeAndMapTheTemporaryFile) {
  const fs::path p = dir_ / "container.bin";
  WriteBytes(p, "old");
  const ReplaceResult r = ReplaceFileWith(p, 0600, [](int fd) {
    if (::ftruncate(fd, 8192) != 0) return false;
    void* m = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return false;
    std::memset(m, 0xA5, 8192);
    return ::munmap(m, 8192) == 0;
  });
  ASSERT_EQ(r, ReplaceResult::kOk);
  EXPECT_EQ(ReadBytes(p), std::string(8192, '\xA5'));
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"container.bin"});
}

TEST_F(Files, PrivateFoldersAreMadeTightenedOrRefused) {
  const fs::path linked = root_ / "linked";
  fs::create_directory(linked);
  fs::permissions(linked, fs::perms(0755));
  struct Case {
    std::string kind;
    PrivateFolder want;
  };
  const Case cases[] = {{"missing", PrivateFolder::kCreated},   {"0700", PrivateFolder::kExisting},
                        {"0777", PrivateFolder::kTightened},    {"0750", PrivateFolder::kTightened},
                        {"link", PrivateFolder::kRefused},      {"dangling link", PrivateFolder::kRefused},
                        {"file", PrivateFolder::kRefused},      {"missing parent", PrivateFolder::kRefused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::path p = dir_ / ("keys_" + c.kind);
    if (c.kind == "0700" || c.kind == "0777" || c.kind == "0750") {
      fs::create_directory(p);
      fs::permissions(p, fs::perms(std::stoi(c.kind, nullptr, 8)));
    } else if (c.kind == "link") {
      fs::create_directory_symlink(linked, p);
    } else if (c.kind == "missing parent") {
      p = dir_ / "none" / "keys";
    } else {
      Plant(c.kind, p);
    }
    EXPECT_EQ(MakePrivateFolder(p), c.want);
    EXPECT_EQ(IsUsable(c.want), c.want != PrivateFolder::kRefused);
    if (IsUsable(c.want)) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(p)));
      EXPECT_EQ(ModeOf(p), 0700u);
    }
  }
  EXPECT_EQ(ModeOf(linked), 0755u);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST_F(Files, AnotherUsersFolderIsRefusedAndLeftAsItIs) {
  fs::path theirs = "/";  // root's, when the test does not run as root
  if (::geteuid() == 0) {
    theirs = dir_ / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  const mode_t before = ModeOf(theirs);
  EXPECT_EQ(MakePrivateFolder(theirs), PrivateFolder::kRefused);
  EXPECT_EQ(ModeOf(theirs), before);
}

TEST_F(Files, AReaderOfAChosenFileFollowsLinksButStillRefusesWhatWouldBlock) {
  const fs::path fifo = root_ / "pipe";
  zeltest::MakeFifo(fifo);
  fs::create_directory(root_ / "folder");
  struct Case {
    const char* what;
    fs::path target;  // what the link leads to
    int followErr;    // 0: a chosen file opens
  };
  const Case cases[] = {{"a file", outside_, 0},
                        {"a FIFO", fifo, EINVAL},
                        {"a folder", root_ / "folder", EISDIR},
                        {"nothing", root_ / "nowhere", ENOENT},
                        {"a device", "/dev/null", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path link = dir_ / "latest.hex";
    fs::remove(link);
    fs::create_symlink(c.target, link);
    auto [fd, err] = zeltest::ReturnsWithoutBlocking(c.what, [&] {
      errno = 0;
      UniqueFd f = OpenForReading(link, Links::kFollow);
      return std::make_pair(std::move(f), errno);
    });
    EXPECT_EQ(fd.Valid(), c.followErr == 0);
    if (c.followErr != 0) {
      EXPECT_EQ(err, c.followErr);
    }
    // The program's own files are still never read through a link.
    errno = 0;
    EXPECT_FALSE(OpenForReading(link).Valid());
    EXPECT_EQ(errno, ELOOP);
    std::string data;
    EXPECT_EQ(
        zeltest::ReturnsWithoutBlocking(c.what, [&] { return ReadWholeFile(link, data, Links::kFollow); }),
        c.followErr == 0);
    if (c.followErr == 0) {
      EXPECT_EQ(data, "outside file");
    }
  }
}

TEST_F(Files, AWholeFileReadLooksAtTheSizeFirst) {
  // A sparse file far larger than memory is refused before any memory is taken for it.
  const fs::path huge = dir_ / "huge.ini";
  {
    const UniqueFd fd = OpenFd(huge, O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::ftruncate(fd.Get(), off_t(100) << 30), 0);
  }
  std::string data = "stale";
  errno = 0;
  EXPECT_FALSE(ReadWholeFile(huge, data));
  EXPECT_EQ(errno, EFBIG);
  // At the limit it is read; above it, not.
  const fs::path small = dir_ / "small.txt";
  WriteBytes(small, std::string(100, 's'));
  EXPECT_TRUE(ReadWholeFile(small, data, Links::kRefuse, 100));
  EXPECT_EQ(data.size(), 100u);
  errno = 0;
  EXPECT_FALSE(ReadWholeFile(small, data, Links::kRefuse, 99));
  EXPECT_EQ(errno, EFBIG);
}

TEST_F(Files, AFailedAppendLeavesTheFileAtItsOldLength) {
  const fs::path log = dir_ / "rx.log";
  const std::string old(900, 'o');
  WriteBytes(log, old);
  // The limit lets part of the record in before the write fails: no torn record stays.
  const int appended = zeltest::RunWithFileSizeLimit(
      1000, [&] { return AppendToFile(log, std::string(300, 'n') + "\n", 0644) ? 1 : 0; });
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(ReadBytes(log), old);
}

// Files updated in place: a second name (a hard link to a file outside) or another user's file
// is refused by every in-place writer, and the other file keeps its bytes.
TEST_F(Files, InPlaceWritersRefuseASecondNameOrAnotherOwner) {
  struct Writer {
    const char* name;
    std::function<bool(const fs::path&)> write;
  };
  const Writer writers[] = {
      {"OpenForUpdate", [](const fs::path& p) { return OpenForUpdate(p, true, 0600).Valid(); }},
      {"OpenForUpdateIn",
       [](const fs::path& p) {
         const UniqueFd dir = OpenFd(p.parent_path(), O_RDONLY | O_DIRECTORY);
         return OpenForUpdateIn(dir.Get(), p.filename().string(), false).Valid();
       }},
      {"AppendToFile", [](const fs::path& p) { return AppendToFile(p, "appended", 0644); }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const fs::path twin = dir_ / "VICTIM.TXT";
    fs::remove(twin);
    fs::create_hard_link(outside_, twin);
    errno = 0;
    EXPECT_FALSE(w.write(twin));
    EXPECT_EQ(errno, EMLINK);
    EXPECT_EQ(ReadBytes(outside_), "outside file");

    const fs::path theirs = dir_ / "theirs.bin";
    fs::remove(theirs);
    WriteBytes(theirs, "their bytes");
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    if (!zeltest::CanGiveAway()) {
      std::printf("skipped: another user's file needs root to chown\n");
      continue;
    }
    ASSERT_EQ(::chown(theirs.c_str(), zeltest::kOtherUid, zeltest::kOtherUid), 0);
    errno = 0;
    EXPECT_FALSE(w.write(theirs));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ReadBytes(theirs), "their bytes");
  }
}

// Below a guarded tree a writer reaches its folder one level at a time: a folder swapped for a
// link to a folder outside, or another user's folder, is refused by every writer, and nothing is
// made outside. Outside guarded trees a link on the way (a folder the user chose) is followed.
TEST_F(Files, BelowAGuardedTreeNoWriterGoesThroughALinkOrAnotherUsersFolder) {
  const fs::path home = root_ / "home";
  const fs::path away = root_ / "away";
  fs::create_directories(home);
  fs::create_directories(away);
  GuardFolderTree(home);
  struct Writer {
    const char* name;
    std::function<bool(const fs::path& folder)> write;
  };
  const Writer writers[] = {
      {"ReplaceFile",
       [](const fs::path& f) { return ReplaceFile(f / "key.kkf", "key", 0600) == ReplaceResult::kOk; }},
      {"OpenForUpdate", [](const fs::path& f) { return OpenForUpdate(f / "buf.bin", true, 0600).Valid(); }},
      {"AppendToFile", [](const fs::path& f) { return AppendToFile(f / "rx.log", "line", 0644); }},
      {"CreateNewFile", [](const fs::path& f) { return CreateNewFile(f / "joined.CmdKpf", 0600).Valid(); }},
      {"MakePrivateFolder", [](const fs::path& f) { return IsUsable(MakePrivateFolder(f / "ToSet")); }},
      {"OpenFolderForWriting", [](const fs::path& f) { return OpenFolderForWriting(f).Valid(); }},
  };
  struct Case {
    const char* what;
    bool usable;
  };
  const Case cases[] = {{"a folder", true},
                        {"a link to a folder outside", false},
                        {"a folder below a link", false},
                        {"another user's folder", false}};
  for (const Case& c : cases) {
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(c.what) + ", " + w.name);
      fs::remove_all(home / "KKF");
      fs::path folder = home / "KKF";
      if (std::string(c.what) == "a folder") {
        fs::create_directory(folder);
      } else if (std::string(c.what) == "a link to a folder outside") {
        fs::create_directory_symlink(away, folder);
      } else if (std::string(c.what) == "a folder below a link") {
        fs::create_directory(away / "sub");
        fs::create_directory_symlink(away, folder);
        folder /= "sub";
      } else {
        if (!zeltest::CanGiveAway()) {
          std::printf("skipped: another user's folder needs root to chown\n");
          continue;
        }
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(folder.c_str(), zeltest::kOtherUid, zeltest::kOtherUid), 0);
      }
      EXPECT_EQ(w.write(folder), c.usable);
      fs::remove_all(away / "sub");
      EXPECT_EQ(NamesIn(away), std::vector<std::string>{});
    }
  }
  // A folder the user chose, outside the guarded tree, may be reached through a link.
  const fs::path chosen = root_ / "chosen";
  fs::create_directory_symlink(away, chosen);
  EXPECT_EQ(ReplaceFile(chosen / "saved.txt", "saved", 0644), ReplaceResult::kOk);
  EXPECT_EQ(ReadBytes(away / "saved.txt"), "saved");
}

}  // namespace
}  // namespace zel
