// The facade's value rules: a run or a set value checked against the instrument's features,
// status and ranges before anything is sent, and numbers turned into the value texts the
// commands carry. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "kernel/device_kernel.hpp"
#include "kernel/run/run_sequences.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::detail {

/// The refusal of a value or a call before anything is sent: ZelvoDeviceExecCmdError 50003,
/// "Command not allowed " followed by `reason`, concerning `command`.
kernel::ZelvoDeviceExecCmdError refusal(std::string_view command, std::string_view reason);

/// Throws refusal() unless `value` lies in [min, max]; `what` names the value with its unit.
void check_in_range(std::string_view command, std::string_view what, double value,
                    std::optional<double> min, std::optional<double> max);

/// Speed as four digits ("0500"), acceleration as two ("02").
std::string speed_text(int rpm);
std::string acceleration_text(int acceleration);
/// Temperature in tenths of a degree with a leading "-" below zero: 30.0 -> "300",
/// -5.0 -> "-050", 0.5 -> "005".
std::string temperature_text(double celsius);

/// Checks `run` against the instrument as it stands and returns its plan. `acceleration_now`
/// is used when the run gives none. Throws refusal().
kernel::RunPlan plan_run(const RunOptions& run, const kernel::Features& features,
                         const kernel::ShakeRange& shake, const kernel::TempRange& temp,
                         const kernel::StatusTriple& status, long acceleration_now);

}  // namespace zelvo::detail
