// The run controller: the run in progress, its start and stop as a whole, the run rules of
// command execution and the delivery of the run's end.
#include "kernel/run/run_controller.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kernel/catalogue.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/reply_numbers.hpp"
#include "kernel/status.hpp"
#include "kernel/uuid.hpp"

namespace zelvo::kernel {
namespace {

// Carries one run at a time from its start commands to a single end, and beside it one held
// temperature with a record of its own. start() reserves `run_`, sends the start sequence and
// waits for the speed-up; after_command() starts the monitor thread that watches the run, and
// end() clears `run_`, closes its record and tells the listeners. `mutex_` guards the run, the
// held temperature, the recorder pointer and the listeners, and is released before commands are
// sent, listeners called or threads joined. `active_` marks that a monitor is in charge, and an
// empty record id means that nothing is recorded.
constexpr std::string_view stop_commands[] = {"shakeOff", "tempOff",
                                              "shakeOffWithDeenergizeSoleonid",
                                              "shakeOffNonZeroPos", "shakeEmergencyOff"};

bool is_stop_command(std::string_view cmdString) {
  return std::find(std::begin(stop_commands), std::end(stop_commands), cmdString) !=
         std::end(stop_commands);
}

bool is_run_start(std::string_view name) {
  return name == "shakeGoHome" || name == "shakeOn" || name == "shakeOnWithRuntime";
}

// The prefix covers both shakeOn and shakeOnWithRuntime, but not shakeGoHome, which is_run_start()
// does include.
bool is_shaking_start(std::string_view command) { return command.starts_with("shakeOn"); }

ZelvoDeviceExecCmdError run_in_progress() {
  return kernel_error<ZelvoDeviceExecCmdError>("50003", "start",
                                               "while a run is in progress: stop it first");
}

// True only for a run that heats without shaking and has a duration: heating for 600 s gives true,
// the same with shaking gives false. For such a run start_monitor() hands the seconds to the
// monitor.
bool has_timer(const RunPlan& run) { return run.heating && !run.shaking && run.seconds != 0; }

std::string warning_text(const std::string& code) {
  const auto found = warning_dict().find(code);
  return found != warning_dict().end() ? found->second : std::string();
}

/// How a run's record ends.
RecordedEnd recorded_end(const RunEnded& ended, bool cancelled) {
  switch (ended.how) {
    case RunEnd::finished:
      return {.how = "finished"};
    case RunEnd::stopped:
      return {.how = cancelled ? "cancelled" : "stopped"};
    case RunEnd::speed_not_reached:
      return {.how = "failed", .error_code = "502", .error_text = warning_text("502")};
    case RunEnd::temperature_not_reached:
      return {.how = "failed",
              .error_code = TemperatureWatch::kWarning,
              .error_text = warning_text(TemperatureWatch::kWarning)};
    case RunEnd::failed:
      return {.how = "failed",
              .error_code = ended.error ? ended.error->error_no : std::string(),
              .error_text = ended.error ? ended.error->error_msg : std::string()};
    case RunEnd::none:
    case RunEnd::closed:
      break;
  }
  // The program let the run go on the instrument: how it ended is not known here.
  return {.how = "unknown"};
}

// An empty string means the value was not set; text that does not begin with a number makes
// std::stol throw.
std::optional<long> number(const std::string& digits) {
  if (digits.empty()) return std::nullopt;
  return std::stol(digits);
}

// The plan's temperature is text in tenths of a degree, so "375" becomes 37.5. A duration of 0
// seconds is recorded as absent, and a temperature merely held during the run sets the control
// flag without a target.
SetValues values_of(const RunPlan& plan) {
  return {.speed = plan.shaking ? number(plan.speed) : std::nullopt,
          .acceleration = plan.shaking ? number(plan.acceleration) : std::nullopt,
          .duration = plan.seconds != 0 ? std::optional<long>(plan.seconds) : std::nullopt,
          .temperature = plan.heating && !plan.temperature.empty()
                             ? std::optional<double>(std::stod(plan.temperature) / 10.0)
                             : std::nullopt,
          .temperature_control = plan.heating || plan.temperature_held};
}

std::vector<Warning> with_texts(const std::vector<std::string>& codes) {
  std::vector<Warning> warnings;
  for (const std::string& code : codes)
    warnings.push_back({.code = code, .text = warning_text(code)});
  return warnings;
}

}  // namespace

// With 600 seconds planned, 599 elapsed gives false and 600 gives true; a run without such a timer
// never ends this way.
bool timer_ends(const RunPlan& run, long elapsed) {
  return has_timer(run) && elapsed >= run.seconds;
}

std::string exec_raising(ZelvoDevice& device, std::string_view command,
                         const ExecOptions& options) {
  // An absent reply becomes an empty string and counts as success; only the error reply itself is
  // turned into an exception.
  std::string reply = device.exec_cmd(command, options, nullptr, true).value_or("");
  if (reply == rtv_error) {
    throw kernel_error<ZelvoDeviceExecCmdError>("50004", std::string(command));
  }
  return reply;
}

RunController::RunController(ZelvoDevice& device, Recording recording)
    : device_(device), recording_(std::move(recording)) {
  // Checked at construction so that an unusable connection string is reported here, not by the
  // first run that makes the recorder.
  if (!recording_.central.empty()) pg::check_conninfo(recording_.central);
}

RunController::~RunController() {
  active_.clear();
  join_monitor();
  // Destroyed on the monitor's own thread (by a bus listener): it ends once that listener returns.
  if (monitor_thread_.joinable()) monitor_thread_.detach();
}

// The run is reserved in `run_` before any command goes out, so a second start is refused without
// disturbing the instrument. `begun` is called with the new id before the first command, and the
// call returns only once the speed-up is over or the run has ended.
std::uint64_t RunController::start(const RunPlan& plan,
                                   const std::function<void(std::uint64_t)>& begun) {
  std::uint64_t id = 0;
  // Gathered before the lock is taken, because it asks the device for its information.
  RunRecord header = record_header(plan.caller);
  {
    std::lock_guard lock(mutex_);
    if (run_) throw run_in_progress();
    id = next_id_++;
    run_ = Record{.id = id, .plan = plan, .starting = true};
    // A simulated run gets no record: its id stays empty, which the later reports check.
    if (!device_.is_simulating()) open_record(*run_, std::move(header), values_of(plan));
  }
  if (begun) begun(id);
  try {
    for (const auto& [command, options] : start_sequence(plan)) {
      ExecOptions sent = exec_options(options);
      // The monitor checks the speed-up instead, reading the speed all the while.
      if (is_shaking_start(command)) sent.polling = false;
      exec_raising(device_, command, sent);
    }
  } catch (const ZelvoDeviceError& error) {
    started(id);
    // The error is cloned because the end is delivered to listeners as a shared object, apart from
    // the exception being handled here.
    end(id, RunEnd::failed, error.clone());
    throw;
  }
  {
    std::unique_lock lock(mutex_);
    // start_monitor() sets `speeding_up` for a shaking run, so without one this passes at once.
    // The id is compared because this run may have ended and another begun before the thread
    // wakes. `starting` stays set meanwhile, which keeps a stop() waiting until the speed-up is
    // over.
    start_done_.wait(lock, [&] { return !run_ || run_->id != id || !run_->speeding_up; });
  }
  started(id);
  // No monitor verdict is awaited in simulation: the run finishes as soon as its commands were
  // accepted.
  if (device_.is_simulating()) end(id, RunEnd::finished);
  return id;
}

// Only remembers the run and whether heating was on; nothing is recorded or watched until
// adopt_found(). Passing no run forgets an earlier one.
void RunController::note_found(std::optional<RunPlan> run, bool heating) {
  std::lock_guard lock(mutex_);
  found_ = std::move(run);
  found_heating_ = heating;
}

std::optional<std::uint64_t> RunController::adopt_found(
    const std::function<void(std::uint64_t, const RunPlan&)>& begun) {
  // The monitor is started under the foreground lock, as by a start command.
  std::lock_guard foreground(device_.exec_cmd_lock_);
  RunPlan plan;
  MonitorPlan watch;
  std::uint64_t id = 0;
  RunRecord header = record_header({});
  {
    std::lock_guard lock(mutex_);
    // When another run is in progress, `found_` is left in place and can still be adopted later.
    if (!found_ || run_) return std::nullopt;
    // Emptying `found_` here means that one finding is adopted at most once.
    plan = *std::exchange(found_, std::nullopt);
    id = next_id_++;
    run_ = Record{.id = id, .plan = plan};
    SetValues values = values_of(plan);
    // What was noted with the finding takes precedence over the flag derived from the plan.
    values.temperature_control = found_heating_;
    open_record(*run_, std::move(header), values);
    // `starting` is false for an adopted run, so start_monitor() leaves these watched values as
    // they are instead of taking them from the plan.
    watch = {.timed = plan.seconds != 0,
             .check_speed = true,
             .check_temp = found_heating_,
             .watched_speed = parse_integer(plan.speed, "getShakeTargetSpeed"),
             .acceleration = parse_integer(plan.acceleration, "getShakeAcceleration")};
  }
  if (begun) begun(id, plan);
  // `run_` is already filled, so the monitor attaches to it and opens no second record.
  start_monitor(watch);
  return id;
}

void RunController::started(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    // The id is compared because the run may already have ended and a new one may be starting,
    // whose flag must stay set.
    if (run_ && run_->id == id) run_->starting = false;
  }
  start_done_.notify_all();
}

