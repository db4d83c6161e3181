// RunWatch: one run of a zelvo::Shaker as Python threads read it: its live values gathered from
// the facade's delivery thread into a queue, and its end from the run's own handle (zelvo::Run),
// which keeps it, so an end delivered at any moment, even before the handle existed, is never
// lost.
//
// Threads: the facade's delivery thread pushes values and wakes the takers (through the two
// subscriptions); any other thread takes and waits. `mutex_` guards the queue; the delivery
// thread holds it only to push, never while holding the GIL or a kernel lock, and the takers
// never call into the facade while holding it (zelvo::Run's members take only the run's own
// lock). No Python object is touched here.
//
// The subscriptions are made before the run starts so that no value of its speed-up is missed;
// attach() hands over the run's handle once start() has returned it, before anybody takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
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

  /// The run has started: `run` is its handle. Called once, before take() and wait_end().
  void attach(Run run) { run_ = std::move(run); }
  /// The run's handle (its end, error, warnings and stop).
  const Run& run() const { return run_; }
  Run& run() { return run_; }

  /// What take() found: the next live values, or else the end of the run, or neither (timeout).
  struct Taken {
    std::optional<LiveValues> values;
    std::optional<RunEnd> end;
  };
  /// Waits at most `timeout` for live values not yet taken or for the end of the run.
  Taken take(std::chrono::milliseconds timeout);
  /// Waits at most `timeout` for the end of the run; absent after the timeout.
  std::optional<RunEnd> wait_end(std::chrono::milliseconds timeout);

 private:
  void push(const LiveValues& values);
  void wake();

  Run run_;
  std::mutex mutex_;  // guards values_
  std::condition_variable changed_;
  std::deque<LiveValues> values_;
  // Last, so that they are reset first: no callback runs on a watch being destroyed.
  Subscription live_;
  Subscription ends_;
};

}  // namespace zelvo::python
