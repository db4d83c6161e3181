// RunHandle: the C++ object behind a zelvo.Run, one run started by Shaker.run().
//
// It reads the run through a RunWatch (the run's zelvo::Run handle and its live values) and
// reaches the facade through a weak pointer, so a run object kept after its shaker is gone
// neither keeps the facade alive nor touches freed memory. Used by Python threads holding the
// GIL; every wait releases it and wakes every 100 ms to let Python handle signals. Ctrl+C while
// iterating the Run that Shaker.run() returned stops its run (the loop is the run as the script
// does it); while waiting with wait(), or iterating a current_run, it leaves the run going.
// The stop then goes on on a worker left to the shaker's pending work (pending_work.hpp).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "pending_work.hpp"
#include "run_watch.hpp"

namespace zelvo::python {

class RunHandle {
 public:
  /// What Ctrl+C during the iteration does to the run.
  enum class Interrupted { stop, leave_running };

  /// `owner`: whose pending work a stop left by Ctrl+C is.
  RunHandle(std::weak_ptr<Shaker> shaker, Owner owner, std::unique_ptr<RunWatch> watch,
            Interrupted interrupted);
  /// Drops the watch with the GIL released (unsubscribing waits for a running callback).
  ~RunHandle();
  RunHandle(RunHandle&&) = default;
  RunHandle& operator=(RunHandle&&) = delete;

  /// The next live values; throws the run's error when it failed, pybind11::stop_iteration when
  /// it ended otherwise. Interrupted, it leaves the stop of the run first when asked to.
  LiveValues next();
  /// Waits for the end, at most `timeout_s` seconds (absent: no limit); absent after the timeout.
  /// Throws the run's error when it failed.
  std::optional<RunEnd> wait(std::optional<double> timeout_s);
  /// Stops this run on the instrument (nothing when it has ended by itself), once the shaker's
  /// pending work is done; throws CommunicationError 50016 when the shaker was closed, which
  /// leaves the instrument running. Interrupted, the stop goes on to its end.
  void stop();

  std::optional<RunEnd> end() const { return watch_->run().end(); }
  std::shared_ptr<const Error> error() const { return watch_->run().error(); }
  std::vector<Warning> warnings() const { return watch_->run().warnings(); }
  std::string record_id() const { return watch_->run().record_id(); }

 private:
  void leave_stop();

  std::weak_ptr<Shaker> shaker_;
  Owner owner_;
  std::unique_ptr<RunWatch> watch_;
  Interrupted interrupted_;
};

}  // namespace zelvo::python
