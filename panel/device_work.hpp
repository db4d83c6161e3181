// Device commands on worker threads: one command with its outcome reported to the event loop,
// and the sequences that start and stop a run.
//
// A worker never touches the model or a widget. It reads its run snapshot, the status the panel
// shows (for `check_status`) and the device record, and writes nothing but items on the
// thread channel: warnings and errors become "cmd_raised_error" items for the status line.
//
// Thread safety: the functions run on worker threads. Everything a DeviceWork refers to must
// outlive the worker (the application joins its workers before the model goes).
#pragma once

#include <string_view>

#include "kernel/device_kernel.hpp"
#include "panel/comm_queue.hpp"
#include "panel/run_commands.hpp"
#include "panel/shown_status.hpp"

namespace zelvo::panel {

/// What a worker may use.
struct DeviceWork {
  kernel::ZelvoDevice& device;
  const ShownStatus& shown_status;  ///< written by the event loop, read here
  CommQueue& comm_queue;
  toolkit::VirtualEventPoster update_process;  ///< posts "<<update_process>>"
  bool logger = false;                         ///< whether the program writes its log
};

/// Posts `message` for the status line ("cmd_raised_error"). Returns false, logging it, when
/// the window is gone and the worker should end.
bool post_status_message(const DeviceWork& work, std::string message);

/// Sends `command` unless `check_status` is set and the panel shows "ERROR". Posts the first
/// warning as "{number} | {text}" (dropping all warnings), a kernel error as
/// "{error_msg} | {cmd_string}" and any other failure as "{what} | {command}". Returns false
/// when the window is gone and the worker should end.
bool process_command(const DeviceWork& work, std::string_view command,
                     const ProcessOptions& options = {});

/// Start or stop, for start_stop_run.
enum class RunAction { start, stop };

/// Works through the start or stop sequence of `run`, one command after another; ends early when
/// the window is gone.
void start_stop_run(const DeviceWork& work, RunAction action, const RunSnapshot& run);

}  // namespace zelvo::panel
