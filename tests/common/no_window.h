// What an App platform or a security manager without a main window is given: a window that
// shows nothing and keeps its own road settings, and a security context over it and a test
// environment.
#pragma once
#include "appstate/apphostwindow.h"
#include "common/test_security_environment.h"
#include "security/securitycontext.h"

namespace zeltest {

struct NoWindow {
  zel::DoNothingWindow window;
  TestSecurityEnvironment environment;
  zel::SecurityContext security{window.Parts(), environment};
  zel::AppHost Parts() { return window.Parts(); }
};

}  // namespace zeltest
