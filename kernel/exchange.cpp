// The steps of a command before the line: parse and the kernel-only answers. The line's own steps
// (input buffer inspection, write, read) are the Line's (line/line.cpp).
#include <fmt/format.h>

#include "kernel/device_kernel.hpp"

namespace zelvo::kernel {
namespace {

std::string command_string(const CurrentCommand& command) { return command.cmdString.value_or(""); }

}  // namespace

std::variant<ParsedCommand, ParseFailure> ZelvoDevice::_exec_cmd_verify(
    std::string_view cmdString) const {
  _write_log_message(fmt::format("_exec_cmd_verify START - cmdString: {0}", cmdString), "d");
  auto parsed = parse_command(cmdString);
  if (const auto* found = std::get_if<ParsedCommand>(&parsed)) {
    _write_log_message(fmt::format("_exec_cmd_verify END - cmdString: {0}", found->entry->name),
                       "d");
  }
  return parsed;
}

std::string ZelvoDevice::_exec_cmd_api(const CurrentCommand& command) const {
  const std::string name = command.cmdName.value_or("");
  if (name == "getErrorDescription" && command.cmdValue) {
    const auto found = error_dict().find(*command.cmdValue);
    if (found != error_dict().end()) return found->second;
  } else if (name == "getWarningList") {
    std::string text = "{";
    for (const auto& [code, message] : get_warnings()) {
      if (text.size() > 1) text += ", ";
      text += "'" + code + "'";
    }
    return text + "}\r\n";
  }
  throw kernel_error<ZelvoDeviceExecCmdError>("50001", command_string(command));
}

}  // namespace zelvo::kernel
