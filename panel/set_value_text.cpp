// Set-value texts for the labels and the settings file.
#include "panel/set_value_text.hpp"

#include <fmt/format.h>

namespace zelvo::panel {

namespace {

// Turns stored set values into label and file texts, placing the temperature's point by cutting
// the string, so that tenths never pass through floating point.
constexpr long kSecondsPerDay = 86400;

std::string with_decimal_point(const std::string& tenths) {
  if (tenths.empty()) {
    return tenths;
  }
  return tenths.substr(0, tenths.size() - 1) + "." + tenths.back();
}

}  // namespace

std::string sec_to_time_val(long seconds) {
  const long days = seconds / kSecondsPerDay;
  const long rest = seconds % kSecondsPerDay;
  const std::string clock =
      fmt::format("{}:{:02}:{:02}", rest / 3600, (rest % 3600) / 60, rest % 60);
  if (days > 0) {
    return fmt::format("{} {}, {}", days, days == 1 ? "day" : "days", clock);
  }
  // Below ten hours the clock has seven characters, as in "0:01:00", and gets a zero in front; day
  // texts have returned before this.
  return clock.size() == 7 ? "0" + clock : clock;
}

std::string set_label_text(const SetValues& values, std::string_view item) {
  if (item == "time") {
    // std::stol throws when the text does not begin with a number, so set_time must hold one here.
    return sec_to_time_val(std::stol(values.set_time));
  }
  if (item == "speed") {
    return values.set_speed;
  }
  if (item == "acc") {
    return values.set_acc;
  }
  return with_decimal_point(values.set_temp);
}

SetValues conf_to_cfg(const SetValues& values) {
  SetValues file = values;
  if (file.set_speed.starts_with('0')) {
    file.set_speed.erase(0, 1);
  }
  file.set_temp = with_decimal_point(values.set_temp);
  // A minus stays: " 300" has become " 30.0" and ends as "30.0", while "-055" ends as "-05.5".
  if (file.set_temp.starts_with(' ')) {
    file.set_temp.erase(0, 1);
  }
  return file;
}

}  // namespace zelvo::panel
