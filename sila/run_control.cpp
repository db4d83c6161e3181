// Runs as command executions over the Shaker.
#include "sila/run_control.hpp"

#include <spdlog/spdlog.h>

#include "kernel/uuid.hpp"
#include "sila/features.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

// How a run's execution ends; a cancelled run's is RunCancelled (see finish()).
const RunEndOutcomes run_outcomes{
    .finished = "Finished",
    .stopped = "Stopped",
    .unwatched = UndefinedExecutionError{
        .message = "The server stopped watching the run; the instrument goes on with it."}};

}  // namespace

// live_ is initialised last, so a call from the delivery thread finds the members it uses already
// built.
RunControl::RunControl(Shaker& shaker, std::string feature, ExecutionTable& executions,
                       Listener changed)
    : shaker_(shaker),
      feature_(std::move(feature)),
      executions_(executions),
      ends_(shaker),
      changed_(std::move(changed)),
      live_(shaker.on_live_values([this](const LiveValues& values) { on_live_values(values); })) {
  if (const Run found = shaker.current_run(); found.running()) adopt(found);
}

// The record and the running state are set before the worker exists, since it may end the
// execution at once. With started_ true from the outset, stop() and cancel() go straight to the
// shaker; speed and duration stay absent.
void RunControl::adopt(const Run& run) {
  auto execution = std::make_shared<CommandExecution>(std::string(command), kernel::make_uuid());
  execution->set_record_id(run.record_id());
  execution->set_running();
  {
    std::lock_guard lock(mutex_);
    current_ = execution;
    started_ = true;
    worker_ = std::thread([this, execution, run] { follow(*execution, run); });
  }
  executions_.add(execution);
  tell();
  spdlog::info("[SILA] Run {} taken over from the instrument", execution->uuid());
}

// end() comes first, to wake a worker waiting in follow(). The thread is moved out and joined
// without mutex_, which the worker still takes in finish().
RunControl::~RunControl() {
  end();
  live_.reset();
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

std::shared_ptr<CommandExecution> RunControl::start(const RunOptions& run) {
  const auto refuse = [this](std::string_view name, std::string message) {
    return SilaException(DefinedExecutionError{
        .identifier = defined_error_identifier(feature_, name), .message = std::move(message)});
  };
  shaker_.check(run);
  const auto refuse_when_ending = [this] {
    if (ending_) throw SilaException(UndefinedExecutionError{.message = "The server is ending."});
  };
  {
    // Before the run in progress, which the server's end leaves going unwatched.
    std::lock_guard lock(mutex_);
    refuse_when_ending();
  }
  // Checked: whole seconds within kLongestRun.
  std::optional<std::chrono::seconds> duration;
  if (run.duration) duration = std::chrono::seconds(static_cast<long>(run.duration->count()));
  if (shaker_.status().clamp_open) throw refuse("ClampOpen", "The clamp is open: lock it first.");

  auto execution = std::make_shared<CommandExecution>(std::string(command), kernel::make_uuid());
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    // Asked again, since end() may have come while the mutex was free for the clamp reading. As
    // current_ is set under this same lock, end() either sees the new run or makes this throw.
    refuse_when_ending();
    if (current_) {
      throw refuse("RunInProgress",
                   "A run is in progress (execution " + current_->uuid() + "): stop it first.");
    }
    current_ = execution;
    current_duration_ = duration;
    current_speed_ = run.speed;
    // Otherwise a cancel of the last run would still stand, and the worker would stop the new run
    // once started and end it with RunCancelled.
    requested_ = Requested::nothing;
    started_ = false;
    // The worker of the last run has cleared current_: it is at its very end.
    previous = std::move(worker_);
    worker_ = std::thread([this, execution, run] { watch(execution, run); });
  }
  // Joined without mutex_: the old worker may still be in finish(), whose tell() takes it through
  // shake().
  if (previous.joinable()) previous.join();
  executions_.add(execution);
  tell();
  spdlog::info("[SILA] Run {} accepted: speed {} rpm, duration {} s", execution->uuid(),
               run.speed.value_or(0), duration.value_or(0s).count());
  return execution;
}

void RunControl::watch(const std::shared_ptr<CommandExecution>& execution, const RunOptions& run) {
  Run started;
  // Kept for comparison: if last_run() names another record after a failed start, that start
  // opened one; if it names the same, the execution gets none.
  const std::string earlier = shaker_.last_run().record_id();
  try {
    started = shaker_.start(run);
  } catch (const Error& error) {
    // A start that failed once its run was open has a record, which the error names.
    if (const std::string id = shaker_.last_run().record_id(); id != earlier) {
      execution->set_record_id(id);
    }
    finish(*execution, std::nullopt, &error);
    return;
  }
  bool stop_now = false;
  bool cancelling = false;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    // A stop() or cancel() before this lock has left its request here; one after it sees started_
    // and calls the shaker itself, so no request is lost between the two.
    stop_now = requested_ != Requested::nothing;
    cancelling = requested_ == Requested::cancel;
  }
  execution->set_record_id(started.record_id());
  execution->set_running();
  tell();
  try {
    // These are the Shaker's calls, not this class's own, which would wait for the execution to
    // end and so for this very thread.
    if (stop_now) cancelling ? shaker_.cancel() : shaker_.stop();
  } catch (const Error& error) {
    finish(*execution, RunEnd::failed, &error);
    return;
  }
  follow(*execution, started);
}

