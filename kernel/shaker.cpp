// zelvo::Shaker: the public calls, each a check and one or a few exec_cmd calls.
#include "zelvo/shaker.hpp"

#include <stdexcept>
#include <utility>

#include "kernel/codes.hpp"
#include "kernel/device_test_hook.hpp"
#include "kernel/line/port_lock.hpp"
#include "kernel/record/postgres.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/reply_numbers.hpp"
#include "kernel/shaker_impl.hpp"
#include "kernel/shaker_test_hook.hpp"
#include "kernel/shaker_values.hpp"
#include "kernel/status.hpp"

namespace zelvo {
namespace {

// A number the instrument reports, read now as a background query; absent in simulation mode.
std::optional<double> query_decimal(kernel::ZelvoDevice& device, std::string_view query) {
  // Sent without the facade's mutex held: every caller takes that lock only afterwards, to store
  // the number.
  const auto reply = device.exec_cmd(query, {.background_cmd = true}, nullptr, true);
  // The mode may have changed since the call began: a simulated reply is "ok", no number.
  if (device.is_simulating() || reply == kernel::rtv_ok) return std::nullopt;
  // A missing reply reaches the parser as empty text under the query's name, so nullopt from this
  // function stands for simulation mode alone.
  return kernel::parse_decimal(reply.value_or(""), query);
}

template <class Number, class Field>
std::optional<Range<Number>> range_of(const Field& min, const Field& max) {
  // Both limits or no range at all: with only a minimum known, the caller gets nullopt rather than
  // a range with an invented end.
  if (!min || !max) return std::nullopt;
  // The cast decides the precision: with Number = int a fraction in a limit is cut off, with
  // double it is kept.
  return Range<Number>{static_cast<Number>(*min), static_cast<Number>(*max)};
}

// 50016, saying why when the port given is held by another program.
kernel::ZelvoDeviceCommunicationError not_found(const std::optional<std::string>& port) {
  // Stays empty when no port was named or no holder was found; the error is then the bare 50016.
  std::string reason;
  if (port) {
    if (const auto holder = kernel::port_holder(*port)) {
      reason = "(" + kernel::in_use_text(*port, holder) + ")";
    }
  }
  return kernel::kernel_error<kernel::ZelvoDeviceCommunicationError>("50016", "", reason);
}

/// The central database the records are shipped to; throws std::invalid_argument for a
/// connection string with a password.
std::string central_records(const ConnectOptions& options) {
  // A value in the options wins even when it is empty; the process-wide setting counts only when
  // the option is absent. An empty string skips the check below.
  std::string central = options.central_records.value_or(kernel::runs_central_conninfo());
  try {
    if (!central.empty()) kernel::pg::check_conninfo(central);
  } catch (const kernel::pg::CentralError& error) {
    // Only the text is carried over, so callers of connect() see a standard exception for a bad
    // argument and not a kernel type.
    throw std::invalid_argument(error.what());
  }
  return central;
}

}  // namespace

// Building Impl also starts the delivery thread, so callbacks can be served before the first
// connect().
Shaker::Shaker() : impl_(std::make_unique<Impl>()) {}

// Closing comes first, while Impl is still whole: the end of a run in progress is queued, and
// ~Impl lets the delivery thread empty the queue before joining it.
Shaker::~Shaker() { close(); }

void Shaker::connect(const ConnectOptions& options) {
  // Checked before close(), so a connection string that is refused leaves the present connection
  // and its run untouched.
  const std::string central = central_records(options);
  // The earlier line must be closed before the new device opens its own, as both may name the same
  // port.
  close();
  bool simulating = false;
  {
    // The mode is copied out so that the device is built without the mutex held.
    std::lock_guard lock(impl_->mutex);
    simulating = impl_->simulating;
  }
  // The on_records callback keeps a plain pointer to Impl, not a share in it. That holds because
  // ~Impl lets go of its device while the event queue still exists.
  std::shared_ptr<kernel::ZelvoDevice> device = kernel::detail::DeviceAccess::make(
      {.port_name = options.port,
       .serial_number = options.serial_number,
       .create_log_file = options.log_file,
       .log_to_process_log = options.log_to_process_log,
       .use_pubsub = true,
       .is_simulating = simulating,
       .adopt_run = options.adopt_run,
       .read_version = true,
       .time_scale = options.time_scale,
       .bus = &impl_->bus,
       .front_end = options.front_end,
       .runs_database =
           options.records_file ? std::optional(options.records_file->string()) : std::nullopt,
       .runs_central = central,
       .on_records =
           [impl = impl_.get()](const RecordsNotice& notice) { impl->queue_records(notice); }},
      impl_->clock);
  // Adopted before its line is opened, so run ends are listened to from the start. After a failed
  // connect the new, closed device stays the current one: known_device() returns it while
  // open_device() throws.
  impl_->adopt(device);
  try {
    device->connect();
  } catch (const kernel::ZelvoDeviceCommunicationError& error) {
    // Only "nothing found" is held back here, to be thrown again below with the holder of the port
    // named. Other communication errors go straight to the caller.
    if (error.error_no != "50016") throw;
  }
  // connect() raises 50016 on the main thread and returns quietly on others: either way the line
  // stays closed when it found nothing.
  if (!device->is_open()) throw not_found(options.port);
  if (options.adopt_run) {
    device->runs().adopt_found([&](std::uint64_t id, const kernel::RunPlan& plan) {
      // A run found going on the instrument gets a Run::State like one started here, so
      // current_run(), wait() and stop() work on it too.
      impl_->begin(impl_->new_run(device, plan), id);
    });
    // Temperature control left on: its target is the instrument's.
    if (device->get_status()[2] == kernel::TEMP_ON) {
      // Read before the lock is taken, since the query calls the kernel. In simulation mode the
      // result is nullopt and no target is shown.
      const auto target = query_decimal(*device, "getTempTarget");
      std::lock_guard lock(impl_->mutex);
      impl_->target = target;
    }
  }
}

void Shaker::close() noexcept {
  std::shared_ptr<kernel::ZelvoDevice> device;
  bool awaited = false;
  {
    // The device is copied out and closed without the lock: the end of its run comes back through
    // on_run_ended(), which takes this same mutex.
    std::lock_guard lock(impl_->mutex);
    device = impl_->device;
    // The first close() after a connect() finds false and waits for the records; the next finds
    // true and does not. So an explicit close() followed by the destructor waits once. adopt()
    // sets the flag back to false.
    awaited = std::exchange(impl_->records_awaited, true);
  }
  // The run in progress ends as closed (the device's run controller says so).
  if (!device) return;
  // The device stays in impl_->device after this, so identity(), ranges() and warnings() still
  // answer on a closed connection.
  device->close();
  // A program that reads the records next finds the ends of this connection's runs. A closed
  // line reports nothing more: a later close() has nothing new to wait for.
  if (!awaited) device->runs().flush_records(kRecordsCloseWait);
}

bool Shaker::is_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device && impl_->device->is_open();
}

