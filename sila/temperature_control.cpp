// Temperature control over the Shaker's temperature control, and the reader of the actual
// temperature.
#include "sila/temperature_control.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kernel/codes.hpp"
#include "kernel/run/temperature_watch.hpp"
#include "kernel/uuid.hpp"
#include "sila/features.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

// Runs temperature control as command executions and keeps the actual temperature fresh. control()
// tells the instrument, puts the new execution into waiting_ and wakes the reader thread, which
// takes a reading about once a second, asks the kernel how the target stands and finishes the
// execution accordingly. At most one execution waits at a time: a new target, a switch-off, the
// end or the reader swaps it out of waiting_ under mutex_ and finishes it after letting go of the
// lock. changes_ keeps a reading begun before a command from judging the execution that follows
// it.
constexpr auto reading_period = 1s;

// In simulation mode there is no reading, so this throws and a TemperatureControl cannot be
// constructed.
double current_reading(Shaker& shaker) {
  const auto celsius = shaker.temperature();
  if (!celsius) throw std::runtime_error("the actual temperature is not read in simulation mode");
  return *celsius;
}

}  // namespace

TemperatureControl::TemperatureControl(Shaker& shaker, std::string feature,
                                       ExecutionTable& executions, std::function<void()> changed)
    : shaker_(shaker),
      feature_(std::move(feature)),
      current_(current_reading(shaker)),
      executions_(executions),
      changed_(std::move(changed)),
      reader_([this] { read_while_wanted(); }) {}

TemperatureControl::~TemperatureControl() {
  // Has to come first: the reader loops until ending_ is set, so join() would otherwise not
  // return.
  end();
  reader_.join();
}

std::shared_ptr<CommandExecution> TemperatureControl::control(double celsius,
                                                              const std::string& caller) {
  std::lock_guard commands(command_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (ending_) throw SilaException(UndefinedExecutionError{.message = "The server is ending."});
  }
  // Told before waiting_ is touched: if the instrument refuses, the exception leaves the earlier
  // execution waiting for its target.
  const std::string record_id = shaker_.control_temperature(celsius, caller);
  // Nothing reaches the instrument in simulation mode: there is no target to wait for.
  const bool dry = shaker_.simulating();
  auto execution = std::make_shared<CommandExecution>(std::string(command), kernel::make_uuid());
  execution->set_record_id(record_id);
  std::shared_ptr<CommandExecution> superseded;
  bool ending = false;
  {
    std::lock_guard lock(mutex_);
    superseded = std::exchange(waiting_, dry ? nullptr : execution);
    ++changes_;
    // That end() could not see this execution, so it has to be failed further down.
    ending = ending_;  // end() came while the instrument was being told
  }
  executions_.add(execution);
  execution->set_running();
  if (ending) {
    execution->fail(ending_error());
  } else if (dry) {
    execution->succeed("");
  }
  if (superseded) {
    superseded->fail(
        interrupted("Temperature control got a new target before this one was reached.").error());
  }
  wake_.notify_all();
  spdlog::info("[SILA] Temperature control {}: target {} °C", execution->uuid(), celsius);
  tell();
  return execution;
}

void TemperatureControl::switch_off() {
  std::lock_guard commands(command_mutex_);
  shaker_.switch_off_temperature();
  std::shared_ptr<CommandExecution> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = std::exchange(waiting_, nullptr);
    ++changes_;
  }
  if (waiting) {
    waiting->fail(
        interrupted("Temperature control was switched off before the target was reached.").error());
  }
  spdlog::info("[SILA] Temperature control switched off");
  tell();
}

void TemperatureControl::tell() const {
  if (changed_) changed_();
}

DefinedExecutionError TemperatureControl::not_reached_error() const {
  constexpr std::string_view warning = kernel::TemperatureWatch::kWarning;
  return {.identifier = defined_error_identifier(feature_, "TemperatureNotReached"),
          .message = fmt::format("The temperature will not reach its target. {}: {} Temperature "
                                 "control stays on until SwitchOffTemperatureControl.",
                                 warning, kernel::warning_message(warning))};
}

