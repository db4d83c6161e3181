// A pseudo-terminal pair that looks like a serial line from the slave side.
//
// The slave is put into raw mode (no echo, no line editing, no CR/LF translation, 8N1, 9600 baud)
// when the pair is created, so a client that opens the slave path without setting termios already
// sees a raw line. The pair keeps one descriptor of the slave open for its whole life: the
// settings then survive a client closing and re-opening the path, and the master never sees a
// hang-up between two clients.
//
// Not thread-safe: the Simulator's worker reads and writes the master; close() and
// slave_readable() run with the Simulator's mutex held.
#pragma once

#include <chrono>
#include <string>

namespace zelvo::sim {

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
  /// Closes both sides: clients see the line hang up and the path stops working.
  void close() noexcept;
  /// Whether the slave side holds unread input, waiting up to `timeout` for it; false after
  /// close().
  bool slave_readable(std::chrono::milliseconds timeout) const;

 private:
  int master_ = -1;
  int slave_keeper_ = -1;
  std::string slave_path_;
};

}  // namespace zelvo::sim
