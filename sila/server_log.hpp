// The server's log: one process-wide log (spdlog's default logger) with one level for every line
// of the process, the kernel's included (ConnectOptions::log_to_process_log). It always goes to
// standard error, in the journal's form when standard error is the journal's stream
// (sila/journal_stream.hpp), else as the log file's lines; with --log also into the kernel log
// file "log/device_kernel_<date>_<time>.log" below the working directory, in its line format
// (support/log_format.hpp), bounded by rotation: once a file would grow beyond `file_size` it
// becomes "<name>.1.log", the one before "<name>.2.log" and so on, the oldest beyond
// `rotated_files` is deleted, and a new "<name>.log" is begun.
//
// Thread safety: set_up_server_log() runs before any other thread logs; afterwards every thread
// may log (spdlog serialises the lines of each output). Every line is flushed as it is written.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "kernel/log_level.hpp"

namespace zelvo::sila {

/// What the server logs and where.
struct LogOptions {
  /// Lowest level that reaches standard error and the file (--log-level).
  kernel::LogLevel level = kernel::LogLevel::info;
  /// Also write the log file below the working directory (--log).
  bool file = false;
  /// Bytes in one file before it is rotated. At debug the kernel writes about 2.4 kB/s, so a
  /// file holds a bit more than an hour of it; at info an idle server writes next to nothing.
  std::size_t file_size = std::size_t{10} * 1024 * 1024;
  /// Rotated files kept besides the one being written, so that the newest six files (60 MiB,
  /// about seven hours at debug) bound what one server start leaves.
  std::size_t rotated_files = 5;
};

/// The level named "debug", "info", "warning" or "error"; nothing for any other text.
std::optional<kernel::LogLevel> log_level_named(std::string_view name);

/// Makes the server's log the process-wide log. `journal_stream` is the value of
/// $JOURNAL_STREAM, null when it is not set. With a file, measures the log folder and warns as the
/// kernel log does, and logs the file's name. Throws std::runtime_error naming the folder and the
/// cause when the file or its folder cannot be made; standard error is set up by then.
void set_up_server_log(const LogOptions& options, const char* journal_stream);

}  // namespace zelvo::sila
