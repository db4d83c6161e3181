// The dispatcher's branches that drive the instrument: start and stop of a run, live values,
// messages in the status line, the clamp and the reset by double press.
//
// Device commands go to worker threads (device_work.hpp); what the instrument does in answer
// comes back as bus notifications and worker messages through the thread channel. During a run
// the panel listens to "running_status_information"; it subscribes when a run is started and
// unsubscribes when a stop is dispatched, so live values still queued from a stopped run are
// ignored.
//
// Thread safety: the branches run on the event-loop thread only.
#pragma once

#include <functional>

#include "panel/device_work.hpp"
#include "panel/update_model.hpp"

namespace zelvo::panel {

/// How long a first press of the reset button waits for the second one.
inline constexpr std::chrono::milliseconds kResetDoublePressWindow{2000};

/// Runs `job` on a worker thread with what a worker may use; whatever ends the job early is
/// shown in the status line.
void start_device_work(App& app, std::function<void(const DeviceWork& work)> job);

/// "g_but_process": starts a run while the start group shows "IDLE", stops it while it shows
/// "RUN"; does nothing otherwise. "EXEC" is shown as part of the same change, before the worker
/// starts.
void start_or_stop_run(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "running_status_information": the live values of the run on the run display; ends a timed
/// heating-only run when its count-down runs out.
void show_run_values(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "cmd_raised_error": a non-empty `warn_error_msg` becomes the status line's text.
void show_status_message(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "device_raised_exception": the error of a kernel or worker thread in the status line, through
/// a follow-up "cmd_raised_error".
void show_device_exception(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "but_elm": opens a closed clamp, closes an open one.
void operate_clamp(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "but_reset": a second press within kResetDoublePressWindow resets the instrument; a first
/// press marks the button.
void press_reset(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "reset_but_reset": the end of the double-press window takes the mark away again.
void end_reset_window(App& app, const UpdateRequest& request, UpdateEffects& effects);

}  // namespace zelvo::panel
