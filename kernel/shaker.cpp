// zelvo::Shaker: the public calls, each a check and one or a few exec_cmd calls.
#include "zelvo/shaker.hpp"

#include <utility>

#include "kernel/reply_numbers.hpp"
#include "kernel/shaker_impl.hpp"
#include "kernel/shaker_test_hook.hpp"
#include "kernel/shaker_values.hpp"

namespace zelvo {
namespace {

State state_of(std::string_view main) {
  if (main == kernel::RUN) return State::run;
  if (main == kernel::ECO) return State::eco;
  if (main == kernel::ERROR) return State::error;
  if (main == kernel::EXEC_CMD) return State::busy;
  return State::idle;
}

template <class Number, class Field>
std::optional<Range<Number>> range_of(const Field& min, const Field& max) {
  if (!min || !max) return std::nullopt;
  return Range<Number>{static_cast<Number>(*min), static_cast<Number>(*max)};
}

}  // namespace

Shaker::Shaker() : impl_(std::make_unique<Impl>()) {}

Shaker::~Shaker() { close(); }

void Shaker::connect(const ConnectOptions& options) {
  close();
  bool simulating = false;
  {
    std::lock_guard lock(impl_->mutex);
    simulating = impl_->simulating;
  }
  auto device = std::make_shared<kernel::ZelvoDevice>(
      kernel::ZelvoDeviceOptions{.port_name = options.port,
                                 .serial_number = options.serial_number,
                                 .create_log_file = options.log_file,
                                 .use_pubsub = true,
                                 .is_simulating = simulating,
                                 .time_scale = options.time_scale,
                                 .virtual_clock = impl_->clock,
                                 .bus = &impl_->bus});
  // The earlier device goes after the lock is freed: its destructor takes kernel locks.
  std::shared_ptr<kernel::ZelvoDevice> earlier;
  {
    std::lock_guard lock(impl_->mutex);
    earlier = std::exchange(impl_->device, device);
    impl_->last_end = RunEnd::none;
    impl_->last_error.reset();
  }
  earlier.reset();
  device->connect();
  // Off the main thread connect() returns quietly when it found nothing.
  if (!device->is_open())
    throw kernel::kernel_error<kernel::ZelvoDeviceCommunicationError>("50016");
}

void Shaker::close() noexcept {
  std::shared_ptr<kernel::ZelvoDevice> device;
  std::optional<std::uint64_t> watched;
  {
    std::lock_guard lock(impl_->mutex);
    device = impl_->device;
    if (impl_->run) watched = impl_->run->id;
  }
  if (watched) impl_->end_run(*watched, RunEnd::closed);
  if (device) device->close();
}

bool Shaker::is_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device && impl_->device->is_open();
}

Identity Shaker::identity() const {
  const auto info = impl_->known_device()->get_info();
  return {.port = info.port.value_or(""),
          .description = info.description,
          .serial_number = info.serial_number.value_or("")};
}

Features Shaker::features() const {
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
  if (can.can_shake.value_or(false)) {
    ranges.speed = range_of<int>(shake.min_speed, shake.max_speed);
    ranges.acceleration = range_of<int>(shake.min_acc, shake.max_acc);
  }
  if (can.can_temp.value_or(false))
    ranges.temperature = range_of<double>(temp.min_temp, temp.max_temp);
  return ranges;
}

Status Shaker::status() const {
  const auto triple = impl_->known_device()->get_status();
  return {.state = state_of(triple[0]),
          .clamp_open = triple[1] == kernel::ELM_OPEN,
          .heating = triple[2] == kernel::TEMP_ON};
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
  detail::check_speed(device->get_features(), device->get_shake_range(), rpm);
  Impl::send(*device, "setShakeTargetSpeed" + detail::speed_text(rpm));
}

void Shaker::set_acceleration(std::int64_t acceleration) {
  const auto device = impl_->open_device();
  detail::check_acceleration(device->get_features(), device->get_shake_range(), acceleration);
  Impl::send(*device, "setShakeAcceleration" + detail::acceleration_text(acceleration));
}

