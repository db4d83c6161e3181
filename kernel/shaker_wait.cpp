// Shaker::wait_for_temperature: waiting for the target of temperature control apart from runs,
// judged by the kernel's temperature rule.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stop_token>

#include "kernel/catalogue.hpp"
#include "kernel/codes.hpp"
#include "kernel/event_flag.hpp"
#include "kernel/run/temperature_watch.hpp"
#include "kernel/shaker_impl.hpp"
#include "kernel/shaker_values.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo {
namespace {

static_assert(kRuleTemperatureWindow == kernel::REACHED_TEMP_OFFSET);

// The wait's errors concern the command that switched control on.
constexpr std::string_view command = "tempOn";

// The warning of a target not reached, of `kind`, with `reason` after the warning's text.
kernel::ZelvoDeviceHasWarningError not_reached(ErrorKind kind, const std::string& reason) {
  constexpr std::string_view code = kernel::TemperatureWatch::kWarning;
  kernel::ZelvoDeviceHasWarningError error(
      std::string(code), kernel::warning_message(code) + " " + reason, std::string(command));
  error.kind = kind;
  return error;
}

// The temperatures read by the wait, for its messages.
struct Reading {
  double celsius;
  double seconds;  // since the wait began
};

std::string target_text(const Status& status) {
  return status.target_temperature ? fmt::format("{:g} °C", *status.target_temperature)
                                   : std::string("the target");
}

}  // namespace

double Shaker::wait_for_temperature(const TemperatureWait& wait) {
  const double tolerance = wait.tolerance_celsius;
  if (!(std::isfinite(tolerance) && tolerance > 0)) {
    auto error = detail::refusal(
        command,
        fmt::format("for the tolerance {:g} °C: not a finite number above zero", tolerance));
    error.kind = ErrorKind::out_of_range;
    throw error;
  }
  const auto device = impl_->open_device();
  // Nothing reaches the instrument: there is no target to wait for.
  if (simulating()) return std::numeric_limits<double>::quiet_NaN();

  const kernel::TimeSource& clock = device->time_source();
  const double began = clock.now();
  const double deadline = wait.timeout
                              ? began + std::chrono::duration<double>(*wait.timeout).count()
                              : std::numeric_limits<double>::infinity();
  kernel::EventFlag stopped;
  const std::stop_callback on_stop(wait.stop, [&stopped] { stopped.set(); });

  // The rule's verdict on the readings since the target was set (this wait's among them).
  const auto judge = [&](const Reading* latest) {
    switch (device->runs().held_temperature_reach()) {
      case TargetReach::off:
        throw detail::refusal(command, "while temperature control is off: switch it on first");
      case TargetReach::not_reached:
        throw not_reached(
            ErrorKind::warning,
            latest ? fmt::format("({} will not be reached: {:g} °C after {:.0f} s of waiting)",
                                 target_text(status()), latest->celsius, latest->seconds)
                   : fmt::format("({} will not be reached)", target_text(status())));
      case TargetReach::approaching:
      case TargetReach::reached:
        break;
    }
  };

  judge(nullptr);
  const bool reached_before = device->runs().held_temperature_reach() == TargetReach::reached;
  int in_window = 0;
  for (;;) {
    const double read_at = clock.now();
    const std::optional<double> celsius = temperature();
    // Simulation mode is refused while control is on: a reading is there.
    const Reading latest{.celsius = celsius.value_or(std::numeric_limits<double>::quiet_NaN()),
                         .seconds = read_at - began};
    const auto target = status().target_temperature;
    const bool inside = target && std::fabs(latest.celsius - *target) < tolerance;
    in_window = inside ? in_window + 1 : 0;
    // In the rule's own window the rule decides, which also counts readings of others (and
    // skips this wait's that come too soon after one of theirs): target_reach() says reached
    // once the wait returns. In another window the wait counts its own readings as the rule does.
    const bool reached =
        tolerance == kRuleTemperatureWindow
            ? inside && device->runs().held_temperature_reach() == TargetReach::reached
            : in_window >= kernel::TemperatureWatch::kSamplesInWindow || (reached_before && inside);
    if (reached) return latest.celsius;
    judge(&latest);
    if (read_at >= deadline) {
      throw not_reached(
          ErrorKind::timeout,
          fmt::format("({} not reached within {:g} °C in the timeout of {:g} s: "
                      "{:g} °C)",
                      target_text(status()), tolerance, deadline - began, latest.celsius));
    }
    const double next = std::min(read_at + kernel::TemperatureWatch::spacing(), deadline);
    if (clock.wait_until(stopped, next)) {
      throw detail::refusal(command, "while waiting for the temperature: the wait was stopped");
    }
  }
}

}  // namespace zelvo
