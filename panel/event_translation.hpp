// The first stage of the update function: what a mouse or key event of the window stands for.
//
// A button press on a widget stands for the widget, or for its group when it has one; entering
// and leaving a widget stand for its tooltip; Up and Down for the count buttons; the number keys
// for typing; Left, Right, Return and Tab for keyboard navigation (keyboard_navigation.hpp).
// A button release is not translated: it only ends the click highlight.
//
// Thread safety: none; the event-loop thread only, like the model.
#pragma once

#include <optional>
#include <string>

#include "toolkit/VEZ_Tk_Functions.hpp"

namespace zelvo::panel {

/// X event type codes as Tk reports them.
inline constexpr int kKeyPress = 2;
inline constexpr int kButtonPress = 4;
inline constexpr int kButtonRelease = 5;
inline constexpr int kEnterNotify = 7;
inline constexpr int kLeaveNotify = 8;

/// A name for the dispatcher and its side value: "mouse" or "keyboard" for the count buttons,
/// the widget's name for a tooltip, the key's name for a number key, empty otherwise.
struct TranslatedEvent {
  std::string update_object;
  std::string side_value{};
};

/// What `event` stands for, or std::nullopt when it is dropped (an event on a widget outside the
/// list "All", a key without meaning, navigation with nowhere to go).
std::optional<TranslatedEvent> translate_event(const toolkit::Model& model,
                                               const toolkit::TkEvent& event);

}  // namespace zelvo::panel
