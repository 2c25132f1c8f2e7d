/*
 * Checks two text helpers against fixed tables: splitting text into lines, and converting between
 * GBK bytes and UTF-8, including what becomes of bytes and characters the other side cannot hold.
 */
#include <gtest/gtest.h>

#include "platform/ansi.h"
#include "util/textfile.h"

namespace {

// A line ends at LF, CR or CRLF, and a final ending adds no empty line: "\r\n" alone is one empty
// line, and "a\n\r\nb" is a, an empty line, then b.
TEST(SplitTextLines, EndsLinesAtCrLfOrCrLfAndDropsTheBom) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\xEF\xBB\xBF:1000\r\n", {":1000"}},
      {"x\xEF\xBB\xBF", {"x\xEF\xBB\xBF"}},  // only a leading mark is dropped
  };
  for (const Case& c : cases) EXPECT_EQ(zel::SplitTextLines(c.data), c.lines);
}

TEST(AnsiText, ConvertsGbkBothWays) {
  const std::string gbk = "\xB4\xAE\xBF\xDA";  // "串口"
  const std::string utf8 = "\xE4\xB8\xB2\xE5\x8F\xA3";
  EXPECT_EQ(zel::AnsiToUtf8(gbk), utf8);
  EXPECT_EQ(zel::Utf8ToAnsi(utf8), gbk);
  EXPECT_EQ(zel::AnsiToUtf8("COM3 -Free"), "COM3 -Free");
  EXPECT_EQ(zel::Utf8ToAnsi(zel::AnsiToUtf8(std::string("\0ab", 3))), std::string("\0ab", 3));
}

TEST(AnsiText, BadBytesAreReplacedNotDropped) {
  EXPECT_EQ(zel::AnsiToUtf8("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(zel::AnsiToUtf8("a\xB4"), "a\xEF\xBF\xBD");     // truncated double byte at the end
  EXPECT_EQ(zel::Utf8ToAnsi("x\xF0\x9F\x98\x80y"), "x?y");  // an emoji has no GBK form
}

}  // namespace
