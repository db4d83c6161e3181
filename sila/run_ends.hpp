// The ends of the Shaker's runs for the command executions that stand for them: waiting for a
// run's end, woken by the Shaker's run ends (Shaker::on_run_end) rather than by looking, and the
// end an execution gets for each way its run can end.
//
//   RunEnds ends(shaker);
//   const Run run = shaker.start(options);
//   end_execution(*execution, feature, outcomes, ends.wait(run), run.error().get());
//
// Threads: wait() and end() from any thread; run ends arrive on the Shaker's delivery thread.
// `mutex_` (a leaf) guards `ending_` and is held while asking a Run for its end (the Run's own
// lock comes after it).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sila/errors.hpp"
#include "sila/execution.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// What an execution ends with: a result, or an error.
using ExecutionEnd = std::variant<std::string, SilaError>;

/// How an execution ends for each end of its run but a failure (that ends it with the kernel's
/// error as a defined error of its feature).
struct RunEndOutcomes {
  ExecutionEnd finished;   ///< its time was up (or simulation mode's dry run ended)
  ExecutionEnd stopped;    ///< Shaker::stop ended it
  ExecutionEnd unwatched;  ///< the server stopped watching it (the instrument goes on with it)
};

/// The end `outcomes` give for `how`: the kernel's `error` when there is one (a failed run, or a
/// start that failed), as a defined error of `feature`. An absent `how` is a run the server
/// stopped watching.
ExecutionEnd execution_end(std::string_view feature, const RunEndOutcomes& outcomes,
                           std::optional<RunEnd> how, const Error* error);
/// Ends `execution` with `outcome`.
void end_execution(CommandExecution& execution, const ExecutionEnd& outcome);
/// Ends `execution` as execution_end() says.
void end_execution(CommandExecution& execution, std::string_view feature,
                   const RunEndOutcomes& outcomes, std::optional<RunEnd> how, const Error* error);

class RunEnds {
 public:
  /// Follows the run ends of `shaker`, which must outlive this.
  explicit RunEnds(Shaker& shaker);

  /// Blocks until `run`'s end has been delivered, after its last live values, and returns how;
  /// absent once end() was called.
  std::optional<RunEnd> wait(const Run& run);
  /// Wakes every wait, now and later: the server ends.
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;  // guarded by mutex_
  Subscription ends_;    // last: unregistered first
};

}  // namespace zelvo::sila
