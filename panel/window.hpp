// The panel's one window and the splash text shown while the instrument is searched.
//
// Thread safety: Tk calls; the main thread only.
#pragma once

#include <string>

#include "panel/app.hpp"

namespace zelvo::panel {

/// Program version in the window title.
inline constexpr std::string_view kProgramVersion = "0.8";

/// The frame scale for a `size` setting: one third for 0, one for 2, one half otherwise.
toolkit::FrameScale frame_scale_for_size(int size);

/// Creates the root window: title "Varon Control 0.8", the icon, the fixed size of the scaled
/// frame and a white background. Sets frame_width, frame_height, frame_scale and root.
void create_window(App& app);

/// Shows the splash text over the whole window (heading, search notice, then `warning` in the
/// warning style) and lets Tk draw it.
void show_splash(App& app, const std::string& warning);

/// Appends `text` in the warning style at the end of the splash text and lets Tk draw it.
void append_splash_warning(App& app, const std::string& text);

/// Removes the splash text from the window.
void hide_splash(App& app);

/// Tk's modal message box titled "Error" with `text`.
void tk_error_dialog(toolkit::TkApp& root, const std::string& text);

}  // namespace zelvo::panel
