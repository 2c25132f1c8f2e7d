/*
 * Turns a failed open (its result code and errno) into a short reason in plain words. For a
 * permission error it stats the device and compares the device's group with this process's groups,
 * to decide whether to advise joining that group.
 */
#include "serial/portopenfailure.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zel {

namespace {

// Whether this process is in group gid (as its effective or a supplementary group).
bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  // The first call only counts the supplementary groups. The second call fills the vector.
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  // Only the first got entries are searched, because the second call may report fewer than the
  // first.
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The words for a port at path that the user may not open, from its group and mode.
std::string NoPermission(const std::string& path) {
  struct stat st {};
  // A device that cannot be stat'ed gets the plain text, without advice.
  if (::stat(path.c_str(), &st) != 0) return NoPermissionText(false, false, {});
  // Both the read and the write group bits are needed. Either one alone does not let the group
  // open the port.
  const bool groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  std::string name;
  if (const group* g = ::getgrgid(st.st_gid)) name = g->gr_name;
  // No advice is given when the group id has no name.
  return NoPermissionText(groupMayOpen && !name.empty(), InGroup(st.st_gid), name);
}

}  // namespace

std::string NoPermissionText(bool groupMayOpen, bool userInGroup, const std::string& groupName) {
  if (groupMayOpen && !userInGroup)
    return "no permission to open it: add yourself to the " + groupName + " group";
  return "no permission to open it";
}

std::string PortOpenFailureText(const rscom::OpenFailure& f, const std::string& port,
                                const std::string& settings) {
  // A result of -2 means the open worked but the settings or the line drive failed. ENOTTY there
  // means the device has no terminal settings.
  if (f.result == -2)
    return f.error == ENOTTY ? "not a serial port (a device without serial settings)"
                             : "it refuses the settings " + settings;
  switch (f.error) {
    case EBUSY:
      return "busy: another program holds it";
    case ENOENT:
    case ENOTDIR:
      return "no such port";
    case EACCES:
    case EPERM:
      // A bare name is checked under /dev, as the engine opens it. For example, "ttyUSB0" becomes
      // "/dev/ttyUSB0".
      return NoPermission(port.find('/') == std::string::npos ? "/dev/" + port : port);
    case ENOTTY:
      return "not a serial port (no character device)";
    case ENODEV:
    case ENXIO:
      return "no such device";
    // An errno of 0 means no reason was recorded.
    case 0:
      return "the open failed";
    default:
      return std::strerror(f.error);
  }
}

}  // namespace zel
