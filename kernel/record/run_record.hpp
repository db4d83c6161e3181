// The record of one run as the run records keep it: who ran what on which instrument, how it
// ended, its warnings and its samples. Plain values, safe to copy between threads.
//
// Times: `started_ms` and `ended_ms` are milliseconds since 1970-01-01 UTC; the times of
// warnings and samples are milliseconds after the start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::kernel {

/// The values a run was started with; absent when the run did not set them.
struct SetValues {
  std::optional<long> speed{};          ///< rpm
  std::optional<long> acceleration{};   ///< the instrument's acceleration setting
  std::optional<long> duration{};       ///< seconds; absent for a run until stopped
  std::optional<double> temperature{};  ///< target, degrees Celsius
  bool temperature_control = false;     ///< temperature control was on during the run
};

/// One reading of the running monitor.
struct RecordedSample {
  std::int64_t t_ms = 0;                ///< after the start
  std::optional<long> speed{};          ///< actual rpm
  std::optional<double> temperature{};  ///< actual degrees Celsius, kept to tenths
  /// The time left of a timed shaking run as the instrument counts it down (s); absent for
  /// other runs, whose elapsed time is `t_ms`.
  std::optional<long> remaining{};
  bool operator==(const RecordedSample&) const = default;
};

/// A warning raised during a run.
struct RecordedWarning {
  std::int64_t at_ms = 0;  ///< after the start
  std::string code{};
  std::string text{};
  bool operator==(const RecordedWarning&) const = default;
};

/// How a recorded run ended.
struct RecordedEnd {
  /// "finished", "stopped", "cancelled", "failed", "unknown"; empty while it runs.
  std::string how{};
  std::string error_code{};  ///< set for "failed"
  std::string error_text{};
};

struct RunRecord {
  std::string id{};  ///< UUID
  // The instrument.
  std::string instrument_type{};
  std::string serial_number{};
  std::string version{};  ///< empty when not read (the panel's runs, older records)
  std::string port{};
  // Who ran it and from where.
  std::string front_end{};  ///< "panel", "sila", "python", "embed"
  std::string caller{};  ///< what names the caller apart from the login (a SiLA client's address)
  std::string user{};    ///< login name
  std::string host{};
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> ended_ms{};
  SetValues set{};
  RecordedEnd end{};
  std::vector<RecordedWarning> warnings{};
  std::vector<RecordedSample> samples{};
};

/// Milliseconds since 1970-01-01 UTC now.
std::int64_t now_utc_ms();
/// `ms` as ISO 8601 UTC with milliseconds: "2026-12-16T09:49:07.123Z".
std::string iso_utc(std::int64_t ms);
/// The milliseconds of an ISO 8601 UTC time ("2026-12-16", "2026-12-16T09:49",
/// "2026-12-16T09:49:07", optionally ".123" and "Z"; a space may stand for the "T"). Strict:
/// absent when `text` is none of these forms (each field with exactly its digits, no sign, no
/// other space) or names a date or time that does not exist (2026-02-31, 24:00, 23:59:60).
std::optional<std::int64_t> parse_iso_utc(std::string_view text);
/// The set values in short: "500 rpm, acc 5, 60 s, 37.0 °C", "-" for none.
std::string set_text(const SetValues& set);
/// Appends set_text() of `set` to `text`, for a table that writes one per run.
void append_set_text(std::string& text, const SetValues& set);
/// The forms parse_iso_utc() takes, for messages.
inline constexpr std::string_view kIsoUtcForms =
    "YYYY-MM-DD, YYYY-MM-DDThh:mm or YYYY-MM-DDThh:mm:ss[.sss], optionally ending in Z";

}  // namespace zelvo::kernel
