// Commands sent by worker threads and their outcome.
#include "panel/device_work.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <string>

namespace zelvo::panel {

// Sends device commands from a worker thread and reports what became of them as items on the
// thread channel. process_command turns each command into one CommandOutcome, and start_stop_run
// uses that outcome to decide whether the next command goes out. Every message passes through
// post_status_message, whose false result means the window is gone and becomes the outcome
// window_gone, which ends a sequence.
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

// The given outcome holds only if the message could be posted; a missing window overrides even a
// command that was carried out.
CommandOutcome post_message(const DeviceWork& work, std::string message, CommandOutcome outcome) {
  return post_status_message(work, std::move(message)) ? outcome : CommandOutcome::window_gone;
}

CommandOutcome post_error(const DeviceWork& work, const kernel::ZelvoDeviceError& error) {
  return post_message(work, error.error_msg + " | " + error.cmd_string, CommandOutcome::failed);
}

// The first warning of the command just carried out, if any; all of them are dropped.
CommandOutcome post_first_warning(const DeviceWork& work) {
  // Kept in a local because front() is read after the device's own list has been emptied.
  const auto warnings = work.device.get_warnings();
  if (warnings.empty()) return CommandOutcome::done;
  work.device.empty_warnings();
  const auto& [number, text] = warnings.front();
  // A warning still counts as done, so a start or stop sequence goes on after it.
  return post_message(work, number + " | " + text, CommandOutcome::done);
}

}  // namespace

CommandOutcome process_command(const DeviceWork& work, std::string_view command,
                               const ProcessOptions& options) {
  if (options.check_status && work.shown_status.load() == "ERROR") {
    if (work.logger) {
      spdlog::info("ZelvoDevice status is ERROR. The command: {} is therefore not executed.",
                   command);
    }
    return CommandOutcome::skipped;
  }
  try {
    // Off the main thread the kernel publishes a failure on the bus and returns nothing.
    if (!work.device.exec_cmd(command, kernel::exec_options(options))) {
      // Nothing is posted here, as the kernel has already published the failure and the operator
      // would see it twice.
      return CommandOutcome::failed;
    }
  } catch (const kernel::ZelvoDeviceHasError& error) {
    return post_error(work, error);
  } catch (const kernel::ZelvoDeviceExecCmdError& error) {
    return post_error(work, error);
  } catch (const kernel::ZelvoDeviceCommunicationError& error) {
    return post_error(work, error);
  } catch (const std::exception& error) {
    // Handlers are tried in order, so this general one has to stay last. Without a cmd_string to
    // read, it names the command from the argument.
    return post_message(work, error.what() + std::string(" | ") + std::string(command),
                        CommandOutcome::failed);
  }
  return post_first_warning(work);
}

void start_stop_run(const DeviceWork& work, RunAction action, const RunSnapshot& run) {
  const auto commands = action == RunAction::start ? start_sequence(run) : stop_sequence(run);
  for (const auto& [command, options] : commands) {
    const CommandOutcome outcome = process_command(work, command, options);
    // A skipped command does not end the sequence: later commands whose options leave check_status
    // unset are still sent while "ERROR" is shown.
    if (outcome == CommandOutcome::failed || outcome == CommandOutcome::window_gone) return;
  }
}

// The outcome is dropped because no command follows that could depend on it.
void reset_device(const DeviceWork& work) {
  // A lost line is opened again by the kernel's reset itself.
  process_command(work, "resetDevice");
}

}  // namespace zelvo::panel
