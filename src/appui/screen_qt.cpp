#include "appui/screen_qt.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariant>

#include <ctime>

#include "appui/screen_colors.h"
#include "platform/ansi.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"
#include "util/byteorder.h"

namespace zel {

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;

// A new image of the given size holding the old one's pixels at its top left and white
// elsewhere. A size of 0 gives the null image (it takes no drawing); false when the image
// could not be made.
bool ResizeImage(QImage& image, int width, int height) {
  if (width <= 0 || height <= 0) {
    image = QImage();
    return true;
  }
  if (image.width() == width && image.height() == height) return true;
  QImage next(width, height, QImage::Format_RGB32);
  if (next.isNull()) return false;
  next.fill(kWhite);
  if (!image.isNull()) {
    QPainter p(&next);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, image);
  }
  image = std::move(next);
  return true;
}

// A region placed on canvas from, scaled to canvas to; false when it has no place there.
bool ScaledRegion(const ScrActionRegion& region, const PixelCanvas& from, const PixelCanvas& to, ScreenRect* r) {
  return ScaleRect(ScreenRect{region.left, region.top, region.right, region.bottom}, from.width, from.height,
                   to.width, to.height, r);
}

// Shows canvas from stretched on canvas to (white is transparent) and finds the hovered
// region of st there; false when nothing is hovered or it has no place on to.
bool StretchAndFindHovered(const PixelCanvas& from, const PixelCanvas& to, const RegionPaintState& st,
                           ScreenRect* hovered) {
  StretchTransparent(from, to);
  return (st.hoveredWord >> 24) != 0 && ScaledRegion(st.hovered, from, to, hovered);
}

}  // namespace

PixelCanvas ScreenCanvas::View() {
  PixelCanvas c;
  if (image.isNull()) return c;
  c.bits = reinterpret_cast<uint32_t*>(image.bits());
  c.width = image.width();
  c.height = image.height();
  c.stride = static_cast<int>(image.bytesPerLine() / 4);
  return c;
}

// The event filter on the log view, its viewport and the screen panel: the paint hooks
// (the widget paints itself first, then the screen draws over it), the pointer handlers and
// the size the services read.
class AppScreen::Hook : public QObject {
 public:
  explicit Hook(AppScreen& s) : s_(s) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    QWidget* viewport = s_.logView_ ? s_.logView_->viewport() : nullptr;
    const QEvent::Type t = e->type();
    if (t == QEvent::Paint && (watched == viewport || watched == s_.panel_.data())) {
      if (inPaint_) return false;
      // The widget's own paint first, then the screen over it.
      inPaint_ = true;
      QCoreApplication::sendEvent(watched, e);
      inPaint_ = false;
      auto* w = static_cast<QWidget*>(watched);
      QPainter p(w);
      if (w == viewport)
        s_.DrawScreenOnLog(p);
      else
        s_.DrawProgressOverlay(p, w->width(), w->height());
      return true;
    }
    if (watched == viewport) {
      // The log view is disabled while the overlay covers it; its viewport still sees the
      // pointer first. Every press counts, the second one of a double click too (Qt delivers
      // it as a double-click event, not as a press).
      if (t == QEvent::MouseMove)
        s_.FormMouseMove(static_cast<QMouseEvent*>(e)->position().toPoint());
      else if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
        s_.FormMouseDown(static_cast<QMouseEvent*>(e)->position().toPoint());
    } else if (watched == s_.panel_.data()) {
      if (t == QEvent::MouseMove)
        s_.panelAppScrMouseMove(static_cast<QMouseEvent*>(e)->position().toPoint());
      else if (t == QEvent::MouseButtonPress)
        s_.panelAppScrMouseDown(static_cast<QMouseEvent*>(e)->position().toPoint());
      else if (t == QEvent::Resize)
        s_.panelAppScrResize();
    } else if (watched == s_.logView_.data() && t == QEvent::Resize) {
      s_.PublishLogViewSize(s_.logView_->width(), s_.logView_->height());
    }
    return false;
  }

 private:
  AppScreen& s_;
  bool inPaint_ = false;
};

