#include "platform/windowplace_qt.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace zel {

namespace {

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

QRect FitWindowToArea(QPoint corner, QSize client, const QMargins& frame, const ExtraHeightForWidth& extra,
                      const QRect& area, QSize minClient) {
  const int roomW = std::max(1, area.width() - frame.left() - frame.right());
  const int w = Clamp(client.width(), std::min(minClient.width(), roomW), roomW);
  const int above = extra ? extra(w) : 0;
  const int roomH = std::max(1, area.height() - frame.top() - frame.bottom() - above);
  const int h = Clamp(client.height(), std::min(minClient.height(), roomH), roomH);
  const int outerW = frame.left() + w + frame.right();
  const int outerH = frame.top() + above + h + frame.bottom();
  const int left = Clamp(corner.x(), area.left(), area.left() + area.width() - outerW);
  const int top = Clamp(corner.y(), area.top(), area.top() + area.height() - outerH);
  return {left + frame.left(), top + frame.top(), w, above + h};
}

WindowPlacement::WindowPlacement(QWidget* window, ExtraHeightForWidth extra, QSize minClient)
    : QObject(window), window_(window), extra_(std::move(extra)), minClient_(minClient), watch_(new QTimer(this)) {
  setObjectName("WindowPlacement");
  window_->installEventFilter(this);
  // The window system tells the frame's margins without an event of the window's own: while
  // the placement settles it looks for them now and then, for thirty seconds at most (a
  // loaded machine may take long to frame the window).
  watch_->setInterval(kWatchIntervalMs);
  connect(watch_, &QTimer::timeout, this, [this] {
    if (++watchTicks_ * kWatchIntervalMs >= kWatchForMs) watch_->stop();
    FrameArrived();
  });
}

WindowPlacement& WindowPlacement::Of(QWidget* window) {
  if (auto* p = window->findChild<WindowPlacement*>("WindowPlacement", Qt::FindDirectChildrenOnly)) return *p;
  return *new WindowPlacement(window);
}

// The window system's margins as they are now. The widget's own frameGeometry() takes the
// frame up only at a move or resize of the window, and a window manager often reports its
// frame (the frame extents property) after the last of them.
QMargins WindowPlacement::FrameMargins(const QWidget* w) {
  if (const QWindow* handle = w->windowHandle()) return handle->frameMargins();
  const QRect outer = w->frameGeometry(), inner = w->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

QRect WindowPlacement::FrameRect(const QWidget* w) { return w->geometry().marginsAdded(FrameMargins(w)); }

QPoint WindowPlacement::FrameCorner() const {
  const QRect g = window_->geometry();
  if (!placed_.isNull() && g == placed_) return placed_.topLeft() - QPoint(placedWith_.left(), placedWith_.top());
  const QMargins now = FrameMargins(window_);
  const QMargins frame = now.isNull() ? lastFrame_ : now;
  return g.topLeft() - QPoint(frame.left(), frame.top());
}

void WindowPlacement::Place(QPoint corner, QSize client) {
  corner_ = corner;
  client_ = client;
  settling_ = true;
  asked_.clear();
  echoesPutBack_ = 0;
  watchTicks_ = 0;
  watch_->start();
  Apply();
}

void WindowPlacement::KeepOnScreen() {
  // A maximised, minimised or full-screen window is where the window system put it.
  if (window_->isMaximized() || window_->isMinimized() || window_->isFullScreen()) return;
  const QRect g = window_->geometry();
  Place(FrameCorner(), {g.width(), g.height() - (extra_ ? extra_(g.width()) : 0)});
}

void WindowPlacement::Apply() {
  // The screen the corner is on, else the window's, else the first.
  QScreen* screen = QGuiApplication::screenAt(corner_);
  if (!screen) screen = window_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  placedWith_ = FrameMargins(window_);
  if (!placedWith_.isNull()) lastFrame_ = placedWith_;
  const QRect r = FitWindowToArea(corner_, client_, placedWith_, extra_, screen->availableGeometry(), minClient_);
  placed_ = r;
  asked_.push_back(r);
  Put(r);
  // Placed with the frame known: only a late report of an earlier request may still come
  // while the watch runs.
  if (!placedWith_.isNull()) settling_ = false;
}

void WindowPlacement::Put(const QRect& r) {
  putting_ = true;
  window_->setGeometry(r);
  putting_ = false;
}

// Once the window manager's frame is known the window is placed again with it. Some window
// managers report the frame in steps (the title bar first, the bottom edge later): while the
// watch runs and the window is still where it was put, a later change of the frame fits the
// whole window again.
void WindowPlacement::FrameArrived() {
  if (!window_->isVisible() || FrameMargins(window_) == placedWith_ || window_->isMaximized() ||
      window_->isMinimized() || window_->isFullScreen())
    return;
  if (settling_ || (watch_->isActive() && window_->geometry() == placed_)) Apply();
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* e) {
  // The frame is remembered while the window system reports it: a window hidden and shown
  // again comes back without it, and its frame's corner is where it was.
  if (watched == window_ && (e->type() == QEvent::Hide || e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
    const QMargins now = FrameMargins(window_);
    if (!now.isNull()) lastFrame_ = now;
  }
  const bool moved = e->type() == QEvent::Move || e->type() == QEvent::Resize;
  if (watched == window_ && moved && !settling_ && watch_->isActive() && e->spontaneous()) {
    // The window system reports where the window is. A place this placement asked for earlier
    // (before the frame was known), reported after the one asked for with the frame, is a late
    // echo: the window goes back where it was put, a few times at most. A place of anyone
    // else's (a move by the user) stays.
    const QRect g = window_->geometry();
    if (g != placed_ && std::find(asked_.begin(), asked_.end(), g) != asked_.end() &&
        echoesPutBack_ < kMaxEchoesPutBack) {
      ++echoesPutBack_;
      Put(placed_);
    }
  }
  if (watched == window_ && moved && !settling_ && !putting_ && !e->spontaneous()) {
    // The program moved or resized the window itself: that place stands, and no late report
    // of an earlier one undoes it.
    asked_.clear();
  }
  if (watched == window_ && settling_ && moved) {
    if (FrameMargins(window_) != placedWith_) {
      FrameArrived();
    } else if (window_->isVisible() && !window_->isMaximized() && !window_->isMinimized() && !window_->isFullScreen()) {
      // Moved or resized since it was placed (by the program or the user): the frame, when
      // it comes, keeps that place and size.
      const QRect g = window_->geometry();
      corner_ = FrameRect(window_).topLeft();
      client_ = {g.width(), g.height() - (extra_ ? extra_(g.width()) : 0)};
    }
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace zel
