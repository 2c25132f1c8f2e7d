#include "app/display.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace {

bool IsSet(const char* value) { return value && *value; }

}  // namespace

std::string NoDisplayLine(const std::function<const char*(const char*)>& env) {
  // The platforms asked for, without their options.
  std::vector<std::string_view> asked;
  const char* platforms = env("QT_QPA_PLATFORM");
  for (std::string_view list = IsSet(platforms) ? platforms : ""; !list.empty();) {
    const size_t end = list.find(';');
    const std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (const std::string_view name = entry.substr(0, entry.find(':')); !name.empty()) asked.push_back(name);
  }
  const bool x11 = IsSet(env("DISPLAY"));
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
    reason = std::string("QT_QPA_PLATFORM is ") + platforms + " and " +
             (needsX11 && needsWayland ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
              : needsX11              ? "DISPLAY is not set"
                                      : "WAYLAND_DISPLAY is not set");
  }
  return "No display found: " + reason +
         ". Start the program in a desktop session (or set DISPLAY), or set QT_QPA_PLATFORM=offscreen to "
         "run it without a screen.";
}

bool DisplayFound() {
  const std::string line = NoDisplayLine([](const char* name) { return std::getenv(name); });
  if (line.empty()) return true;
  std::fprintf(stderr, "%s\n", line.c_str());
  return false;
}
