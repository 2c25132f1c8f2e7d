// The receive view without a window: receive lines, the four display formats, the history
// cap, re-rendering and the receive log's name and file.
#include "mainwindow/rxview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/hostile_files.h"
#include "common/test_dir.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

// 2008-11-30 21:32:13 as seconds since 2000-01-01 (checked with python's datetime).
constexpr uint32_t k20081130_213213 = 281395933;

// Each int is truncated to a char, so a case can list bytes above 0x7F and 0x00 without string
// escapes.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Formats the chunks in one mode, each with a fixed stamp, and returns the display text.
std::string Format(int mode, const std::vector<std::string>& chunks, RxFormatter* keep = nullptr) {
  // A fresh formatter on each call means no held lead byte or count carries over from one case to
  // the next. Only the copy handed out through keep sees the state afterwards.
  RxFormatter f;
  f.DisplayMode = mode;
  for (const std::string& c : chunks) {
    std::vector<uint8_t> b(c.begin(), c.end());
    // Every chunk gets the same stamp (k20081130_213213 with 984 ms), which is why each stamped
    // expectation reads 21:32:13.984.
    std::string line =
        BuildReceiveLine(RxRecordStamp(k20081130_213213, 984), b.data(), static_cast<uint32_t>(b.size()));
    f.FormatRxBytes(line, b.data(), static_cast<uint32_t>(b.size()));
  }
  // The formatter is copied out after the last chunk, so a test can still read LeadByteHeld,
  // HeldLeadByte and ReceivedCount.
  if (keep) *keep = f;
  return f.RxDisplayText;
}

}  // namespace

TEST(ReceiveLine, MatchesTheDocumentedExample) {
  const uint8_t data[] = {0x30, 0x31, 0x32};
  EXPECT_EQ(BuildReceiveLine(RxRecordStamp(k20081130_213213, 984), data, 3),
            "[2008-11-30 21:32:13.984 0003]30 31 32 ");
  // A record's milliseconds carry into the seconds.
  EXPECT_EQ(BuildReceiveLine(RxRecordStamp(k20081130_213213, 61005), data, 1),
            "[2008-11-30 21:33:14.005 0001]30 ");
  // A default RxStamp gives the 2000-01-01 start. Each byte is written as two upper-case hex
  // digits followed by a space.
  const uint8_t hi[] = {0xAB, 0x0F, 0xFF};
  EXPECT_EQ(BuildReceiveLine(RxStamp{}, hi, 3), "[2000-01-01 00:00:00.000 0003]AB 0F FF ");
}

TEST(ReceiveLine, StampAgreesWithTheCLibraryCalendar) {
  // Every year of 2000..2099 divisible by 4 is a leap year in both calendars, so timegm is
  // an independent reference; walk the range in uneven steps to touch every month and day.
  std::tm epoch{};
  // tm_year counts from 1900, so 100 is 2000. With tm_mon left at 0 and tm_mday 1 this is January
  // 1 at midnight, which timegm reads as UTC.
  epoch.tm_year = 100;
  epoch.tm_mday = 1;
  const time_t base = timegm(&epoch);
  // 3155760000 seconds is 36525 days, the hundred years 2000..2099. The step of 262807 seconds
  // (three days, one hour and seven seconds) makes the hour, minute and second drift as well as
  // the date.
  for (uint64_t s = 0; s < 3155760000ull; s += 86400ull * 3 + 3607) {
    time_t t = base + static_cast<time_t>(s);
    std::tm ref{};
    gmtime_r(&t, &ref);
    // Every s stays below 3155760000, which fits in uint32_t, so the cast loses nothing.
    RxStamp st = StampFromSeconds2000(static_cast<uint32_t>(s));
    ASSERT_EQ(st.year, ref.tm_year + 1900) << s;
    ASSERT_EQ(st.month, ref.tm_mon + 1) << s;
    ASSERT_EQ(st.day, ref.tm_mday) << s;
    ASSERT_EQ(st.hour, ref.tm_hour) << s;
    ASSERT_EQ(st.minute, ref.tm_min) << s;
    ASSERT_EQ(st.second, ref.tm_sec) << s;
  }
  // There are 8826 days from 2000-01-01 to 2024-03-01, which is 762566400 seconds. One second less
  // is the last second of February 29.
  RxStamp leap = StampFromSeconds2000(762566399);  // 2024-02-29 23:59:59
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
}

