// Fitting a message into the status line.
//
// The message label is right-aligned and partly covered by the tooltip line at its left, so a
// text wider than the visible part would lose its beginning: the error's own words. A long
// message is therefore cut at its end instead, keeping as many leading characters as fit,
// followed by "...".
//
// Thread safety: none; the event-loop thread only (it measures with Tk).
#pragma once

#include <string>
#include <string_view>

#include "toolkit/tk_app.hpp"
#include "toolkit/widget_model.hpp"

namespace zelvo::panel {

/// Width in pixels of the part of the message label "lbl_device_status_msg" that the tooltip
/// line "lbl_gui_tooltip" leaves visible, at `scale`.
int visible_message_width(const toolkit::Model& model, toolkit::FrameScale scale);

/// `message` when it is at most `width` pixels wide in `font`; otherwise its longest beginning
/// that fits together with "..." (cut between whole UTF-8 characters), followed by "...".
/// Throws toolkit::TkError when Tk cannot measure.
std::string fit_message(toolkit::TkApp& root, const toolkit::Font& font, std::string_view message,
                        int width);

}  // namespace zelvo::panel