AppScreen::AppScreen(AppInputWords words, const GlyphTables* glyphs, const ScreenWindow& window)
    : words_(words), glyphs_(glyphs), window_(window) {
  BuildBitmaps();
}

AppScreen::~AppScreen() { Detach(); }

void AppScreen::Attach(QAbstractScrollArea* logView, QWidget* panel) {
  Detach();
  logView_ = logView;
  panel_ = panel;
  hook_ = std::make_unique<Hook>(*this);
  if (logView_) {
    logView_->installEventFilter(hook_.get());
    logView_->viewport()->installEventFilter(hook_.get());
    logView_->viewport()->setMouseTracking(true);
    PublishLogViewSize(logView_->width(), logView_->height());
    // Scrolling moves the view's pixels, the overlay's with them: paint all of it again.
    for (QScrollBar* bar : {logView_->verticalScrollBar(), logView_->horizontalScrollBar()}) {
      QObject::connect(bar, &QScrollBar::valueChanged, hook_.get(), [this] {
        if (ScreenOnLog && logView_) logView_->viewport()->update();
      });
    }
  }
  if (panel_) {
    panel_->installEventFilter(hook_.get());
    panel_->setMouseTracking(true);
    // A cursor of its own, so the form's hand (a hovered log-view region) never shows here.
    panel_->setCursor(Qt::ArrowCursor);
  }
}

void AppScreen::Detach() {
  if (!hook_) return;
  if (logView_) {
    logView_->removeEventFilter(hook_.get());
    logView_->viewport()->removeEventFilter(hook_.get());
  }
  if (panel_) panel_->removeEventFilter(hook_.get());
  hook_.reset();
  logView_ = nullptr;
  panel_ = nullptr;
}

void AppScreen::ResetScreenColors() {
  ScreenColors[0] = kClBtnFace;
  ScreenColors[1] = kClWindowText;
  ScreenColors[2] = 0x000080;
  ScreenColors[3] = 0x0000FF;
}

void AppScreen::BuildBitmaps() {
  for (auto& c : ScreenColors) c = 0;
  ResetScreenColors();
  {
    std::lock_guard<std::mutex> lock(ScreenBitmap.lock);
    ScreenBitmap.image = QImage(512, 256, QImage::Format_RGB32);
    ScreenBitmap.image.fill(kWhite);
    QPainter p(&ScreenBitmap.image);
    p.setPen(QColor::fromRgb(ColorRefToRgb(kClWindowText)));
    p.setBrush(QColor::fromRgb(ColorRefToRgb(kClDesktop)));
    p.drawRoundedRect(QRectF(0.5, 0.5, 511, 255), 2.5, 2.5);
  }
  NewBanner(1600, 256);
  {
    std::lock_guard<std::mutex> lock(StatusBitmap.lock);
    StatusBitmap.image = QImage(1600, 256, QImage::Format_RGB32);
    StatusBitmap.image.fill(kWhite);
  }
  {
    std::lock_guard<std::mutex> lock(LogOverlayBitmap.lock);
    LogOverlayBitmap.image = QImage(512, 256, QImage::Format_RGB32);
    LogOverlayBitmap.image.fill(kWhite);
  }
}

bool AppScreen::NewBanner(int width, int height) {
  QImage fresh(width, height, QImage::Format_RGB32);
  if (fresh.isNull()) return false;
  fresh.fill(ColorRefToRgb(kClBtnFace));
  std::lock_guard<std::mutex> lock(BannerBitmap.lock);
  BannerBitmap.image = std::move(fresh);
  return true;
}

void AppScreen::PublishLogViewSize(int width, int height) {
  logViewSize_ = (static_cast<uint32_t>(height) & 0xFFFF) << 16 | (static_cast<uint32_t>(width) & 0xFFFF);
}

// ---------------------------------------------------------------- painting (GUI thread)