TEST(ReceiveLine, ParsesBackWhatWasBuilt) {
  std::vector<uint8_t> data(128);
  // The low byte of i * 37 + 5 spreads the values over the whole byte range, including bytes above
  // 0x7F, so the test checks the upper-case hex digits both ways.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 5);
  // The lengths cover one byte, two bytes, an odd count and the full 128 bytes the out buffer
  // holds.
  for (uint32_t n : {1u, 2u, 77u, 128u}) {
    std::string line = BuildReceiveLine(RxRecordStamp(k20081130_213213, 1), data.data(), n);
    uint8_t out[128];
    uint32_t got = 0;
    // The parser returns 0 on success and -1 on a rejected line, as the cases below check.
    ASSERT_EQ(ParseReceiveLine(line, out, &got), 0);
    ASSERT_EQ(got, n);
    EXPECT_EQ(0, memcmp(out, data.data(), n));
  }
  uint8_t out[128];
  uint32_t got = 0;
  EXPECT_EQ(ParseReceiveLine("[2008-11-30 21:32:13.984 0002]ab cd ", out, &got), 0) << "lower case hex";
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(out[0], 0xAB);
  // Each of these is rejected: a non-digit in the count, a non-hex digit in the data, a count
  // beyond one record and a line cut off inside the header.
  EXPECT_EQ(ParseReceiveLine("[2008-11-30 21:32:13.984 00x2]AB CD ", out, &got), -1);
  EXPECT_EQ(ParseReceiveLine("[2008-11-30 21:32:13.984 0002]AB CG ", out, &got), -1);
  EXPECT_EQ(ParseReceiveLine("[2008-11-30 21:32:13.984 0200]AB ", out, &got), -1) << "more than a record";
  EXPECT_EQ(ParseReceiveLine("[2008-11-30", out, &got), -1);
  // A count larger than the bytes present reads what is there.
  EXPECT_EQ(ParseReceiveLine("[2008-11-30 21:32:13.984 0003]AB CD ", out, &got), 0);
  // got reports the two bytes actually parsed, not the count of three from the header.
  EXPECT_EQ(got, 2u);
}

TEST(FormatRxBytes, EveryDisplayMode) {
  const std::string stamp = "[2008-11-30 21:32:13.984]";
  struct Case {
    int mode;
    std::vector<std::string> chunks;
    std::string want;
  };
  // Mode 0 passes text through and mode 1 puts the stamp before each CR. Mode 2 writes hex with no
  // break between chunks, and mode 3 writes one receive line plus CR LF per chunk. Modes 4 and -1
  // produce nothing.
  const Case cases[] = {
      {0, {"abc\r\n"}, "abc\r\n"},
      {1, {"abc\r\n"}, "abc" + stamp + "\r\n"},
      {1, {"a\rb\rc"}, "a" + stamp + "\rb" + stamp + "\rc"},
      {1, {"no carriage return"}, "no carriage return"},
      {2, {"012"}, "30 31 32 "},
      {2, {"0", "12"}, "30 31 32 "},
      {3, {"012"}, "[2008-11-30 21:32:13.984 0003]30 31 32 \r\n"},
      {3, {"0", "1"}, "[2008-11-30 21:32:13.984 0001]30 \r\n[2008-11-30 21:32:13.984 0001]31 \r\n"},
      {4, {"abc"}, ""},
      {-1, {"abc"}, ""},
      // Control bytes other than TAB, LF, VT and CR become blanks; 0x7F stays.
      {0,
       {Bytes({0x00, 0x01, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1B, 0x1F, 0x7F})},
       Bytes({0x20, 0x20, 0x20, 0x09, 0x0A, 0x0B, 0x20, 0x0D, 0x20, 0x20, 0x7F})},
      // Hex modes show control bytes as they came.
      {2, {Bytes({0x00, 0x1B})}, "00 1B "},
      // A GBK pair split across chunks is emitted as one pair in the later chunk.
      {0, {Bytes({'A', 0xC4}), Bytes({0xE3, 'B'})}, Bytes({'A', 0xC4, 0xE3, 'B'})},
      // A lead byte followed by an ASCII byte shows as the two bytes.
      {0, {Bytes({0xC4}), Bytes({'B'})}, Bytes({0xC4, 'B'})},
      {0, {Bytes({0xC4, 'B', 0xBA, 0xC3})}, Bytes({0xC4, 'B', 0xBA, 0xC3})},
      // A pair across chunks in mode 1 with the CR after it.
      {1, {Bytes({0xC4}), Bytes({0xE3, 0x0D})}, Bytes({0xC4, 0xE3}) + stamp + "\r"},
  };
  // The first chunk goes into the failure message as it is, so a failing case shows its raw bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.mode, c.chunks), c.want) << "mode " << c.mode << " first chunk " << c.chunks[0];
  }
}

