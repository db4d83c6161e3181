// The steps of a command before the line: parse, permission check and the kernel-only answers.
#include "kernel/command/verify.hpp"

#include <fmt/format.h>

#include "kernel/codes.hpp"
#include "kernel/device/device_log.hpp"
#include "kernel/exceptions.hpp"

namespace zelvo::kernel {

// Takes a command through the stages ahead of the serial exchange: parsing, the status check, and
// replies built from the error table or the codes passed in. Parsing hands a failure back as a
// variant value, while the two other steps throw ZelvoDeviceExecCmdError. A string that does not
// parse leaves a START line in the log without an END line.
std::variant<ParsedCommand, ParseFailure> verify_command(std::string_view cmdString,
                                                         const DeviceLog& log) {
  log.write(fmt::format("_exec_cmd_verify START - cmdString: {0}", cmdString), "d");
  auto parsed = parse_command(cmdString);
  if (const auto* found = std::get_if<ParsedCommand>(&parsed)) {
    log.write(fmt::format("_exec_cmd_verify END - cmdString: {0}", found->entry->name), "d");
  }
  return parsed;
}

void check_permission(const CurrentCommand& command, const StatusTriple& status, long speed,
                      const DeviceLog& log) {
  const std::string& name = *command.cmdName;
  log.write(fmt::format("_exec_cmd_check_status START - cmdString: {0}", name), "d");
  std::string reason;
  if ((name == "shakeOn" || name == "shakeOnWithRuntime") && speed == 0) {
    reason = "speed not set. Use ssts beforehand.";
  }
  // Replaces a speed reason set above and skips the flags: during execution the command is refused
  // whatever its permissions.
  if (status[0] == EXEC_CMD) {
    reason = "EXEC";
  } else {
    const Permissions& flags = command.cmdDictValue->flags;
    for (const std::string& value : status) {
      // A later refused value replaces an earlier one, so the error names only the last; a reason
      // still empty afterwards means allowed.
      if (!flags.allows(value)) reason = "in status " + value;
    }
  }
  if (reason.empty()) return;
  log.write(fmt::format("_exec_cmd_check_status END - Raised: CommandNotAllowedError: "
                        "command: {0} not allowed when in status: {1}",
                        name, reason),
            "e");
  throw kernel_error<ZelvoDeviceExecCmdError>("50003", name, reason);
}

std::string api_answer(const CurrentCommand& command,
                       const std::vector<std::string>& warning_codes) {
  const std::string name = command.cmdName.value_or("");
  if (name == "getErrorDescription" && command.cmdValue) {
    const auto found = error_dict().find(*command.cmdValue);
    if (found != error_dict().end()) return found->second;
  } else if (name == "getWarningList") {
    std::string text = "{";
    for (const std::string& code : warning_codes) {
      // The opening brace already makes the size 1, so separators start with the second code: A
      // and B give {'A', 'B'}, no codes give {}.
      if (text.size() > 1) text += ", ";
      text += "'" + code + "'";
    }
    return text + "}\r\n";
  }
  // Also reached by getErrorDescription without a value and by any other command name.
  throw kernel_error<ZelvoDeviceExecCmdError>("50001", command.cmdString.value_or(""));
}

}  // namespace zelvo::kernel
