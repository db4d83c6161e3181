// Checks and value texts of the facade.
#include "kernel/shaker_values.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace zelvo::detail {

// Decides whether a requested run or setting is allowed and writes its values as command text.
// plan_run() looks at the status first, then has plan_values() check each value and fill the plan.
// The first failed check throws, so the order of checks decides which error a caller sees. The
// text functions check nothing themselves and rely on the checks made before them.
kernel::ZelvoDeviceExecCmdError refusal(std::string_view command, std::string_view reason) {
  return kernel::kernel_error<kernel::ZelvoDeviceExecCmdError>("50003", std::string(command),
                                                               reason);
}

namespace {

// Temperatures are kept in tenths of a degree.
constexpr int temperature_steps = 10;
constexpr std::string_view run_time = "run time (whole seconds)";

kernel::ZelvoDeviceExecCmdError out_of_range(std::string_view command, std::string_view reason) {
  auto error = refusal(command, reason);
  // The code stays 50003; the kind is what tells a bad value from a refusal over state or
  // equipment.
  error.kind = ErrorKind::out_of_range;
  return error;
}

std::string range_text(double min, double max) { return fmt::format("{:g} to {:g}", min, max); }

void check_part(std::string_view command, bool has, std::string_view part) {
  if (!has) throw refusal(command, fmt::format("on an instrument without {}", part));
}

void check_in_range(std::string_view command, std::string_view what, std::int64_t value,
                    std::optional<long> min, std::optional<long> max) {
  // One missing bound is enough to refuse, even when the value would satisfy the other.
  if (!min || !max) {
    throw out_of_range(command,
                       fmt::format("for {} {}: the instrument reported no range", what, value));
  }
  if (value < *min || value > *max) {
    throw out_of_range(
        command, fmt::format("for {} {}: outside the range {} to {}", what, value, *min, *max));
  }
}

void check_in_range(std::string_view command, std::string_view what, double value,
                    std::optional<double> min, std::optional<double> max, int steps_per_unit) {
  if (!min || !max) {
    throw out_of_range(command,
                       fmt::format("for {} {:g}: the instrument reported no range", what, value));
  }
  // Must come before the comparisons below: NaN compares false with everything and would pass as
  // in range.
  if (!std::isfinite(value)) {
    throw out_of_range(command, fmt::format("for {} {:g}: not a finite number; the range is {}",
                                            what, value, range_text(*min, *max)));
  }
  // A thousandth of a step, 0.0001 for tenths, so that binary fractions do not push a value equal
  // to a bound outside it.
  const double slack = 0.001 / steps_per_unit;
  const double rounded = std::round(value * steps_per_unit) / steps_per_unit;
  // Both the value given and the value after rounding must fit. With a maximum of 70, 70.04 is
  // refused although it rounds to 70.0; with a maximum of 69.97, 69.96 is refused because it would
  // go out as 70.0.
  if (value < *min - slack || value > *max + slack || rounded < *min - slack ||
      rounded > *max + slack) {
    throw out_of_range(command, fmt::format("for {} {:g}: outside the range {}", what, value,
                                            range_text(*min, *max)));
  }
}

void check_duration(const std::chrono::duration<double>& duration) {
  const double seconds = duration.count();
  constexpr std::string_view command = "start";
  const std::string range = fmt::format("0 to {}", kLongestRun);
  if (!std::isfinite(seconds) || seconds < 0 || seconds > static_cast<double>(kLongestRun)) {
    throw out_of_range(command,
                       fmt::format("for {} {:g}: outside the range {}", run_time, seconds, range));
  }
  // Refuses 1.5, for example, which keeps the later cast to long in plan_values() exact.
  if (std::floor(seconds) != seconds) {
    throw out_of_range(command, fmt::format("for {} {:g}: not a whole number; the range is {}",
                                            run_time, seconds, range));
  }
}

}  // namespace

void check_speed(const kernel::Features& features, const kernel::ShakeRange& range,
                 std::int64_t rpm) {
  constexpr std::string_view command = "setShakeTargetSpeed";
  // A feature the instrument did not report counts as absent.
  check_part(command, features.can_shake.value_or(false), "shaking");
  check_in_range(command, "speed (rpm)", rpm, range.min_speed, range.max_speed);
}