void RunController::stop(std::optional<std::uint64_t> id) { stop_as(id, false); }

void RunController::cancel(std::optional<std::uint64_t> id) { stop_as(id, true); }

// Without an id this stops whichever run is in progress. It waits out a start, claims the run
// through `stopping`, sends the stop sequence without the lock and then ends the run by the id it
// remembered.
void RunController::stop_as(std::optional<std::uint64_t> id, bool cancel) {
  RunPlan plan;
  std::uint64_t stopping = 0;
  {
    std::unique_lock lock(mutex_);
    // A stop during the start waits for the start sequence: the two must not interleave.
    start_done_.wait(lock, [&] { return !run_ || !run_->starting || (id && run_->id != *id); });
    // Returns silently when there is nothing for this call to do: no run, a run begun by single
    // commands and so without a plan, a stop already under way, or a run other than the one named.
    if (!run_ || !run_->plan || run_->stopping || (id && run_->id != *id)) return;
    // Claims the stop, so that a second one sends no commands, and makes end() ignore callers that
    // pass `unless_stopping`.
    run_->stopping = true;
    run_->cancelled = cancel;
    plan = *run_->plan;
    // Kept because the run may end, and another begin, while the commands are being sent; the
    // later end() must not touch the new one.
    stopping = run_->id;
  }
  try {
    for (const auto& [command, options] : stop_sequence(plan)) {
      exec_raising(device_, command, exec_options(options));
    }
  } catch (const ZelvoDeviceError& error) {
    // The run ended by itself (its time was up) while its stop was on the way, and the
    // instrument, already at rest, refused the stop: there was nothing left to stop.
    if (error.kind == ErrorKind::refused && !in_progress(stopping)) return;
    end(stopping, RunEnd::failed, error.clone());
    throw;
  }
  end(stopping, RunEnd::stopped);
}