// Needs an earlier connect() but not an open line. A port or serial number that is not known
// becomes an empty string.
Identity Shaker::identity() const {
  const auto info = impl_->known_device()->get_info();
  return {.port = info.port.value_or(""),
          .description = info.description,
          .serial_number = info.serial_number.value_or(""),
          .version = info.version};
}

Features Shaker::features() const {
  // The names are bound by position, so they depend on the order of the kernel's feature fields. A
  // feature not yet known counts as missing.
  const auto [shake, clamp, temperature] = impl_->known_device()->get_features();
  return {.shake = shake.value_or(false),
          .clamp = clamp.value_or(false),
          .temperature = temperature.value_or(false)};
}

Ranges Shaker::ranges() const {
  const auto device = impl_->known_device();
  const auto shake = device->get_shake_range();
  const auto temp = device->get_temp_range();
  const auto can = device->get_features();
  Ranges ranges;
  // Limits are passed on only for a feature the instrument has; otherwise the range stays nullopt,
  // whatever the kernel's limits say.
  if (can.can_shake.value_or(false)) {
    ranges.speed = range_of<int>(shake.min_speed, shake.max_speed);
    ranges.acceleration = range_of<int>(shake.min_acc, shake.max_acc);
  }
  if (can.can_temp.value_or(false))
    ranges.temperature = range_of<double>(temp.min_temp, temp.max_temp);
  return ranges;
}

