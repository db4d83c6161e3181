// The settings check: members, value types, lengths, number formats and instrument ranges.
#include "panel/config_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zelvo::panel {
namespace {

// Checks a settings object and returns its values in the form the panel keeps, or throws
// Parse_Error_ZelvoDevice_conf at the first problem. The shape of the object is checked first,
// then the member types, and only then are the strings read, in the order time, speed,
// acceleration, temperature. Values for something the instrument cannot do are taken from the
// defaults instead of the source.
constexpr const char* kItemMissing =
    "Configuration item missing. Items are: set_time, set_speed, set_acc, set_temp";
constexpr const char* kNotStrings =
    R"(All item values must be in string format. Like "set_time": "0200")";
constexpr const char* kTimeRange = "Time value out out of zelvodevice supported range.";
constexpr const char* kSpeedRange = "Speed value out out of zelvodevice supported range.";
constexpr const char* kAccRange = "Acceleration value out out of zelvodevice supported range.";
constexpr const char* kTempLength = "Something ist wrong with the temperature format. See manual.";
constexpr const char* kOneDecimal = "Temperature format not correct. Only one decimal place.";
constexpr const char* kDigitBeforeDot =
    "Temperature format not correct. Need one digit before dot.";

[[noreturn]] void fail(const std::string& message) { throw Parse_Error_ZelvoDevice_conf(message); }

[[noreturn]] void fail_format(const std::string& text, const char* expected) {
  fail(fmt::format("Item in config file has wrong format: \"{}\" is not {}", text, expected));
}

bool all_digits(std::string_view text) {
  // std::all_of is true for an empty range, so the emptiness test is what makes whole_number()
  // refuse "" and a lone "-".
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// An optional "-" followed by decimal digits; the texts checked here are at most five
// characters long, so the value always fits.
int whole_number(std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (!all_digits(digits)) {
    fail_format(std::string(text), "a whole number");
  }
  int value = 0;
  // std::from_chars reads a leading "-" itself, so it gets the whole text and not just the digits.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// An optional "-", then digits with at most one decimal point, at least one digit in all.
void require_decimal_format(std::string_view text) {
  const std::string_view body = text.starts_with('-') ? text.substr(1) : text;
  const auto point = body.find('.');
  // Without a point, find() gives npos and this takes the whole body, so "30" has an empty part
  // after the point.
  const std::string_view before = body.substr(0, point);
  const std::string_view after = point == std::string_view::npos ? "" : body.substr(point + 1);
  const auto digits_or_empty = [](std::string_view part) {
    return part.empty() || all_digits(part);
  };
  // Texts without a digit, such as "." and "-", are refused. ".5" and "5." pass here and are
  // refused by temperature_internal_form() with a more exact message.
  if (before.size() + after.size() == 0 || !digits_or_empty(before) || !digits_or_empty(after)) {
    fail_format(std::string(text), "a decimal number");
  }
}

double decimal_number(std::string_view text) {
  // Must run before std::from_chars, which would also accept forms such as "1e2", "inf" and "nan".
  require_decimal_format(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    fail_format(std::string(text), "a decimal number");
  }
  return value;
}

void check_time(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    fail(kTimeRange);
  }
  // A negative run time cannot be sent to the instrument.
  if (whole_number(text) < 0) {
    fail(kTimeRange);
  }
}

// Checks length and range and returns the value zero-filled to `width` digits.
std::string limited_digits(std::string_view text, std::size_t width, int min, int max,
                           const char* range_message) {
  // The length is tested before the number is read, so signs and leading zeros count: "00500" is
  // refused at width 4 even when 500 is in range.
  if (text.empty() || text.size() > width) {
    fail(range_message);
  }
  const int value = whole_number(text);
  if (value < min || value > max) {
    fail(range_message);
  }
  // With width 4, "500" becomes "0500".
  return fmt::format("{:0{}d}", value, width);
}

// Sign character and at least three digits of tenths, from a temperature in degrees.
std::string temperature_internal_form(std::string_view text) {
  require_decimal_format(text);
  const bool negative = text.starts_with('-');
  const std::string_view rest = negative ? text.substr(1) : text;
  int tenths = 0;
  if (const auto point = rest.find('.'); point != std::string_view::npos) {
    const std::string_view before = rest.substr(0, point);
    const std::string_view after = rest.substr(point + 1);
    if (after.size() != 1) {
      fail(kOneDecimal);
    }
    if (before.empty()) {
      fail(kDigitBeforeDot);
    }
    // Dropping the point gives tenths without floating-point rounding: "30.5" becomes "305", which
    // is 305 tenths.
    tenths = whole_number(std::string(before) + std::string(after));
  } else {
    tenths = whole_number(rest) * 10;
  }
  // Zero has no sign, also when written as "-0".
  const char sign = negative && tenths != 0 ? '-' : ' ';
  // "-5.0" gives "-050", and "0.5" gives " 005" with a space in the sign's place.
  return fmt::format("{}{:03d}", sign, tenths);
}

std::string checked_temperature(std::string_view text, const SetValueLimits& limits) {
  if (text.empty() || text.size() > 5) {
    fail(kTempLength);
  }
  const double degrees = decimal_number(text);
  // The limits are in tenths of a degree, while the text is in degrees: a limit of 50 is compared
  // as 5.0.
  const double lowest = limits.min_temp / 10.0;
  const double highest = limits.max_temp / 10.0;
  if (degrees < lowest || degrees > highest) {
    fail(fmt::format("Temp between {:.1f} and {:.1f}", lowest, highest));
  }
  return temperature_internal_form(text);
}

}  // namespace

SetValues check_config_dict(const nlohmann::json& source, bool can_shake, bool can_heat,
                            const SetValues& defaults, const SetValueLimits& limits) {
  constexpr const char* kKeys[] = {"set_time", "set_speed", "set_acc", "set_temp"};
  // Four members with all four keys present leave no room for an unknown key, so extra items are
  // refused too.
  if (!source.is_object() || source.size() != 4 ||
      !std::all_of(std::begin(kKeys), std::end(kKeys),
                   [&](const char* key) { return source.contains(key); })) {
    fail(kItemMissing);
  }
  // Must precede the get<std::string>() calls, which would throw the JSON library's own exception
  // for a number.
  if (!std::all_of(source.begin(), source.end(), [](const auto& v) { return v.is_string(); })) {
    fail(kNotStrings);
  }
  SetValues values{.set_time = source["set_time"].get<std::string>(),
                   .set_speed = source["set_speed"].get<std::string>(),
                   .set_acc = source["set_acc"].get<std::string>(),
                   .set_temp = source["set_temp"].get<std::string>()};

  check_time(values.set_time);
  if (can_shake) {
    values.set_speed =
        limited_digits(values.set_speed, 4, limits.min_speed, limits.max_speed, kSpeedRange);
    values.set_acc = limited_digits(values.set_acc, 2, limits.min_acc, limits.max_acc, kAccRange);
  } else {
    // The source's strings are replaced without being read, so even a malformed speed is accepted
    // when the instrument cannot shake.
    values.set_speed = defaults.set_speed;
    values.set_acc = defaults.set_acc;
  }
  // The default is converted as well, so it must be in degrees, like "30.0"; a text already in
  // internal form, like " 300", would be refused for its leading space.
  values.set_temp = can_heat ? checked_temperature(values.set_temp, limits)
                             : temperature_internal_form(defaults.set_temp);
  return values;
}

}  // namespace zelvo::panel
