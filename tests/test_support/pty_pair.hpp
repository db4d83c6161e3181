// A pseudo-terminal pair that a test controls byte by byte: the code under test opens the slave
// path like a serial port, the test writes exact bytes on the master side and reads what was sent.
// Use it for exact framing cases; use the simulator for protocol behaviour.
//
// Thread safety: one thread writes and one thread reads at a time; the class holds no locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::test {

class PtyPair {
 public:
  /// Opens a pair with both sides raw (no echo, no line processing). Throws std::system_error.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  /// Path of the slave side, for the code under test.
  const std::string& slave_path() const { return slave_path_; }

  /// Writes `bytes` on the master side and waits until they are readable on the slave side.
  void send(std::string_view bytes);
  /// Writes `bytes` on the master side without waiting.
  void send_now(std::string_view bytes);
  /// Reads what the code under test wrote, for at most `window`, until `expected` bytes arrived
  /// (0 = read for the whole window).
  std::string received(std::chrono::milliseconds window = std::chrono::milliseconds{500},
                       std::size_t expected = 0);
  /// Bytes waiting on the slave side (not yet read by the code under test).
  std::size_t slave_waiting() const;
  /// Bytes the code under test wrote that received() has not read yet.
  std::size_t master_waiting() const;
  /// Waits up to `timeout` until the code under test has written something not yet read.
  bool wait_for_input(std::chrono::milliseconds timeout) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace zelvo::test