TEST(FormatRxBytes, HeldLeadByteWaitsForTheNextChunkAndCountsEveryByte) {
  RxFormatter f;
  // A trailing 0xD6 is held back instead of shown, but it is still counted, so ReceivedCount is 2
  // after "x" and 0xD6.
  EXPECT_EQ(Format(0, {Bytes({'x', 0xD6})}, &f), "x");
  EXPECT_EQ(f.LeadByteHeld, 1);
  EXPECT_EQ(f.HeldLeadByte, 0xD6);
  EXPECT_EQ(f.ReceivedCount, 2u);
  // The next chunk (the next tick) completes the pair.
  uint8_t next[] = {0xD0, 0x01};
  // Clearing the display text leaves only the second chunk's output to compare.
  f.RxDisplayText.clear();
  f.FormatRxBytes("[2008-11-30 21:32:13.984 0002]D0 01 ", next, 2);
  // The held 0xD6 is emitted with 0xD0 as one pair, and the control byte 0x01 comes out as a
  // blank.
  EXPECT_EQ(f.RxDisplayText, Bytes({0xD6, 0xD0, 0x20}));
  EXPECT_EQ(next[1], 0x20) << "control byte overwritten in the caller's buffer";
  EXPECT_EQ(f.LeadByteHeld, 0);
  // Two bytes in each chunk make four in total.
  EXPECT_EQ(f.ReceivedCount, 4u);
}

TEST(IntToStrZ, PadsUpToSixteen) {
  // The number is padded on the left with zeros up to the width.
  EXPECT_EQ(IntToStrZ(2, 7), "07");
  // A number wider than the width is kept whole, not cut.
  EXPECT_EQ(IntToStrZ(4, 12345), "12345");
  // A width above 16 is held to 16, so fifteen zeros come before the digit.
  EXPECT_EQ(IntToStrZ(20, 1), std::string(15, '0') + "1");
  EXPECT_EQ(IntToStrZ(4, 2024), "2024");
  // A width of 0 gives the digits alone.
  EXPECT_EQ(IntToStrZ(0, 5), "5");
}

TEST(ReceiveLogName, ZeroPaddedAndInsideItsFolder) {
  // The minute is fixed at 42 and must not appear in the name, which stops at the hour.
  auto tmAt = [](int y, int mo, int d, int h) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = 42;
    return t;
  };
  // The name is the device, an underscore, yyyymmddhh and ".txt".
  EXPECT_EQ(ReceiveLogName("ttyUSB0", tmAt(2024, 9, 1, 5)), "ttyUSB0_2024090105.txt");
  // Two different hours that unpadded numbers would give one name.
  EXPECT_NE(ReceiveLogName("ttyS1", tmAt(2024, 1, 11, 1)), ReceiveLogName("ttyS1", tmAt(2024, 11, 1, 1)));
  EXPECT_EQ(ReceiveLogName("", tmAt(2024, 12, 31, 23)), "_2024123123.txt");
  // Only the last path component of the device is kept, so the log stays inside its folder.
  EXPECT_EQ(ReceiveLogName("/tmp/zel/ttyV0", tmAt(2024, 12, 31, 23)), "ttyV0_2024123123.txt");
  // ".." gives the same name as an empty device name.
  EXPECT_EQ(ReceiveLogName("..", tmAt(2024, 12, 31, 23)), "_2024123123.txt");
}

TEST(ReceiveLog, AppendsAndRefusesSymlinks) {
  // The process id in the folder name keeps test runs that overlap apart.
  fs::path dir = fs::temp_directory_path() / ("zel_rxlog_" + std::to_string(getpid()));
  // Leftovers from an earlier run are removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / "p_2024010101.txt").string();
  ASSERT_TRUE(AppendReceiveLog(path, "one\r\n"));
  // The second call adds to the file rather than truncating it, as the read-back of both lines
  // shows.
  ASSERT_TRUE(AppendReceiveLog(path, "two\r\n"));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "one\r\ntwo\r\n");
  fs::path target = dir / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "link.txt");
  EXPECT_FALSE(AppendReceiveLog((dir / "link.txt").string(), "x"));
  std::ifstream t(target);
  std::string kept;
  t >> kept;
  EXPECT_EQ(kept, "keep");
  fs::remove_all(dir);
}

