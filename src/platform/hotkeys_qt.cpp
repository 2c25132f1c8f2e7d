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
  systemWide_ = GrabX11();
  if (systemWide_) {
    qApp->installNativeEventFilter(this);
    return;
  }
  for (int k : keys_) {
    auto* sc = new QShortcut(QKeySequence(k), window);
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, [this, k] { Trigger(k); });
    shortcuts_.push_back(sc);
  }
}

GlobalHotKeys::~GlobalHotKeys() {
  if (systemWide_) {
    if (qApp) qApp->removeNativeEventFilter(this);
    UngrabX11();
  }
}

bool GlobalHotKeys::GrabX11() {
#ifdef ZEL_HAVE_X11
  if (QGuiApplication::platformName() != "xcb") return false;
  Display* dpy = X11Display();
  if (!dpy) return false;
  Window root = DefaultRootWindow(dpy);
  XSync(dpy, False);
  g_grabError = 0;
  auto old = XSetErrorHandler(RecordError);
  for (int k : keys_) {
    unsigned kc = XKeysymToKeycode(dpy, KeySymFor(k));
    keycodes_.push_back(kc);
    if (kc == 0) continue;
    for (unsigned m : kLockMasks)
      XGrabKey(dpy, static_cast<int>(kc), m, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  XSetErrorHandler(old);
  if (g_grabError != 0) {  // another program holds one of the keys
    UngrabX11();
    keycodes_.clear();
    return false;
  }
  return true;
#else
  return false;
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
