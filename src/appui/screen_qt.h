// The App's simulated screen in the main window: the four bitmaps (RGB32 QImages, each with
// its own mutex as canvas lock), the painting that shows them on the screen panel and over
// the log view, the paint and pointer hooks on those two widgets, and the AppUiHost the UI
// services draw through.
//
// The window's screen panel creates one AppScreen, attaches it to the log view and the panel
// and gives it the window's parts (ScreenWindow) for the few things only the window knows: the GUI thread, the
// layout, the code folder, the language, the desktop and the output lines. Bitmap drawing
// may come from
// the App's thread; it holds the bitmap's lock while it draws. Painters on the GUI thread
// try the lock of StatusBitmap and LogOverlayBitmap and skip that paint when it is busy.
#pragma once
#include <QAbstractScrollArea>
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "appstate/apphostwindow.h"
#include "appui/appui_service.h"
#include "appui/regions_state.h"
#include "appui/screen_draw.h"

class QPainter;

namespace zel {


// A bitmap and its canvas lock.
struct ScreenCanvas {
  QImage image;  // Format_RGB32
  mutable std::mutex lock;
  // The pixels as a PixelCanvas; call with the lock held.
  PixelCanvas View();
};

class AppScreen : public AppUiHost {
 public:
  // words: the engine's AppInputEvent and OnSerialThreadFlag; glyphs: the bitmap fonts
  // (BuiltInGlyphTables() in the program, a small table in tests); window: the parts of the
  // window the screen is shown in (they outlive the screen).
  AppScreen(AppInputWords words, const GlyphTables* glyphs, const ScreenWindow& window);
  ~AppScreen() override;
  AppScreen(const AppScreen&) = delete;
  AppScreen& operator=(const AppScreen&) = delete;

  // Installs the paint hooks and pointer handlers on the log view (its viewport is the
  // client area the overlay covers) and on the screen panel.
  void Attach(QAbstractScrollArea* logView, QWidget* panel);
  void Detach();

  // ---------------------------------------------------------------- state
  ScreenCanvas ScreenBitmap, BannerBitmap, StatusBitmap, LogOverlayBitmap;
  std::atomic<int> ScreenOnLog{0};
  std::atomic<int> LogOverlayX{32}, LogOverlayY{32}, LogOverlayOpacity{230};
  std::atomic<uint32_t> ScreenRefreshMode{3};
  std::array<std::atomic<uint32_t>, 256> ScreenColors{};
  std::atomic<uint32_t> ProgressPos{0}, ProgressTotal{0};
  ScreenRegions RegionState;

  // The bitmaps and colours as the window's construction sets them up.
  void BuildBitmaps();
  // A new BannerBitmap of width x height filled with the button-face colour; false (the old
  // one kept) when the image cannot be made.
  bool NewBanner(int width, int height);
  // Entries 0..3 of ScreenColors back to their defaults (after each run).
  void ResetScreenColors();
  // The log view's size for sub-code 0 (the window publishes it on every resize; Attach
  // does so too).
  void PublishLogViewSize(int width, int height);

  // ---------------------------------------------------------------- GUI thread
  void PaintAppScreen();
  void RedrawAppScreen();
  void SetLogReadOnly();
  void DrawScreenOnLog(QPainter& p);
  void DrawProgressOverlay(QPainter& p, int panelWidth, int panelHeight);
  void InsertScrActionRegion() { RegionState.InsertScrActionRegion(); }
  void DeleteScrActionRegion() { RegionState.DeleteScrActionRegion(); }
  // The App's progress (SvcProgress): stores it and repaints the panel.
  void SetProgress(uint32_t pos, uint32_t total);
  // Pointer handlers: points in the log view's client area or in panel coordinates.
  void FormMouseMove(QPoint logClient);
  void FormMouseDown(QPoint logClient);
  void panelAppScrMouseMove(QPoint p);
  void panelAppScrMouseDown(QPoint p);
  void panelAppScrResize() { PaintAppScreen(); }
  // The log view's own pointer events: the form's handlers above do the work.
  void reResultMouseMove(QPoint) {}
  void reResultMouseDown(QPoint) {}

  // Counters for the benchmark and tests: redraws done and paints skipped on a busy lock.
  std::atomic<uint64_t> Redraws{0}, SkippedPaints{0};

  // ---------------------------------------------------------------- AppUiHost
  bool OnSerialThread() override;
  void LogViewSize(int* width, int* height) override;
  void PixelBlock(int32_t x, int32_t y, uint32_t w, uint32_t h, const uint8_t* words) override;
  void Bitmap1(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t w, uint32_t h,
               uint32_t mode) override;
  void Text(uint32_t positionWord, uint32_t yWord, const uint8_t* text, uint32_t count, size_t available,
            uint32_t style) override;
  void Shapes(const ShapeRequest& s) override;
  bool ResizeTarget(uint32_t target, int width, int height) override;
  bool SetOverlay(int width, int height, int x, int y) override;
  void SetOverlayOpacity(int opacity) override { LogOverlayOpacity = opacity; }
  uint32_t RefreshMode() override { return ScreenRefreshMode.load(); }
  void SetRefreshMode(uint32_t mode) override { ScreenRefreshMode = mode; }
  uint32_t ScreenColor(uint32_t index) override { return ScreenColors[index & 0xFF].load(); }
  void SetScreenColor(uint32_t index, uint32_t value) override { ScreenColors[index & 0xFF] = value; }
  ScreenRegions& Regions() override { return RegionState; }
  void SyncPaintAppScreen() override;
  void SyncRedrawAppScreen() override;
  void SyncSetLogReadOnly() override;
  void SyncInsertScrActionRegion() override;
  void SyncDeleteScrActionRegion() override;
  void SyncApplyLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) override;
  void SyncResizeLogView(int width, int height) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::optional<std::string> SaveFileDialog(const std::string& title, const std::string& initialDir,
                                            const std::string& fileName) override;
  std::string ProgramDir() override;
  std::string LastCodeDir() override;
  const LanguageChoice& Language() const override;
  void OpenInShell(int mode, const std::string& target) override;
  void LogLine(const std::string& text) override;
  std::string DateTimeDigits() override;

  QAbstractScrollArea* LogView() const { return logView_; }
  QWidget* Panel() const { return panel_; }

 private:
  class Hook;
  void RunOnGui(const std::function<void()>& fn);
  ScreenPainter Painter() const;
  void ApplyCursor(QWidget* w, RegionCursor c);

  AppInputWords words_;
  const GlyphTables* glyphs_;
  const ScreenWindow window_;
  std::atomic<uint32_t> logViewSize_{0};
  QPointer<QAbstractScrollArea> logView_;
  QPointer<QWidget> panel_;
  std::optional<QCursor> viewportCursor_;  // the viewport's own cursor while the overlay covers the view
  std::unique_ptr<Hook> hook_;
};

}  // namespace zel
