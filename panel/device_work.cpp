// Commands sent by worker threads and their outcome.
#include "panel/device_work.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <string>

namespace zelvo::panel {

bool post_status_message(const DeviceWork& work, std::string message) {
  if (post_update(work.comm_queue, work.update_process,
                  UpdateRequest{.update_object = "cmd_raised_error",
                                .payload = StatusLineText{std::move(message)}})) {
    return true;
  }
  if (work.logger) spdlog::error("Exit program, as it seems like the GUI is missing.");
  return false;
}

namespace {

std::string error_text(const kernel::ZelvoDeviceError& error) {
  return error.error_msg + " | " + error.cmd_string;
}

}  // namespace

bool process_command(const DeviceWork& work, std::string_view command,
                     const ProcessOptions& options) {
  if (options.check_status && work.shown_status.load() == "ERROR") {
    if (work.logger) {
      spdlog::info("ZelvoDevice status is ERROR. The command: {} is therefore not executed.",
                   command);
    }
    return true;
  }
  try {
    work.device.exec_cmd(command, kernel::exec_options(options));
  } catch (const kernel::ZelvoDeviceHasError& error) {
    return post_status_message(work, error_text(error));
  } catch (const kernel::ZelvoDeviceExecCmdError& error) {
    return post_status_message(work, error_text(error));
  } catch (const kernel::ZelvoDeviceCommunicationError& error) {
    return post_status_message(work, error_text(error));
  } catch (const std::exception& error) {
    return post_status_message(work, error.what() + std::string(" | ") + std::string(command));
  }
  const auto warnings = work.device.get_warnings();
  if (warnings.empty()) return true;
  work.device.empty_warnings();
  const auto& [number, text] = warnings.front();
  return post_status_message(work, number + " | " + text);
}

void start_stop_run(const DeviceWork& work, RunAction action, const RunSnapshot& run) {
  const auto commands = action == RunAction::start ? start_sequence(run) : stop_sequence(run);
  for (const auto& [command, options] : commands) {
    if (!process_command(work, command, options)) return;
  }
}

}  // namespace zelvo::panel