TEST(ReceiveLog, AFifoAtTheLogIsRefusedWithoutWaiting) {
  const fs::path dir = zeltest::FreshTestDir("zel_rxlog_");
  zeltest::MakeFifo(dir / "p_2024010101.txt");
  // A FIFO with no reader could hold the open forever. The helper checks both that the call
  // returns and that the result is false.
  EXPECT_FALSE(zeltest::ReturnsWithoutBlocking(
      "log", [&] { return AppendReceiveLog((dir / "p_2024010101.txt").string(), "x"); }));
  fs::remove_all(dir);
}

TEST(RxHistory, KeepsTheNewestUpToTheCap) {
  // Each line is 100 bytes (99 'a' and one digit), so a cap of 1000 keeps 10 lines and drops 90.
  // The newest line, i = 99, ends in '9'.
  RxHistory h(1000);
  for (int i = 0; i < 100; ++i) h.Add(std::string(99, 'a') + std::to_string(i % 10));
  EXPECT_LE(h.Bytes(), 1000u);
  EXPECT_EQ(h.Count(), 10u);
  EXPECT_EQ(h.DroppedLines(), 90u);
  EXPECT_EQ(h[h.Count() - 1].back(), '9');
  // Lowering the cap to 300 trims the history at once to the 3 newest lines, so 7 more are
  // dropped: 97.
  h.SetCap(300);
  EXPECT_EQ(h.Count(), 3u);
  EXPECT_EQ(h.DroppedLines(), 97u);
}

