// Checking the set values read from the settings file against the instrument and bringing them
// into the panel's internal form (see set_values.hpp for both forms).
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "panel/set_values.hpp"

namespace zelvo::panel {

/// A settings record that fails the checks of check_config_dict; what() is the message shown to
/// the operator.
class Parse_Error_ZelvoDevice_conf : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Checks `source` (the settings file's top-level value) and returns its four values in internal
/// form. Values of a feature the instrument lacks are not checked: speed and acceleration are
/// then taken from `defaults` unchanged, the temperature is the default brought into internal
/// form. A run time is kept as written. Throws Parse_Error_ZelvoDevice_conf with the message of
/// the first check that fails, in the order: members, string values, time, speed, acceleration,
/// temperature.
SetValues check_config_dict(const nlohmann::json& source, bool can_shake, bool can_heat,
                            const SetValues& defaults, const SetValueLimits& limits);

}  // namespace zelvo::panel