void check_acceleration(const kernel::Features& features, const kernel::ShakeRange& range,
                        std::int64_t acceleration) {
  constexpr std::string_view command = "setShakeAcceleration";
  check_part(command, features.can_shake.value_or(false), "shaking");
  check_in_range(command, "acceleration", acceleration, range.min_acc, range.max_acc);
}

void check_temperature(const kernel::Features& features, const kernel::TempRange& range,
                       double celsius) {
  constexpr std::string_view command = "setTempTarget";
  check_part(command, features.can_temp.value_or(false), "temperature control");
  check_in_range(command, "temperature (°C)", celsius, range.min_temp, range.max_temp,
                 temperature_steps);
}

// Pads to at least four digits: 300 becomes "0300".
std::string speed_text(std::int64_t rpm) { return fmt::format("{:04d}", rpm); }

std::string acceleration_text(std::int64_t acceleration) {
  return fmt::format("{:02d}", acceleration);
}

std::string temperature_text(double celsius) {
  // Rounds halves away from zero, as std::round does in the range check, so the value checked is
  // the value sent.
  const long tenths = std::lround(celsius * temperature_steps);
  // The sign is written apart because it would otherwise use up one of the three places: -5.0
  // becomes "-050", 4.5 becomes "045". A value such as -0.04 rounds to 0 and gives "000" without a
  // sign.
  return fmt::format("{}{:03d}", tenths < 0 ? "-" : "", std::labs(tenths));
}

kernel::RunPlan plan_values(const RunOptions& run, const kernel::Features& features,
                            const kernel::ShakeRange& shake, const kernel::TempRange& temp,
                            long acceleration_now) {
  // A duration or an acceleration alone does not make a run.
  if (!run.speed && !run.temperature) {
    throw refusal("start", "without a speed or a temperature: nothing to run");
  }
  if (run.duration) check_duration(*run.duration);
  // A duration of 0 gives the same plan as none at all: seconds 0, which the live values treat as
  // a run without a time.
  kernel::RunPlan plan{.seconds = run.duration ? static_cast<long>(run.duration->count()) : 0};
  if (run.speed) {
    check_speed(features, shake, *run.speed);
    // The acceleration now in force is checked too when none is given, so a start can fail on a
    // value the caller never passed.
    const std::int64_t acceleration = run.acceleration.value_or(acceleration_now);
    check_acceleration(features, shake, acceleration);
    plan.shaking = true;
    plan.speed = speed_text(*run.speed);
    plan.acceleration = acceleration_text(acceleration);
  }
  if (run.temperature) {
    check_temperature(features, temp, *run.temperature);
    plan.heating = true;
    plan.temperature = temperature_text(*run.temperature);
  }
  return plan;
}

kernel::RunPlan plan_run(const RunOptions& run, const kernel::Features& features,
                         const kernel::ShakeRange& shake, const kernel::TempRange& temp,
                         const kernel::StatusTriple& status, long acceleration_now) {
  constexpr std::string_view start = "start";
  // Status comes before the values, so a busy instrument is reported even when the speed is also
  // out of range.
  if (status[0] != kernel::IDLE) {
    throw refusal(start, fmt::format("in status {}: a run starts only from IDLE", status[0]));
  }
  if (status[1] == kernel::ELM_OPEN) {
    throw refusal(start, "in status ELM_OPEN: lock the clamp first");
  }
  // Comes before the TEMP_ON test because that test needs plan.heating; a temperature out of range
  // is therefore reported ahead of the conflict.
  kernel::RunPlan plan = plan_values(run, features, shake, temp, acceleration_now);
  if (status[2] == kernel::TEMP_ON) {
    if (plan.heating) {
      throw refusal(start,
                    "with a temperature in status TEMP_ON: temperature control is on already; "
                    "start the run without a temperature");
    }
    // Set in place of `heating`, so the plan records that temperature control was on before the
    // run and is not the run's own.
    plan.temperature_held = true;
  }
  return plan;
}

}  // namespace zelvo::detail
