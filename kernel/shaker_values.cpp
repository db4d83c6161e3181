// Checks and value texts of the facade.
#include "kernel/shaker_values.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace zelvo::detail {
namespace {

std::string number_text(double value) { return fmt::format("{:g}", value); }

void check_part(std::string_view command, bool has, std::string_view part) {
  if (!has) throw refusal(command, fmt::format("on an instrument without {}", part));
}

std::optional<double> as_double(std::optional<long> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace

kernel::ZelvoDeviceExecCmdError refusal(std::string_view command, std::string_view reason) {
  return kernel::kernel_error<kernel::ZelvoDeviceExecCmdError>("50003", std::string(command),
                                                               reason);
}

void check_in_range(std::string_view command, std::string_view what, double value,
                    std::optional<double> min, std::optional<double> max) {
  if (!min || !max) {
    throw refusal(command, fmt::format("for {} {}: the instrument reported no range", what,
                                       number_text(value)));
  }
  if (value < *min || value > *max) {
    throw refusal(command, fmt::format("for {} {}: outside the range {} to {}", what,
                                       number_text(value), number_text(*min), number_text(*max)));
  }
}

std::string speed_text(int rpm) { return fmt::format("{:04d}", rpm); }

std::string acceleration_text(int acceleration) { return fmt::format("{:02d}", acceleration); }

std::string temperature_text(double celsius) {
  const long tenths = std::lround(celsius * 10);
  return fmt::format("{}{:03d}", tenths < 0 ? "-" : "", std::labs(tenths));
}

kernel::RunPlan plan_run(const RunOptions& run, const kernel::Features& features,
                         const kernel::ShakeRange& shake, const kernel::TempRange& temp,
                         const kernel::StatusTriple& status, long acceleration_now) {
  constexpr std::string_view start = "start";
  if (!run.speed && !run.temperature) {
    throw refusal(start, "without a speed or a temperature: nothing to run");
  }
  if (run.duration && run.duration->count() < 0) {
    throw refusal(start, fmt::format("for a run time of {} s", run.duration->count()));
  }
  if (status[0] != kernel::IDLE) {
    throw refusal(start, fmt::format("in status {}: a run starts only from IDLE", status[0]));
  }
  if (status[1] == kernel::ELM_OPEN) {
    throw refusal(start, "in status ELM_OPEN: lock the clamp first");
  }
  kernel::RunPlan plan{.seconds = run.duration ? static_cast<long>(run.duration->count()) : 0};
  if (run.speed) {
    check_part("setShakeTargetSpeed", features.can_shake.value_or(false), "shaking");
    check_in_range("setShakeTargetSpeed", "speed (rpm)", *run.speed, as_double(shake.min_speed),
                   as_double(shake.max_speed));
    const int acceleration = run.acceleration.value_or(static_cast<int>(acceleration_now));
    check_in_range("setShakeAcceleration", "acceleration", acceleration, as_double(shake.min_acc),
                   as_double(shake.max_acc));
    plan.shaking = true;
    plan.speed = speed_text(*run.speed);
    plan.acceleration = acceleration_text(acceleration);
  }
  if (run.temperature) {
    check_part("setTempTarget", features.can_temp.value_or(false), "temperature control");
    check_in_range("setTempTarget", "temperature (°C)", *run.temperature, temp.min_temp,
                   temp.max_temp);
    plan.heating = true;
    plan.temperature = temperature_text(*run.temperature);
  }
  return plan;
}

}  // namespace zelvo::detail
