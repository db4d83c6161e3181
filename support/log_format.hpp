// The line format of every log file of the system (kernel, panel, SiLA server), on spdlog:
// "2026/12/15 02:05:09.007 [D] message" -- local date, 12-hour clock without AM/PM,
// milliseconds, the level letter (D, I, W, E), the message.
//
// Thread safety: each call makes a new formatter; a formatter belongs to one logger.
#pragma once

#include <spdlog/formatter.h>

#include <memory>
#include <string_view>

namespace zelvo::support {

/// The spdlog pattern of a log line; "%*" is the hour on the 12-hour clock, 01 to 12 (spdlog's
/// own "%I" shows midnight as 00).
inline constexpr std::string_view log_line_pattern = "%Y/%m/%d %*:%M:%S.%e [%L] %v";

/// A formatter for log_line_pattern.
std::unique_ptr<spdlog::formatter> make_log_formatter();

}  // namespace zelvo::support
