// The advisory lock and the exclusive mode of a serial line, and who holds a line.
#include "kernel/line/port_lock.hpp"

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "kernel/line/serial_port.hpp"

namespace zelvo::kernel {
namespace {

// The device and inode as /proc/locks writes them: "major:minor:inode", the first two in hex.
std::optional<std::string> lock_key(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return fmt::format("{:02x}:{:02x}:{}", major(status.st_dev), minor(status.st_dev), status.st_ino);
}

}  // namespace

void take_port(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) throw PortInUseError(in_use_text(path, port_holder(path)));
    throw SerialError(error, std::generic_category(), "cannot lock " + path);
  }
  // Not every terminal knows the exclusive mode (a pipe or file in tests does not): the lock is
  // what keeps careful programs off; the mode keeps the others off where it exists.
  ::ioctl(fd, TIOCEXCL);
}

void release_port(int fd) noexcept { ::ioctl(fd, TIOCNXCL); }

std::optional<pid_t> port_holder(const std::string& path) {
  const auto key = lock_key(path);
  if (!key) return std::nullopt;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 4711 00:19:6 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where)) continue;
    if (kind != "FLOCK" || where != *key) continue;
    try {
      const long holder = std::stol(pid);
      if (holder > 0) return static_cast<pid_t>(holder);
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

std::string in_use_text(const std::string& path, std::optional<pid_t> holder) {
  if (!holder) return fmt::format("{0} is in use", path);
  return fmt::format("{0} is in use by process {1}", path, *holder);
}

}  // namespace zelvo::kernel