void AppScreen::PaintAppScreen() {
  {
    std::lock_guard<std::mutex> status(StatusBitmap.lock);
    std::lock_guard<std::mutex> banner(BannerBitmap.lock);
    QImage& s = StatusBitmap.image;
    const QImage& b = BannerBitmap.image;
    if (s.size() != b.size() && !ResizeImage(s, b.width(), b.height())) return;
    const PixelCanvas sc = StatusBitmap.View(), bc = BannerBitmap.View();
    ScreenRect r;
    if (StretchAndFindHovered(bc, sc, RegionState.PanelPaintState(), &r)) {
      DrawRegionFrame(sc, ScreenRect{r.left, r.top, r.right + 1, r.bottom + 1});
      TintRect(sc, r, 30);
    }
  }
  ++Redraws;
  if (panel_) panel_->update();
}

void AppScreen::RedrawAppScreen() {
  {
    std::lock_guard<std::mutex> overlay(LogOverlayBitmap.lock);
    std::lock_guard<std::mutex> screen(ScreenBitmap.lock);
    const PixelCanvas oc = LogOverlayBitmap.View(), sc = ScreenBitmap.View();
    const RegionPaintState st = RegionState.LogPaintState();
    ScreenRect r;
    if (StretchAndFindHovered(sc, oc, st, &r)) {
      DrawRegionFrame(oc, r);
      if ((st.selectedLogRegion & 0xFFFFFF) != (st.hoveredWord & 0xFFFFFF)) {
        TintRect(oc, ScreenRect{r.left, r.top, r.right - 1, r.bottom - 1}, 10);
      }
    }
    if (st.selectedValid && (st.selectedLogRegion & 0x10000000u) && ScaledRegion(st.selected, sc, oc, &r)) {
      InvertSelection(oc, ScreenRect{r.left, r.top, r.right - 1, r.bottom - 1},
                      ColorRefToRgb(ScreenColors[0]));
    }
  }
  ++Redraws;
  ScreenOnLog = 1;
  if (!logView_) return;
  if (logView_->isEnabled()) {
    // The view takes no input while the overlay covers it. A disabled widget shows no cursor
    // of its own (Qt clears it), so the viewport's is put aside: the pointer over the view then
    // shows the form's cursor, which the region hover sets.
    logView_->setProperty("readOnly", true);
    logView_->setEnabled(false);
    QWidget* vp = logView_->viewport();
    if (vp->testAttribute(Qt::WA_SetCursor)) {
      viewportCursor_ = vp->cursor();
      vp->unsetCursor();
    }
  }
  logView_->viewport()->update();
}

void AppScreen::SetLogReadOnly() {
  ScreenOnLog = 0;
  if (!logView_) return;
  logView_->setProperty("readOnly", true);
  if (!logView_->isEnabled()) {
    // The view's own cursor back, the form's hover cursor off.
    logView_->setEnabled(true);
    if (viewportCursor_) logView_->viewport()->setCursor(*viewportCursor_);
    viewportCursor_.reset();
    logView_->window()->unsetCursor();
  }
  logView_->viewport()->update();
}

void AppScreen::DrawScreenOnLog(QPainter& p) {
  if (!ScreenOnLog) return;
  std::unique_lock<std::mutex> lock(LogOverlayBitmap.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    ++SkippedPaints;
    return;
  }
  if (LogOverlayBitmap.image.isNull()) return;
  p.setOpacity(LogOverlayOpacity.load() / 255.0);
  p.drawImage(LogOverlayX.load(), LogOverlayY.load(), LogOverlayBitmap.image);
  p.setOpacity(1.0);
}

