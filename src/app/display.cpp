#include "app/display.h"

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/qtmessages_qt.h"

namespace {

bool IsSet(const char* value) { return value && *value; }

// The option an argument names, with a second leading dash taken off as Qt takes it off
// ("--platform" is "-platform"); the argument itself when it names none.
std::string_view OptionOf(std::string_view arg) {
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') arg.remove_prefix(1);
  return arg;
}

}  // namespace

ProgramArguments::ProgramArguments(int argc, char** argv) {
  for (int i = 0; i < argc && argv[i]; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view option = OptionOf(arg);
    const size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    if (i > 0 && equals != std::string_view::npos && (name == "-platform" || name == "-display")) {
      values_.emplace_back(name);
      values_.emplace_back(option.substr(equals + 1));
    } else {
      values_.emplace_back(arg);
    }
  }
  for (std::string& v : values_) pointers_.push_back(v.data());
  argc_ = static_cast<int>(values_.size());
  pointers_.push_back(nullptr);
}

PlatformArguments ReadPlatformArguments(const std::vector<std::string>& args) {
  // Qt's own options that take a value; it skips the value, whatever it looks like. The
  // program runs on the X11 platform by default, where Qt takes -geometry, -title and -icon
  // as well.
  static constexpr std::string_view kWithValue[] = {"-platformpluginpath", "-platformtheme", "-qwindowgeometry",
                                                    "-qwindowtitle",       "-qwindowicon",   "-geometry",
                                                    "-title",              "-icon"};
  PlatformArguments found;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = OptionOf(args[i]);
    if (option.empty() || option[0] != '-') continue;
    const bool hasValue = i + 1 < args.size();
    if (option == "-platform") {
      if (hasValue) found.platform = args[++i];
    } else if (option == "-display") {
      if (hasValue) found.display = args[++i];
    } else if (std::find(std::begin(kWithValue), std::end(kWithValue), option) != std::end(kWithValue)) {
      ++i;
    }
  }
  return found;
}

std::string NoDisplayLineFor(const std::string& reason) {
  return "No display found: " + reason +
         ". Start the program in a desktop session (or set DISPLAY), or set QT_QPA_PLATFORM=offscreen to "
         "run it without a screen.";
}

