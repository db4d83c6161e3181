// The arithmetic of the set-value editor: which set value is which, its digits, its limits, the
// number a stored text stands for and the stored text of a number, stepping with carry and
// typing into one digit.
//
// Stored texts (internal form): time in whole seconds ("60"), speed four digits ("0500"),
// acceleration two digits ("02"), temperature a sign character (a blank from zero up, "-" below
// zero) and at least three digits in tenths of a degree (" 300" is 30.0 degrees Celsius).
//
// Digits are numbered from the right: digit 0 is the rightmost on the screen. The time uses
// digits 0 to 2 for its seconds, minutes and hours fields; the acceleration digits 0 and 1; the
// speed digits 0 to 3; the temperature digits 0 to 2 for its three digits and digit 3 for its
// sign.
//
// Errors: a stored text that does not read as its number throws std::invalid_argument.
// Thread safety: pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "panel/set_values.hpp"

namespace zelvo::panel {

/// One of the four set values.
enum class SetItem { time, speed, acc, temp };

/// The four set values in the order of the set buttons.
inline constexpr std::array<SetItem, 4> kSetItems{SetItem::time, SetItem::speed, SetItem::acc,
                                                  SetItem::temp};

/// "time", "speed", "acc" or "temp".
std::string_view item_name(SetItem item);

/// The item named by the last part after "_" of a key or widget name ("set_speed",
/// "g_but_set_speed"), or std::nullopt when that part names none.
std::optional<SetItem> item_from_name(std::string_view name);

/// The item's stored text in the record.
std::string& conf_value(SetValues& conf, SetItem item);
const std::string& conf_value(const SetValues& conf, SetItem item);

/// The leftmost digit the item uses: 2 for the time, 1 for the acceleration, 3 otherwise.
int highest_digit(SetItem item);

/// The digit one place to the right of `digit`; right of digit 0 is the item's highest digit.
int digit_right_of(SetItem item, int digit);
/// The digit one place to the left of `digit`; left of the highest digit is digit 0.
int digit_left_of(SetItem item, int digit);

/// Longest run time, seconds (23:59:59).
inline constexpr int kMaxTime = 86399;
/// Largest temperature the four digits can show, tenths of a degree (99.9 degrees Celsius).
inline constexpr int kTempDisplayLimit = 999;

/// Lower and upper limit of one item, both included.
struct ItemLimits {
  int min = 0;
  int max = 0;
};

/// The item's limits: 0 to kMaxTime seconds for the time, the instrument's limits otherwise.
/// The temperature is also held within what the digits can show (+-kTempDisplayLimit).
ItemLimits item_limits(SetItem item, const SetValueLimits& limits);

/// `value` brought into the limits: above max gives max, otherwise below min gives min.
int limit_value(int value, ItemLimits limits);

/// The number a stored text stands for: seconds, rpm, acceleration or signed tenths.
int stored_number(SetItem item, std::string_view stored);

/// The stored text of a number (see the file comment).
std::string stored_form(SetItem item, int value);

/// `value` stepped once up or down at `digit`, with carry and without limits: by 1, 60 or 3600
/// seconds for the time, by a power of ten otherwise. Digit 3 of the temperature flips its sign.
int stepped_value(SetItem item, int value, int digit, bool up);

/// The digits the time shows: hours, minutes and seconds of `seconds`, two characters each.
/// Hours run past 23 for a time of a day or more.
std::array<std::string, 3> time_fields(int seconds);

/// Seconds of hours, minutes and seconds fields read as decimal numbers; a field above 59
/// carries into the total.
long seconds_of_fields(const std::array<std::string_view, 3>& fields);

}  // namespace zelvo::panel
