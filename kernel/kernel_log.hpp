// The kernel's file log, on spdlog. Setting it up replaces the process-wide default logger, so
// every later line of the process (the embedding program's too) goes into the kernel log file.
//
// Line format: support/log_format.hpp. Kernel lines carry the tag "[ZELVODEVICE]" and,
// once known, the serial number in brackets.
//
// Errors: create_kernel_log throws std::exception subclasses (std::filesystem::filesystem_error,
// spdlog::spdlog_ex, std::system_error) when the directory or file cannot be made or measured.
// Thread safety: the returned logger is thread-safe; the device serialises its own lines with its
// DeviceLog lock as well (device/device_log.hpp).
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/log_level.hpp"

namespace zelvo::kernel {

/// Directory used when none is given, below the working directory.
inline constexpr std::string_view default_log_dir = "log";

/// The spdlog level of a kernel log level.
spdlog::level::level_enum spdlog_level(LogLevel level);

/// "device_kernel_" + local time as %Y-%m-%d_%H-%M-%S + ".log".
std::string generated_log_file_name(std::chrono::system_clock::time_point when);

/// Creates the log directory (with parents) and the log file (append mode) below the working
/// directory, installs it as the process-wide default logger at `level`, measures the directory
/// and warns when it exceeds 500 MB or 1000 files. Returns the kernel's log channel.
std::shared_ptr<spdlog::logger> create_kernel_log(const std::optional<std::string>& path_to_dir,
                                                  LogLevel level,
                                                  const std::optional<std::string>& file_name);

/// Measures the log directory `dir` (get_dir_size_file_count, with its info line through the
/// process log) and writes an error line to `log` for more than 500 MB and for more than 1000
/// files. Throws like get_dir_size_file_count.
void check_log_dir(spdlog::logger& log, const std::filesystem::path& dir);

/// Size in whole MB and number of regular files at any depth below `path`. With `log`, writes an
/// info line through the process log. Throws std::system_error ("Given path: ... does not
/// exist.") when the path does not exist.
std::pair<std::uintmax_t, std::uintmax_t> get_dir_size_file_count(const std::filesystem::path& path,
                                                                  bool log = false);

/// The kernel tag ahead of a message: "[ZELVODEVICE] msg" or "[ZELVODEVICE] [serial] msg".
std::string tag_log_message(const std::optional<std::string>& serial_number,
                            std::string_view message);

/// The spdlog level of a level letter "d", "i", "w", "e"; nothing for any other text.
std::optional<spdlog::level::level_enum> log_level_of_letter(std::string_view letter);

}  // namespace zelvo::kernel