bool RunController::in_progress(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return run_ && run_->id == id;
}

bool RunController::running() const {
  std::lock_guard lock(mutex_);
  return run_.has_value();
}

// Empty when the run is over, is simulated or is not recorded.
std::string RunController::record_id(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return run_ && run_->id == id ? run_->record_id : std::string();
}

// Without a recorder there is nothing to write and the answer is true. The flush itself runs
// outside `mutex_`, since it may block for long and would hold up samples, stops and ends.
bool RunController::flush_records(std::optional<std::chrono::milliseconds> limit) {
  RunRecorder* recorder = nullptr;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_.get();
  }
  // The recorder lives as long as this controller once made.
  return recorder == nullptr || recorder->flush(limit);
}

RunRecord RunController::record_header(const std::string& caller) const {
  const DeviceInfo info = device_.get_info();
  return {.instrument_type = info.description,
          .serial_number = info.serial_number.value_or(""),
          .version = info.version,
          .port = info.port.value_or(""),
          .front_end = recording_.front_end,
          .caller = caller,
          .user = login_name(),
          .host = host_name()};
}

// Makes the recorder before any run exists, so that its shipper can send what an earlier program
// left in the file. Without a central database there is no need, and the first recorded run makes
// it.
void RunController::start_shipping() {
  if (recording_.central.empty() || device_.is_simulating()) return;
  std::lock_guard lock(mutex_);
  make_recorder();
}

