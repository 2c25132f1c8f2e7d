// The words for a port that did not open, shared by the headless runner and the window: each
// reason of the engine's failed open, and the advice for a port the user may not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "serial/portopenfailure.h"

namespace {

TEST(PortOpenFailure, EachReasonInWords) {
  struct Case {
    int result, error;
    const char* words;
  } const cases[] = {
      {-1, EBUSY, "busy: another program holds it"},
      {-1, ENOENT, "no such port"},
      {-1, ENOTDIR, "no such port"},
      {-1, ENOTTY, "not a serial port (no character device)"},
      {-1, ENXIO, "no such device"},
      {-2, ENOTTY, "not a serial port (a device without serial settings)"},
      {-2, EINVAL, "it refuses the settings 8N1 at 300 baud"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zel::PortOpenFailureText({c.result, c.error}, "/dev/ttyGone", "8N1 at 300 baud"), c.words)
        << c.result << " " << c.error;
  // A port that is not there has no group to join.
  EXPECT_EQ(zel::PortOpenFailureText({-1, EACCES}, "/nonexistent/ttyX", ""), "no permission to open it");
}

// Joining the port's group helps only when that group may read and write the port and the user
// is not in it already.
TEST(PortOpenFailure, NoPermissionAdvisesTheGroupOnlyWhereItHelps) {
  EXPECT_EQ(zel::NoPermissionText(true, false, "dialout"),
            "no permission to open it: add yourself to the dialout group");
  EXPECT_EQ(zel::NoPermissionText(true, true, "dialout"), "no permission to open it");
  EXPECT_EQ(zel::NoPermissionText(false, false, "root"), "no permission to open it");
}

}  // namespace
