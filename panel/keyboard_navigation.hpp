// Moving the editor's selection with the keyboard.
//
// Control with Left or Right moves between the set values (time, speed, acceleration,
// temperature, round the ring, skipping disabled and frozen ones); plain Left, Right and Return
// move between the digits of the selected value; Tab always moves one digit to the right. The
// result is the name to dispatch ("g_but_set_speed", "g_but_digit_2"), or std::nullopt when the key
// has nothing to move to and is dropped.
//
// Thread safety: none; the event-loop thread only, like the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/widget_model.hpp"

namespace zelvo::panel {

/// What a navigation key does, decided by its modifier state.
enum class KeyNavigation { set_values, digits, none };

/// The navigation of `keysym` ("Left", "Right", "Return" or "Tab") with the X11 modifier
/// `state` that Tk reports.
KeyNavigation key_navigation(std::string_view keysym, unsigned long state);

/// The set group that set-value navigation from the current selection reaches: the next one to
/// the left (`backwards`) or right whose first widget is not disabled. std::nullopt when no set
/// value is selected.
std::optional<std::string> navigate_set_values(const toolkit::Model& model, bool backwards);

/// The digit group that digit navigation reaches: one digit to the left (`leftwards`) or right of
/// the selected one, wrapping round the digits the selected value uses. std::nullopt when no set
/// value or no digit is selected.
std::optional<std::string> navigate_digits(const toolkit::Model& model, bool leftwards);

}  // namespace zelvo::panel
