// Waiting for run ends and the ends of the executions that stand for runs.
#include "sila/run_ends.hpp"

namespace zelvo::sila {

ExecutionEnd execution_end(std::string_view feature, const RunEndOutcomes& outcomes,
                           std::optional<RunEnd> how, const Error* error) {
  if (error != nullptr) return kernel_failure(feature, *error);
  if (how == RunEnd::finished) return outcomes.finished;
  if (how == RunEnd::stopped) return outcomes.stopped;
  return outcomes.unwatched;
}

void end_execution(CommandExecution& execution, const ExecutionEnd& outcome) {
  if (const auto* result = std::get_if<std::string>(&outcome)) {
    execution.succeed(*result);
  } else {
    execution.fail(std::get<SilaError>(outcome));
  }
}

void end_execution(CommandExecution& execution, std::string_view feature,
                   const RunEndOutcomes& outcomes, std::optional<RunEnd> how, const Error* error) {
  end_execution(execution, execution_end(feature, outcomes, how, error));
}

RunEnds::RunEnds(Shaker& shaker)
    : ends_(shaker.on_run_end([this](RunEnd, const Error*) {
        // Taken so that a wait between its look at the run and its sleep is not missed.
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
      })) {}

std::optional<RunEnd> RunEnds::wait(const Run& run) {
  std::unique_lock lock(mutex_);
  // Once delivered, so that the execution has had the run's last live values.
  changed_.wait(lock, [&] { return ending_ || run.end_delivered(); });
  if (ending_) return std::nullopt;
  return run.end();
}

void RunEnds::end() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
}

}  // namespace zelvo::sila
