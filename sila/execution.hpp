// One execution of an observable command: the command it runs, its status, progress, the latest
// intermediate values and, once it has ended, its result or error. Streams of any number of
// clients watch it.
//
// Every change bumps `version` and wakes the watchers at once; a watcher remembers the version it
// has sent and waits for a newer one (wait_newer), also waking every `poll` to see whether its
// client has gone or the server is ending (gRPC's synchronous calls tell neither).
//
// Thread safety: all members may be called from any thread; `mutex_` (a leaf lock) guards the
// state and is never held while calling out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "sila/errors.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

enum class ExecutionStatus { waiting, running, finished_successfully, finished_with_error };

/// Everything a watcher may send, taken at one moment.
struct ExecutionSnapshot {
  std::uint64_t version = 0;
  ExecutionStatus status = ExecutionStatus::waiting;
  std::optional<double> progress{};                              ///< 0 to 1, timed runs only
  std::optional<std::chrono::seconds> remaining{};               ///< timed runs only
  std::optional<LiveValues> live{};                              ///< the latest intermediate values
  std::uint64_t live_count = 0;                                  ///< live values received so far
  std::optional<std::string> result{};                           ///< once finished successfully
  std::optional<SilaError> error{};                              ///< once finished with error
  std::optional<std::chrono::steady_clock::time_point> ended{};  ///< when it finished
  std::string record_id{};  ///< the record of the execution's run (Run::record_id), once known

  bool finished() const {
    return status == ExecutionStatus::finished_successfully ||
           status == ExecutionStatus::finished_with_error;
  }
};

class CommandExecution {
 public:
  /// An execution of `command` (its identifier, e.g. "Shake") with the execution UUID `uuid`.
  CommandExecution(std::string command, std::string uuid);

  const std::string& command() const noexcept { return command_; }
  const std::string& uuid() const noexcept { return uuid_; }
  ExecutionSnapshot snapshot() const;

  /// The command now runs.
  void set_running();
  /// New intermediate values; `duration` is the run's time when it is timed (for the progress).
  void add_live_values(const LiveValues& values, std::optional<std::chrono::seconds> duration);
  /// The record of the execution's run.
  void set_record_id(std::string id);
  /// Ends the execution (the first end counts; later ones are ignored). An error's message
  /// ends in "(RunRecordId ID)" once the record of the execution's run is known.
  void succeed(std::string result);
  void fail(SilaError error);

  /// Waits until the version is newer than `seen` and returns the snapshot then; absent once
  /// `give_up()` is true (checked at least every `poll`).
  std::optional<ExecutionSnapshot> wait_newer(std::uint64_t seen,
                                              const std::function<bool()>& give_up,
                                              std::chrono::milliseconds poll) const;

 private:
  ExecutionSnapshot snapshot_locked() const { return state_; }

  const std::string command_;
  const std::string uuid_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ExecutionSnapshot state_;  // guarded by mutex_
};

}  // namespace zelvo::sila
