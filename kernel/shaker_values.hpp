// The facade's value rules: a run or a set value checked against the instrument's features,
// status and ranges before anything is sent, and numbers turned into the value texts the
// commands carry. Every check of a value lives here, so that the facade's callers (C++, the
// Python module, the SiLA server) refuse the same values with the same message. Pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/device_kernel.hpp"
#include "kernel/run/run_sequences.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::detail {

/// The refusal of a call before anything is sent: ZelvoDeviceExecCmdError 50003, "Command not
/// allowed " followed by `reason`, concerning `command`, of kind ErrorKind::refused.
kernel::ZelvoDeviceExecCmdError refusal(std::string_view command, std::string_view reason);

/// Throw the refusal unless the instrument has the part and the value is in its range: of kind
/// ErrorKind::refused for a missing part, ErrorKind::out_of_range for a value outside the range
/// or with no range reported. A temperature must be finite and lie in the range (up to a
/// thousandth of a tenth, the last bits of a unit conversion), also once rounded to the tenths
/// the instrument keeps.
void check_speed(const kernel::Features& features, const kernel::ShakeRange& range,
                 std::int64_t rpm);
void check_acceleration(const kernel::Features& features, const kernel::ShakeRange& range,
                        std::int64_t acceleration);
void check_temperature(const kernel::Features& features, const kernel::TempRange& range,
                       double celsius);

/// Speed as four digits ("0500"), acceleration as two ("02"); the value must have been checked.
std::string speed_text(std::int64_t rpm);
std::string acceleration_text(std::int64_t acceleration);
/// Temperature in tenths of a degree with a leading "-" below zero: 30.0 -> "300",
/// -5.0 -> "-050", 0.5 -> "005". The value must have been checked.
std::string temperature_text(double celsius);

/// Checks the values of `run` against the instrument's parts and ranges and returns its plan
/// (the status is not looked at). `acceleration_now` is used when the run gives none. Throws
/// refusal().
kernel::RunPlan plan_values(const RunOptions& run, const kernel::Features& features,
                            const kernel::ShakeRange& shake, const kernel::TempRange& temp,
                            long acceleration_now);

/// plan_values(), after checking that the status lets a run start; a run with a temperature is
/// refused while temperature control is on, and a shaking run then holds it (reads it, leaves
/// it on). Throws refusal().
kernel::RunPlan plan_run(const RunOptions& run, const kernel::Features& features,
                         const kernel::ShakeRange& shake, const kernel::TempRange& temp,
                         const kernel::StatusTriple& status, long acceleration_now);

}  // namespace zelvo::detail
