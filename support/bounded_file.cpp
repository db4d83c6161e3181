// A bounded read with POSIX calls: open without blocking, fstat, then read and poll.
#include "support/bounded_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zelvo::support {
namespace {

// The descriptor of the file being read, closed when the read ends.
class OpenFile {
 public:
  // O_NONBLOCK lets a FIFO open without a writer and makes an empty pipe answer EAGAIN instead of
  // blocking, which the deadline in read_bounded_file depends on. O_NOCTTY keeps a terminal given
  // as path from becoming the controlling one.
  explicit OpenFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string size_in_words(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  constexpr std::size_t mib = kib * kib;
  // A unit is used only when it divides evenly, so the limit is never rounded: 65536 gives "64
  // KiB", but 1536 gives "1536 bytes".
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string read_bounded_file(const std::filesystem::path& path, std::string_view what,
                              const FileBounds& bounds) {
  const std::string named = std::string(what) + " " + path.string();
  const auto cannot_read = [&](int error) {
    return std::runtime_error("cannot read the " + named + ": " +
                              std::system_category().message(error));
  };
  const auto too_large = [&] {
    return std::runtime_error("the " + named + " is larger than " +
                              size_in_words(bounds.max_bytes));
  };
  const OpenFile file(path);
  if (file.fd() < 0) throw cannot_read(errno);
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) throw cannot_read(errno);
  const bool regular = S_ISREG(status.st_mode);
  // A directory opens without error for reading, so it is refused here even when regular_only is
  // off.
  if (!regular && (bounds.regular_only || S_ISDIR(status.st_mode))) {
    throw std::runtime_error("the " + named + " is not a regular file");
  }
  // Refuses by the reported size before reading; the loop still counts, since a file can grow
  // meanwhile and pipes are not measured here.
  if (regular && static_cast<std::uintmax_t>(status.st_size) > bounds.max_bytes) throw too_large();

  // One deadline covers the whole read, so a writer sending small pieces does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + bounds.wait;
  std::string text;
  std::array<char, 16384> buffer{};
  while (true) {
    // One byte more than allowed tells a file that is too large.
    const std::size_t room = bounds.max_bytes + 1 - text.size();
    // With a limit of 100 and 90 bytes held, room is 11: the 101st byte proves the excess.
    const ::ssize_t got = ::read(file.fd(), buffer.data(), std::min(room, buffer.size()));
    if (got > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(got));
      if (text.size() > bounds.max_bytes) throw too_large();
      continue;
    }
    if (got == 0) return text;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw cannot_read(errno);
    // Rounded up, so a remaining 0.4 ms still polls for 1 ms instead of counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = file.fd(), .events = POLLIN, .revents = 0};
    // Only a poll result of 0 is a timeout; data, a hang-up or an interrupted poll goes back to
    // read(), which tells them apart.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      throw std::runtime_error(fmt::format("the {} gave no end within {:g} s", named,
                                           std::chrono::duration<double>(bounds.wait).count()));
    }
  }
}

}  // namespace zelvo::support
