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

/// What became of a command given to process_command.
enum class CommandOutcome {
  done,         ///< carried out (a warning it raised has been posted)
  skipped,      ///< not sent: `check_status` was set and the panel shows "ERROR"
  failed,       ///< refused or failed; the error has been posted or published on the bus
  window_gone,  ///< the window no longer exists; the worker should end
};

/// Sends `command` unless `check_status` is set and the panel shows "ERROR". Posts the first
/// warning as "{number} | {text}" (dropping all warnings), a kernel error as
/// "{error_msg} | {cmd_string}" and any other failure as "{what} | {command}"; on this thread
/// the kernel publishes most errors itself.
CommandOutcome process_command(const DeviceWork& work, std::string_view command,
                               const ProcessOptions& options = {});

/// Start or stop, for start_stop_run.
enum class RunAction { start, stop };

/// Works through the start or stop sequence of `run`, one command after another. Ends at the
/// first command that fails, so the status line keeps that first cause instead of the refusals
/// of the commands after it, and ends when the window is gone.
void start_stop_run(const DeviceWork& work, RunAction action, const RunSnapshot& run);

/// The double-press reset: sends "resetDevice". When the serial line has been lost (a cable
/// pulled and plugged back, an adapter or instrument power-cycled), the kernel first opens the
/// same port again and reads the instrument anew (ZelvoDevice::exec_cmd), and the reset brings
/// the instrument and the panel back to "IDLE". A line that is still gone is reported like any
/// failed command.
void reset_device(const DeviceWork& work);

}  // namespace zelvo::panel