UndefinedExecutionError TemperatureControl::ending_error() {
  return {.message = "The server is ending; the instrument goes on with temperature control."};
}

SilaException TemperatureControl::interrupted(std::string message) const {
  return SilaException(
      DefinedExecutionError{.identifier = defined_error_identifier(feature_, "ControlInterrupted"),
                            .message = std::move(message)});
}

TemperatureControl::Reading::Reading(TemperatureControl& owner) : owner_(owner) {
  {
    // Counted under the reader's lock, so the reader cannot miss the change between testing its
    // condition and going to sleep.
    std::lock_guard lock(owner_.mutex_);
    ++owner_.readers_;
  }
  owner_.wake_.notify_all();
}

TemperatureControl::Reading::~Reading() {
  std::lock_guard lock(owner_.mutex_);
  // No wake is needed: fewer readers mean no new work, and the thread sees the count at its next
  // wait.
  --owner_.readers_;
}

// Does not take command_mutex_, so the end need not wait for a control() that is still talking to
// the instrument.
void TemperatureControl::end() {
  std::shared_ptr<CommandExecution> waiting;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    waiting = std::exchange(waiting_, nullptr);
  }
  wake_.notify_all();
  if (waiting) waiting->fail(ending_error());
}

void TemperatureControl::read_while_wanted() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    wake_.wait(lock, [this] { return ending_ || readers_ > 0 || waiting_; });
    if (ending_) return;
    // Unlocked so that read_once() can take mutex_ itself and others are not held up while the
    // instrument answers.
    lock.unlock();
    read_once();
    lock.lock();
    // Only the end cuts this pause short; a reader or target that arrives during it waits for the
    // next pass, up to 1 s.
    wake_.wait_for(lock, reading_period, [this] { return ending_; });
  }
}

void TemperatureControl::read_once() {
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    // Noted before the status and the reading are fetched, for the comparison below. If 4 is noted
    // here and control() raises the count to 5 meanwhile, the verdict may belong to the old target
    // and is dropped; a later pass judges the new one.
    changes = changes_;
  }
  // The status comes from the kernel's record (no query); the server is connected for its life.
  const zelvo::Status status = shaker_.status();
  // A foreground command may leave the instrument silent (a reset): a query then would fail.
  if (status.state == State::busy) return;
  // Absent in simulation mode, where nothing is asked.
  bool read = false;
  double celsius = 0;
  try {
    if (const auto reading = shaker_.temperature()) {
      celsius = *reading;
      read = true;
    }
    // Cleared by a pass without an Error, so that a later failure is logged again.
    read_failing_ = false;
  } catch (const Error& error) {
    if (!read_failing_) spdlog::warn("[SILA] Reading the temperature failed: {}", error.what());
    read_failing_ = true;
  }
  if (read) current_.set(celsius);
  const bool in_error = status.state == State::error;
  // The kernel judges the readings (this one included) by its temperature rule.
  const TargetReach reach = shaker_.target_reach();
  std::shared_ptr<CommandExecution> reached;
  std::shared_ptr<CommandExecution> not_reached;
  std::shared_ptr<CommandExecution> gone_off;
  {
    std::lock_guard lock(mutex_);
    if (waiting_ && changes == changes_) {
      // Checked ahead of the kernel's verdict: with control off or the instrument in error, even a
      // target counted as reached does not finish the execution successfully.
      if (!status.heating || in_error) {
        gone_off = std::exchange(waiting_, nullptr);
      } else if (reach == TargetReach::reached) {
        reached = std::exchange(waiting_, nullptr);
      } else if (reach == TargetReach::not_reached) {
        not_reached = std::exchange(waiting_, nullptr);
      }
    }
  }
  if (reached) reached->succeed("");
  if (not_reached) {
    spdlog::warn("[SILA] Temperature control {}: the target is not reached (510); control stays on",
                 not_reached->uuid());
    not_reached->fail(not_reached_error());
  }
  if (gone_off) {
    gone_off->fail(interrupted(in_error ? "The instrument went into ERROR before the target was "
                                          "reached; temperature control is off."
                                        : "Temperature control went off before the target was "
                                          "reached.")
                       .error());
  }
  tell();
}

}  // namespace zelvo::sila
