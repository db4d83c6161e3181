// Configuration of the process-wide log for one log file in the folder "log" of the working
// directory: naming the file, applying the configuration, moving the log to a file of another
// name and deleting it.
//
// Lines look like "2024/05/01 02:03:59.123 [I] message": local date, hour on a 12-hour clock
// (01 to 12, no morning or afternoon mark), milliseconds, first letter of the level. Files are
// opened in append mode and written as UTF-8 bytes; every line is flushed as it is written.
//
// Thread safety: the process-wide logger may be written from every thread (spdlog serialises the
// lines). apply_log_config, change_logger_file and del_logger_file replace or change loggers and
// must not run while another thread logs through the logger they change.
#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::support {

/// What the process-wide log is set up with: one file, opened for appending, at one level.
struct LogConfig {
  /// "log/" followed by the file name, relative to the working directory.
  std::filesystem::path file_path;
  /// Messages below this level are dropped.
  spdlog::level::level_enum level = spdlog::level::info;
};

/// File name for the log: the name parts joined with "_" and ".log"; without parts,
/// "logfile_" followed by the local time as "%Y-%m-%d_%H-%M-%S" and ".log".
std::string log_file_name(const std::vector<std::string>& name_parts);

/// Configuration for a log file named from `name_parts` (see log_file_name) at `level`. When that
/// file already exists, prints "Log file: {path} already existed. Please copy/delete file." to
/// standard output and ends the program with status 0: nothing is overwritten.
LogConfig conf_logger(spdlog::level::level_enum level, const std::vector<std::string>& name_parts);

/// Makes the process-wide (default) spdlog logger write to the configured file, appending to it.
/// Throws spdlog::spdlog_ex when the file cannot be opened.
void apply_log_config(const LogConfig& config);

/// Closes the first output of `log`, moves its file to a new name made from `name_parts` (which
/// ends the program like conf_logger when that file exists), applies the new configuration and
/// logs the change. Returns the new configuration. Throws std::filesystem::filesystem_error when
/// the file cannot be moved.
LogConfig change_logger_file(spdlog::logger& log, const LogConfig& current,
                             const std::vector<std::string>& name_parts);

/// Closes the first output of `log` (a log without outputs is no error) and deletes the file of
/// `config`. The file is deleted in every case; an error while closing is passed on afterwards.
void del_logger_file(spdlog::logger& log, const LogConfig& config);

}  // namespace zelvo::support
