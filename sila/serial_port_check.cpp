// The check of the serial port given with -p.
#include "sila/serial_port_check.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "kernel/line/port_lock.hpp"

namespace zelvo::sila {
namespace {

constexpr std::string_view no_such_file = "no such file";
constexpr std::string_view not_a_terminal = "not a terminal";
constexpr std::string_view in_use = "in use by another program";

std::string_view port_failure_cause(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return no_such_file;
    case EACCES:
    case EPERM:
      return "permission denied";
    case EBUSY:
    case EWOULDBLOCK:
      return in_use;
    case ENOTTY:
      return not_a_terminal;
    default:
      return {};
  }
}

// The cause of `path`'s failure, empty when there is none.
std::string failure_of(const std::string& path) {
  const auto named = [](int error) {
    const auto cause = port_failure_cause(error);
    return cause.empty() ? std::system_category().message(error) : std::string(cause);
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return named(errno);
  if (!S_ISCHR(status.st_mode)) return std::string(not_a_terminal);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return named(errno);
  std::string failure;
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    failure = named(errno);
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failure = named(errno);
    // The kernel names the holder as it would when refusing the port itself.
    if (const auto holder = kernel::port_holder(path))
      failure += " (process " + std::to_string(*holder) + ")";
  }
  ::close(fd);  // releases the lock
  return failure;
}

}  // namespace

void check_serial_port(const std::string& path) {
  if (const auto failure = failure_of(path); !failure.empty()) {
    throw std::runtime_error("cannot use the serial port " + path + ": " + failure);
  }
}

}  // namespace zelvo::sila
