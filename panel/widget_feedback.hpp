// The dispatcher's branches that answer the operator without the instrument: the shaking and
// heating toggles, the tooltip line and the click highlight of the count buttons.
//
// Thread safety: the event-loop thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "panel/update_model.hpp"

namespace zelvo::panel {

/// How long an Up or Down key highlights its count button.
inline constexpr std::chrono::milliseconds kKeyHighlight{50};

/// "but_toggle_shake", "but_toggle_heat": switches the toggle; with neither chosen the start
/// group is disabled, with one chosen it is enabled again. Frozen toggles never change.
void toggle_run_mode(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "set_tooltip": the tooltip of the widget in `side_value` on the tooltip line, if it has one.
void set_tooltip(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// "unset_tooltip": empties the tooltip line.
void unset_tooltip(App& app, const UpdateRequest& request, UpdateEffects& effects);

/// Marks `widget` "CLICKED" (shown with the branch's other changes); takes the mark away after
/// `wait` when given, otherwise at the next click_stop_highlight.
void click_highlight(App& app, std::string_view widget, RefreshList& refresh,
                     std::optional<std::chrono::milliseconds> wait = std::nullopt);

/// Takes the mark away from the widget highlighted last, if any, and shows it through a "view"
/// message. Called by Tk for a button release and by the key highlight's timer.
void click_stop_highlight(App& app);

}  // namespace zelvo::panel