Status Shaker::status() const {
  // The triple is main status, clamp, temperature, in that order; index 2 is the temperature
  // status wherever it is read in these calls.
  const auto triple = impl_->known_device()->get_status();
  return impl_->status(triple[0], triple[1], triple[2]);
}

std::vector<Warning> Shaker::warnings() const {
  std::vector<Warning> warnings;
  for (auto& [code, text] : impl_->known_device()->get_warnings()) {
    warnings.push_back({.code = std::move(code), .text = std::move(text)});
  }
  return warnings;
}

void Shaker::clear_warnings() { impl_->known_device()->empty_warnings(); }

void Shaker::set_speed(std::int64_t rpm) {
  const auto device = impl_->open_device();
  // The check throws before anything is sent, so a refused speed leaves the instrument as it was.
  // The acceleration and temperature setters keep the same order.
  detail::check_speed(device->get_features(), device->get_shake_range(), rpm);
  kernel::exec_raising(*device, "setShakeTargetSpeed" + detail::speed_text(rpm));
}

void Shaker::set_acceleration(std::int64_t acceleration) {
  const auto device = impl_->open_device();
  detail::check_acceleration(device->get_features(), device->get_shake_range(), acceleration);
  kernel::exec_raising(*device, "setShakeAcceleration" + detail::acceleration_text(acceleration));
}

void Shaker::set_temperature(double celsius) {
  const auto device = impl_->open_device();
  detail::check_temperature(device->get_features(), device->get_temp_range(), celsius);
  // Goes through send_target() rather than exec_raising() so that the new target is also noted for
  // status().
  impl_->send_target(*device, celsius);
}

std::string Shaker::control_temperature(double celsius, const std::string& caller) {
  const auto device = impl_->open_device();
  detail::check_temperature(device->get_features(), device->get_temp_range(), celsius);
  // Held from the look at the temperature status to the last command, so two callers cannot both
  // see "off" and both send tempOn.
  std::lock_guard calls(impl_->temperature_calls);
  // Asked only once temperature_calls is held: start() keeps that lock until its run is
  // registered, so a heating run is either seen here or begins after this call.
  impl_->refuse_while_run_heats("tempOn");
  const bool on = device->get_status()[2] == kernel::TEMP_ON;
  // The target goes out before tempOn, so that control begins with this target and not with an
  // earlier one. When control is on already, this is the only command sent.
  impl_->send_target(*device, celsius);
  // Not the panel's heating run: the main status stays as it is (IDLE, or RUN while shaking).
  if (!on) kernel::exec_raising(*device, "tempOn");
  return device->runs().hold_temperature(celsius, caller);
}

void Shaker::switch_off_temperature() {
  const auto device = impl_->open_device();
  std::lock_guard calls(impl_->temperature_calls);
  impl_->refuse_while_run_heats("tempOff");
  // Already off is no error: nothing is sent and no held temperature is ended.
  if (device->get_status()[2] != kernel::TEMP_ON) return;
  try {
    kernel::exec_raising(*device, "tempOff");
  } catch (const kernel::ZelvoDeviceError& error) {
    // The error is cloned because the caught one lasts only as long as this handler, while the run
    // controller is given one to keep. The bare throw then passes the original on with its own
    // type.
    device->runs().end_held_temperature(RunEnd::failed, error.clone());
    throw;
  }
  device->runs().end_held_temperature(RunEnd::stopped);
}

TargetReach Shaker::target_reach() const {
  // Uses current_device(), which gives null instead of throwing: before the first connect() the
  // answer is simply off.
  const auto device = impl_->current_device();
  return device ? device->runs().held_temperature_reach() : TargetReach::off;
}

std::optional<double> Shaker::temperature() {
  const auto device = impl_->open_device();
  constexpr std::string_view query = "getTempActual";
  if (!device->get_features().can_temp.value_or(false)) {
    throw detail::refusal(query, "on an instrument without temperature control");
  }
  const auto celsius = query_decimal(*device, query);
  // Each real reading is also given to the run controller; a simulated one is nullopt and is not
  // noted.
  if (celsius) device->runs().note_temperature(*celsius);
  return celsius;
}

