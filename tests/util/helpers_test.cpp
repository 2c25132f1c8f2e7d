// The small helpers every layer uses: hex digits, ASCII case, and descriptors
// with whole transfers (a short transfer only at the end of a file, retries
// after a signal, the descriptor closed on every path).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/test_dir.h"
#include "util/ascii.h"
#include "util/fd.h"
#include "util/hex.h"

namespace zel {
namespace {

TEST(Hex, DigitValuesOfEveryCharacter) {
  for (int c = 0; c < 256; ++c) {
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    EXPECT_EQ(HexDigitValue(char(c)), want) << c;
  }
  EXPECT_EQ(HexPairValue('f', 'E'), 0xFE);
  EXPECT_EQ(HexPairValue('0', 'g'), -1);
  EXPECT_EQ(HexPairValue('G', '0'), -1);
}

TEST(Hex, EncodeAndDecode) {
  const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(EncodeHex(bytes, sizeof bytes), "007F80ABFF");
  EXPECT_EQ(EncodeHex(bytes, 0), "");
  EXPECT_EQ(HexWord(0x0123ABCD), "0123ABCD");
  EXPECT_EQ(HexWord(0x1F, 2), "1F");
  EXPECT_EQ(HexWord(0xABC, 1), "C");

  uint8_t out[5] = {};
  ASSERT_TRUE(DecodeHex("007f80AbfF", out, 5));
  EXPECT_EQ(0, std::memcmp(out, bytes, 5));
  // Wrong length or a non-digit anywhere: refused, nothing written.
  const uint8_t keep[3] = {1, 2, 3};
  for (const char* bad : {"0102", "01020304", "01 203", "0102x3", "-10203"}) {
    uint8_t o[3] = {1, 2, 3};
    EXPECT_FALSE(DecodeHex(bad, o, 3)) << bad;
    EXPECT_EQ(0, std::memcmp(o, keep, 3)) << bad;
  }
}

TEST(Ascii, OnlyAsciiLettersChangeCase) {
  const std::string gbk = "\xC4\xE3\xBA\xC3";  // two GBK characters: bytes above 0x7F stay
  EXPECT_EQ(AsciiLower("Zel.HEX_09@[`{" + gbk), "zel.hex_09@[`{" + gbk);
  EXPECT_EQ(AsciiUpper("zel.hex_09@[`{" + gbk), "ZEL.HEX_09@[`{" + gbk);
  EXPECT_TRUE(EqualNoCaseAscii("MacPhrase", "macphrase"));
  EXPECT_TRUE(EqualNoCaseAscii("", ""));
  EXPECT_FALSE(EqualNoCaseAscii("Mac", "MacP"));
  EXPECT_FALSE(EqualNoCaseAscii("@", "`"));  // 0x40 and 0x60 are not letters
  EXPECT_FALSE(EqualNoCaseAscii("\xC4", "\xE4"));
}

bool IsOpenFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnEveryPath) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), fds[0]);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpenFd(fds[0]));
  }
  EXPECT_FALSE(IsOpenFd(fds[0]));

  UniqueFd w(fds[1]);
  EXPECT_TRUE(w.Close());
  EXPECT_FALSE(w.Valid());
  EXPECT_FALSE(IsOpenFd(fds[1]));
  EXPECT_TRUE(w.Close());  // nothing held

  int kept;
  {
    UniqueFd r = OpenFd("/dev/null", O_RDONLY);
    ASSERT_TRUE(r.Valid());
    EXPECT_TRUE(::fcntl(r.Get(), F_GETFD) & FD_CLOEXEC);
    kept = r.Release();
  }
  EXPECT_TRUE(IsOpenFd(kept));
  ::close(kept);
  EXPECT_FALSE(OpenFd("/nonexistent/zelvane", O_RDONLY).Valid());
}

TEST(UniqueFd, WholeTransfersAndTheEndOfTheFile) {
  const auto dir = zeltest::FreshTestDir("zel_fd_");
  const UniqueFd fd = OpenFd(dir / "f.bin", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd.Valid());
  const std::string text = "0123456789";
  ASSERT_TRUE(WriteAll(fd.Get(), text.data(), text.size()));
  ASSERT_TRUE(PWriteAll(fd.Get(), "AB", 2, 4));
  char buf[16] = {};
  EXPECT_EQ(PReadAll(fd.Get(), buf, 16, 0), 10);  // short only at the end of the file
  EXPECT_EQ(std::string(buf, 10), "0123AB6789");
  EXPECT_EQ(PReadAll(fd.Get(), buf, 4, 20), 0);
  ASSERT_EQ(::lseek(fd.Get(), 8, SEEK_SET), 8);
  EXPECT_EQ(ReadAll(fd.Get(), buf, 16), 2);
  // Errors are errors, not short counts.
  EXPECT_EQ(ReadAll(-1, buf, 1), -1);
  EXPECT_FALSE(WriteAll(-1, buf, 1));
  EXPECT_TRUE(WriteAll(-1, buf, 0));
  std::filesystem::remove_all(dir);
}

void OnSignal(int) {}

// A read that a signal interrupts (a handler without SA_RESTART) goes on
// reading instead of reporting an error or a short count.
TEST(UniqueFd, ReadAllRetriesAfterASignal) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd r(fds[0]), w(fds[1]);

  std::atomic<ssize_t> got{-2};
  char buf[8] = {};
  std::thread reader([&] { got = ReadAll(r.Get(), buf, 8); });
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  ASSERT_TRUE(WriteAll(w.Get(), "abcd", 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::pthread_kill(reader.native_handle(), SIGUSR1);
  ASSERT_TRUE(WriteAll(w.Get(), "efgh", 4));
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(got.load(), 8);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
}

}  // namespace
}  // namespace zel