// Expects `mutex_` to be held. It makes the recorder once and keeps it, so later calls change
// nothing; without a database path there is none.
void RunController::make_recorder() {
  if (recorder_ || recording_.database.empty()) return;
  std::optional<ShipperOptions> shipping;
  if (!recording_.central.empty()) shipping = ShipperOptions{.central = recording_.central};
  recorder_ = std::make_unique<RunRecorder>(
      recording_.database,
      [this](const RecordsNotice& notice) {
        // Called on the recorder's threads, so this callback does not take `mutex_`. Only the news
        // that writing works again is logged as information; the others are warnings.
        device_._write_log_message(notice.message,
                                   notice.health == RecordsHealth::written ? "i" : "w");
        if (recording_.notify) recording_.notify(notice);
      },
      RunRecorder::Timing{}, std::move(shipping));
}

// Expects `mutex_` to be held. Returning early leaves the record id empty, and that alone turns
// off the samples, warnings and end of this run.
void RunController::open_record(Record& run, RunRecord header, const SetValues& values) {
  if (recording_.database.empty()) return;
  make_recorder();
  run.record_id = make_uuid();
  run.started_ms = now_utc_ms();
  // The start is taken from two clocks: UTC dates the record, the device's clock measures the time
  // since.
  run.started_at = device_.clock_.now();
  header.id = run.record_id;
  header.started_ms = run.started_ms;
  header.set = values;
  recorder_->begin(header);
}

// UTC is read only at the start; later times add the device clock's difference, in seconds,
// rounded to milliseconds. A start at 1000000 ms and 2.3456 s elapsed give 1002346 ms, so a change
// of the PC's time during the run does not shift its samples.
std::int64_t RunController::record_time(const Record& run) const {
  return run.started_ms + std::llround((device_.clock_.now() - run.started_at) * 1000);
}

// One reading serves two records: its temperature goes to the held temperature's watch, and the
// whole reading to the run in progress. `remaining` is stored only for a timed run.
void RunController::record_sample(const RunningMessage& values, bool timed) {
  bool held_given_up = false;
  {
    std::lock_guard lock(mutex_);
    if (values.run_temp) held_given_up = record_held_temperature(*values.run_temp);
    if (run_ && !run_->record_id.empty()) {
      recorder_->sample(run_->record_id,
                        {.t_ms = record_time(*run_) - run_->started_ms,
                         .speed = values.run_speed,
                         .temperature = values.run_temp,
                         .remaining = timed ? std::optional<long>(values.run_time) : std::nullopt});
    }
  }
  // Raised after `mutex_` is released, so that whatever the warning sets off can take it, as
  // note_warning() does.
  if (held_given_up) device_._add_warning(TemperatureWatch::kWarning);
}

// Expects `mutex_` to be held, as it reads `held_` without locking.
void RunController::record_held_sample(double celsius) {
  if (!held_ || held_->record_id.empty()) return;
  recorder_->sample(held_->record_id,
                    {.t_ms = record_time(*held_) - held_->started_ms, .temperature = celsius});
}

// Changing the target continues the same record: holding 37 and then 42 gives one record with a
// target change, and both calls return the same id. Only the first call after an end opens a new
// one, with `caller` in its header.
std::string RunController::hold_temperature(double celsius, const std::string& caller) {
  if (device_.is_simulating()) return {};
  RunRecord header = record_header(caller);
  std::lock_guard lock(mutex_);
  // A new target is a new approach: its watch starts with the next reading.
  held_target_ = celsius;
  held_watch_.reset();
  if (held_) {
    if (!held_->record_id.empty()) recorder_->set_temperature(held_->record_id, celsius);
  } else {
    held_ = Record{};
    open_record(*held_, std::move(header), {.temperature = celsius, .temperature_control = true});
  }
  return held_->record_id;
}

void RunController::end_held_temperature(RunEnd how,
                                         std::shared_ptr<const ZelvoDeviceError> error) {
  std::lock_guard lock(mutex_);
  if (!held_) return;
  if (!held_->record_id.empty()) {
    recorder_->end(held_->record_id, record_time(*held_),
                   recorded_end({.how = how, .error = std::move(error)}, false));
  }
  // Cleared even when nothing was recorded, together with the target and its watch, so that later
  // readings are not judged against a target no longer held.
  held_.reset();
  held_target_.reset();
  held_watch_.reset();
}