void RunControl::follow(CommandExecution& execution, const Run& run) {
  const auto how = ends_.wait(run);
  // Handled apart because execution_end(), given no error, would take this end for an unwatched
  // run.
  if (how == RunEnd::speed_not_reached) {
    finish_short(execution, run.warnings());
    return;
  }
  finish(execution, how, run.error().get());
}

void RunControl::finish_short(CommandExecution& execution, const std::vector<Warning>& warnings) {
  std::string message = "The shaker did not reach its speed or did not hold it.";
  for (const Warning& warning : warnings) message += " " + warning.code + ": " + warning.text;
  finish(execution,
         DefinedExecutionError{.identifier = defined_error_identifier(feature_, "SpeedNotReached"),
                               .message = std::move(message)});
}

void RunControl::finish(CommandExecution& execution, std::optional<RunEnd> how,
                        const Error* error) {
  finish(execution, execution_end(feature_, run_outcomes, how, error));
}

// The request is read and current_ cleared under one lock: a cancel() either comes in time and
// decides the outcome, even over a failure, or no longer finds its run and answers already_ended.
// The execution ends after current_ is cleared, so whoever waited for it can start the next run.
void RunControl::finish(CommandExecution& execution, ExecutionEnd outcome) {
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    cancelled = requested_ == Requested::cancel;
    if (current_.get() == &execution) current_.reset();
  }
  // When follow() led here through a delivered end, the run's last live values came before it and
  // cannot overwrite this 0.
  actual_speed_.set(0);
  tell();
  if (cancelled) {
    outcome =
        DefinedExecutionError{.identifier = defined_error_identifier(feature_, "RunCancelled"),
                              .message = "The run was cancelled; the shaker was stopped."};
  }
  end_execution(execution, outcome);
  const auto end = execution.snapshot();
  spdlog::info("[SILA] Run {} ended: {}", execution.uuid(),
               end.result ? *end.result : message_of(*end.error));
}

void RunControl::stop() {
  std::shared_ptr<CommandExecution> current;
  bool speeding_up = false;
  {
    std::lock_guard lock(mutex_);
    current = current_;
    speeding_up = current_ && !started_;
    // A cancel already asked for is kept, whereas cancel() replaces an earlier stop. If the
    // worker's stop fails, the error ends the execution and is not thrown here.
    if (speeding_up && requested_ == Requested::nothing) requested_ = Requested::stop;
  }
  // During the speed-up the worker sends the stop once the shaker has reached its speed.
  if (!speeding_up) shaker_.stop();
  // Returns once the execution has ended too, so that a run can start at once.
  if (current) wait_until_finished(*current);
}

// Loops because a newer snapshot need not be the last one.
void RunControl::wait_until_finished(const CommandExecution& execution) {
  auto snapshot = execution.snapshot();
  while (!snapshot.finished()) {
    snapshot = *execution.wait_newer(
        snapshot.version, [] { return false; }, 1h);
  }
}

RunControl::CancelOutcome RunControl::cancel(std::string_view uuid) {
  const auto found = executions_.find(command, uuid);
  if (!found) return CancelOutcome::unknown;
  std::shared_ptr<CommandExecution> current;
  {
    std::lock_guard lock(mutex_);
    // Compares the executions themselves, so the UUID of an earlier run does not stop the present
    // one.
    if (found != current_) return CancelOutcome::already_ended;
    requested_ = Requested::cancel;
    if (!started_) return CancelOutcome::cancelled;  // the worker stops it
    current = current_;
  }
  shaker_.cancel();
  wait_until_finished(*current);
  return CancelOutcome::cancelled;
}

void RunControl::cancel_all() {
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    if (!current_) return;
    uuid = current_->uuid();
  }
  // Called without mutex_, which cancel() takes itself. If the run ends in between, its UUID no
  // longer matches and a newer run goes on.
  cancel(uuid);
}

bool RunControl::in_progress() const {
  std::lock_guard lock(mutex_);
  return current_ != nullptr;
}

std::optional<ShakeInProgress> RunControl::shake() const {
  std::shared_ptr<CommandExecution> current;
  ShakeInProgress shake;
  {
    std::lock_guard lock(mutex_);
    if (!current_) return std::nullopt;
    current = current_;
    shake.speed = current_speed_;
    shake.duration = current_duration_;
  }
  shake.execution = current->uuid();
  shake.record_id = current->snapshot().record_id;
  return shake;
}

void RunControl::tell() {
  if (!changed_) return;
  std::lock_guard told(tell_mutex_);
  // shake() is read under tell_mutex_ so that an old state is not told last: if the worker ends a
  // run before start() gets here, start() tells that none is in progress.
  changed_(shake());
}

void RunControl::end() {
  std::shared_ptr<CommandExecution> current;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    current = current_;
  }
  if (current) {
    // Failed from this thread, as the worker may still be inside the shaker's start, where
    // ends_.end() does not wake it.
    current->fail(UndefinedExecutionError{
        .message = "The server is ending; the instrument goes on with the run."});
  }
  ends_.end();
}

void RunControl::on_live_values(const LiveValues& values) {
  std::shared_ptr<CommandExecution> current;
  std::optional<std::chrono::seconds> duration;
  {
    std::lock_guard lock(mutex_);
    current = current_;
    duration = current_duration_;
  }
  // current_ is set from acceptance on, so values from the speed-up are added too.
  if (current) current->add_live_values(values, duration);
  actual_speed_.set(values.speed.value_or(0));
}

}  // namespace zelvo::sila
