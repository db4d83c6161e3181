// The runs of the shaker as SiLA command executions: accepts a run (one at a time; temperature
// control, when on, goes on beside it and stays on after it), watches it on
// a worker thread to its end, feeds the live values into its execution and into the actual speed,
// and stops or cancels it. All instrument work goes through zelvo::Shaker.
//
// An execution is waiting while the shaker speeds up, running once it has reached its speed,
// finished successfully with "Finished" (time up) or "Stopped" (stop()), and finished with an
// error when the shaker did not reach or hold its speed (SpeedNotReached), when the instrument or
// the line failed, when it was cancelled (RunCancelled) or when the server ended its watch (the
// run then goes on on the instrument, as Shaker::close leaves it). Its intermediate responses
// come about once a second from the start of the speed-up until the shaker is at rest.
// The executions go into the server's table of executions (see execution_table.hpp).
//
// The run in progress (shake()) is told to a listener after each change: accepted, its record
// known, ended.
//
// Threads: the worker thread is owned here (one per run; the next start or the destructor joins
// it); it waits for its run's end without looking (run_ends.hpp). Live values arrive on the
// Shaker's delivery thread. `mutex_` guards the members marked
// below; it is never held while calling the Shaker, an execution or the execution table (each
// takes its own locks). `tell_mutex_` keeps the listener's calls in the order of the changes: it
// is held while shake() is read and the listener runs (on the thread that made the change).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sila/execution.hpp"
#include "sila/execution_table.hpp"
#include "sila/run_ends.hpp"
#include "sila/watched_value.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// The run in progress, as the server tells it.
struct ShakeInProgress {
  std::string execution;                           ///< the UUID of its Shake execution
  std::optional<std::int64_t> speed{};             ///< rpm; absent for a run taken over
  std::optional<std::chrono::seconds> duration{};  ///< of a timed run
  std::string record_id{};                         ///< its record, once the shaker shakes
};

class RunControl {
 public:
  /// Called with shake() after each change of it.
  using Listener = std::function<void(const std::optional<ShakeInProgress>&)>;

  /// The command whose executions are the runs.
  static constexpr std::string_view command = "Shake";

  /// `feature` is the fully qualified feature whose errors the runs raise; `executions` the
  /// server's table, which takes the runs' executions and must outlive this. A run the shaker
  /// took over at its connect (ConnectOptions::adopt_run) is the first execution, running.
  /// `changed` hears of each change of the run in progress (see above); it must not call this.
  RunControl(Shaker& shaker, std::string feature, ExecutionTable& executions,
             Listener changed = {});
  /// end(), then waits for the worker (at most the rest of a speed-up).
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  /// Accepts `run` and returns its execution at once. Throws Error when the kernel refuses its
  /// values (Shaker::check), SilaException with the defined error RunInProgress while a run is
  /// in progress and ClampOpen while the clamp is open. Temperature control goes on beside it.
  std::shared_ptr<CommandExecution> start(const RunOptions& run);
  /// Stops the run in progress (its execution ends "Stopped"); blocks until the shaker is at
  /// rest and the execution has ended, during a speed-up until the shaker has reached its speed
  /// and stopped again. Throws Error as Shaker::stop does.
  void stop();

  enum class CancelOutcome { cancelled, already_ended, unknown };
  /// Cancels the execution `uuid`: the shaker is stopped and the execution ends with
  /// RunCancelled before this returns; during a speed-up the stop is sent once the shaker has
  /// reached its speed, without waiting for it here. Throws Error as Shaker::stop does.
  CancelOutcome cancel(std::string_view uuid);
  /// Cancels the run in progress, if any.
  void cancel_all();

  /// Whether a run has been accepted and has not ended yet (it may not have reached the shaker).
  bool in_progress() const;
  /// The run in progress, once accepted until its execution has ended; absent when none is.
  std::optional<ShakeInProgress> shake() const;
  /// The actual speed in rpm: live values during a run, 0 once it has ended.
  const WatchedValue<int>& actual_speed() const noexcept { return actual_speed_; }

  /// The server ends: the execution in progress ends with an error and no run is accepted after.
  void end();

 private:
  void watch(const std::shared_ptr<CommandExecution>& execution, const RunOptions& run);
  /// The run the shaker took over at its connect becomes the execution in progress.
  void adopt(const Run& run);
  /// Waits for the end of `run` and ends `execution` with it.
  void follow(CommandExecution& execution, const Run& run);
  void finish(CommandExecution& execution, std::optional<RunEnd> how, const Error* error);
  /// Ends `execution` with `outcome`, or as cancelled when a cancel asked for its end.
  void finish(CommandExecution& execution, ExecutionEnd outcome);
  /// Ends `execution` with SpeedNotReached, naming the run's `warnings`.
  void finish_short(CommandExecution& execution, const std::vector<Warning>& warnings);
  void on_live_values(const LiveValues& values);
  /// Blocks until `execution` has ended (its worker ends it promptly once the shaker stopped).
  static void wait_until_finished(const CommandExecution& execution);
  /// Tells the listener the run in progress now.
  void tell();

  Shaker& shaker_;
  const std::string feature_;
  WatchedValue<int> actual_speed_{0};
  ExecutionTable& executions_;
  RunEnds ends_;

  mutable std::mutex mutex_;
  std::shared_ptr<CommandExecution> current_;             // guarded by mutex_
  std::optional<std::chrono::seconds> current_duration_;  // guarded by mutex_
  std::optional<std::int64_t> current_speed_;             // guarded by mutex_
  // A stop or cancel that came while the shaker was still speeding up: the worker sends the stop
  // once the start has returned (the instrument refuses a stop before it shakes).
  enum class Requested { nothing, stop, cancel };
  Requested requested_ = Requested::nothing;  // guarded by mutex_
  bool started_ = false;                      // guarded by mutex_: start() returned
  bool ending_ = false;                       // guarded by mutex_
  std::thread worker_;                        // guarded by mutex_
  const Listener changed_;
  std::mutex tell_mutex_;

  Subscription live_;  // last: unregistered first
};

}  // namespace zelvo::sila
