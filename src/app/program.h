// The program's body, as main() runs it: the application object, the six forms, the message
// loop and the termination signals. A test driver runs exactly this with a scripted action.
#pragma once
#include <functional>

// The exit code of a start that failed once the display was found: the program ended before
// its main window was up (the program's folder cannot be used, the device profile is
// malformed or cannot be read, the window could not make its simulation buffer, the forms could
// not be made), after its box was answered, whether or not its close could save the settings.
// A missing display ends the program with 1 before this (main.cpp).
constexpr int kStartFailedExitCode = 2;

// Runs the program and returns its exit code: 0 after the main window's close, or
// kStartFailedExitCode. onStart, when given, runs on the GUI thread once the application object
// and the UI services exist, before any form is made (a test driver starts its timers there).
int RunZelvane(int argc, char** argv, const std::function<void()>& onStart = {});
