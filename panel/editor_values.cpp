// Stored texts, limits, stepping and time fields of the set values.
#include "panel/editor_values.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace zelvo::panel {
namespace {

// Converts the set values between stored text and plain integers, so that stepping and limiting
// work on numbers alone. stored_number and stored_form are the two directions, and both treat the
// temperature apart because of its sign character. Neither stepped_value nor stored_form applies
// limits; limit_value does that separately with the range from item_limits.
int parse_decimal(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12a" is caught by ptr and an
  // overflowing number by ec.
  if (text.empty() || ec != std::errc{} || ptr != end) {
    throw std::invalid_argument("not a whole number: \"" + std::string(text) + "\"");
  }
  return value;
}

std::string zero_padded(int value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

int power(int base, int exponent) {
  int result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

}  // namespace

std::string_view item_name(SetItem item) {
  switch (item) {
    case SetItem::time:
      return "time";
    case SetItem::speed:
      return "speed";
    case SetItem::acc:
      return "acc";
    case SetItem::temp:
      return "temp";
  }
  return "";
}

std::optional<SetItem> item_from_name(std::string_view name) {
  // Without an underscore rfind gives npos, and npos + 1 wraps to 0, so the whole name is
  // compared.
  const auto last = name.substr(name.rfind('_') + 1);
  for (SetItem item : kSetItems)
    if (item_name(item) == last) return item;
  return std::nullopt;
}

std::string& conf_value(SetValues& conf, SetItem item) {
  switch (item) {
    case SetItem::time:
      return conf.set_time;
    case SetItem::speed:
      return conf.set_speed;
    case SetItem::acc:
      return conf.set_acc;
    case SetItem::temp:
      break;
  }
  return conf.set_temp;
}

const std::string& conf_value(const SetValues& conf, SetItem item) {
  // The cast is sound because the other overload just picks a member and writes nothing.
  return conf_value(const_cast<SetValues&>(conf), item);
}

int highest_digit(SetItem item) {
  switch (item) {
    case SetItem::time:
      return 2;
    case SetItem::acc:
      return 1;
    case SetItem::speed:
    case SetItem::temp:
      break;
  }
  return 3;
}

int digit_right_of(SetItem item, int digit) {
  return digit - 1 < 0 ? highest_digit(item) : digit - 1;
}

int digit_left_of(SetItem item, int digit) {
  return digit + 1 > highest_digit(item) ? 0 : digit + 1;
}

ItemLimits item_limits(SetItem item, const SetValueLimits& limits) {
  switch (item) {
    case SetItem::time:
      return {.min = 0, .max = kMaxTime};
    case SetItem::speed:
      return {.min = limits.min_speed, .max = limits.max_speed};
    case SetItem::acc:
      return {.min = limits.min_acc, .max = limits.max_acc};
    case SetItem::temp:
      break;
  }
  // The narrower bound wins: an instrument maximum of 1200 becomes 999, while one of 800 stays.
  return {.min = std::max(limits.min_temp, -kTempDisplayLimit),
          .max = std::min(limits.max_temp, kTempDisplayLimit)};
}

int limit_value(int value, ItemLimits limits) {
  if (value > limits.max) return limits.max;
  if (value < limits.min) return limits.min;
  return value;
}

int stored_number(SetItem item, std::string_view stored) {
  if (item != SetItem::temp) return parse_decimal(stored);
  if (stored.empty()) throw std::invalid_argument("empty temperature");
  // The first character is the sign and is cut off, since from_chars rejects a leading blank.
  // "-050" gives -50; a lone sign leaves an empty text and throws.
  const int magnitude = parse_decimal(stored.substr(1));
  return stored.front() == '-' ? -magnitude : magnitude;
}

std::string stored_form(SetItem item, int value) {
  switch (item) {
    case SetItem::time:
      return std::to_string(value);
    case SetItem::speed:
    case SetItem::acc: {
      // Four digits at least; the speed keeps the last four, the acceleration the last two.
      const std::string digits = zero_padded(value, 4);
      // Padding to four keeps the start position from going below zero: acceleration 2 becomes
      // "0002", then "02".
      return digits.substr(digits.size() - (item == SetItem::speed ? 4 : 2));
    }
    case SetItem::temp:
      break;
  }
  // The magnitude is padded before the sign goes in front, so -5 becomes "-005".
  if (value < 0) return "-" + zero_padded(-value, 3);
  return " " + zero_padded(value, 3);
}

int stepped_value(SetItem item, int value, int digit, bool up) {
  // The direction is ignored here, and zero stays zero.
  if (item == SetItem::temp && digit == 3) return -value;
  // Carry comes from plain addition: speed 950 stepped up at digit 2 is 1050.
  const int step = power(item == SetItem::time ? 60 : 10, digit);
  return up ? value + step : value - step;
}

std::array<std::string, 3> time_fields(int seconds) {
  // 3725 seconds give "01", "02" and "05".
  return {zero_padded(seconds / 3600, 2), zero_padded(seconds / 60 % 60, 2),
          zero_padded(seconds % 60, 2)};
}

long seconds_of_fields(const std::array<std::string_view, 3>& fields) {
  // "01", "75", "00" give 3600 + 4500 = 8100.
  return parse_decimal(fields[0]) * 3600L + parse_decimal(fields[1]) * 60L +
         parse_decimal(fields[2]);
}

}  // namespace zelvo::panel
