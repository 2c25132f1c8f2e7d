// The main window under a real X server (Xvfb started by this test): F6..F11 are grabbed on
// the root window and drive the engine's line words while another window has the focus.
#include <gtest/gtest.h>

#include <utility>
#include <vector>
#include <QApplication>
#include <QScreen>

#include "common/qt_test_util.h"
#include "common/xvfb.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/hotkeys_qt.h"
#include "platform/uiservices.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

#ifdef ZEL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace {
bool g_haveX = false;

using zeltest::PumpUntil;

class FormX11 : public zeltest::GuiHomeTest {
 protected:
  FormX11() : GuiHomeTest("mainwindow_form_x11_gui_test", "zel_formx11_") {}
};

TEST_F(FormX11, HotKeysDriveTheLinesSystemWide) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
#ifdef ZEL_HAVE_X11
  {
    zel::rscom engine;
    TZelvaneForm form(engine, zel::TheSim());  // never shown: the keys must arrive without its focus
    ASSERT_NE(form.Ports().HotKeys(), nullptr);
    ASSERT_TRUE(form.Ports().HotKeys()->IsSystemWide());
    Display* dpy = XOpenDisplay(nullptr);  // another client presses the keys, as the keyboard would
    ASSERT_NE(dpy, nullptr);
    auto press = [&](KeySym sym) {
      const KeyCode kc = XKeysymToKeycode(dpy, sym);
      XTestFakeKeyEvent(dpy, kc, True, 0);
      XTestFakeKeyEvent(dpy, kc, False, 0);
      XSync(dpy, False);
    };
    // Without a port each key's request waits, in the order pressed, for the next open.
    std::vector<uint32_t> asked;
    const std::pair<KeySym, uint32_t> keys[] = {{XK_F10, zel::kLineSetBreak}, {XK_F7, zel::kLineClrDtr},
                                                {XK_F9, zel::kLineClrRts},    {XK_F6, zel::kLineSetDtr},
                                                {XK_F11, zel::kLineClrBreak}};
    for (const auto& [sym, mask] : keys) {
      press(sym);
      asked.push_back(mask);
      EXPECT_TRUE(PumpUntil([&] { return engine.PendingLineAsks() == asked; })) << mask;
    }
    XCloseDisplay(dpy);
  }
#endif
}
// On a real X server the whole window, menu bar and frame included, fits the screen however
// large the stored client size, and the next start finds it where it was closed.
TEST_F(FormX11, AHugeStoredSizeFitsTheScreenAndStaysPut) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  std::string keys;
  for (const char* dpi : {"72", "96", "120", "144", "192"})
    keys += std::string("WindowClientWidth") + dpi + "=2147483647\r\nWindowClientHeight" + dpi + "=2147483647\r\n";
  PutConfig("[FormWindow]\r\n" + keys);
  QRect first;
  for (int start = 0; start < 2; ++start) {
    zel::rscom engine;
    auto* form = new TZelvaneForm(engine, zel::TheSim());
    form->show();
    PumpUntil([&] { return form->FirstActivationDone(); }, 5000);
    PumpUntil([] { return false; }, 300);  // let the server settle the geometry
    const QRect avail = form->screen()->availableGeometry();
    EXPECT_TRUE(avail.contains(form->frameGeometry())) << form->frameGeometry().height() << " in " << avail.height();
    if (start == 0)
      first = form->frameGeometry();
    else
      EXPECT_EQ(form->frameGeometry(), first);
    form->close();
    delete form;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A private X server; without Xvfb the test is skipped.
  return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX);
}