void RunController::note_temperature(double celsius) {
  bool given_up = false;
  {
    std::lock_guard lock(mutex_);
    given_up = record_held_temperature(celsius);
  }
  if (given_up) device_._add_warning(TemperatureWatch::kWarning);
}

void RunController::refuse_while_running() const {
  if (running()) throw run_in_progress();
}

std::uint64_t RunController::add_end_listener(EndListener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_listener_++;
  // Held by shared pointer so that end() can copy the list and call a listener without the lock,
  // even if it is removed meanwhile.
  listeners_.emplace(id, std::make_shared<const EndListener>(std::move(listener)));
  return id;
}

// Does not wait for a delivery in progress: an end() that has already copied the list may still
// call this listener after the removal returns.
void RunController::remove_end_listener(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// Whichever caller comes first ends the run; a later one finds `run_` empty or another id and does
// nothing, so listeners hear of each run's end once. Without an id the run in progress is meant.
void RunController::end(std::optional<std::uint64_t> id, RunEnd how,
                        std::shared_ptr<const ZelvoDeviceError> error, bool unless_stopping) {
  RunEnded ended{.how = how, .error = std::move(error)};
  std::vector<std::shared_ptr<const EndListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (!run_ || (id && run_->id != *id) || (unless_stopping && run_->stopping)) return;
    ended.run = run_->id;
    ended.warnings = with_texts(run_->warnings);
    ended.record_id = run_->record_id;
    if (!run_->record_id.empty()) {
      // Reported under the lock, as the samples and warnings are, so none of them can follow the
      // end of their record.
      recorder_->end(run_->record_id, record_time(*run_), recorded_end(ended, run_->cancelled));
    }
    // Cleared before the listeners are called, so that they already see the controller without
    // this run.
    run_.reset();
    for (const auto& [listener_id, listener] : listeners_) listeners.push_back(listener);
  }
  start_done_.notify_all();
  for (const auto& listener : listeners) (*listener)(ended);
}

bool RunController::run_leaves_temperature() const {
  std::lock_guard lock(mutex_);
  return run_ && run_->plan && !run_->plan->heating;
}

void RunController::before_command(std::string_view cmdString) {
  if (!active_.is_set() || !is_stop_command(cmdString)) return;
  // During a planned run that does not heat, switching the temperature off is no stop of the run,
  // so its monitor stays. A run without a plan gets no such exception.
  if (cmdString == "tempOff" && run_leaves_temperature()) return;
  stop_monitor();
}

// Runs the follow-up of a command just carried out and returns whether it started a monitor.
bool RunController::after_command(const CurrentCommand& command, const ExecOptions& options) {
  const std::string_view name = command.cmdDictValue->name;
  if (name == "setShakeTargetSpeed" && active_.is_set()) {
    // Read before locking, so that the device is not asked while `mutex_` is held.
    const long target = device_.speed();
    std::lock_guard lock(mutex_);
    if (run_) run_->new_target = target;
  }
  if (name == "setTempTarget" && command.cmdValue) {
    // The command carries tenths of a degree: "370" is kept as 37.0. A later run begun by a single
    // command records this target when its temperature is checked.
    const double target = std::stod(*command.cmdValue) / 10.0;
    std::lock_guard lock(mutex_);
    temperature_target_ = target;
  }
  const bool shaking = is_shaking_start(name);
  // Read before the start forgets the target speed.
  const SetValues values{
      .speed = shaking ? std::optional<long>(device_.speed()) : std::nullopt,
      .acceleration = shaking ? std::optional<long>(device_.acceleration()) : std::nullopt,
      .duration = name == "shakeOnWithRuntime" && command.cmdValue ? number(*command.cmdValue)
                                                                   : std::nullopt,
      .temperature_control = options.check_running_temp.value_or(false)};
  if (is_run_start(name)) {
    device_.state_.set_speed(0);
    device_._write_log_message(fmt::format("set speed to: {0}", 0), "d");
  }
  const bool timed = name == "shakeOnWithRuntime";
  // shakeOnWithRuntime gets a monitor regardless of `check_running`; shakeOn and tempOn get one
  // only when it is set, and shakeGoHome gets none.
  const bool requested =
      options.check_running.value_or(false) && (name == "shakeOn" || name == "tempOn");
  if (!timed && !requested) return false;
  return start_monitor({.timed = timed,
                        .check_speed = options.check_running_speed.value_or(false),
                        .check_temp = options.check_running_temp.value_or(false)},
                       values);
}

