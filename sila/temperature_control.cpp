// Temperature control over the Shaker's heating runs, and the reader of the actual temperature.
#include "sila/temperature_control.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

#include "kernel/catalogue.hpp"
#include "sila/features.hpp"
#include "sila/uuid.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

constexpr auto reading_period = 1s;

double current_reading(Shaker& shaker) {
  const auto celsius = shaker.temperature();
  if (!celsius) throw std::runtime_error("the actual temperature is not read in simulation mode");
  return *celsius;
}

}  // namespace

TemperatureControl::TemperatureControl(Shaker& shaker, std::string feature,
                                       const RunControl* shaking, ExecutionTable& executions)
    : shaker_(shaker),
      feature_(std::move(feature)),
      shaking_(shaking),
      current_(current_reading(shaker)),
      executions_(executions),
      ends_(shaker),
      reader_([this] { read_while_wanted(); }) {}

TemperatureControl::~TemperatureControl() {
  end();
  reader_.join();
  std::thread watcher;
  {
    std::lock_guard commands(command_mutex_);
    watcher = std::move(watcher_);
  }
  if (watcher.joinable()) watcher.join();
}

std::shared_ptr<CommandExecution> TemperatureControl::control(double celsius) {
  std::lock_guard commands(command_mutex_);
  auto execution = std::make_shared<CommandExecution>(std::string(command), make_uuid());
  bool on = false;
  Run heating;
  {
    std::lock_guard lock(mutex_);
    if (ending_) throw SilaException(UndefinedExecutionError{.message = "The server is ending."});
    on = on_;
  }
  if (on) {
    shaker_.set_temperature(celsius);
  } else {
    // An accepted Shake may not have reached the shaker yet: its worker starts it.
    if (shaker_.running() || (shaking_ && shaking_->in_progress())) {
      throw SilaException(DefinedExecutionError{
          .identifier = defined_error_identifier(feature_, "RunInProgress"),
          .message = "A shaking run is in progress: temperature control waits for its end."});
    }
    // The watcher of the last control has seen its run end: it is at its very end.
    if (watcher_.joinable()) watcher_.join();
    heating = shaker_.start({.temperature = celsius});
  }
  std::shared_ptr<CommandExecution> superseded;
  bool ending = false;
  {
    std::lock_guard lock(mutex_);
    // The run may have ended (failed) while the new target was being set.
    if (on && !on_) throw interrupted("Temperature control ended while the new target was set.");
    superseded = std::exchange(waiting_, execution);
    target_ = celsius;
    on_ = true;
    ending = ending_;  // end() came while the instrument was being told
  }
  executions_.add(execution);
  execution->set_running();
  if (ending) execution->fail(ending_error());
  // The watcher ends the execution when the run ends first (at once for simulation's dry run).
  if (!on) watcher_ = std::thread([this, heating] { watch_heating(heating); });
  if (superseded) {
    superseded->fail(
        interrupted("Temperature control got a new target before this one was reached.").error());
  }
  wake_.notify_all();
  spdlog::info("[SILA] Temperature control {}: target {} °C", execution->uuid(), celsius);
  return execution;
}

void TemperatureControl::switch_off() {
  std::lock_guard commands(command_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (!on_) return;
  }
  std::exception_ptr failure;
  try {
    shaker_.stop();
  } catch (const Error&) {
    failure = std::current_exception();
  }
  // The watcher ends the waiting execution and clears on_ once it has seen the run's end.
  if (watcher_.joinable()) watcher_.join();
  if (failure) std::rethrow_exception(failure);
}

void TemperatureControl::watch_heating(const Run& heating) {
  const auto how = ends_.wait(heating);
  if (!how) return;  // end() has ended the waiting execution
  std::shared_ptr<CommandExecution> waiting;
  {
    std::lock_guard lock(mutex_);
    on_ = false;
    waiting = std::exchange(waiting_, nullptr);
  }
  spdlog::info("[SILA] Temperature control ended");
  if (!waiting) return;
  const RunEndOutcomes outcomes{
      .finished = "",  // the dry run of simulation mode
      .stopped = interrupted("Temperature control was switched off before the target was reached.")
                     .error(),
      .unwatched = UndefinedExecutionError{
          .message = "The server stopped watching temperature control; it goes on."}};
  end_execution(*waiting, feature_, outcomes, how, heating.error().get());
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
    std::lock_guard lock(owner_.mutex_);
    ++owner_.readers_;
  }
  owner_.wake_.notify_all();
}

TemperatureControl::Reading::~Reading() {
  std::lock_guard lock(owner_.mutex_);
  --owner_.readers_;
}

void TemperatureControl::end() {
  std::shared_ptr<CommandExecution> waiting;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    waiting = std::exchange(waiting_, nullptr);
  }
  wake_.notify_all();
  ends_.end();
  if (waiting) waiting->fail(ending_error());
}

void TemperatureControl::read_while_wanted() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    wake_.wait(lock, [this] { return ending_ || readers_ > 0 || waiting_; });
    if (ending_) return;
    lock.unlock();
    read_once();
    lock.lock();
    wake_.wait_for(lock, reading_period, [this] { return ending_; });
  }
}

void TemperatureControl::read_once() {
  std::optional<double> celsius;
  try {
    // A foreground command may leave the instrument silent (a reset): a query then would fail.
    if (shaker_.status().state == State::busy) return;
    celsius = shaker_.temperature();
    read_failing_ = false;
  } catch (const Error& error) {
    if (!read_failing_) spdlog::warn("[SILA] Reading the temperature failed: {}", error.what());
    read_failing_ = true;
    return;
  }
  if (!celsius) return;  // simulation mode
  current_.set(*celsius);
  std::shared_ptr<CommandExecution> reached;
  {
    std::lock_guard lock(mutex_);
    if (waiting_ && std::abs(*celsius - target_) < kernel::REACHED_TEMP_OFFSET) {
      reached = std::exchange(waiting_, nullptr);
    }
  }
  if (reached) reached->succeed("");
}

}  // namespace zelvo::sila
