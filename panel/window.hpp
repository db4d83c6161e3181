// The panel's one window and the splash text shown while the instrument is searched.
//
// Thread safety: Tk calls; the main thread only.
#pragma once

#include <chrono>
#include <string>

#include "panel/app.hpp"

namespace zelvo::panel {

/// Program version in the window title.
inline constexpr std::string_view kProgramVersion = "0.8";

/// The frame scale for a `size` setting: one third for 0, one for 2, one half otherwise.
toolkit::FrameScale frame_scale_for_size(int size);

/// Creates the root window: title "Varon Control 0.8", the icon, the fixed size of the scaled
/// frame and a white background, with the close request routed to request_close and Tk's
/// background errors to end_on_fault from the window's first moment. Sets frame_width,
/// frame_height, frame_scale and root.
void create_window(App& app);

/// Shows the splash text over the whole window (heading, search notice, then `warning` in the
/// warning style) and lets Tk draw it.
void show_splash(App& app, const std::string& warning);

/// Appends `text` in the warning style at the end of the splash text and lets Tk draw it.
void append_splash_warning(App& app, const std::string& text);

/// Removes the splash text from the window.
void hide_splash(App& app);

/// How often start-up looks at the window's events while it waits; bounds the delay of a close
/// request during start-up.
inline constexpr std::chrono::milliseconds kStartUpEventPoll{20};

/// Waits `duration` with the window answering its events (the close request above all); keys
/// and clicks mean nothing before the panel exists. The duration passes on app.device_clock when
/// there is one.
void wait_answering_events(App& app, std::chrono::milliseconds duration);

/// How long a close request waits for the instrument search to give up before the program ends
/// without it.
inline constexpr std::chrono::milliseconds kSearchCancelLimit{800};

/// The window manager's close request: before the model exists the program ends with status 0
/// and leaves the settings file as it was (an instrument search in progress is cancelled and
/// waited for, at most kSearchCancelLimit); from then on it dispatches "close_app" (settings
/// written, status 0), also during a run and while workers are busy.
void request_close(App& app);

/// A failure that escaped a callback of the window (a binding, a timer, the close request):
/// once the model exists the settings file is written as the close request writes it; then the
/// program ends with "VaronControl: <message>" on standard error (and in the log) and status 1.
[[noreturn]] void end_on_fault(App& app, const std::string& message);

/// Tk's modal message box titled "Error" with `text`.
void tk_error_dialog(toolkit::TkApp& root, const std::string& text);

}  // namespace zelvo::panel
