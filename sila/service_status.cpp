// The instrument's state line, from what the Shaker pushes.
#include "sila/service_status.hpp"

#include <fmt/format.h>

namespace zelvo::sila {
namespace {

// The line is checked first, because a status kept from before the loss says nothing about now. A
// run shows as "running" until a speed has been reported.
std::string main_state(const InstrumentState& state) {
  if (!state.line_open) return "line lost";
  switch (state.status.state) {
    case State::idle:
      return "idle";
    case State::run:
      return state.speed ? fmt::format("shaking at {} rpm", *state.speed) : "running";
    case State::eco:
      return "energy saving";
    case State::busy:
      return "busy";
    case State::error:
      return state.error ? "error " + *state.error : "error";
  }
  return "unknown";
}

}  // namespace

void take_status(InstrumentState& state, const Status& status, bool line_open) {
  state.line_open = line_open;
  state.status = status;
  // Without this the next run would start out showing the previous run's speed.
  if (status.state != State::run) state.speed.reset();
  if (status.state != State::error) state.error.reset();
}

// Leaves the status alone: the stored error shows only while the status is error, and
// take_status() discards it at the next status that is not. With no error given, one stored
// earlier stays.
void take_run_end(InstrumentState& state, const Error* error, bool line_open) {
  state.speed.reset();
  state.line_open = line_open;
  if (error != nullptr) state.error = error->error_no + " " + error->error_msg;
}

std::string state_text(const InstrumentState& state) {
  std::string text = main_state(state);
  // Clamp and heating are as outdated as the state once the line is lost, so they are left out.
  if (!state.line_open) return text;
  if (state.status.clamp_open) text += ", clamp open";
  if (state.status.heating) {
    text += state.status.target_temperature ? fmt::format(", temperature control at {:.1f} °C",
                                                          *state.status.target_temperature)
                                            : ", temperature control on";
  }
  return text;
}

// Callbacks may arrive while the constructor is still running. They use shaker_, mutex_ and
// state_, which are declared before the subscriptions and therefore initialised by then.
ServiceStatus::ServiceStatus(Shaker& shaker)
    : shaker_(shaker),
      instrument_([&shaker] {
        const auto identity = shaker.identity();
        return identity.description + " " + identity.serial_number + " on " + identity.port;
      }()),
      status_changes_(shaker.on_status([this](const Status& now) { update(now); })),
      live_values_(shaker.on_live_values([this](const LiveValues& values) {
        std::lock_guard lock(mutex_);
        // Live values without a speed keep the last one known.
        if (values.speed) state_.speed = values.speed;
      })),
      run_ends_(shaker.on_run_end([this](RunEnd, const Error* error) {
        // Asked before locking, so that no call into the Shaker is made with mutex_ held and it
        // stays a leaf.
        const bool open = shaker_.is_open();
        std::lock_guard lock(mutex_);
        take_run_end(state_, error, open);
      })) {
  // Read once subscribed: a change before the subscription would be missed otherwise.
  update(shaker.status());
}

void ServiceStatus::update(const Status& status) {
  const bool open = shaker_.is_open();
  std::lock_guard lock(mutex_);
  take_status(state_, status, open);
}

// Uses only what is stored, hence no wait for the instrument.
std::string ServiceStatus::text() const {
  std::lock_guard lock(mutex_);
  return instrument_ + ": " + state_text(state_);
}

}  // namespace zelvo::sila
