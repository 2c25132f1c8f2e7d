// The display the program shows its windows on. Without one, Qt's platform plugin aborts the
// process with a text of its own; the program looks first and says in one line what is
// missing and how to start it, and a display that is named but cannot be reached (an X server
// that has gone, a forwarding that has ended, a platform plugin that is not installed) ends
// the program with the same one line when Qt's platform start gives up.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The program's command line, with "-platform=NAME" and "-display=NAME" (also with two dashes)
// split into the option and its value: Qt reads these options only as two arguments. Argc()
// and Argv() are what the application object is made with; they stay valid while this lives
// (Argv()[Argc()] is null).
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;
  int& Argc() { return argc_; }
  char** Argv() { return pointers_.data(); }

 private:
  std::vector<std::string> values_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

// What Qt's platform start reads of the command line: "-platform NAME" (it takes the place of
// QT_QPA_PLATFORM) and the X display "-display NAME" (it takes the place of DISPLAY), each also
// with two dashes, the last one given counting. Options of Qt's that take a value
// (-platformtheme, -qwindowtitle, ...) carry theirs along, as Qt skips it too. args are the
// arguments after the program's name.
struct PlatformArguments {
  std::optional<std::string> platform, display;
};
PlatformArguments ReadPlatformArguments(const std::vector<std::string>& args);

// The line that says no display was found and how to start the program, or an empty text when
// the environment and the command line name one (or a platform that needs none, such as
// offscreen). env reads a variable: nullptr when it is not set; an empty value counts as not
// set. The platform (-platform, else QT_QPA_PLATFORM) may list platforms (wayland;xcb), each
// with its options after a ':'; the line comes only when every one listed is xcb without an X
// display (-display or DISPLAY) or Wayland without a compositor's socket (WAYLAND_DISPLAY,
// WAYLAND_SOCKET, or the default wayland-0 in XDG_RUNTIME_DIR). Without a platform named, Qt
// picks xcb or Wayland: then an X display or WAYLAND_DISPLAY must be named.
std::string NoDisplayLine(const std::function<const char*(const char*)>& env, const PlatformArguments& args = {});

// The line for a display that was named but could not be had, with the reason.
std::string NoDisplayLineFor(const std::string& reason);

// NoDisplayLine over the process's environment and the command line (argv after the
// program's name): writes the line on stderr and returns false when there is no display, true
// otherwise. Made before the application object, which would abort.
bool DisplayFound(int argc, char** argv);

// While one lives, Qt's messages are held back instead of written, from whichever thread they
// come. When Qt's platform start gives up (its fatal message that no platform plugin could be
// started), or Qt is about to end the process on a warning or critical it was asked to make
// fatal (QT_FATAL_WARNINGS, QT_FATAL_CRITICALS) that says a display or platform plugin could
// not be had, the held messages are dropped, the one "No display found: ..." line with what Qt
// could not reach goes to stderr, and the process exits with 1 at once: no abort, no core, and
// none of Qt's lines. Before any other fatal message the held ones go
// out, and Qt ends the process as it would have. Once the application object has been made,
// Started() (or the end of this object) passes the held messages on as they would have gone;
// from then on Qt's messages pass as before, and Qt's own count of fatal messages is never
// changed. Made right before the application object, after every other message handler of the
// program.
class PlatformStartWatch {
 public:
  PlatformStartWatch();
  ~PlatformStartWatch();
  PlatformStartWatch(const PlatformStartWatch&) = delete;
  PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;
  void Started();
};