void AppScreen::DrawProgressOverlay(QPainter& p, int panelWidth, int panelHeight) {
  {
    std::unique_lock<std::mutex> lock(StatusBitmap.lock, std::try_to_lock);
    if (!lock.owns_lock()) {
      ++SkippedPaints;
      return;
    }
    if (!StatusBitmap.image.isNull()) p.drawImage(0, 0, StatusBitmap.image);
  }
  const uint32_t total = ProgressTotal.load();
  if (total == 0) return;
  const uint32_t pos = std::min(ProgressPos.load(), total);
  const int64_t W = panelWidth, H = panelHeight;
  // The frame in black: left and top edges, then right and bottom edges, each line without
  // its end point (the right and bottom ones lie on the panel's edge).
  p.setPen(QPen(Qt::black, 0));
  p.setBrush(Qt::NoBrush);
  p.drawLine(0, static_cast<int>(H) - 1, 0, 0);
  p.drawLine(0, 0, static_cast<int>(W) - 1, 0);
  p.drawLine(static_cast<int>(W), 0, static_cast<int>(W), static_cast<int>(H) - 1);
  p.drawLine(static_cast<int>(W), static_cast<int>(H), 1, static_cast<int>(H));
  // The bar: the pixels from (1, 1) to (1 + (W - 1) * pos / total, H - 1) inverted.
  const int64_t right = 1 + (W - 1) * static_cast<int64_t>(pos) / total;
  if (right > 1 && H > 2) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(1, 1, static_cast<int>(right - 1), static_cast<int>(H - 2)), Qt::white);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

void AppScreen::SetProgress(uint32_t pos, uint32_t total) {
  ProgressPos = pos;
  ProgressTotal = total;
  if (panel_) panel_->update();
}

// ---------------------------------------------------------------- pointer (GUI thread)

void AppScreen::ApplyCursor(QWidget* w, RegionCursor c) {
  if (!w || c == RegionCursor::Unchanged) return;
  w->setCursor(c == RegionCursor::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

namespace {
LogPointer MakeLogPointer(AppScreen& s, QPoint p) {
  LogPointer lp;
  lp.x = p.x();
  lp.y = p.y();
  lp.screenOnLog = s.ScreenOnLog.load() != 0;
  lp.overlayX = s.LogOverlayX.load();
  lp.overlayY = s.LogOverlayY.load();
  {
    std::lock_guard<std::mutex> lock(s.LogOverlayBitmap.lock);
    lp.overlayWidth = s.LogOverlayBitmap.image.width();
    lp.overlayHeight = s.LogOverlayBitmap.image.height();
  }
  std::lock_guard<std::mutex> lock(s.ScreenBitmap.lock);
  lp.screenWidth = s.ScreenBitmap.image.width();
  lp.screenHeight = s.ScreenBitmap.image.height();
  return lp;
}
}  // namespace

void AppScreen::FormMouseMove(QPoint logClient) {
  const LogPointer lp = MakeLogPointer(*this, logClient);
  const PointerOutcome o = RegionState.LogMouseMove(lp, words_);
  if (logView_ && o.cursor != RegionCursor::Unchanged) {
    QWidget* form = logView_->window();
    if (lp.screenOnLog) {
      // The view is disabled under the overlay and shows the form's cursor.
      if (o.cursor == RegionCursor::Hand)
        form->setCursor(Qt::PointingHandCursor);
      else
        form->unsetCursor();
    } else {
      // The overlay is off: the hover ends with the default cursor on the view.
      form->unsetCursor();
      ApplyCursor(logView_->viewport(), o.cursor);
    }
  }
  if (o.redraw) RedrawAppScreen();
}

void AppScreen::FormMouseDown(QPoint logClient) {
  RegionState.LogMouseDown(MakeLogPointer(*this, logClient), words_);
}

void AppScreen::panelAppScrMouseMove(QPoint p) {
  if (p.x() < 0 || p.y() < 0) return;
  const PointerOutcome o =
      RegionState.PanelMouseMove(static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y()));
  ApplyCursor(panel_, o.cursor);
  if (o.redraw) PaintAppScreen();
}

void AppScreen::panelAppScrMouseDown(QPoint p) {
  if (p.x() < 0 || p.y() < 0) return;
  const PointerOutcome o =
      RegionState.PanelMouseDown(static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y()), words_);
  ApplyCursor(panel_, o.cursor);
  if (o.redraw) PaintAppScreen();
}

// ---------------------------------------------------------------- drawing (App thread)

ScreenPainter AppScreen::Painter() const {
  ScreenPainter p;
  p.color0 = ColorRefToRgb(ScreenColors[0]);
  p.color1 = ColorRefToRgb(ScreenColors[1]);
  p.glyphs = glyphs_;
  return p;
}

