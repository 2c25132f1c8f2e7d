// File times as the segment file records hold them: milliseconds since 2000.
#include "util/filetimes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/calendar.h"

using namespace zel;

TEST(FileTimes, AccessAndWriteTimesInMillisecondsSince2000) {
  const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("zel_filetimes_" + std::to_string(::getpid()) + ".bin");
  std::ofstream(p) << "x";
  // 2020-01-01 00:00:00.250 UTC and 2001-02-03 04:05:06.789 UTC.
  const struct timespec times[2] = {{1577836800, 250000000}, {981173106, 789000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  const uint64_t before = NowMsSince2000();
  FileTimesMs2000 t;
  ASSERT_TRUE(ReadFileTimesMs2000(p.string(), t));
  EXPECT_EQ(t.access, (1577836800ull - 946684800ull) * 1000 + 250);
  EXPECT_EQ(t.write, (981173106ull - 946684800ull) * 1000 + 789);
  // The birth time where the file system keeps one (just now), else the write time.
  EXPECT_TRUE(t.creation == t.write || (t.creation + 5000 > before && t.creation <= NowMsSince2000()))
      << t.creation;
  std::filesystem::remove(p);
  EXPECT_FALSE(ReadFileTimesMs2000(p.string(), t));
  EXPECT_EQ(t.write, 0u);
}
