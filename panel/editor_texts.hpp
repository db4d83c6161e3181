// Texts of the set values: run times as clock texts, the set labels, the four digit labels, and
// the form the values take in the settings file.
//
// Errors: a stored text that does not read as its number, or a time text without three parts,
// throws std::invalid_argument.
// Thread safety: pure functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "panel/editor_values.hpp"
#include "panel/set_values.hpp"

namespace zelvo::panel {

/// Clock text of whole seconds: "00:01:00", "10:00:00"; from one day on "1 day, 1:00:00" or
/// "2 days, 0:00:05".
std::string sec_to_time_val(long seconds);

/// Seconds of a text "H:M:S"; a part above 59 carries into the total.
long time_val_to_sec(std::string_view time_text);

/// Text of the item's set label for its stored text: the clock text of the time, the speed and
/// acceleration as stored, the temperature with a point before its last digit (" 30.0").
std::string set_label_text(SetItem item, std::string_view stored);

/// Texts of the digit labels for the item's stored text, indexed by digit number (0 is the
/// rightmost). "." marks a digit the item does not use.
std::array<std::string, 4> digit_texts(SetItem item, std::string_view stored);

/// The set values (internal form) in settings-file form: the speed loses one leading zero
/// ("0500" gives "500"), the temperature gets a point and loses its leading blank (" 300" gives
/// "30.0"), the time and the acceleration stay as they are.
SetValues conf_to_cfg(const SetValues& conf);

}  // namespace zelvo::panel
