// Times of the run records: UTC milliseconds and their ISO 8601 form.
#include "kernel/record/run_record.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>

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
  // Rounds towards the past, so that millis is never negative: -1 gives second -1 and 999 ms,
  // which prints as 1969-12-31T23:59:59.999Z.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const auto millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::optional<std::int64_t> parse_iso_utc(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  std::tm utc{};
  int millis = 0;
  int used = 0;
  // sscanf needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  // %n stores the characters consumed and is not counted in the result, so 3 means a complete
  // date.
  const int fields =
      std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &used);
  if (fields != 3) return std::nullopt;
  std::string_view rest = text.substr(static_cast<std::size_t>(used));
  if (!rest.empty()) {
    if (rest.front() != 'T' && rest.front() != ' ') return std::nullopt;
    const std::string time(rest.substr(1));
    int more = 0;
    if (std::sscanf(time.c_str(), "%2d:%2d%n", &utc.tm_hour, &utc.tm_min, &more) != 2) {
      return std::nullopt;
    }
    std::string_view tail = std::string_view(time).substr(static_cast<std::size_t>(more));
    if (!tail.empty()) {
      const std::string seconds(tail);
      int end = 0;
      if (std::sscanf(seconds.c_str(), ":%2d%n", &utc.tm_sec, &end) != 1) return std::nullopt;
      tail = tail.substr(static_cast<std::size_t>(end));
      if (!tail.empty()) {
        const std::string fraction(tail);
        // The fraction must be four characters with its dot, since ".5" would otherwise be read as
        // 5 ms.
        if (std::sscanf(fraction.c_str(), ".%3d%n", &millis, &end) != 1 ||
            static_cast<std::size_t>(end) != fraction.size() || fraction.size() != 4) {
          return std::nullopt;
        }
      }
    }
  }
  // Second 60 passes as a leap second; timegm() carries it into the next minute.
  if (utc.tm_mon < 1 || utc.tm_mon > 12 || utc.tm_mday < 1 || utc.tm_mday > 31 ||
      utc.tm_hour > 23 || utc.tm_min > 59 || utc.tm_sec > 60) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&utc)) * 1000 + millis;
}

}  // namespace zelvo::kernel
