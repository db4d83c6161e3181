// The program's start log: checks the log folder, warns when it grows too large, and makes the
// process-wide log write to a new file "VaronControl_start__<local time>.log" in it.
//
// Thread safety: start-up only, on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zelvo::panel {

/// What the start log set-up found.
struct StartLogResult {
  bool logger = false;         ///< a log file was set up
  std::string splash_warning;  ///< empty, or the text shown in the splash's warning style
};

/// Folder size and file count above which the splash warns (both limits pass).
inline constexpr std::uintmax_t kLogDirWarnMegabytes = 500;
inline constexpr std::size_t kLogDirWarnFiles = 1000;

/// The warning for a log folder of `size_mb` whole megabytes holding `file_count` files.
std::string log_folder_warning(std::uintmax_t size_mb, std::size_t file_count);

/// Creates the log folder when missing, measures it and sets up the start log. A folder that
/// cannot be created or measured, or in which the log file cannot be made, gives the warning
/// "No log file created: {e}" and no log file.
/// Ends the program (status 0) when the log file exists already.
StartLogResult set_up_start_log(const std::filesystem::path& path_to_log_abs);

}  // namespace zelvo::panel