void Shaker::set_simulating(bool on) {
  std::shared_ptr<kernel::ZelvoDevice> device;
  {
    std::lock_guard lock(impl_->mutex);
    device = impl_->device;
  }
  const std::string_view mode = on ? "simulation mode" : "real mode";
  // Looked at before the mutex is taken, as the status comes from the kernel. Without a device
  // there is nothing to refuse, and the mode is only stored.
  if (device && device->get_status()[2] == kernel::TEMP_ON) {
    throw detail::refusal(mode, "while temperature control is on: switch it off first");
  }
  // The run check and the change of mode share one lock, so begin() cannot register a run between
  // them.
  std::lock_guard lock(impl_->mutex);
  if (impl_->run) throw detail::refusal(mode, "while a run is in progress: stop it first");
  // Kept here as well as in the device: connect() gives this value to the next device it makes.
  impl_->simulating = on;
  if (impl_->device) impl_->device->set_simulating(on);
}

bool Shaker::simulating() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->simulating;
}

void Shaker::check(const RunOptions& run) const {
  const auto device = impl_->known_device();
  // The plan worked out is thrown away; only a refusal, thrown as an exception, matters. Unlike
  // start() it does not look at the status, so it needs neither an open line nor an idle
  // instrument.
  detail::plan_values(run, device->get_features(), device->get_shake_range(),
                      device->get_temp_range(), device->acceleration());
}

Run Shaker::start(const RunOptions& run) {
  const auto device = impl_->open_device();
  kernel::RunController& runs = device->runs();
  // Asked before waiting for temperature_calls, so a start() during a run is refused without
  // waiting for a temperature call to finish.
  runs.refuse_while_running();
  // Temperature control switched on or off on another thread would show the status EXEC to the
  // check below, and would take the status the run's plan depends on: it waits until the run is
  // registered (it may then go on beside the start sequence).
  std::unique_lock temperature_calls(impl_->temperature_calls);
  auto state =
      impl_->new_run(device, detail::plan_run(run, device->get_features(),
                                              device->get_shake_range(), device->get_temp_range(),
                                              device->get_status(), device->acceleration()));
  // Must be set before runs.start(), which is handed the plan.
  state->plan.caller = run.caller;
  // set_simulating() is refused once the run is in progress, so the mode is that of the whole
  // sequence.
  runs.start(state->plan, [&](std::uint64_t id) {
    // From here on running() is true and live values from the bus are bound to this state.
    impl_->begin(state, id);
    if (run.temperature) {
      std::lock_guard lock(impl_->mutex);
      // Noted only when the run has a temperature of its own; otherwise the target set earlier
      // stays.
      impl_->target = run.temperature;
    }
    // Released inside the callback so that the rest of the start sequence runs without it. If
    // runs.start() throws before calling back, the unique_lock frees it on the way out.
    temperature_calls.unlock();
  });
  return Run(std::move(state));
}

void Shaker::stop() {
  // Does nothing before the first connect(), as cancel() does; neither needs the caller to check
  // for a run.
  if (const auto device = impl_->current_device()) device->runs().stop();
}

void Shaker::cancel() {
  if (const auto device = impl_->current_device()) device->runs().cancel();
}

bool Shaker::running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->run != nullptr;
}

Run Shaker::last_run() const {
  std::lock_guard lock(impl_->mutex);
  // Kept after the run has ended, until another begins or connect() resets it; current_run() turns
  // into an empty handle as soon as the run ends.
  return impl_->last_run ? Run(impl_->last_run) : Run();
}

Run Shaker::current_run() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->run ? Run(impl_->run) : Run();
}

RunEnd Shaker::wait() {
  std::unique_lock lock(impl_->mutex);
  // Waits until no run is in progress, not for one particular run: one begun before this thread
  // wakes is waited for too. Run::wait() is tied to its own run.
  impl_->changed.wait(lock, [this] { return !impl_->run; });
  // Still under the lock, as outcome() requires. It throws the error of a failed run.
  return impl_->outcome();
}

std::optional<RunEnd> Shaker::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // The result is nullopt only when the time ran out with a run still in progress; with none in
  // progress the last outcome comes back at once.
  if (!impl_->changed.wait_for(lock, timeout, [this] { return !impl_->run; })) return std::nullopt;
  return impl_->outcome();
}

void Shaker::lock_clamp() {
  const auto device = impl_->open_device();
  if (!device->get_features().can_elm.value_or(false)) {
    throw detail::refusal("setElmLockPos", "on an instrument without a clamp");
  }
  kernel::exec_raising(*device, "setElmLockPos");
}

