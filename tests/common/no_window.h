// What an App platform or a security manager without a main window is given: a window that
// shows nothing and keeps its own road settings, and a security context over it.
#pragma once
#include "appstate/apphostwindow.h"
#include "security/securitycontext.h"

namespace zeltest {

struct NoWindow {
  zel::DoNothingWindow window;
  zel::SecurityContext security{window.Parts()};
  zel::AppHost Parts() { return window.Parts(); }
};

}  // namespace zeltest
