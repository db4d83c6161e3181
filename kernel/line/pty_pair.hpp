// A pseudo-terminal pair that looks like a serial line from the slave side: the simulator serves
// the instrument on its master side, and tests play an instrument byte by byte there.
//
// The slave is set raw at 9600 8N1 (raw_terminal.hpp) when the pair is created, so a client that
// opens the slave path without setting termios already sees a raw line. The pair keeps one
// descriptor of the slave open for its whole life: the settings then survive a client closing and
// re-opening the path, and the master never sees a hang-up between two clients. The master is
// non-blocking.
//
// Thread safety: the class holds no locks. One thread writes the master and one thread reads it
// at a time; close() runs while neither does (the simulator calls it under its own mutex).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::kernel {

class PtyPair {
 public:
  /// Opens the pair. Throws std::system_error on failure.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  /// Non-blocking descriptor of the master side; -1 after close().
  int master() const noexcept { return master_; }
  /// Path of the slave side, e.g. "/dev/pts/7".
  const std::string& slave_path() const noexcept { return slave_path_; }
  /// Closes the master side: clients see the line hang up and the path stops working. The slave
  /// descriptor stays open until the pair is destroyed, so that the system cannot give the same
  /// path to another pseudo-terminal meanwhile: a client that opens the path again (a reset, a
  /// link left behind) finds nothing instead of another program's line.
  void close() noexcept;

  /// Whether the slave side holds unread input, waiting up to `timeout` for it; false after
  /// close().
  bool slave_readable(std::chrono::milliseconds timeout) const;
  /// Bytes waiting on the slave side (written on the master, not yet read by the client); 0 after
  /// close().
  std::size_t slave_waiting() const;
  /// Bytes the client wrote that the master side has not read yet.
  std::size_t master_waiting() const;
  /// Waits up to `timeout` until the client has written something the master has not read.
  bool wait_for_input(std::chrono::milliseconds timeout) const;

  /// Writes `bytes` on the master side without waiting for the client to see them. Throws
  /// std::system_error.
  void send_now(std::string_view bytes);
  /// send_now(), then waits (at most 2 s) until the bytes are readable on the slave side.
  void send(std::string_view bytes);
  /// Reads what the client wrote, for at most `window`, until `expected` bytes arrived (0 = read
  /// for the whole window).
  std::string received(std::chrono::milliseconds window = std::chrono::milliseconds{500},
                       std::size_t expected = 0);

 private:
  int master_ = -1;
  int slave_keeper_ = -1;
  std::string slave_path_;
};

}  // namespace zelvo::kernel
