// Clock texts, set label texts, digit texts and the settings-file form of the set values.
#include "panel/editor_texts.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace zelvo::panel {
namespace {

// Converts set values between their stored text and what the labels and the settings file show.
// Times go through whole seconds, while speed, acceleration and temperature are handled as text,
// character by character from the right. The temperature is stored in tenths without a point, so
// both its label and its file form get the point from with_point_before_last.
constexpr long kSecondsPerDay = 86400;

// " 300" gives " 30.0".
std::string with_point_before_last(std::string_view stored) {
  if (stored.empty()) return ".";
  // The empty text has been dealt with above, because size() - 1 would wrap around and back()
  // needs a character.
  return fmt::format("{}.{}", stored.substr(0, stored.size() - 1), stored.back());
}

}  // namespace

std::string sec_to_time_val(long seconds) {
  const long days = seconds / kSecondsPerDay;
  const long rest = seconds % kSecondsPerDay;
  const std::string clock = fmt::format("{}:{:02}:{:02}", rest / 3600, rest / 60 % 60, rest % 60);
  // Seven characters mean a one-digit hour, which is padded only below one day: 3661 gives
  // "01:01:01", but 90061 gives "1 day, 1:01:01".
  if (days == 0) return clock.size() == 7 ? "0" + clock : clock;
  return fmt::format("{} {}, {}", days, days == 1 ? "day" : "days", clock);
}

long time_val_to_sec(std::string_view time_text) {
  const auto first = time_text.find(':');
  const auto second = first == std::string_view::npos ? first : time_text.find(':', first + 1);
  // Exactly two colons are accepted. Without a first colon, second takes over npos, so this one
  // test covers both missing colons.
  if (second == std::string_view::npos ||
      time_text.find(':', second + 1) != std::string_view::npos) {
    throw std::invalid_argument("not a time text: \"" + std::string(time_text) + "\"");
  }
  return seconds_of_fields({time_text.substr(0, first),
                            time_text.substr(first + 1, second - first - 1),
                            time_text.substr(second + 1)});
}

std::string set_label_text(SetItem item, std::string_view stored) {
  switch (item) {
    case SetItem::time:
      return sec_to_time_val(stored_number(item, stored));
    case SetItem::speed:
    case SetItem::acc:
      return std::string(stored);
    case SetItem::temp:
      break;
  }
  return with_point_before_last(stored);
}

std::array<std::string, 4> digit_texts(SetItem item, std::string_view stored) {
  const auto from_right = [&](std::size_t place) {
    return place < stored.size() ? std::string(1, stored[stored.size() - 1 - place])
                                 : std::string("0");
  };
  switch (item) {
    case SetItem::time: {
      const auto fields = time_fields(stored_number(item, stored));
      // time_fields puts hours first; the order is reversed because label 0 is the rightmost.
      return {fields[2], fields[1], fields[0], "."};
    }
    case SetItem::speed:
      return {from_right(0), from_right(1), from_right(2), from_right(3)};
    case SetItem::acc:
      return {from_right(0), from_right(1), ".", "."};
    case SetItem::temp:
      break;
  }
  // The first character is the sign, a blank or "-": "-305" gives "5", "0", "3" and "-". An empty
  // text shows zeros and a blank sign.
  return {from_right(0), from_right(1), from_right(2),
          std::string(stored.empty() ? " " : stored.substr(0, 1))};
}

SetValues conf_to_cfg(const SetValues& conf) {
  SetValues file_form = conf;
  // Only one zero goes, so "0050" becomes "050".
  if (file_form.set_speed.starts_with('0')) file_form.set_speed.erase(0, 1);
  file_form.set_temp = with_point_before_last(conf.set_temp);
  // Only a blank is removed; a minus stays, so "-305" is written as "-30.5".
  if (file_form.set_temp.starts_with(' ')) file_form.set_temp.erase(0, 1);
  return file_form;
}

}  // namespace zelvo::panel