bool AppScreen::OnSerialThread() { return words_.onSerialThread.load() != 0; }

void AppScreen::LogViewSize(int* width, int* height) {
  const uint32_t v = logViewSize_.load();
  *width = static_cast<int>(v & 0xFFFF);
  *height = static_cast<int>(v >> 16);
}

void AppScreen::PixelBlock(int32_t x, int32_t y, uint32_t w, uint32_t h, const uint8_t* words) {
  std::lock_guard<std::mutex> lock(ScreenBitmap.lock);
  const PixelCanvas c = ScreenBitmap.View();
  if (c.Empty()) return;
  for (uint32_t r = 0; r < h; ++r) {
    const int64_t py = static_cast<int64_t>(y) + r;
    if (py < 0 || py >= c.height) continue;
    uint32_t* row = c.Row(static_cast<int>(py));
    for (uint32_t col = 0; col < w; ++col) {
      const int64_t px = static_cast<int64_t>(x) + col;
      if (px < 0 || px >= c.width) continue;
      row[px] = ColorRefToRgb(GetLE32(words + (static_cast<size_t>(r) * w + col) * 4));
    }
  }
}

void AppScreen::Bitmap1(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t w, uint32_t h,
                        uint32_t mode) {
  ScreenCanvas& target = (positionWord >> 16) == 1 ? BannerBitmap : ScreenBitmap;
  if ((positionWord >> 16) > 1) return;
  std::lock_guard<std::mutex> lock(target.lock);
  ScreenPainter p = Painter();
  ((positionWord >> 16) == 1 ? p.banner : p.screen) = target.View();
  p.PlotBitmap1(positionWord, y, bits, w, h, mode);
}

void AppScreen::Text(uint32_t positionWord, uint32_t yWord, const uint8_t* text, uint32_t count,
                     size_t available, uint32_t style) {
  const bool banner = (positionWord >> 16) == 1;
  ScreenCanvas& target = banner ? BannerBitmap : ScreenBitmap;
  std::lock_guard<std::mutex> lock(target.lock);
  ScreenPainter p = Painter();
  (banner ? p.banner : p.screen) = target.View();
  const uint32_t mode = style >> 8 & 0xFF;
  if ((style & 0xFF) == 1)
    p.DrawText24(text, positionWord, yWord, count, mode, available);
  else
    p.DrawText16(text, positionWord, yWord, count, mode, available);
}

void AppScreen::Shapes(const ShapeRequest& s) {
  const bool banner = s.target == 1;
  ScreenCanvas& target = banner ? BannerBitmap : ScreenBitmap;
  std::lock_guard<std::mutex> lock(target.lock);
  if (target.image.isNull() || s.count == 0 || !s.points) return;
  QPainter p(&target.image);
  QPen pen(QColor::fromRgb(ColorRefToRgb(s.pen)), static_cast<int>(s.penWidth));
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  auto word = [&](uint32_t i) { return GetLE32(s.points + 4 * static_cast<size_t>(i)); };
  if (s.kind == 0 || s.kind == 1) {
    QPolygon poly(static_cast<int>(s.count));
    for (uint32_t i = 0; i < s.count; ++i) {
      poly.setPoint(static_cast<int>(i), static_cast<int32_t>(word(2 * i)),
                    static_cast<int32_t>(word(2 * i + 1)));
    }
    if (s.kind == 0) {
      p.drawPolyline(poly);
    } else {
      p.setBrush(QColor::fromRgb(ColorRefToRgb(s.fill)));
      p.drawPolygon(poly, Qt::OddEvenFill);
    }
    return;
  }
  // Rounded rectangles: groups of four words, the pen inside the frame.
  p.setBrush(QColor::fromRgb(ColorRefToRgb(s.fill)));
  const uint32_t groups = s.count * 2 / 4;
  const int defaultCorner = banner ? 3 : 5;
  const qreal half = s.penWidth > 1 ? s.penWidth / 2.0 : 0.5;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t w0 = word(4 * g);
    const int left = static_cast<int>(w0 & 0xFFFF), top = static_cast<int>(word(4 * g + 1) & 0xFFFF);
    const int right = static_cast<int>(word(4 * g + 2) & 0xFFFF),
              bottom = static_cast<int>(word(4 * g + 3) & 0xFFFF);
    const int ew = (w0 >> 16 & 0xFF) ? static_cast<int>(w0 >> 16 & 0xFF) : defaultCorner;
    const int eh = (w0 >> 24) ? static_cast<int>(w0 >> 24) : defaultCorner;
    const QRectF r(left + half, top + half, right - left - 2 * half, bottom - top - 2 * half);
    if (r.width() <= 0 || r.height() <= 0) continue;
    p.drawRoundedRect(r, ew / 2.0, eh / 2.0);
  }
}

