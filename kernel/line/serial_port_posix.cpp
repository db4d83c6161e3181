// POSIX termios backend of SerialPort.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "kernel/line/port_lock.hpp"
#include "kernel/line/raw_terminal.hpp"
#include "kernel/line/serial_port.hpp"

namespace zelvo::kernel {
namespace {

// Implements the port around one atomic descriptor, where -1 means closed. open() takes exclusive
// ownership before it changes a line setting, and stores the descriptor only after both steps
// worked, so the other methods never see a half-prepared port. Reading, writing and flushing fetch
// it through checked_fd(), which throws when the port is closed; waiting_now() loads it directly
// and answers 0 instead.
[[noreturn]] void throw_errno(const std::string& what, int error = errno) {
  throw SerialError(error, std::generic_category(), what);
}

}  // namespace

// The base class is initialised before text_ and only reads the string, so the move into text_ has
// to come second, as it does here.
PortInUseError::PortInUseError(std::string text)
    : SerialError(std::make_error_code(std::errc::device_or_resource_busy), text),
      text_(std::move(text)) {}

SerialPort::SerialPort(std::chrono::milliseconds write_timeout) : write_timeout_(write_timeout) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::set_port(std::string path) { path_ = std::move(path); }

void SerialPort::open() {
  if (!path_) throw SerialError(std::make_error_code(std::errc::invalid_argument), "no port set");
  // A flock lock belongs to the open file, so a descriptor still held from an earlier open() would
  // make this object's own second open look like a port in use.
  close();
  // O_NONBLOCK keeps the open from waiting for a carrier and lets write() report a full buffer as
  // EAGAIN; O_NOCTTY keeps the device from becoming the controlling terminal.
  const int fd = ::open(path_->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A terminal in exclusive mode refuses everyone but root.
    if (errno == EBUSY) throw PortInUseError(in_use_text(*path_, port_holder(*path_)));
    throw_errno("cannot open " + *path_);
  }
  try {
    take_port(fd, *path_);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (const auto error = set_raw_9600_8n1(fd)) {
    // The exclusive mode marks the terminal and not the descriptor, so it is undone while fd is
    // still open.
    release_port(fd);
    ::close(fd);
    // The saved code is passed on because the two calls above may have changed errno.
    throw_errno("cannot set line settings of " + *path_, error.value());
  }
  fd_.store(fd);
}

void SerialPort::close() noexcept {
  // Swapping in -1 makes a repeated close() return at the next line.
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  release_port(fd);
  ::close(fd);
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

std::size_t SerialPort::waiting_now() const noexcept {
  const int fd = fd_.load();
  int count = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::string SerialPort::read(std::size_t count) {
  const int fd = checked_fd();
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      // Nothing waiting shows up as 0 or as EAGAIN; either ends the read with the bytes gathered
      // so far, possibly none.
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
  // One deadline covers the whole text, so partial writes do not extend the time allowed.
  const auto deadline = std::chrono::steady_clock::now() + write_timeout_;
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
    // Only a poll result of 0 counts as running out of time. After a negative result, as from a
    // signal, the loop tries write() again and works out the remaining time afresh if the buffer
    // is still full.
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