void Shaker::unlock_clamp() {
  const auto device = impl_->open_device();
  if (!device->get_features().can_elm.value_or(false)) {
    throw detail::refusal("setElmUnlockPos", "on an instrument without a clamp");
  }
  kernel::exec_raising(*device, "setElmUnlockPos");
}

// Takes resettable_device() instead of open_device(), because a lost line is one of the states a
// reset is meant for.
void Shaker::reset() { kernel::exec_raising(*impl_->resettable_device(), "resetDevice"); }

Subscription Shaker::on_live_values(std::function<void(const LiveValues&)> listener) {
  return {impl_->registry,
          impl_->registry->add(Subscription::Registry::LiveListener(
              [listener = std::move(listener)](const Run::State&, const LiveValues& values) {
                listener(values);
              }))};
}

Subscription Shaker::on_run_end(std::function<void(RunEnd how, const Error* error)> listener) {
  return {impl_->registry,
          impl_->registry->add(Subscription::Registry::EndListener(std::move(listener)))};
}

Subscription Shaker::on_records(std::function<void(const RecordsNotice&)> listener) {
  return {impl_->registry,
          impl_->registry->add(Subscription::Registry::RecordsListener(std::move(listener)))};
}

Subscription Shaker::on_status(std::function<void(const Status&)> listener) {
  return {impl_->registry,
          impl_->registry->add(Subscription::Registry::StatusListener(std::move(listener)))};
}

bool Run::running() const { return state_ && !end(); }

std::optional<RunEnd> Run::end() const {
  // An empty handle gives RunEnd::none, whereas a run still in progress gives nullopt; running()
  // relies on that difference.
  if (!state_) return RunEnd::none;
  std::lock_guard lock(state_->mutex);
  return state_->end;
}

bool Run::end_delivered() const {
  // True for an empty handle, so that code polling for delivery does not wait for an end that will
  // never come.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->end_delivered;
}

std::shared_ptr<const Error> Run::error() const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

std::vector<Warning> Run::warnings() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->warnings;
}

RunEnd Run::wait() const {
  if (!state_) return RunEnd::none;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->end.has_value(); });
  // The stored error stays in place, so each waiter, and each repeated wait, gets the same failure
  // thrown.
  if (state_->error) state_->error->raise();
  return *state_->end;
}

std::optional<RunEnd> Run::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return RunEnd::none;
  std::unique_lock lock(state_->mutex);
  // A timeout gives nullopt and leaves the run going; an end that arrives in time is treated as in
  // wait().
  if (!state_->changed.wait_for(lock, timeout, [this] { return state_->end.has_value(); })) {
    return std::nullopt;
  }
  if (state_->error) state_->error->raise();
  return *state_->end;
}

// Read without the lock because begin() sets the id before the state is published, and it is
// constant from then on.
std::string Run::record_id() const { return state_ ? state_->record_id : std::string(); }

void Run::stop() {
  // Together with the id passed below, this keeps an old handle from stopping a later run on the
  // same device.
  if (!running()) return;
  // A device gone means a connect() or close() since: this run has ended with it.
  if (const auto device = state_->device.lock()) device->runs().stop(state_->id);
}

Subscription Run::on_live_values(std::function<void(const LiveValues&)> listener) const {
  // The state holds the registry weakly, so once the registry is gone the caller gets an empty
  // subscription.
  const auto registry = state_ ? state_->registry.lock() : nullptr;
  if (!registry) return {};
  return {registry,
          registry->add(Subscription::Registry::LiveListener(
              [this_run = std::shared_ptr<const State>(state_), listener = std::move(listener)](
                  const State& run, const LiveValues& values) {
                // Runs are told apart by address. The captured shared_ptr keeps this state alive,
                // so no later run can be given the same address while the listener exists.
                if (&run == this_run.get()) listener(values);
              }))};
}

}  // namespace zelvo

namespace zelvo::detail {

void ShakerAccess::use_clock(Shaker& shaker, std::shared_ptr<support::VirtualClock> clock) {
  // Used only by the next connect(); a device already made keeps the clock it was given.
  shaker.impl_->clock = std::move(clock);
}

}  // namespace zelvo::detail
