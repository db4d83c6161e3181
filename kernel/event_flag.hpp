// A flag that threads can set, clear, test and wait for (the kernel's `runningThread_active` and
// `running_stopped`). All members may be called from any thread; one internal mutex guards the
// flag and is never held while calling out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::kernel {

class EventFlag {
 public:
  void set();
  void clear();
  bool is_set() const;
  /// Blocks until the flag is set.
  void wait() const;
  /// Blocks until the flag is set or `timeout` (real time) passes; returns the flag.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;

 private:
  mutable std::mutex mutex_;  // guards set_
  mutable std::condition_variable changed_;
  bool set_ = false;
};

/// A one-shot completion event with a result slot, for callers of exec_cmd that want to be told
/// when a command has ended (`cmd_event`). Thread-safe.
class CommandEvent {
 public:
  /// Stores the reply of a successful command.
  void store(std::string reply);
  void set() { flag_.set(); }
  bool is_set() const { return flag_.is_set(); }
  void wait() const { flag_.wait(); }
  /// The stored reply, if the command succeeded.
  std::optional<std::string> result() const;

 private:
  EventFlag flag_;
  mutable std::mutex mutex_;  // guards result_
  std::optional<std::string> result_;
};

}  // namespace zelvo::kernel
