// Where a top-level window goes on the screen. A window manager frames a window after it is
// shown and reports the frame later still: a position given before that puts the client area
// where the frame's corner should be, so every close and start would move the window by the
// frame. WindowPlacement puts the frame's corner where it is asked to, places the window again
// once the frame is known, and fits the whole window (frame, and a menu bar above the client
// area, included) on the available area of its screen. A loaded window manager may report a
// place asked for before the frame was known after the last one: for thirty seconds after a
// placement such a late report puts the window back where it was placed, unless the program
// has moved or resized it since.
#pragma once
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <functional>
#include <vector>

class QTimer;
class QWidget;

namespace zel {

// The height a window shows above its client area at a client width (a menu bar that wraps
// into rows); none by default.
using ExtraHeightForWidth = std::function<int(int width)>;

// The window's geometry (client area and what is above it, in screen coordinates) that keeps
// the frame's corner at corner and the client area at client when they fit, else the nearest
// that fits the whole window in area: the size is shrunk first (never below minClient, nor
// below what area leaves), then the corner moved inside. frame: the frame's margins.
QRect FitWindowToArea(QPoint corner, QSize client, const QMargins& frame, const ExtraHeightForWidth& extra,
                      const QRect& area, QSize minClient);

class WindowPlacement : public QObject {
 public:
  // window: a top-level widget (the placement is its child); extra: the height above its
  // client area; minClient: the smallest client area the window is made.
  WindowPlacement(QWidget* window, ExtraHeightForWidth extra = {}, QSize minClient = {1, 1});

  // Puts the frame's corner at corner and the client area at client, fitted on the screen.
  void Place(QPoint corner, QSize client);
  // True until the window has been placed with its frame known (or the frame did not come
  // within thirty seconds).
  bool Settling() const { return settling_ && watch_->isActive(); }
  // Fits the window where it is now (a maximised, minimised or full-screen one stays).
  void KeepOnScreen();
  // The window's frame margins as the window system reports them now (none without one).
  static QMargins FrameMargins(const QWidget* window);
  // The whole window, frame included, on the screen (its top left is the frame's corner).
  static QRect FrameRect(const QWidget* window);
  // Where the frame's corner is: while the window is where this placement put it, the corner
  // it was put at (the window manager may not have reported the frame yet, or the window was
  // hidden before it did); else the window's corner with its frame, or with the frame last
  // seen while the window system reports none (a hidden window has lost its frame, and one
  // shown again gets it back only later).
  QPoint FrameCorner() const;
  // The placement of a window, made on the first call.
  static WindowPlacement& Of(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Apply();
  void FrameArrived();
  void Put(const QRect& r);

  static constexpr int kWatchIntervalMs = 50, kWatchForMs = 30000, kMaxEchoesPutBack = 3;
  QWidget* window_;
  ExtraHeightForWidth extra_;
  QSize minClient_;
  QPoint corner_;
  QSize client_;
  QMargins placedWith_;
  QMargins lastFrame_;        // the last frame the window system reported
  QRect placed_;              // the geometry last put
  std::vector<QRect> asked_;  // every geometry put since Place()
  int echoesPutBack_ = 0;
  bool putting_ = false;      // in the placement's own setGeometry()
  bool settling_ = false;
  QTimer* watch_;
  int watchTicks_ = 0;
};

}  // namespace zel