bool AppScreen::ResizeTarget(uint32_t target, int width, int height) {
  ScreenCanvas& c = target == 1 ? BannerBitmap : ScreenBitmap;
  std::lock_guard<std::mutex> lock(c.lock);
  return ResizeImage(c.image, width, height);
}

bool AppScreen::SetOverlay(int width, int height, int x, int y) {
  {
    std::lock_guard<std::mutex> lock(LogOverlayBitmap.lock);
    if (!ResizeImage(LogOverlayBitmap.image, width, height)) return false;
  }
  LogOverlayX = x;
  LogOverlayY = y;
  return true;
}

// ---------------------------------------------------------------- synchronised calls

void AppScreen::RunOnGui(const std::function<void()>& fn) { window_.gui.RunOnGuiThread(fn); }

void AppScreen::SyncPaintAppScreen() {
  RunOnGui([this] { PaintAppScreen(); });
}
void AppScreen::SyncRedrawAppScreen() {
  RunOnGui([this] { RedrawAppScreen(); });
}
void AppScreen::SyncSetLogReadOnly() {
  RunOnGui([this] { SetLogReadOnly(); });
}
void AppScreen::SyncInsertScrActionRegion() {
  RunOnGui([this] { InsertScrActionRegion(); });
}
void AppScreen::SyncDeleteScrActionRegion() {
  RunOnGui([this] { DeleteScrActionRegion(); });
}
void AppScreen::SyncApplyLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) {
  RunOnGui([&] { window_.chrome.ApplyAppLayout(layoutFlags, statusBarPosition, statusBarWidth); });
}

void AppScreen::SyncResizeLogView(int width, int height) {
  RunOnGui([&] {
    if (!logView_) return;
    QWidget* w = logView_->window();
    const int newWidth = w->width() + width - logView_->width();
    int newHeight = w->height() + height - logView_->height();
    // A menu that wraps its items into rows is as high as its rows at the new width.
    if (auto* main = qobject_cast<QMainWindow*>(w))
      if (QWidget* menu = main->menuWidget(); menu && menu->hasHeightForWidth())
        newHeight += menu->heightForWidth(newWidth) - menu->height();
    w->resize(newWidth, newHeight);
  });
}

// ---------------------------------------------------------------- dialogs and files

int AppScreen::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return Ui().MessageBox(AnsiToUtf8(text), AnsiToUtf8(caption), flags);
}

std::optional<std::string> AppScreen::SaveFileDialog(const std::string& title, const std::string& initialDir,
                                                     const std::string& fileName) {
  return Ui().SaveFile(title, "All Files|*.*", initialDir, fileName);
}

std::string AppScreen::ProgramDir() { return ExeDir(); }

// Without a remembered code folder the program's folder stands in, so an App's file never
// lands in whatever folder the program was started from.
std::string AppScreen::LastCodeDir() {
  const std::string& dir = window_.settings.LastCodeDir;
  return dir.empty() ? ExeDir() : dir;
}

const LanguageChoice& AppScreen::Language() const { return window_.log.Language(); }

void AppScreen::OpenInShell(int mode, const std::string& target) { window_.chrome.OpenInDesktop(mode, target); }

void AppScreen::LogLine(const std::string& text) { window_.log.AppendOutputLine(text); }

std::string AppScreen::DateTimeDigits() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace zel
