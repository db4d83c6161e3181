// Times of the run records (UTC milliseconds and their ISO 8601 form) and their set values as text.
#include "kernel/record/run_record.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace zelvo::kernel {

// Converts between UTC milliseconds and ISO 8601 text. Both directions use the UTC calls
// gmtime_r() and timegm(), so the local time zone has no effect, and for four-digit years
// parse_iso_utc() returns the value that iso_utc() wrote.
std::int64_t now_utc_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string iso_utc(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const auto millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Compiled: a list of many runs formats one or two of these per run.
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z"), utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

namespace {

/// Reads the `count` digits at the front of `text` (nothing else: no sign, no space) and
/// removes them; absent when they are not all there.
std::optional<int> take_digits(std::string_view& text, std::size_t count) {
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (std::size_t at = 0; at < count; ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  text.remove_prefix(count);
  return value;
}

/// Removes `mark` from the front of `text`; false when it is not there.
bool take(std::string_view& text, char mark) {
  if (text.empty() || text.front() != mark) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_iso_utc(std::string_view text) {
  using namespace std::chrono;
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  const auto year = take_digits(text, 4);
  if (!year || !take(text, '-')) return std::nullopt;
  const auto month = take_digits(text, 2);
  if (!month || !take(text, '-')) return std::nullopt;
  const auto day = take_digits(text, 2);
  if (!day) return std::nullopt;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                            std::chrono::day{unsigned(*day)}};
  if (!date.ok()) return std::nullopt;  // a month past 12, a day past the month's end
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
  if (!text.empty()) {
    if (!take(text, 'T') && !take(text, ' ')) return std::nullopt;
    const auto hours = take_digits(text, 2);
    if (!hours || !take(text, ':')) return std::nullopt;
    const auto minutes = take_digits(text, 2);
    if (!minutes) return std::nullopt;
    hour = *hours;
    minute = *minutes;
    if (take(text, ':')) {
      const auto seconds = take_digits(text, 2);
      if (!seconds) return std::nullopt;
      second = *seconds;
      if (take(text, '.')) {
        const auto fraction = take_digits(text, 3);
        if (!fraction) return std::nullopt;
        millis = *fraction;
      }
    }
  }
  // UTC as the records keep it counts no leap seconds: 23:59:60 is refused as well.
  if (!text.empty() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto at =
      sys_days{date} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{millis};
  return at.time_since_epoch().count();
}

void append_set_text(std::string& text, const SetValues& set) {
  const std::size_t start = text.size();
  const auto part = [&](const auto& format, const auto&... values) {
    if (text.size() > start) text += ", ";
    fmt::format_to(std::back_inserter(text), format, values...);
  };
  if (set.speed) part(FMT_COMPILE("{} rpm"), *set.speed);
  if (set.acceleration) part(FMT_COMPILE("acc {}"), *set.acceleration);
  if (set.duration) part(FMT_COMPILE("{} s"), *set.duration);
  if (set.temperature) part(FMT_COMPILE("{:.1f} °C"), *set.temperature);
  if (set.temperature_control && !set.temperature) part(FMT_COMPILE("temperature held"));
  if (text.size() == start) text += '-';
}

std::string set_text(const SetValues& set) {
  std::string text;
  append_set_text(text, set);
  return text;
}

}  // namespace zelvo::kernel
