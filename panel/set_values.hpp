// The operator's four set values (run time, shaking speed, acceleration, target temperature)
// and the instrument limits they are checked against.
//
// The values are texts in one of two forms. Settings-file form: time "60" (seconds), speed "500"
// (rpm), acceleration "02", temperature "30.0" (degrees Celsius). Internal form: time as read,
// speed four digits ("0500"), acceleration two digits ("02"), temperature a sign character (a
// blank for zero and above, "-" below zero) followed by at least three digits in tenths of a
// degree (" 300" for 30.0, "-055" for -5.5).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelvo::panel {

/// The four set values, all in settings-file form or all in internal form.
struct SetValues {
  std::string set_time;
  std::string set_speed;
  std::string set_acc;
  std::string set_temp;

  bool operator==(const SetValues&) const = default;
};

/// The set values used when the settings file is missing or wrong, in settings-file form.
inline const SetValues kDefaultSetValues{
    .set_time = "60", .set_speed = "500", .set_acc = "02", .set_temp = "30"};

/// The values as a JSON object of four strings, as the settings file holds them.
nlohmann::json to_json_object(const SetValues& values);

/// The instrument's limits for the set values. The shaking limits are read only for an
/// instrument that can shake, the temperature limits only for one that can heat.
struct SetValueLimits {
  int min_speed = 0;  ///< rpm
  int max_speed = 0;  ///< rpm
  int min_acc = 0;    ///< the instrument's acceleration value
  int max_acc = 0;
  int min_temp = 0;  ///< tenths of a degree Celsius
  int max_temp = 0;  ///< tenths of a degree Celsius
};

}  // namespace zelvo::panel
