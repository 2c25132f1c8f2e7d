#include "platform/hotkeys_qt.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#ifdef ZEL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#endif

namespace zel {

#ifdef ZEL_HAVE_X11
namespace {

Display* X11Display() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

unsigned long KeySymFor(int qtKey) {
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35)
    return XK_F1 + static_cast<unsigned long>(qtKey - Qt::Key_F1);
  return NoSymbol;
}

int g_grabError = 0;
int RecordError(Display*, XErrorEvent* e) {
  g_grabError = e->error_code;
  return 0;
}

// The lock modifiers that must not stop a hot key: none, Caps Lock, Num Lock, both.
const unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace
#endif

GlobalHotKeys::GlobalHotKeys(QWidget* window, std::vector<int> qtKeys, std::function<void(int)> onKey)
    : QObject(window), keys_(std::move(qtKeys)), onKey_(std::move(onKey)) {
  // Each key is grabbed on its own: a key another program holds is the only one lost
  // system-wide, and that one (or every one without X11) is a shortcut of the window.
  GrabX11();
  systemWide_ = false;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (IsKeySystemWide(keys_[i])) {
      systemWide_ = true;
      continue;
    }
    const int k = keys_[i];
    auto* sc = new QShortcut(QKeySequence(k), window);
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, [this, k] { Trigger(k); });
    shortcuts_.push_back(sc);
  }
  if (systemWide_) qApp->installNativeEventFilter(this);
}

bool GlobalHotKeys::IsKeySystemWide(int qtKey) const {
  for (size_t i = 0; i < keys_.size() && i < keycodes_.size(); ++i)
    if (keys_[i] == qtKey && keycodes_[i] != 0) return true;
  return false;
}

GlobalHotKeys::~GlobalHotKeys() {
  if (systemWide_) {
    if (qApp) qApp->removeNativeEventFilter(this);
    UngrabX11();
  }
}

void GlobalHotKeys::GrabX11() {
  keycodes_.assign(keys_.size(), 0);
#ifdef ZEL_HAVE_X11
  if (QGuiApplication::platformName() != "xcb") return;
  Display* dpy = X11Display();
  if (!dpy) return;
  Window root = DefaultRootWindow(dpy);
  XSync(dpy, False);
  auto old = XSetErrorHandler(RecordError);
  for (size_t i = 0; i < keys_.size(); ++i) {
    const unsigned kc = XKeysymToKeycode(dpy, KeySymFor(keys_[i]));
    if (kc == 0) continue;
    g_grabError = 0;
    for (unsigned m : kLockMasks)
      XGrabKey(dpy, static_cast<int>(kc), m, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (g_grabError != 0) {
      // Another program holds this key (with one of the lock modifiers at least): give back
      // what was taken of it; the other keys are not touched.
      for (unsigned m : kLockMasks) XUngrabKey(dpy, static_cast<int>(kc), m, root);
      XSync(dpy, False);
      continue;
    }
    keycodes_[i] = kc;
  }
  XSetErrorHandler(old);
#endif
}

void GlobalHotKeys::UngrabX11() {
#ifdef ZEL_HAVE_X11
  Display* dpy = X11Display();
  if (!dpy) return;
  Window root = DefaultRootWindow(dpy);
  for (unsigned kc : keycodes_)
    if (kc)
      for (unsigned m : kLockMasks) XUngrabKey(dpy, static_cast<int>(kc), m, root);
  XFlush(dpy);
#endif
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef ZEL_HAVE_X11
  if (eventType != "xcb_generic_event_t") return false;
  auto* ev = static_cast<xcb_generic_event_t*>(message);
  if ((ev->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  auto* kp = static_cast<xcb_key_press_event_t*>(message);
  for (size_t i = 0; i < keycodes_.size(); ++i) {
    if (keycodes_[i] != 0 && keycodes_[i] == kp->detail) {
      Trigger(keys_[i]);
      return true;
    }
  }
#else
  (void)eventType;
  (void)message;
#endif
  return false;
}

}  // namespace zel
