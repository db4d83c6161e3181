// RunHandle: the C++ object behind a zelvo.Run, one run started by Shaker.run().
//
// It reads the run through a RunWatch (the run's zelvo::Run handle and its live values) and
// reaches the facade through a weak pointer, so a run object kept after its shaker is gone
// neither keeps the facade alive nor touches freed memory. Used by Python threads holding the
// GIL; every wait releases it and wakes every 100 ms to let Python handle signals (Ctrl+C raises
// KeyboardInterrupt and leaves the instrument running).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "run_watch.hpp"

namespace zelvo::python {

class RunHandle {
 public:
  RunHandle(std::weak_ptr<Shaker> shaker, std::unique_ptr<RunWatch> watch);
  /// Drops the watch with the GIL released (unsubscribing waits for a running callback).
  ~RunHandle();
  RunHandle(RunHandle&&) = default;
  RunHandle& operator=(RunHandle&&) = delete;

  /// The next live values; throws the run's error when it failed, pybind11::stop_iteration when
  /// it ended otherwise.
  LiveValues next();
  /// Waits for the end, at most `timeout_s` seconds (absent: no limit); absent after the timeout.
  /// Throws the run's error when it failed.
  std::optional<RunEnd> wait(std::optional<double> timeout_s);
  /// Stops this run on the instrument (nothing when it has ended by itself); throws
  /// CommunicationError 50016 when the shaker was closed, which leaves the instrument running.
  void stop();

  std::optional<RunEnd> end() const { return watch_->run().end(); }
  std::shared_ptr<const Error> error() const { return watch_->run().error(); }
  std::vector<Warning> warnings() const { return watch_->run().warnings(); }
  std::string record_id() const { return watch_->run().record_id(); }

 private:
  std::weak_ptr<Shaker> shaker_;
  std::unique_ptr<RunWatch> watch_;
};

}  // namespace zelvo::python
