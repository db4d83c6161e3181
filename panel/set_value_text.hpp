// Texts of the set values: the set labels' texts and the settings-file form written on close.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "panel/set_values.hpp"

namespace zelvo::panel {

/// Time text of whole seconds: "00:01:00" below ten hours, "10:00:00", and from one day on
/// "1 day, 1:00:00" or "2 days, 0:00:05".
std::string sec_to_time_val(long seconds);

/// Text of the set label of `item` ("time", "speed", "acc" or "temp") for values in internal
/// form: the time as a time text, speed and acceleration as stored, the temperature with a point
/// before its last digit (" 300" gives " 30.0").
std::string set_label_text(const SetValues& values, std::string_view item);

/// The set values in settings-file form: the speed loses one leading "0", the temperature gets a
/// point before its last digit and loses a leading blank.
SetValues conf_to_cfg(const SetValues& values);

}  // namespace zelvo::panel
