#include "mainwindow/screenpanel_qt.h"

#include <QAbstractScrollArea>
#include <QPainter>

#include <algorithm>
#include <mutex>

#include "appui/screen_glyphs.h"
#include "appui/screen_qt.h"
#include "appstate/apphostwindow.h"
#include "platform/ansi.h"

// A 1-pixel red frame, and inside it the bar filled red with a 2-pixel outline that inverts
// what lies beneath.
void TProgressStrip::paintEvent(QPaintEvent*) {
  const zel::ProgressBarLayout& bar = bar_;
  if (!bar.shown) return;
  QPainter p(this);
  p.setPen(QPen(QColor(255, 0, 0), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRect(QPoint(bar.outerLeft, bar.outerTop), QPoint(bar.outerRight - 1, bar.outerBottom - 1)));
  if (bar.barRight > bar.barLeft && bar.barBottom > bar.barTop) {
    const QRect r(QPoint(bar.barLeft, bar.barTop), QPoint(bar.barRight - 1, bar.barBottom - 1));
    p.fillRect(r, QColor(255, 0, 0));
    // The 2-pixel outline inside the bar's edges, each pixel inverted.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    const int w = std::min(2, r.width()), h = std::min(2, r.height());
    p.fillRect(QRect(r.left(), r.top(), r.width(), h), Qt::black);
    if (r.height() > h)
      p.fillRect(QRect(r.left(), r.bottom() - h + 1, r.width(), std::min(h, r.height() - h)), Qt::black);
    const int innerTop = r.top() + h, innerH = r.height() - 2 * h;
    if (innerH > 0) {
      p.fillRect(QRect(r.left(), innerTop, w, innerH), Qt::black);
      if (r.width() > w)
        p.fillRect(QRect(r.right() - w + 1, innerTop, std::min(w, r.width() - w), innerH), Qt::black);
    }
  }
}

void TProgressStrip::ShowBar(const zel::ProgressBarLayout& bar) {
  bar_ = bar;
  setVisible(bar_.shown);
  update();
}

TScreenPanel::TScreenPanel(QWidget* parent, const zel::ScreenWindow& window, CaptionProgress& caption,
                           zel::AppInputWords words)
    : chrome_(window.chrome), caption_(caption) {
  panel_ = new TAppScreenPanel(parent);
  panel_->setObjectName("panelAppScr");
  panel_->setFixedHeight(72);
  // The screen builds its four bitmaps and colours; pointer events go through the engine's
  // input words, text through the built-in glyph tables.
  screen_ = std::make_unique<zel::AppScreen>(words, &zel::BuiltInGlyphTables(), window);
}

TScreenPanel::~TScreenPanel() = default;

QWidget* TScreenPanel::Panel() const { return panel_; }

void TScreenPanel::Attach(QAbstractScrollArea* logView) {
  if (screen_) screen_->Attach(logView, panel_);
}

void TScreenPanel::ShutDown(bool keepScreen) {
  if (!screen_) return;
  screen_->Detach();
  if (keepScreen)
    (void)screen_.release();
  else
    screen_.reset();
}

void TScreenPanel::Place(int side, int extent) {
  side_ = side;
  extent_ = extent;
  if (side < 2) {
    panel_->setMinimumWidth(0);
    panel_->setMaximumWidth(QWIDGETSIZE_MAX);
    panel_->setFixedHeight(extent);
  } else {
    panel_->setMinimumHeight(0);
    panel_->setMaximumHeight(QWIDGETSIZE_MAX);
    panel_->setFixedWidth(extent);
  }
}

void TScreenPanel::FitBanner() {
  if (screen_) {
    const int panelWidth = std::max(1, panel_->width());
    const int panelHeight = std::max(1, side_ < 2 ? extent_ : panel_->height());
    screen_->ResizeTarget(1, panelWidth, panelHeight);
  }
  PaintAppScreen();
}

// ---------------------------------------------------------------- the screen

void TScreenPanel::PaintAppScreen() {
  if (screen_) screen_->PaintAppScreen();
}

void TScreenPanel::RedrawAppScreen() {
  if (screen_) screen_->RedrawAppScreen();
}

void TScreenPanel::SetLogReadOnly() {
  if (screen_) screen_->SetLogReadOnly();
}

void TScreenPanel::InsertScrActionRegion() {
  if (screen_) screen_->InsertScrActionRegion();
}

void TScreenPanel::DeleteScrActionRegion() {
  if (screen_) screen_->DeleteScrActionRegion();
}

void TScreenPanel::ResetAfterLoad() {
  if (!screen_) return;
  screen_->ResetScreenColors();
  screen_->SetLogReadOnly();
  screen_->RegionState.Clear();
}

// ---------------------------------------------------------------- the banner

void TScreenPanel::SetBannerVersions(int osMajor, int osMinor, const std::string& fileVersion) {
  versionDigits_ = std::to_string(osMajor) + "." + std::to_string(osMinor);
  fileVersion_ = fileVersion;
}

// The banner's four lines, drawn with the screen's 16-pixel text into BannerBitmap (target 1,
// at most 256 bytes a line, mode 0), then shown.
void TScreenPanel::DrawBannerLines(const std::string& title, const std::string& versionLabel) {
  if (!screen_) return;
  auto line = [&](uint32_t x, uint32_t y, const std::string& utf8) {
    const std::string gbk = zel::Utf8ToAnsi(utf8);
    screen_->Text(0x10000u | x, y, reinterpret_cast<const uint8_t*>(gbk.c_str()), 256, gbk.size() + 1, 0);
  };
  line(8, 8, title);
  line(8, 24, "Serial terminal and App download platform.");
  line(8, 40, "Free use.");
  line(80, 40, "WindowsVersion:" + versionDigits_ + versionLabel + fileVersion_);
  PaintAppScreen();
}

// The banner is drawn whole: a banner the layout made smaller first gets its full size back.
void TScreenPanel::DrawBanner() {
  if (!screen_) return;
  int width = 0, height = 0;
  {
    const zel::ScreenCanvas& b = screen_->BannerBitmap;
    std::lock_guard<std::mutex> lock(b.lock);
    if (b.image.isNull()) return;
    width = b.image.width();
    height = b.image.height();
  }
  if (width < 1600 || height < 64) screen_->NewBanner(std::max(1600, width), std::max(256, height));
  DrawBannerLines("泽尔万开源串口下载平台 Zelvane OpenSource ISP PlatForm", ",Zelvane Build:");
}

void TScreenPanel::RedrawBannerAfterFailedLoad() {
  SetProgress(0, 0, "");
  chrome_.RefreshCaption();
  if (!screen_) return;
  screen_->NewBanner(1600, 256);
  DrawBannerLines("Zelvane开源串口下载平台", ",ZelvaneVersion:");
}

// ---------------------------------------------------------------- progress

// The panel draws its own bar over the screen; the caption shows the percentage and its bar.
void TScreenPanel::SetProgress(uint32_t pos, uint32_t total, const std::string& text) {
  if (screen_) screen_->SetProgress(pos, total);
  caption_.SetCaptionProgress(pos, total, text);
}

// However the run ended (the App's own end, a stop, the window's close), the panel's bar, the
// caption's percentage and the strip's bar go: an App stopped in the middle of its progress
// never clears them itself.
void TScreenPanel::EndRunProgress() {
  if (screen_) screen_->SetProgress(screen_->ProgressPos.load(), 0);
  caption_.EndCaptionProgress();
}
