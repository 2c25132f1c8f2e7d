// The program's body, as main() runs it: the application object, the six forms, the message
// loop and the termination signals. A test driver runs exactly this with a scripted action.
#pragma once
#include <functional>

// Runs the program and returns its exit code. onStart, when given, runs on the GUI thread once
// the application object and the UI services exist, before any form is made (a test driver
// starts its timers there).
int RunZelvane(int argc, char** argv, const std::function<void()>& onStart = {});