std::string NoDisplayLine(const std::function<const char*(const char*)>& env, const PlatformArguments& args) {
  // The platforms asked for, without their options: the command line's, else the
  // environment's.
  std::vector<std::string_view> asked;
  const char* platformsVar = env("QT_QPA_PLATFORM");
  const std::string platforms =
      args.platform ? *args.platform : std::string(IsSet(platformsVar) ? platformsVar : "");
  const std::string platformsFrom = args.platform ? "-platform" : "QT_QPA_PLATFORM";
  for (std::string_view list = platforms; !list.empty();) {
    const size_t end = list.find(';');
    const std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (const std::string_view name = entry.substr(0, entry.find(':')); !name.empty()) asked.push_back(name);
  }
  const bool x11 = (args.display && !args.display->empty()) || IsSet(env("DISPLAY"));
  std::string reason;
  if (asked.empty()) {
    if (x11 || IsSet(env("WAYLAND_DISPLAY"))) return {};
    reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else {
    // libwayland connects to WAYLAND_SOCKET, else WAYLAND_DISPLAY, else wayland-0 in the
    // runtime folder.
    const char* runtime = env("XDG_RUNTIME_DIR");
    std::error_code ec;
    const bool wayland = IsSet(env("WAYLAND_DISPLAY")) || IsSet(env("WAYLAND_SOCKET")) ||
                         (IsSet(runtime) && runtime[0] == '/' &&
                          std::filesystem::exists(std::filesystem::path(runtime) / "wayland-0", ec));
    bool needsX11 = false, needsWayland = false;
    for (const std::string_view name : asked) {
      if (name == "xcb") {
        if (x11) return {};
        needsX11 = true;
      } else if (name.substr(0, 7) == "wayland") {
        if (wayland) return {};
        needsWayland = true;
      } else {
        return {};  // offscreen, vnc, eglfs, ...: no desktop display to look for
      }
    }
    reason = platformsFrom + " is " + platforms + " and " +
             (needsX11 && needsWayland ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
              : needsX11              ? "DISPLAY is not set"
                                      : "WAYLAND_DISPLAY is not set");
  }
  return NoDisplayLineFor(reason);
}

bool DisplayFound(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string line =
      NoDisplayLine([](const char* name) { return std::getenv(name); }, ReadPlatformArguments(args));
  if (line.empty()) return true;
  std::fprintf(stderr, "%s\n", line.c_str());
  return false;
}

namespace {

// A message of Qt's held back while the platform starts.
struct HeldMessage {
  QtMsgType type;
  QByteArray file, function, category;
  int line;
  QString text;
};

// Qt's count-down of fatal messages of one kind (QT_FATAL_WARNINGS, QT_FATAL_CRITICALS): Qt
// ends the process right after the Nth one has been through the handlers, so the handler that
// holds messages back must know before Qt does. It counts as Qt counts, from the first message
// of the kind (the handler is installed before the application object, before Qt's first
// message).
class FatalCountDown {
 public:
  explicit FatalCountDown(const char* variable) : variable_(variable) {}
  // Counts one message of the kind: true when Qt ends the process after it.
  bool Count() {
    if (!left_) left_ = zel::QtFatalMessageCount(variable_);
    if (*left_ <= 0) return false;
    return (*left_)-- == 1;
  }

 private:
  const char* variable_;
  std::optional<int> left_;
};

// The handler's state. Qt may log from threads of its own while the application object is
// made, so all of it is read and changed under the lock; the lock is recursive because
// the handler passes messages on with it held (so none overtakes the held ones), and a handler
// further down may log again on the same thread. Never destroyed: Qt may log while the process
// ends.
struct Watch {
  std::recursive_mutex mutex;
  QtMessageHandler before = nullptr;
  bool holding = false;
  std::vector<HeldMessage> held;
  FatalCountDown warnings{"QT_FATAL_WARNINGS"}, criticals{"QT_FATAL_CRITICALS"};
};

Watch& TheWatch() {
  static Watch* const watch = new Watch;
  return *watch;
}

// What Qt's held warnings say it could not reach, in a user's words ("" when they say nothing
// of it).
std::string WhatCouldNotBeReached(std::span<const HeldMessage> held) {
  std::string reasons;
  auto add = [&reasons](const std::string& reason) {
    if (reasons.find(reason) != std::string::npos) return;
    reasons += (reasons.empty() ? "" : "; ") + reason;
  };
  static const QLatin1String kNoX11("could not connect to display");
  static const QLatin1String kNoPlugin("Could not find the Qt platform plugin \"");
  for (const HeldMessage& m : held) {
    if (m.text.startsWith(kNoX11)) {
      const QString display = m.text.mid(kNoX11.size()).trimmed();
      add(display.isEmpty() ? std::string("there is no X display to connect to (DISPLAY is not set)")
                            : "the X display " + display.toStdString() + " cannot be reached");
    } else if (m.text.startsWith(kNoPlugin)) {
      const QString rest = m.text.mid(kNoPlugin.size());
      add("Qt's platform plugin " + rest.left(rest.indexOf(QLatin1Char('"'))).toStdString() + " is not installed");
    }
  }
  return reasons;
}

// Ends the process at once with the one line: it has done nothing yet that an exit handler
// would need to undo (the application object is not made).
[[noreturn]] void EndWithNoDisplayLine(const std::string& reason) {
  std::fprintf(stderr, "%s\n", NoDisplayLineFor(reason).c_str());
  std::fflush(stderr);
  ::_exit(1);
}

void PassOn(Watch& w, const HeldMessage& m) {
  const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                   m.function.isEmpty() ? nullptr : m.function.constData(),
                                   m.category.isEmpty() ? nullptr : m.category.constData());
  w.before(m.type, context, m.text);
}

// With the lock held.
void ReleaseHeld(Watch& w) {
  w.holding = false;
  std::vector<HeldMessage> held;
  held.swap(w.held);
  for (const HeldMessage& m : held) PassOn(w, m);
}

void HoldWhilePlatformStarts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Watch& w = TheWatch();
  std::unique_lock lock(w.mutex);
  // Counted for every message, held or not, as Qt counts them.
  const bool fatal = type == QtFatalMsg || (type == QtWarningMsg && w.warnings.Count()) ||
                     (type == QtCriticalMsg && w.criticals.Count());
  if (!w.holding) {
    lock.unlock();
    w.before(type, context, message);
    return;
  }
  if (type == QtFatalMsg && message.startsWith(QLatin1String("This application failed to start because "))) {
    // Qt's platform start gave up: it would abort next.
    const std::string reason = WhatCouldNotBeReached(w.held);
    EndWithNoDisplayLine(reason.empty() ? "no platform plugin of Qt could be started" : reason);
  }
  w.held.push_back({type, context.file, context.function, context.category, context.line, message});
  if (!fatal) return;
  // Qt aborts once this returns. A warning or critical that Qt was asked to make fatal and that
  // says a display or platform plugin could not be had ends the platform start there: it ends
  // as the start's give-up does. Any other fatal message goes out after what came before it,
  // and Qt's abort follows.
  if (type != QtFatalMsg && !WhatCouldNotBeReached(std::span(&w.held.back(), 1)).empty())
    EndWithNoDisplayLine(WhatCouldNotBeReached(w.held));
  ReleaseHeld(w);
}

}  // namespace

PlatformStartWatch::PlatformStartWatch() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mutex);
  w.held.clear();
  w.holding = true;
  // Installed once: later it only passes messages on.
  if (!w.before) w.before = qInstallMessageHandler(HoldWhilePlatformStarts);
}

PlatformStartWatch::~PlatformStartWatch() { Started(); }

void PlatformStartWatch::Started() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mutex);
  if (w.holding) ReleaseHeld(w);
}
