// The display the program shows its windows on. Without one, Qt's platform plugin aborts the
// process with a text of its own; the program looks first and says in one line what is
// missing and how to start it.
#pragma once
#include <functional>
#include <string>

// The line that says no display was found and how to start the program, or an empty text when
// the environment names one (or a platform that needs none, such as offscreen). env reads a
// variable: nullptr when it is not set; an empty value counts as not set. QT_QPA_PLATFORM may
// list platforms (wayland;xcb), each with its options after a ':'; the line comes only when
// every one listed is xcb without DISPLAY or Wayland without a compositor's socket
// (WAYLAND_DISPLAY, WAYLAND_SOCKET, or the default wayland-0 in XDG_RUNTIME_DIR). Without
// QT_QPA_PLATFORM, Qt picks xcb or Wayland: then DISPLAY or WAYLAND_DISPLAY must be set.
std::string NoDisplayLine(const std::function<const char*(const char*)>& env);

// NoDisplayLine over the process's environment: writes the line on stderr and returns false
// when there is no display, true otherwise. Made before the application object, which would
// abort.
bool DisplayFound();
