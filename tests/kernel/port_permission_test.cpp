// A port that exists but may not be opened: the failure is told apart from the others, and a
// probe of such a port names the cause and the fix on standard error while connect still ends
// in "No Module found".
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kernel/device_kernel.hpp"
#include "kernel/line/port_hint.hpp"
#include "kernel/line/pty_pair.hpp"
#include "kernel/line/serial_port.hpp"

namespace zelvo::test {
namespace {

using kernel::permission_hint;
using kernel::SerialError;

TEST(permission_hint_test, only_a_denied_permission_gets_the_hint) {
  const std::string hint =
      "No permission to open /dev/ttyUSB0: add the user to the group that owns /dev/ttyUSB0, "
      "usually dialout, and log in again";
  struct Case {
    const char* name;
    std::errc error;
    bool hinted;
  };
  const Case cases[] = {
      {"EACCES", std::errc::permission_denied, true},
      {"EPERM", std::errc::operation_not_permitted, true},
      {"ENOENT", std::errc::no_such_file_or_directory, false},
      {"EBUSY", std::errc::device_or_resource_busy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SerialError failure(std::make_error_code(c.error), "cannot open /dev/ttyUSB0");
    EXPECT_EQ(permission_hint("/dev/ttyUSB0", failure),
              c.hinted ? std::optional<std::string>(hint) : std::nullopt);
  }
  EXPECT_EQ(permission_hint("/dev/ttyUSB0", std::runtime_error("Permission denied")), std::nullopt)
      << "only the error code counts, not the words";
}

// A pseudo-terminal with mode 000, opened by a user who is not root: as root the child process
// first becomes "nobody", since root opens any device.
TEST(port_permission_death_test, probe_names_the_fix_and_connect_still_finds_no_module) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kernel::PtyPair line;
  ASSERT_EQ(::chmod(line.slave_path().c_str(), 0), 0);
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t nobody_uid = nobody != nullptr ? nobody->pw_uid : 65534;
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(nobody_uid) != 0) std::_Exit(3);
        kernel::ZelvoDevice device({.port_name = line.slave_path(), .use_pubsub = false});
        try {
          device.connect();
        } catch (const std::exception& failure) {
          std::fprintf(stderr, "raised: %s\n", failure.what());
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      // The threadsafe style runs the test again in a new process, with a pseudo-terminal of its
      // own.
      "No permission to open /dev/pts/[0-9]+: add the user to the group that owns "
      "/dev/pts/[0-9]+, usually dialout, and log in again\nraised: .*No Module found");
}

}  // namespace
}  // namespace zelvo::test