bool RunController::start_monitor(MonitorPlan plan, const SetValues& values) {
  // Only one monitor per record. A command that would start a second one while a run is watched
  // (tempOn during a timed shaking run, say) leaves the first monitor in charge: replacing it
  // would lose the end sequence of a timed run.
  if (active_.is_set()) {
    device_._write_log_message("checkRunningThread already active; the running monitor is kept",
                               "i");
    return false;
  }
  // A former monitor that is no longer in charge may still be unjoined, and assigning over a
  // joinable std::thread would terminate the program.
  if (monitor_thread_.joinable()) monitor_thread_.join();
  const long acceleration = device_.acceleration();
  RunRecord header = record_header({});
  {
    std::lock_guard lock(mutex_);
    // Empty when the command was sent by itself rather than through start() or adopt_found(). The
    // run then gets an id and a record but no plan, so stop() leaves it alone.
    if (!run_) {
      run_ = Record{.id = next_id_++};
      SetValues set = values;
      if (set.temperature_control) set.temperature = temperature_target_;
      if (!device_.is_simulating()) open_record(*run_, std::move(header), set);
    }
    if (run_->plan && has_timer(*run_->plan)) {
      // The monitor is given the time of a heating run to count: a plan of 600 seconds sets its
      // timer to 600.
      plan.timer = run_->plan->seconds;
      plan.shaking = false;
    }
    plan.leaves_temperature = run_->plan && !run_->plan->heating;
    // Limited to the start sequence, so a monitor begun later, or for an adopted run, does not
    // take the plan's target as a fresh approach. "370" is watched as 37.0.
    if (run_->plan && run_->plan->heating && run_->starting) {
      plan.watched_temperature = std::stod(run_->plan->temperature) / 10.0;
    }
    if (run_->plan && run_->plan->shaking && run_->starting) {
      plan.watched_speed = parse_integer(run_->plan->speed, "setShakeTargetSpeed");
      plan.acceleration = acceleration;
      // Set before the monitor thread exists, so that start() cannot reach its wait and take the
      // speed-up for finished.
      run_->speeding_up = true;
    }
  }
  // Done here rather than on the new thread, so that a blocking caller waits for this run and a
  // stop issued right after the start finds the monitor active.
  stopped_.clear();
  active_.set();
  // The thread gets its own copy of the plan, as this call returns while the monitor is still
  // running.
  monitor_thread_ = std::thread([this, plan] { monitor(plan); });
  return true;
}

void RunController::note_warning(const std::string& code) {
  std::lock_guard lock(mutex_);
  if (!run_) return;
  // Each code counts once per run, so a warning that repeats with every reading leaves one entry
  // in the record and in the end notice.
  if (std::find(run_->warnings.begin(), run_->warnings.end(), code) != run_->warnings.end()) {
    return;
  }
  run_->warnings.push_back(code);
  if (!run_->record_id.empty()) {
    recorder_->warning(
        run_->record_id,
        {.at_ms = record_time(*run_) - run_->started_ms, .code = code, .text = warning_text(code)});
  }
}

// Clearing the event after the wait uses it up, so the next call waits for the next monitor's end.
void RunController::wait_monitor_end() {
  stopped_.wait();
  stopped_.clear();
}

// The run is ended first, so anything the monitor still reports finds no run and is ignored. Both
// records end as "unknown", because the instrument may go on without this program.
void RunController::closing() {
  end(std::nullopt, RunEnd::closed);
  end_held_temperature(RunEnd::closed);
  active_.clear();
}

// A thread that joined itself would get a deadlock error from std::thread, hence the comparison of
// ids.
void RunController::join_monitor() {
  // Called by a listener on the monitor itself: the monitor ends after the listener returns and
  // is joined by the next run or the destructor.
  if (monitor_thread_.joinable() && monitor_thread_.get_id() != std::this_thread::get_id()) {
    monitor_thread_.join();
  }
}

}  // namespace zelvo::kernel