void Shaker::set_temperature(double celsius) {
  const auto device = impl_->open_device();
  detail::check_temperature(device->get_features(), device->get_temp_range(), celsius);
  Impl::send(*device, "setTempTarget" + detail::temperature_text(celsius));
}

std::optional<double> Shaker::temperature() {
  const auto device = impl_->open_device();
  constexpr std::string_view query = "getTempActual";
  if (!device->get_features().can_temp.value_or(false)) {
    throw detail::refusal(query, "on an instrument without temperature control");
  }
  const auto reply = device->exec_cmd(query, {.background_cmd = true}, nullptr, true);
  // The mode may have changed since the call began: a simulated reply is "ok", no number.
  if (device->is_simulating() || reply == kernel::rtv_ok) return std::nullopt;
  return kernel::parse_decimal(reply.value_or(""), query);
}

void Shaker::set_simulating(bool on) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->run) {
    throw detail::refusal(on ? "simulation mode" : "real mode",
                          "while a run is in progress: stop it first");
  }
  impl_->simulating = on;
  if (impl_->device) impl_->device->set_simulating(on);
}

bool Shaker::simulating() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->simulating;
}

void Shaker::check(const Run& run) const {
  const auto device = impl_->known_device();
  detail::plan_values(run, device->get_features(), device->get_shake_range(),
                      device->get_temp_range(), device->acceleration());
}

void Shaker::start(const Run& run) {
  const auto device = impl_->open_device();
  if (running()) throw detail::refusal("start", "while a run is in progress: stop it first");
  const kernel::RunPlan plan =
      detail::plan_run(run, device->get_features(), device->get_shake_range(),
                       device->get_temp_range(), device->get_status(), device->acceleration());
  const std::uint64_t id = impl_->begin_run(plan);
  try {
    // Every failure is raised here, so the sequence ends at its first failure.
    for (const auto& [command, options] : kernel::start_sequence(plan)) {
      Impl::send(*device, command, kernel::exec_options(options));
    }
  } catch (const Error& error) {
    impl_->end_run(id, RunEnd::failed, error.clone());
    throw;
  }
  // set_simulating() is refused from begin_run() on, so the mode is that of the whole sequence.
  if (device->is_simulating()) impl_->end_run(id, RunEnd::finished);
}

void Shaker::stop() { impl_->stop_run(std::nullopt, RunEnd::stopped); }

bool Shaker::running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->run.has_value();
}

RunEnd Shaker::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [this] { return !impl_->run; });
  return impl_->outcome();
}

std::optional<RunEnd> Shaker::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout, [this] { return !impl_->run; })) return std::nullopt;
  return impl_->outcome();
}

void Shaker::lock_clamp() {
  const auto device = impl_->open_device();
  if (!device->get_features().can_elm.value_or(false)) {
    throw detail::refusal("setElmLockPos", "on an instrument without a clamp");
  }
  Impl::send(*device, "setElmLockPos");
}

void Shaker::unlock_clamp() {
  const auto device = impl_->open_device();
  if (!device->get_features().can_elm.value_or(false)) {
    throw detail::refusal("setElmUnlockPos", "on an instrument without a clamp");
  }
  Impl::send(*device, "setElmUnlockPos");
}

void Shaker::reset() { Impl::send(*impl_->resettable_device(), "resetDevice"); }

Subscription Shaker::on_live_values(std::function<void(const LiveValues&)> listener) {
  return {impl_->registry, impl_->registry->add(std::move(listener))};
}

Subscription Shaker::on_run_end(std::function<void(RunEnd how, const Error* error)> listener) {
  return {impl_->registry, impl_->registry->add(std::move(listener))};
}

}  // namespace zelvo

namespace zelvo::detail {

void ShakerAccess::use_clock(Shaker& shaker, std::shared_ptr<support::VirtualClock> clock) {
  shaker.impl_->clock = std::move(clock);
}

}  // namespace zelvo::detail
