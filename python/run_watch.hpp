// RunWatch: the live values and the end of one run of a zelvo::Shaker, gathered from the
// facade's delivery thread into a queue that Python threads drain.
//
// Threads: the facade's delivery thread pushes (through the two subscriptions); any other thread
// takes and waits. `mutex_` guards the queue, the end and the error; the delivery thread holds
// it only to push, never while holding the GIL or a kernel lock, and the takers never call into
// the facade while holding it. No Python object is touched here.
//
// The subscriptions must exist before the run starts so that no value is missed; begin(), called
// once the run has started, drops what arrived before (the tail of an earlier run).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "zelvo/shaker.hpp"

namespace zelvo::python {

class RunWatch {
 public:
  /// Subscribes to `shaker`'s live values and run ends.
  explicit RunWatch(Shaker& shaker);
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  /// Forgets what arrived so far; from now on everything belongs to this run.
  void begin();

  /// What take() found: the next live values, or else the end of the run, or neither (timeout).
  struct Taken {
    std::optional<LiveValues> values;
    std::optional<RunEnd> end;
  };
  /// Waits at most `timeout` for live values not yet taken or for the end of the run.
  Taken take(std::chrono::milliseconds timeout);
  /// Waits at most `timeout` for the end of the run; absent after the timeout.
  std::optional<RunEnd> wait_end(std::chrono::milliseconds timeout);

  /// How the run ended; absent while it runs.
  std::optional<RunEnd> end() const;
  /// The failure of a run that ended RunEnd::failed, else null.
  std::shared_ptr<const Error> error() const;

 private:
  void push(const LiveValues& values);
  void finish(RunEnd how, const Error* error);

  mutable std::mutex mutex_;  // guards values_, end_ and error_
  std::condition_variable changed_;
  std::deque<LiveValues> values_;
  std::optional<RunEnd> end_;
  std::shared_ptr<const Error> error_;
  // Last, so that they are reset first: no callback runs on a watch being destroyed.
  Subscription live_;
  Subscription ends_;
};

}  // namespace zelvo::python