namespace {

// A view whose hooks record what the window would show.
struct ViewFixture {
  ReceiveView view;
  std::string shown;
  std::vector<size_t> flushSizes;
  int clears = 0;
  std::function<void()> onMessages;
  explicit ViewFixture(size_t cap = kReceiveViewCapBytes) : view(cap) {
    // Each clear is counted and empties what the window shows.
    view.ClearView = [this] {
      ++clears;
      shown.clear();
    };
    // The size of each append is recorded, so a test can see how a re-render batches its output.
    view.AppendView = [this](std::string_view t) {
      shown += t;
      flushSizes.push_back(t.size());
    };
    // ProcessMessages runs while a re-render is in progress, so onMessages lets a test change the
    // view mid-redraw.
    view.ProcessMessages = [this] {
      if (onMessages) onMessages();
    };
  }
  // The seconds are always k20081130_213213 and only the milliseconds vary. The log text is thrown
  // away, and Flush pushes the new text to the hooks.
  void Receive(const std::string& bytes, uint32_t ms = 984) {
    std::string log;
    RxChunk c{ms, static_cast<uint32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
    view.TakeChunk(k20081130_213213, c, log);
    view.Flush();
  }
};

}  // namespace

TEST(ReceiveView, FormatChangeRedrawsEverythingReceived) {
  ViewFixture fx;
  // The first Rerender clears the view once, even with nothing received yet.
  ASSERT_EQ(fx.view.Rerender(), 0);  // the first tick clears the placeholder
  EXPECT_EQ(fx.clears, 1);
  fx.Receive("hello\r\n");
  fx.Receive(Bytes({'w', 0xC4}));
  fx.Receive(Bytes({0xE3, '!'}));
  // The pair split across two chunks shows up once, as soon as both halves are in.
  EXPECT_EQ(fx.shown, "hello\r\nw" + Bytes({0xC4, 0xE3, '!'}));
  fx.view.fmt.DisplayMode = kDisplayHex;
  fx.view.RerenderRequest = 1;
  ASSERT_EQ(fx.view.Rerender(), 0);
  // The hex redraw is built from the 11 bytes kept in history.
  EXPECT_EQ(fx.shown, "68 65 6C 6C 6F 0D 0A 77 C4 E3 21 ");
  EXPECT_EQ(fx.view.RerenderRequest, 0);
  fx.view.fmt.DisplayMode = kDisplayAscii;
  fx.view.RerenderRequest = 1;
  ASSERT_EQ(fx.view.Rerender(), 0);
  EXPECT_EQ(fx.shown, "hello\r\nw" + Bytes({0xC4, 0xE3, '!'}));
  // A re-render does not count the bytes again, so ReceivedCount stays at 11.
  EXPECT_EQ(fx.view.fmt.ReceivedCount, 11u);
}

TEST(ReceiveView, RerenderFlushesOneLineThenEightAtATime) {
  ViewFixture fx;
  fx.view.fmt.DisplayMode = kDisplayHexStamped;
  fx.view.Rerender();
  for (int i = 0; i < 20; ++i) fx.Receive("z");
  fx.flushSizes.clear();
  fx.view.RerenderRequest = 1;
  ASSERT_EQ(fx.view.Rerender(), 0);
  // All 20 lines have the same length, so the flushes of 1, 8, 8 and 3 lines can be checked by
  // size.
  const size_t line = std::string("[2008-11-30 21:32:13.984 0001]7A \r\n").size();
  ASSERT_EQ(fx.flushSizes.size(), 4u);
  EXPECT_EQ(fx.flushSizes[0], line);
  EXPECT_EQ(fx.flushSizes[1], 8 * line);
  EXPECT_EQ(fx.flushSizes[2], 8 * line);
  EXPECT_EQ(fx.flushSizes[3], 3 * line);
}

TEST(ReceiveView, AFormatChangeDuringARerenderIsNotLost) {
  ViewFixture fx;
  fx.view.Rerender();
  for (int i = 0; i < 20; ++i) fx.Receive("q");
  fx.view.RerenderRequest = 1;
  int calls = 0;
  fx.onMessages = [&] {
    if (++calls == 2) {  // the user picks another format while the redraw runs
      fx.view.fmt.DisplayMode = kDisplayHex;
      fx.view.RerenderRequest = 1;
    }
  };
  ASSERT_EQ(fx.view.Rerender(), 0);
  // A request set while the redraw runs is still pending after it, not cleared with the one that
  // started the redraw.
  EXPECT_EQ(fx.view.RerenderRequest, 1) << "the next tick redraws in the new format";
  fx.onMessages = nullptr;
  ASSERT_EQ(fx.view.Rerender(), 0);
  EXPECT_EQ(fx.view.RerenderRequest, 0);
  // The second pass draws in hex, and 'q' is 0x71.
  EXPECT_EQ(fx.shown.substr(0, 6), "71 71 ");
}

TEST(ReceiveView, DroppedHistoryShowsOneNoteLine) {
  // The cap is five one-byte receive lines, so twelve arrivals leave five kept and seven dropped.
  const size_t line = std::string("[2008-11-30 21:32:13.984 0001]41 ").size();
  ViewFixture fx(line * 5);
  fx.view.fmt.DisplayMode = kDisplayAscii;
  fx.view.Rerender();
  for (int i = 0; i < 12; ++i) fx.Receive(std::string(1, static_cast<char>('A' + i)));
  EXPECT_EQ(fx.view.History().Count(), 5u);
  fx.view.RerenderRequest = 1;
  ASSERT_EQ(fx.view.Rerender(), 0);
  // The cap counts receive-line bytes, not displayed bytes. The ASCII redraw shows the note for 7
  // dropped lines, then H to L.
  EXPECT_EQ(fx.shown, DroppedDataNote(7) + "HIJKL");
}

TEST(ReceiveView, TakeChunkWritesTheReceiveLineToTheLogText) {
  ReceiveView v;
  v.fmt.DisplayMode = kDisplayAscii;
  std::string log;
  const uint8_t a[] = {'o', 'k'};
  // 1984 ms carries one second, so the second line reads 21:32:14.984.
  v.TakeChunk(k20081130_213213, RxChunk{984, 2, a}, log);
  v.TakeChunk(k20081130_213213, RxChunk{1984, 1, a}, log);
  // The log gets a receive line plus CR LF whatever the display mode. The display shows "ok", then
  // "o", because the second chunk has a length of 1.
  EXPECT_EQ(log, "[2008-11-30 21:32:13.984 0002]6F 6B \r\n[2008-11-30 21:32:14.984 0001]6F \r\n");
  EXPECT_EQ(v.fmt.RxDisplayText, "oko");
}

TEST(RxHistory, ReceiveLinesComeBackAsTheyWereAddedAndOtherTextsToo) {
  RxHistory h;
  const uint8_t data[3] = {0x30, 0xAB, 0x0D};
  const std::string line = BuildReceiveLine(RxRecordStamp(k20081130_213213, 984), data, 3);
  const std::string lower = "[2008-11-30 21:32:13.984 0001]ab ";  // readable, but not as built
  const std::string odd = "not a receive line";
  for (const std::string& s : {line, lower, odd}) h.Add(s);
  EXPECT_EQ(h[0], line);
  EXPECT_EQ(h[1], lower);
  EXPECT_EQ(h[2], odd);
  EXPECT_EQ(h.Bytes(), line.size() + lower.size() + odd.size());
  // Three bytes in hex take 3 characters each, 9 in total. In stamped hex the size is the receive
  // line plus CR LF.
  EXPECT_EQ(h.ShownSize(0, kDisplayHex), 9u);
  EXPECT_EQ(h.ShownSize(0, kDisplayHexStamped), line.size() + 2);
}

// A sliced re-render: chunks that arrive while it runs are shown after it, once each and in
// order, and a format change in the middle starts it again.
TEST(ReceiveView, ASlicedRerenderShowsWhatArrivesMeanwhileAfterItInOrder) {
  ViewFixture fx;
  fx.view.fmt.DisplayMode = kDisplayAscii;
  fx.view.Rerender();
  std::string expect;
  for (int i = 0; i < 300; ++i) {
    const std::string b(1, static_cast<char>('a' + i % 26));
    fx.Receive(b);
    expect += b;
  }
  fx.view.fmt.DisplayMode = kDisplayHex;
  fx.view.RerenderRequest = 1;
  // With this budget the first slice only clears the view.
  ASSERT_EQ(fx.view.RerenderSlice(1000000, 30), 0);  // the view is cleared
  EXPECT_EQ(fx.shown, "");
  // As the comment says, an eighth of the 240 passed is 30 characters: 10 one-byte hex lines of 3.
  ASSERT_EQ(fx.view.RerenderSlice(1000000, 240), 0);  // the first drawing is an eighth: 10 lines of 3
                                                      // characters
  EXPECT_TRUE(fx.view.Rerendering());
  EXPECT_EQ(fx.shown, "61 62 63 64 65 66 67 68 69 6A ");
  fx.view.fmt.DisplayMode = kDisplayAscii;
  fx.view.RerenderRequest = 1;  // the user changes the format again
  ASSERT_EQ(fx.view.RerenderSlice(1000000, 100), 0);
  // The three clears are the start-up Rerender, the first format change and the restart after the
  // second change.
  EXPECT_EQ(fx.clears, 3) << "the second change starts the redraw again";
  for (int i = 0; i < 5; ++i) {
    fx.Receive("Z");  // taken while the redraw runs: kept, shown later
    expect += "Z";
    ASSERT_EQ(fx.view.RerenderSlice(1000000, 100), 0);
  }
  while (fx.view.Rerendering()) ASSERT_EQ(fx.view.RerenderSlice(1000000, 100), 0);
  EXPECT_EQ(fx.view.RerenderRequest, 0);
  EXPECT_EQ(fx.shown, expect);
  fx.Receive("!");
  EXPECT_EQ(fx.shown, expect + "!");
  // 300 bytes, plus 5 during the redraw, plus 1 after it.
  EXPECT_EQ(fx.view.fmt.ReceivedCount, 306u);
}

TEST(ReceiveView, ARerenderDrawsOnlyWhatTheViewKeeps) {
  ViewFixture fx;
  fx.view.fmt.DisplayMode = kDisplayHex;
  fx.view.Rerender();
  // 100 chunks of 10 bytes, each 30 characters in hex.
  for (int i = 0; i < 100; ++i) fx.Receive("0123456789");  // 30 characters each in hex
  // A cap of 95 characters holds three 30-character lines (90 characters), so 97 are dropped and
  // named in the note.
  fx.view.viewCapChars = 95;
  fx.view.RerenderRequest = 1;
  ASSERT_EQ(fx.view.Rerender(), 0);
  EXPECT_EQ(fx.shown.substr(0, DroppedDataNote(97).size()), DroppedDataNote(97));
  EXPECT_EQ(fx.shown.size(), DroppedDataNote(97).size() + 90);
}
