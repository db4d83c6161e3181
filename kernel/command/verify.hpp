// The steps of a command before the line: parse it, check that the record's status allows it,
// and answer the commands that only the kernel answers (getErrorDescription, getWarningList).
// Plain functions of their arguments; the log is the only thing they touch.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/catalogue.hpp"
#include "kernel/device/device_state.hpp"
#include "kernel/line/framing.hpp"
#include "kernel/status.hpp"

namespace zelvo::kernel {

class DeviceLog;

/// Parses a command string; logs its start and, when found, its end line.
std::variant<ParsedCommand, ParseFailure> verify_command(std::string_view cmdString,
                                                         const DeviceLog& log);

/// The permission check of a foreground command in `status`, with the target speed `speed`
/// (0 = not set). Throws ZelvoDeviceExecCmdError 50003 with the reason when it is refused.
void check_permission(const CurrentCommand& command, const StatusTriple& status, long speed,
                      const DeviceLog& log);

/// Answers getErrorDescription and getWarningList (from `warning_codes`). Throws
/// ZelvoDeviceExecCmdError 50001 for an error code the tables do not know.
std::string api_answer(const CurrentCommand& command,
                       const std::vector<std::string>& warning_codes);

}  // namespace zelvo::kernel
