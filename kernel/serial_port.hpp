// A narrow serial port: exactly the operations the kernel needs, opened raw at 9600 baud, 8 data
// bits, no parity, 1 stop bit, no flow control. Reads never wait: the kernel reads only bytes that
// are already there. Writes give up after the write time-out (1 s by default).
//
// The POSIX backend (serial_port_posix.cpp) works on real serial devices and pseudo-terminals;
// another platform would add one more backend file behind this same interface.
//
// Errors: SerialTimeoutError when a write times out; SerialError (a std::system_error) for every
// other failure, including any operation on a port that is not open.
//
// Thread safety: open, close and set_port run while no other thread uses the port. read and write
// may run at the same time on two threads (the kernel orders each kind with its own lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelvo::kernel {

/// Failure of the serial line (the device's name is in the message).
class SerialError : public std::system_error {
 public:
  using std::system_error::system_error;
};

/// A write that did not complete within the write time-out.
class SerialTimeoutError : public SerialError {
 public:
  using SerialError::SerialError;
};

class SerialPort {
 public:
  explicit SerialPort(std::chrono::milliseconds write_timeout = std::chrono::seconds{1});
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  /// Sets the device path used by open(); does not open or close anything.
  void set_port(std::string path);
  const std::optional<std::string>& port() const { return path_; }

  /// Opens the port named by set_port(). Throws SerialError.
  void open();
  /// Closes the port if open; never throws.
  void close() noexcept;
  bool is_open() const noexcept { return fd_.load() >= 0; }

  /// Number of bytes waiting in the input buffer. Throws SerialError.
  std::size_t in_waiting() const;
  /// Reads up to `count` bytes that are already waiting; never waits. Throws SerialError.
  std::string read(std::size_t count);
  /// Writes all bytes within the write time-out. Throws SerialTimeoutError or SerialError.
  void write(std::string_view bytes);
  /// Drops what is waiting in the input buffer. Throws SerialError.
  void reset_input_buffer();
  /// Drops what is waiting in the output buffer. Throws SerialError.
  void reset_output_buffer();

 private:
  int checked_fd() const;

  std::chrono::milliseconds write_timeout_;
  std::optional<std::string> path_;
  std::atomic<int> fd_{-1};
};

}  // namespace zelvo::kernel
