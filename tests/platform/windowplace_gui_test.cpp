// The whole window on the screen: the client area fitted with the frame and what stands above
// the client area (a menu whose rows follow the width), at a usable size.
#include <gtest/gtest.h>

#include "platform/windowplace_qt.h"

namespace {

using zel::FitWindowToArea;

TEST(FitWindowToAreaTest, PutsTheWholeWindowOnTheAreaAtAUsableSize) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize minClient(200, 120);
  struct Case {
    QPoint corner;
    QSize client;
    QRect want;  // the window's geometry: client area and what is above it
  };
  const Case cases[] = {
      {{100, 50}, {640, 480}, {100, 50, 640, 480}},
      {{0, 0}, {32767, 32767}, {0, 0, 1920, 1080}},
      {{-62, -62}, {70, 89}, {0, 0, 200, 120}},
      {{3000, 2000}, {800, 600}, {1120, 480, 800, 600}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitWindowToArea(c.corner, c.client, {}, {}, screen, minClient), c.want)
        << c.corner.x() << "," << c.corner.y() << " " << c.client.width() << "x" << c.client.height();
  // A second screen to the left keeps its negative coordinates.
  EXPECT_EQ(FitWindowToArea({-1500, 10}, {640, 480}, {}, {}, {-1920, 0, 1920, 1080}, minClient).left(), -1500);
}

// A stored size larger than the screen: frame and menu count, so the frame's outer edges stay
// inside the area; a corner off the area comes back with the frame.
TEST(FitWindowToAreaTest, TheFrameAndTheMenuRowsFitToo) {
  const QMargins frame(1, 20, 1, 1);
  const QRect screen(0, 0, 1600, 1000);
  auto oneRow = [](int) { return 25; };
  const QRect huge = FitWindowToArea({0, 0}, {1600, 1113}, frame, oneRow, screen, {200, 120});
  EXPECT_EQ(huge, QRect(1, 20, 1598, 25 + 1000 - 21 - 25));
  EXPECT_TRUE(screen.contains(huge.marginsAdded(frame)));
  // The menu takes two rows below 600 pixels: the height left for the client area follows.
  auto rows = [](int width) { return width < 600 ? 50 : 25; };
  const QRect narrow = FitWindowToArea({1500, 900}, {518, 4000}, frame, rows, screen, {200, 120});
  EXPECT_EQ(narrow.width(), 518);
  EXPECT_EQ(narrow.height(), 1000 - 21);
  EXPECT_TRUE(screen.contains(narrow.marginsAdded(frame)));
  EXPECT_EQ(narrow.left() - frame.left(), 1600 - 520) << "the corner moves left until the frame fits";
  // A window that fits keeps its frame's corner.
  EXPECT_EQ(FitWindowToArea({144, 180}, {518, 489}, frame, rows, screen, {200, 120}).topLeft(), QPoint(145, 200));
}

}  // namespace
