// A program run by a lab test as a child process: its standard output on a pipe to read lines
// from, its standard error passed through; ended by SIGTERM (and waited for) at the latest when
// the object goes.
//
// Thread safety: one object per test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

class ChildProcess {
 public:
  /// Starts `argv[0]` (searched on PATH) with the arguments after it. Throws std::system_error.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// The next line of its standard output without its newline; absent when it ends its output or
  /// `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  /// Sends SIGTERM (once) and waits for it to end; its exit status, or 128 + the signal.
  int end();
  /// Sends `signal` while it runs (SIGSTOP: it answers nothing until SIGCONT).
  void signal(int signal) const;

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

/// Runs `argv` to its end, its output and errors dropped; its exit status (128 + the signal that
/// ended it).
int run(const std::vector<std::string>& argv);

}  // namespace zelvo::test
