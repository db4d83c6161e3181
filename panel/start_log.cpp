// Setting up the program's start log.
#include "panel/start_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <exception>

#include "support/helper.hpp"

namespace zelvo::panel {

std::string log_folder_warning(std::uintmax_t size_mb, std::size_t file_count) {
  std::string warning;
  if (size_mb > kLogDirWarnMegabytes) {
    warning += fmt::format("\n\t- Log file directory size > 500 MB. Size is: {} MB", size_mb);
  }
  if (file_count > kLogDirWarnFiles) {
    warning += "\n\t- More than 1000 log files in log directory.";
  }
  return warning;
}

StartLogResult set_up_start_log(const std::filesystem::path& path_to_log_abs) {
  support::DirSizeFileCount measured;
  try {
    support::check_path(path_to_log_abs, /*create=*/true, /*log=*/false);
    measured = support::get_dir_size_file_count(path_to_log_abs, /*log=*/false);
  } catch (const std::exception& e) {
    // A missing folder and one that cannot be read are reported alike; the start goes on.
    return {.logger = false, .splash_warning = fmt::format("No log file created: {}", e.what())};
  }
  const std::time_t now = std::time(nullptr);
  const auto config = support::conf_logger(
      spdlog::level::info,
      {"VaronControl_start_", fmt::format("{:%Y-%m-%d_%H-%M-%S}", fmt::localtime(now))});
  try {
    support::apply_log_config(config);
  } catch (const std::exception& e) {
    // A folder where no file can be made is as unusable as a missing one.
    return {.logger = false, .splash_warning = fmt::format("No log file created: {}", e.what())};
  }
  spdlog::info("START PROGRAMM");
  return {.logger = true,
          .splash_warning = log_folder_warning(measured.size_mb, measured.file_count)};
}

}  // namespace zelvo::panel
