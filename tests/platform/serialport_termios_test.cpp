// The termios port's two pieces of judgement that a pseudo-terminal cannot show: taking the
// kernel's parity marks out of received bytes, and telling a slowly draining line from one
// that does not drain at all.
#include <gtest/gtest.h>

#include <vector>

#include "platform/serialport.h"

using namespace zel;

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the chunks through one ParityMarks and returns what comes out.
Bytes Unmark(ParityMarks& marks, const std::vector<Bytes>& chunks) {
  Bytes out;
  for (Bytes c : chunks) {
    const size_t n = marks.Strip(c.data(), c.size());
    out.insert(out.end(), c.begin(), c.begin() + static_cast<long>(n));
  }
  return out;
}

TEST(ParityMarks, EachMarkGivesTheByteTheLineCarried) {
  struct Case {
    const char* name;
    Bytes marked, received;
  };
  const Case cases[] = {
      {"plain bytes", {0x00, 0x01, 0x7F, 0x80, 0xFE}, {0x00, 0x01, 0x7F, 0x80, 0xFE}},
      {"a received 0xFF is doubled", {0x41, 0xFF, 0xFF, 0x42}, {0x41, 0xFF, 0x42}},
      {"two received 0xFF", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
      {"a byte with a parity or framing error", {0x10, 0xFF, 0x00, 0x55, 0x11}, {0x10, 0x55, 0x11}},
      {"an 0xFF with an error", {0xFF, 0x00, 0xFF}, {0xFF}},
      {"an 0x00 with an error, or a Break", {0xFF, 0x00, 0x00}, {0x00}},
      {"0x00 after a received 0xFF is plain", {0xFF, 0xFF, 0x00, 0x41}, {0xFF, 0x00, 0x41}},
      {"marks one after the other",
       {0xFF, 0x00, 0x31, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00},
       {0x31, 0xFF, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParityMarks whole;
    EXPECT_EQ(Unmark(whole, {c.marked}), c.received);
    EXPECT_TRUE(whole.Idle());
    // Any split between two reads, and a byte per read, give the same bytes.
    for (size_t k = 0; k <= c.marked.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "split at " << k);
      ParityMarks split;
      const Bytes first(c.marked.begin(), c.marked.begin() + static_cast<long>(k));
      const Bytes rest(c.marked.begin() + static_cast<long>(k), c.marked.end());
      EXPECT_EQ(Unmark(split, {first, rest}), c.received);
      EXPECT_TRUE(split.Idle());
    }
    std::vector<Bytes> singles;
    for (uint8_t b : c.marked) singles.push_back({b});
    ParityMarks single;
    EXPECT_EQ(Unmark(single, singles), c.received);
  }
}

TEST(ParityMarks, AHalfReadMarkWaitsForItsRestOrIsForgotten) {
  ParityMarks marks;
  EXPECT_EQ(Unmark(marks, {{0x10, 0xFF}}), Bytes{0x10});
  EXPECT_FALSE(marks.Idle());
  EXPECT_EQ(Unmark(marks, {{0x00}}), Bytes{});
  EXPECT_FALSE(marks.Idle());
  EXPECT_EQ(Unmark(marks, {{0x66, 0x67}}), (Bytes{0x66, 0x67}));
  EXPECT_TRUE(marks.Idle());
  // A purge drops the rest of a mark with the input: what comes next is new.
  EXPECT_EQ(Unmark(marks, {{0xFF}}), Bytes{});
  marks.Reset();
  EXPECT_TRUE(marks.Idle());
  EXPECT_EQ(Unmark(marks, {{0x00, 0x41}}), (Bytes{0x00, 0x41}));
}

// A write waiting on a full queue: readings of the driver's queue at times in ms. A line
// at 2 baud moves a byte every 5 s and never stalls; a queue that does not move for 10 s
// does; a pseudo-terminal's queue reads 0 and only a minute without a byte taken stalls it.
TEST(WriteDrainWatch, OnlyAQueueThatDoesNotMoveStalls) {
  struct Step {
    uint64_t ms;
    bool took;  // the port took bytes (else: a queue reading)
    int queued;
    bool stalled;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Step> slow;
  for (int i = 0; i <= 24; ++i) {
    slow.push_back({uint64_t(i) * 5000, false, 4000 - i, false});
    slow.push_back({uint64_t(i) * 5000 + 4999, false, 4000 - i, false});
  }
  const Case cases[] = {
      {"a line at 2 baud drains", slow},
      {"a queue that does not move",
       {{0, false, 4000, false},
        {5000, false, 4000, false},
        {9999, false, 4000, false},
        {10000, false, 4000, true}}},
      {"a shrink starts the time again",
       {{0, false, 4000, false},
        {9000, false, 3990, false},
        {18999, false, 3990, false},
        {19000, false, 3990, true}}},
      {"bytes taken start the time again, the queue then is the new mark",
       {{0, false, 4000, false},
        {9000, true, 0, false},
        {9100, false, 4090, false},
        {18999, false, 4090, false},
        {19000, false, 4090, true}}},
      {"no queue to judge by: a minute without a byte taken",
       {{0, false, 0, false},
        {30000, false, 0, false},
        {30000, true, 0, false},
        {89999, false, 0, false},
        {90000, false, 0, true}}},
      {"a queue that empties and then fills again is judged from the emptying",
       {{0, false, 4000, false},
        {9000, false, 0, false},
        {9100, false, 4000, false},
        {18999, false, 4000, false},
        {19000, false, 4000, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDrainWatch watch(0);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(::testing::Message() << s.ms << " ms, queue " << s.queued);
      if (s.took) {
        watch.Took(s.ms);
        continue;
      }
      EXPECT_EQ(watch.Stalled(s.queued, s.ms), s.stalled);
    }
  }
}

}  // namespace
