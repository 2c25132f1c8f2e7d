// Action regions: edges, list order, insert and delete, the posting rule and the pointer
// handlers of the log view's overlay and of the screen panel.
#include <gtest/gtest.h>

#include <atomic>

#include "appui/regions_state.h"

namespace {

using zel::ScrActionRegion;
using zel::ScreenRegions;

ScrActionRegion R(uint32_t l, uint32_t t, uint32_t r, uint32_t b, uint8_t tag = 0) {
  ScrActionRegion x;
  x.left = l;
  x.top = t;
  x.right = r;
  x.bottom = b;
  x.data[0] = tag;
  return x;
}

void Insert(ScreenRegions& s, uint32_t word, const ScrActionRegion& r) {
  s.Stage(word, r);
  s.InsertScrActionRegion();
}

struct Words {
  std::atomic<int32_t> event{-10000};
  std::atomic<uint32_t> serial{0};
  zel::AppInputWords words{event, serial};
};

TEST(Regions, PointInRectEdges) {
  const ScrActionRegion r = R(10, 20, 30, 40);
  EXPECT_EQ(zel::PointInRect(10, 20, r), 1);
  EXPECT_EQ(zel::PointInRect(29, 39, r), 1);
  EXPECT_EQ(zel::PointInRect(30, 25, r), -1);  // right edge lies outside
  EXPECT_EQ(zel::PointInRect(15, 40, r), -1);  // bottom edge lies outside
  EXPECT_EQ(zel::PointInRect(9, 25, r), -1);
  EXPECT_EQ(zel::PointInRect(0xFFFFFFFF, 25, r), -1);
}

TEST(Regions, InsertDeleteAndHitTests) {
  ScreenRegions s;
  EXPECT_EQ(s.HitTestLogRegion(0, 0), -1);
  EXPECT_EQ(s.ScrRegionHigh(0), 0u);
  Insert(s, 0, R(0, 0, 10, 10, 1));
  Insert(s, 5, R(5, 5, 20, 20, 2));  // past the end: appended
  Insert(s, 0, R(8, 8, 9, 9, 3));    // before the first
  ASSERT_EQ(s.LogRegionList().size(), 3u);
  EXPECT_EQ(s.LogRegionList()[0].data[0], 3);
  EXPECT_EQ(s.LogRegionList()[1].data[0], 1);
  EXPECT_EQ(s.ScrRegionHigh(0), 2u);
  // Overlapping regions: the first in list order wins.
  EXPECT_EQ(s.HitTestLogRegion(8, 8), 0);
  EXPECT_EQ(s.HitTestLogRegion(6, 6), 1);
  EXPECT_EQ(s.HitTestLogRegion(15, 15), 2);
  EXPECT_EQ(s.HitTestScreenRegion(6, 6), -1);
  Insert(s, 0x01000000, R(0, 0, 4, 4));  // list 1: the screen panel
  EXPECT_EQ(s.HitTestScreenRegion(1, 1), 0);
  EXPECT_EQ(s.Query(0x7F000000), 1u);
  EXPECT_EQ(s.Query(0x3F000000), 3u);
  // Delete past the end changes nothing; a real delete clears the hover and selection.
  s.SetSelectedLogRegion(0x10000001);
  s.SetCurrentRegionWord(9);
  s.DeleteScrActionRegion();
  EXPECT_EQ(s.LogRegionList().size(), 3u);
  EXPECT_EQ(s.SelectedLogRegion(), 0x10000001u);
  s.SetCurrentRegionWord(1);
  s.DeleteScrActionRegion();
  ASSERT_EQ(s.LogRegionList().size(), 2u);
  EXPECT_EQ(s.LogRegionList()[1].data[0], 2);
  EXPECT_EQ(s.SelectedLogRegion(), zel::kNoSelection);
  EXPECT_EQ(s.Query(0x3D000000), zel::kNoSelection);
  s.Clear();
  EXPECT_EQ(s.Query(0x3F000000), 0u);
  EXPECT_EQ(s.Query(0x7F000000), 0u);
}

TEST(Regions, PostingRule) {
  Words w;
  EXPECT_TRUE(zel::PostAppInput(w.words, 32));
  EXPECT_EQ(w.event, 32);
  EXPECT_FALSE(zel::PostAppInput(w.words, 33));  // one event pending
  EXPECT_EQ(w.event, 32);
  w.event = -2;  // a pending stop is negative: the event is written
  EXPECT_TRUE(zel::PostAppInput(w.words, 36));
  w.event = -10000;
  w.serial = 1;  // a main App ran: no pointer events until the next load
  EXPECT_FALSE(zel::PostAppInput(w.words, 36));
  EXPECT_EQ(w.event, -10000);
}

// The overlay at (32, 32), half the size of a 200 x 100 screen: screen x = 2 * (lx - 32).
zel::LogPointer At(int64_t lx, int64_t ly, bool on = true) {
  zel::LogPointer p;
  p.x = lx;
  p.y = ly;
  p.screenOnLog = on;
  p.overlayX = 32;
  p.overlayY = 32;
  p.overlayWidth = 100;
  p.overlayHeight = 50;
  p.screenWidth = 200;
  p.screenHeight = 100;
  return p;
}

TEST(Regions, LogPointerEntryExitAndClicks) {
  ScreenRegions s;
  Words w;
  Insert(s, 0, R(0, 0, 20, 20));     // overlay 32..41
  Insert(s, 1, R(20, 0, 40, 20));    // overlay 42..51, adjacent
  Insert(s, 2, R(100, 0, 120, 20));  // overlay 82..91
  // Entering region 0 posts 32 with a hand cursor and a redraw.
  zel::PointerOutcome o = s.LogMouseMove(At(33, 33), w.words);
  EXPECT_EQ(w.event, 32);
  EXPECT_EQ(o.cursor, zel::RegionCursor::Hand);
  EXPECT_TRUE(o.redraw);
  EXPECT_EQ(s.HoveredLogRegion(), 0x01000000u);
  // Moving inside it does nothing.
  o = s.LogMouseMove(At(40, 35), w.words);
  EXPECT_FALSE(o.redraw);
  // Straight into region 1: 33 is posted, 32 refused (33 pending), region 1 hovered.
  w.event = -10000;
  s.LogMouseMove(At(42, 33), w.words);
  EXPECT_EQ(w.event, 33);
  EXPECT_EQ(s.HoveredLogRegion(), 0x01000001u);
  // A click inside the hovered region while 33 is pending is lost; once read, it posts 36.
  s.LogMouseDown(At(43, 33), w.words);
  EXPECT_EQ(w.event, 33);
  w.event = -10000;
  s.LogMouseDown(At(43, 33), w.words);
  EXPECT_EQ(w.event, 36);
  EXPECT_EQ(s.HoveredLogRegion(), 0x01000001u);  // the hover stays
  // Leaving the overlay rectangle keeps the hover and posts nothing.
  w.event = -10000;
  o = s.LogMouseMove(At(10, 10), w.words);
  EXPECT_EQ(w.event, -10000);
  EXPECT_EQ(s.HoveredLogRegion(), 0x01000001u);
  // Into empty overlay space: 33 and the hover ends (index bits stay).
  o = s.LogMouseMove(At(70, 60), w.words);
  EXPECT_EQ(w.event, 33);
  EXPECT_EQ(o.cursor, zel::RegionCursor::Default);
  EXPECT_EQ(s.HoveredLogRegion(), 1u);
  // The right edge of region 2 (screen x 120 = overlay 92) lies outside.
  w.event = -10000;
  s.LogMouseMove(At(92, 33), w.words);
  EXPECT_EQ(w.event, -10000);
  s.LogMouseMove(At(91, 33), w.words);
  EXPECT_EQ(w.event, 32);
  // With the overlay off, a move clears the hover's top byte and gives the default cursor.
  o = s.LogMouseMove(At(91, 33, false), w.words);
  EXPECT_EQ(s.HoveredLogRegion(), 2u);
  EXPECT_EQ(o.cursor, zel::RegionCursor::Default);
  // While a main App runs, hovering still changes the highlight but posts nothing.
  w.event = -10000;
  w.serial = 1;
  o = s.LogMouseMove(At(33, 33), w.words);
  EXPECT_TRUE(o.redraw);
  EXPECT_EQ(s.HoveredLogRegion(), 0x01000000u);
  EXPECT_EQ(w.event, -10000);
}

TEST(Regions, OverlayOfSizeZeroHitsNothing) {
  ScreenRegions s;
  Words w;
  Insert(s, 0, R(0, 0, 1000, 1000));
  zel::LogPointer p = At(40, 40);
  p.overlayWidth = 0;
  s.LogMouseMove(p, w.words);
  p = At(40, 40);
  p.screenWidth = 0;
  p.screenHeight = 0;
  s.LogMouseMove(p, w.words);
  s.LogMouseDown(p, w.words);
  EXPECT_EQ(w.event, -10000);
  s.LogMouseMove(At(40, 40), w.words);
  EXPECT_EQ(w.event, 32);
}

TEST(Regions, PanelHoverAndClick) {
  ScreenRegions s;
  Words w;
  Insert(s, 0x01000000, R(10, 10, 20, 20));
  zel::PointerOutcome o = s.PanelMouseMove(15, 15);
  EXPECT_EQ(s.HoveredScreenRegion(), 0x01000000u);
  EXPECT_EQ(o.cursor, zel::RegionCursor::Hand);
  EXPECT_EQ(w.event, -10000);  // no event for entering a panel region
  EXPECT_EQ(s.Query(0x7E000000), 0x01000000u);
  // A click while another event is pending posts nothing but still ends the hover.
  w.event = 5;
  o = s.PanelMouseDown(15, 15, w.words);
  EXPECT_EQ(w.event, 5);
  EXPECT_EQ(s.HoveredScreenRegion(), 0u);
  EXPECT_TRUE(o.redraw);
  s.PanelMouseMove(16, 16);
  w.event = -10000;
  s.PanelMouseDown(16, 16, w.words);
  EXPECT_EQ(w.event, 37);
  // Moving out ends the hover.
  s.PanelMouseMove(16, 16);
  o = s.PanelMouseMove(20, 16);
  EXPECT_EQ(s.HoveredScreenRegion(), 0u);
  EXPECT_EQ(o.cursor, zel::RegionCursor::Default);
}

// The log view and the panel track their hovers alike, each in its own list: the panel posts
// no leave event either, and only the log view's paint state carries the selected region.
TEST(Regions, PanelAndLogKeepApartHoversAndPaintStates) {
  ScreenRegions s;
  Words w;
  Insert(s, 0, R(0, 0, 20, 20, 7));
  Insert(s, 0x01000000, R(10, 10, 20, 20, 9));
  s.SetSelectedLogRegion(0x10000000);
  s.PanelMouseMove(15, 15);
  zel::PointerOutcome o = s.PanelMouseMove(21, 15);  // straight out of the region
  EXPECT_EQ(w.event, -10000);
  EXPECT_EQ(o.cursor, zel::RegionCursor::Default);
  EXPECT_TRUE(o.redraw);
  s.PanelMouseMove(12, 12);
  s.LogMouseMove(At(33, 33), w.words);
  EXPECT_EQ(s.HoveredScreenRegion(), 0x01000000u);
  EXPECT_EQ(s.HoveredLogRegion(), 0x01000000u);

  const zel::RegionPaintState log = s.LogPaintState(), panel = s.PanelPaintState();
  EXPECT_EQ(log.hovered.data[0], 7);
  EXPECT_EQ(panel.hovered.data[0], 9);
  EXPECT_EQ(log.selectedLogRegion, 0x10000000u);
  EXPECT_EQ(panel.selectedLogRegion, 0x10000000u);
  EXPECT_TRUE(log.selectedValid);
  EXPECT_EQ(log.selected.data[0], 7);
  EXPECT_FALSE(panel.selectedValid);
}

}  // namespace
