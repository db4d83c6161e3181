// Raw 9600 8N1 line settings through termios, and writing a whole text.
#include "kernel/line/raw_terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zelvo::kernel {

// Sets up a terminal by reading its current settings, changing them and writing them back, and
// pushes a whole text through a descriptor. Both functions hand errno back as an error code
// instead of throwing.
std::error_code set_raw_9600_8n1(int fd, ReadWait wait) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return {errno, std::generic_category()};
  ::cfmakeraw(&tio);
  // CSIZE masks all the character size bits, so it is cleared before CS8 is set.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = wait == ReadWait::first_byte ? 1 : 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {errno, std::generic_category()};
    }
    // A write may be partial: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zelvo::kernel
