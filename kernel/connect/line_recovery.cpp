// A lost line: noticed where a command fails, refused in the pipeline, and opened again by the
// next foreground reset.
#include <fmt/format.h>

#include "kernel/catalogue.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/main_thread.hpp"
#include "kernel/run/run_controller.hpp"

namespace zelvo::kernel {
namespace {

bool is_reset(std::string_view cmdString) {
  const CommandEntry* entry = find_command(cmdString);
  if (entry == nullptr) entry = find_alias(cmdString);
  return entry != nullptr && entry->name == "resetDevice";
}

}  // namespace

ZelvoDeviceCommunicationError line_lost_error(std::string cmd_string) {
  return kernel_error<ZelvoDeviceCommunicationError>(
      "50016", std::move(cmd_string), "(the line to the instrument is lost: reset to reconnect)");
}

void ZelvoDevice::note_line_failure(const ZelvoDeviceError& failure) {
  // A serial failure before or during the exchange; one while close() runs is its own doing.
  const bool serial = failure.error_no == "50010" || failure.error_no == "50011";
  if (!serial || closing_.is_set()) return;
  if (!line_.close()) return;  // never opened, or closed already
  line_lost_.store(true);
  runs_->end_held_temperature(RunEnd::failed, failure.clone());
  _write_log_message(fmt::format("Line to the instrument lost ({0}); closed it", failure.what()),
                     "e");
}

bool ZelvoDevice::reopen_lost_line(CommandEvent* cmd_event) {
  std::lock_guard lock(connect_lock_);
  if (!line_lost_.load()) return true;  // another reset opened it meanwhile
  _write_log_message("Opening the lost line to the instrument again", "i");
  // Connecting executes commands, which a lost line refuses.
  line_lost_.store(false);
  if (open_instrument(cmd_event)) return true;
  line_lost_.store(true);
  return false;
}

std::optional<std::string> ZelvoDevice::exec_cmd(std::string_view cmdString,
                                                 const ExecOptions& options,
                                                 CommandEvent* cmd_event, bool internal_cmd) {
  if (options.background_cmd.value_or(false) || !is_reset(cmdString)) {
    return exec_cmd_once(cmdString, options, cmd_event, internal_cmd);
  }
  std::optional<std::string> reply;
  std::exception_ptr failure;
  try {
    reply = exec_cmd_once(cmdString, options, nullptr, true);
  } catch (const ZelvoDeviceError&) {
    failure = std::current_exception();
  }
  if (failure && line_lost_.load() && reopen_lost_line(nullptr)) {
    failure = nullptr;
    try {
      reply = exec_cmd_once(cmdString, options, nullptr, true);
    } catch (const ZelvoDeviceError&) {
      failure = std::current_exception();
    }
  }
  if (cmd_event != nullptr) {
    if (!failure && reply) cmd_event->store(*reply);
    cmd_event->set();
  }
  if (!failure) return reply;
  if (internal_cmd || on_main_thread()) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvoDeviceError& error) {
    report_thread_failure(error);
  }
  return std::nullopt;
}

}  // namespace zelvo::kernel
