// The main window's screen panel: the App's simulated screen (zel::AppScreen) shown on the
// panel panelAppScr and over the log view, the start-up banner the panel shows until an App
// draws, and the App's progress, which the panel draws over the screen and the progress
// strip at the top of the client area shows beside the caption's percentage.
//
// The window creates the panel with its client area as the widgets' parent, lays the two
// widgets out, and hands the panel out as its screen part (zel::AppScreenHost); the panel asks
// the window's chrome (zel::AppChromeHost) for the caption after a failed load and gives the
// window's parts (zel::ScreenWindow) to the screen.
#pragma once
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "appstate/apphostwindow.h"
#include "appui/screen_qt.h"
#include "mainwindow/chrome.h"

class QAbstractScrollArea;

namespace zel {
struct AppInputWords;
}  // namespace zel

// The panel widget: the screen's paint hook draws StatusBitmap (the banner until an App
// draws) and the progress bar over it.
class TAppScreenPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TAppScreenPanel(QWidget* parent) : QWidget(parent) {}
};

// The progress strip at the top of the client area: the App's progress bar, drawn where the
// window's caption bar would carry it. Hidden while no progress is set.
class TProgressStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressStrip(QWidget* parent) : QWidget(parent) {}
  static constexpr int kHeight = 12;
  const zel::ProgressBarLayout& Bar() const { return bar_; }
  // Takes a new layout of the bar, shown or hidden as it says.
  void ShowBar(const zel::ProgressBarLayout& bar);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  zel::ProgressBarLayout bar_;
};

// The caption's part of the App's progress, which the window owns (the percentage before the
// caption text and the strip's bar): the panel hands it each progress of the App.
class CaptionProgress {
 public:
  // The progress (8-bit text) for the caption, shown at the window's next caption refresh.
  virtual void SetCaptionProgress(uint32_t pos, uint32_t total, const std::string& text) = 0;
  // The run's progress ended: the percentage and the bar go at once; position and text stay.
  virtual void EndCaptionProgress() = 0;

 protected:
  ~CaptionProgress() = default;
};

// The panel is the window's screen part (zel::AppScreenHost): the App platform holds it as
// such.
class TScreenPanel final : public zel::AppScreenHost {
 public:
  // parent: the window's client area (it lays the panel out); window: the window the screen
  // and the panel ask for the GUI thread, the caption, the layout, the desktop and the output
  // lines, and caption: the same window's part of the progress (each outlives the panel);
  // words: the engine's input words that pointer events and resizes post to the App.
  TScreenPanel(QWidget* parent, const zel::ScreenWindow& window, CaptionProgress& caption,
               zel::AppInputWords words);
  ~TScreenPanel();
  TScreenPanel(const TScreenPanel&) = delete;
  TScreenPanel& operator=(const TScreenPanel&) = delete;

  // The panel (panelAppScr), for the window's layout.
  QWidget* Panel() const;
  // The App's screen: its four bitmaps (ScreenBitmap, BannerBitmap, StatusBitmap,
  // LogOverlayBitmap), ScreenColors, the overlay's place and opacity, the refresh mode and
  // the action regions. It lives until the window's shut-down.
  zel::AppScreen& Screen() const { return *screen_; }

  // Puts the screen's paint and pointer hooks on the log view and the panel.
  void Attach(QAbstractScrollArea* logView);
  // The hooks leave the log view and the panel; the screen is freed too unless a thread that
  // may still draw on it did not end (keepScreen).
  void ShutDown(bool keepScreen);

  // The panel's place: side 0 top, 1 bottom (extent is its height), 2 left, 3 right (extent
  // is its width). FitBanner, once the window's layout has placed the panel, gives the banner
  // the panel's size (keeping what it shows) and shows it.
  void Place(int side, int extent);
  int Extent() const { return extent_; }
  void FitBanner();

  // ---------------------------------------------------------------- the screen
  void PaintAppScreen() override;
  void RedrawAppScreen() override;
  void SetLogReadOnly() override;
  void InsertScrActionRegion() override;
  void DeleteScrActionRegion() override;
  // After each App load: ScreenColors 0..3 back to their defaults, the overlay off the log
  // view, both hovered words cleared and both region lists emptied.
  void ResetAfterLoad() override;

  // ---------------------------------------------------------------- the banner
  // What the banner's last line shows: the system's version "major.minor" and the build's.
  void SetBannerVersions(int osMajor, int osMinor, const std::string& fileVersion);
  // The start-up banner in BannerBitmap, at its full size, shown.
  void DrawBanner();
  // After a load that failed: no progress, the window's caption refreshed, and the banner
  // drawn anew (1600 x 256) and shown.
  void RedrawBannerAfterFailedLoad() override;

  // ---------------------------------------------------------------- progress
  // The App's progress (8-bit text): the panel's bar over the screen at once; the caption's
  // part goes to the window (CaptionProgress).
  void SetProgress(uint32_t pos, uint32_t total, const std::string& text) override;
  // The progress ended at the end of a main-App run: the panel's bar, the caption's percentage
  // and the strip go; the position and text stay.
  void EndRunProgress() override;

 private:
  void DrawBannerLines(const std::string& title, const std::string& versionLabel);

  zel::AppChromeHost& chrome_;
  CaptionProgress& caption_;
  TAppScreenPanel* panel_ = nullptr;
  std::unique_ptr<zel::AppScreen> screen_;
  int side_ = 1, extent_ = 0;
  std::string versionDigits_ = "0.0";  // "major.minor"
  std::string fileVersion_;
};
