// POSIX termios backend of SerialPort.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "kernel/serial_port.hpp"

namespace zelvo::kernel {
namespace {

// The default argument is evaluated at each call, so errno must still hold the failed call's error
// at that point.
[[noreturn]] void throw_errno(const std::string& what, int error = errno) {
  throw SerialError(error, std::generic_category(), what);
}

void configure_raw_9600_8n1(int fd, const std::string& path) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throw_errno("cannot read line settings of " + path);
  ::cfmakeraw(&tio);
  // CSIZE is a mask over several bits, so it has to be cleared before CS8 is set. Clearing CSTOPB
  // selects one stop bit, and clearing CRTSCTS turns hardware flow control off.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  // CLOCAL ignores the modem control lines; CREAD enables the receiver, without which no bytes
  // would arrive.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both values at zero a read returns at once, giving 0 when nothing is waiting. read()
  // relies on this to end its loop.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw_errno("cannot set line settings of " + path);
}

}  // namespace

SerialPort::SerialPort(std::chrono::milliseconds write_timeout) : write_timeout_(write_timeout) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::set_port(std::string path) { path_ = std::move(path); }

void SerialPort::open() {
  if (!path_) throw SerialError(std::make_error_code(std::errc::invalid_argument), "no port set");
  // Closing first means a failed reopening leaves the port closed, not on its former descriptor.
  close();
  // O_NOCTTY keeps the device from becoming the process's controlling terminal. O_NONBLOCK keeps
  // open() from waiting for a carrier and makes a full output buffer show up as EAGAIN, which
  // write() needs for its time-out. O_CLOEXEC keeps the descriptor out of programs the process
  // executes.
  const int fd = ::open(path_->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw_errno("cannot open " + *path_);
  // The descriptor is not in fd_ yet, so close() could not release it; it has to be closed here if
  // the settings fail.
  try {
    configure_raw_9600_8n1(fd, *path_);
  } catch (...) {
    ::close(fd);
    throw;
  }
  fd_.store(fd);
}

void SerialPort::close() noexcept {
  // The exchange lets only one caller get the descriptor. A second close() sees -1 and does not
  // close a number the system may have given out again.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int SerialPort::checked_fd() const {
  const int fd = fd_.load();
  if (fd < 0) {
    throw SerialError(std::make_error_code(std::errc::bad_file_descriptor),
                      "port " + path_.value_or("(none)") + " is not open");
  }
  return fd;
}

std::size_t SerialPort::in_waiting() const {
  int count = 0;
  if (::ioctl(checked_fd(), FIONREAD, &count) != 0) throw_errno("cannot count waiting bytes");
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::string SerialPort::read(std::size_t count) {
  const int fd = checked_fd();
  std::string bytes(count, '\0');
  std::size_t got = 0;
  // With 6 bytes waiting and a count of 10, the first pass takes 6, the next finds nothing, and
  // the result is cut to 6 bytes.
  while (got < count) {
    const ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      throw_errno("cannot read from " + path_.value_or(""));
    }
  }
  bytes.resize(got);
  return bytes;
}

void SerialPort::write(std::string_view bytes) {
  const int fd = checked_fd();
  const auto deadline = std::chrono::steady_clock::now() + write_timeout_;
  // The system may accept only part of the bytes, so the loop goes on with the rest. The deadline
  // is fixed before the loop and is not extended by progress.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw_errno("cannot write to " + *path_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLOUT, 0};
    // The remaining time is cut to whole milliseconds, so less than 1 ms left counts as timed out.
    // A poll() interrupted by a signal returns -1 and leads back to another write attempt.
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
      throw SerialTimeoutError(std::make_error_code(std::errc::timed_out), "Write timeout");
    }
  }
}

void SerialPort::reset_input_buffer() {
  if (::tcflush(checked_fd(), TCIFLUSH) != 0) throw_errno("cannot discard input buffer");
}

void SerialPort::reset_output_buffer() {
  if (::tcflush(checked_fd(), TCOFLUSH) != 0) throw_errno("cannot discard output buffer");
}

}  // namespace zelvo::kernel
