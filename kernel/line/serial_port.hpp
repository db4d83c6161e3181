// A narrow serial port: exactly the operations the kernel needs, opened raw at 9600 baud, 8 data
// bits, no parity, 1 stop bit, no flow control (raw_terminal.hpp), and taken exclusively when it
// opens, before anything is written (port_lock.hpp). Reads never wait: the kernel reads only bytes
// that are already there. Writes give up after the write time-out (1 s by default).
//
// The POSIX backend (serial_port_posix.cpp) works on real serial devices and pseudo-terminals;
// another platform would add one more backend file behind this same interface.
//
// Errors: SerialTimeoutError when a write times out; PortInUseError when another open file holds
// the port; SerialError (a std::system_error) for every other failure, including any operation on
// a port that is not open.
//
// Thread safety: open, close and set_port run while no other thread uses the port; the kernel's
// Line runs every operation under its one lock. waiting_now() may run on any thread at any time.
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

/// Another open file (another program, or another open in this one) holds the port.
class PortInUseError : public SerialError {
 public:
  /// `text` says which port and, where known, which process holds it (port_lock.hpp).
  explicit PortInUseError(std::string text);
  /// The text given at construction, without the system's words for the error.
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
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

  /// Opens the port named by set_port() and takes it exclusively. Throws PortInUseError or
  /// SerialError; nothing is written either way.
  void open();
  /// Leaves the port to the next owner and closes it, if open; never throws.
  void close() noexcept;
  bool is_open() const noexcept { return fd_.load() >= 0; }

  /// Number of bytes waiting in the input buffer. Throws SerialError.
  std::size_t in_waiting() const;
  /// in_waiting() for a look from another thread: 0 when the port is closed or cannot tell.
  std::size_t waiting_now() const noexcept;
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
