// The single steps of one exchange with the instrument: parse, kernel-only answers, input buffer
// inspection, write and read.
#include <fmt/format.h>

#include "kernel/device_kernel.hpp"
#include "kernel/error_patterns.hpp"

namespace zelvo::kernel {
namespace {

std::string command_string(const CurrentCommand& command) { return command.cmdString.value_or(""); }

constexpr auto lone_error_byte_wait = 0.1;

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

void ZelvoDevice::_exec_cmd_check_input_buffer() {
  std::string input;
  {
    std::lock_guard lock(readSerialLock_);
    input = port_.read(port_.in_waiting());
  }
  if (input.size() == 1 && input.front() == commandErrorValue) {
    clock_.sleep(lone_error_byte_wait);
    std::lock_guard lock(readSerialLock_);
    input += port_.read(port_.in_waiting());
  }
  _write_log_message(fmt::format("_exec_cmd_check_input_buffer_before: {input_buffer}",
                                 fmt::arg("input_buffer", byte_literal(input))),
                     "d");
  if (input.size() > 1 && std::string_view(input).substr(0, 2) == errorMsgHead) {
    throw kernel_error<ZelvoDeviceHasError>("50006");
  }
}

void ZelvoDevice::_exec_cmd_write(const CurrentCommand& command) {
  _write_log_message("write START", "d");
  const std::string line = command_string(command) + std::string(cmdTail);
  try {
    std::lock_guard lock(writeSerialLock_);
    port_.write(line);
  } catch (const SerialTimeoutError& timeout) {
    _write_log_message(
        fmt::format("write END; Write timeout; Try to reset; ZelvoDevice status set to ERROR: {0}",
                    timeout.what()),
        "e");
    set_status_error();
    throw kernel_error<ZelvoDeviceCommunicationError>("50011", command_string(command));
  }
  _write_log_message(fmt::format("write END; Write of {0} successful", command_string(command)),
                     "d");
}

std::string ZelvoDevice::_exec_cmd_read(const CurrentCommand& command, bool allow_empty_read) {
  _write_log_message(
      fmt::format("read START - allow_empty_read: {0}", allow_empty_read ? "True" : "False"), "d");
  const std::string cmd = command_string(command);
  const std::size_t waiting = port_.in_waiting();
  if (const auto verdict = classify_waiting(waiting, allow_empty_read)) {
    if (*verdict == ReplyKind::no_return_value) {
      throw kernel_error<ZelvoDeviceCommunicationError>("50013", cmd);
    }
    if (*verdict == ReplyKind::incomplete) {
      throw kernel_error<ZelvoDeviceCommunicationError>("50014", cmd);
    }
    throw kernel_error<ZelvoDeviceCommunicationError>("50017", cmd);
  }
  std::string bytes;
  ReplyKind kind;
  {
    std::lock_guard lock(readSerialLock_);
    bytes = port_.read(waiting);
    kind = classify_reply(bytes, allow_empty_read);
    if (kind == ReplyKind::not_utf8) {
      throw Utf8Error("'utf-8' codec can't decode " + byte_literal(bytes));
    }
  }
  switch (kind) {
    case ReplyKind::device_error:
      throw kernel_error<ZelvoDeviceHasError>("50006", cmd);
    case ReplyKind::refusal:
      throw kernel_error<ZelvoDeviceExecCmdError>("50004", cmd);
    case ReplyKind::unknown_command:
      throw kernel_error<ZelvoDeviceExecCmdError>("50005", cmd);
    case ReplyKind::empty_allowed:
      return "";
    case ReplyKind::answer:
      break;
    default:
      // Fewer bytes than were counted, or no line end.
      _write_log_message(fmt::format("read END; Incomplete return value; {0}", bytes), "e");
      throw kernel_error<ZelvoDeviceCommunicationError>("50014", cmd);
  }
  std::string_view shown = bytes;
  while (!shown.empty() &&
         std::string_view(" \t\r\n\v\f").find(shown.back()) != std::string_view::npos) {
    shown.remove_suffix(1);
  }
  _write_log_message(fmt::format("read END; Read successful: {0}", shown), "d");
  return bytes;
}

}  // namespace zelvo::kernel
