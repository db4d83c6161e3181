// Kernel log set-up, directory measure and line tagging.
#include "kernel/kernel_log.hpp"

#include <spdlog/sinks/basic_file_sink.h>

#include <ctime>
#include <system_error>

#include "support/log_format.hpp"

namespace zelvo::kernel {
namespace {

// Builds the kernel's file logger, measures the folder it writes to, and offers helpers for level
// mapping and line prefixes. create_kernel_log makes the folder, opens the file, installs the
// logger as spdlog's process-wide default and only then checks the folder. That order matters,
// because get_dir_size_file_count reports its measurement through the default logger, so an
// earlier check would write that line elsewhere.
constexpr std::uintmax_t max_dir_mb = 500;
constexpr std::uintmax_t max_dir_files = 1000;

// Text of white space alone gives an empty string; without the early return, substr would throw on
// npos.
std::string white_space_trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

}  // namespace

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
  }
  return spdlog::level::debug;
}

// The stamp is local time to the second, so two calls within one second give the same name.
// localtime_r fills a caller-owned struct and so shares no static buffer between threads.
std::string generated_log_file_name(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string("device_kernel_") + stamp + ".log";
}

std::shared_ptr<spdlog::logger> create_kernel_log(const std::optional<std::string>& path_to_dir,
                                                  LogLevel level,
                                                  const std::optional<std::string>& file_name) {
  const std::filesystem::path dir =
      path_to_dir && !path_to_dir->empty() ? *path_to_dir : std::string(default_log_dir);
  const std::string name = file_name && !file_name->empty()
                               ? *file_name
                               : generated_log_file_name(std::chrono::system_clock::now());
  // A relative folder lands under the working directory; an absolute one replaces it, as path's
  // operator/ does.
  const std::filesystem::path full_dir = std::filesystem::current_path() / dir;
  if (!std::filesystem::exists(full_dir)) std::filesystem::create_directories(full_dir);

  // The false means no truncation: an existing file of that name is appended to.
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / name).string(), false);
  auto logger = std::make_shared<spdlog::logger>("device_kernel", std::move(sink));
  logger->set_formatter(support::make_log_formatter());
  logger->set_level(spdlog_level(level));
  // Trace is the lowest level, so each line the logger keeps is flushed at once and survives a
  // crash of the process.
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  check_log_dir(*logger, full_dir);
  return logger;
}

// Exceeding a limit only logs an error; nothing is deleted or thrown here. Exactly 1000 files
// pass, 1001 are reported.
void check_log_dir(spdlog::logger& log, const std::filesystem::path& dir) {
  const auto [size_mb, files] = get_dir_size_file_count(dir, true);
  if (size_mb > max_dir_mb) log.error("Log file directory size > 500 MB. Size is: {} MB", size_mb);
  if (files > max_dir_files) log.error("More than 1000 log files in log directory.");
}

std::pair<std::uintmax_t, std::uintmax_t> get_dir_size_file_count(const std::filesystem::path& path,
                                                                  bool log) {
  if (!std::filesystem::exists(path)) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "Given path: " + path.string() + " does not exist.");
  }
  std::uintmax_t bytes = 0;
  std::uintmax_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (!entry.is_regular_file()) continue;
    bytes += entry.file_size();
    ++files;
  }
  // Integer division rounds down: 1,572,864 bytes count as 1 MB, so the size error starts at a
  // full 501 MB.
  const std::uintmax_t size_mb = bytes / 1024 / 1024;
  if (log) spdlog::info("File size in path: {} is {} MB.", path.string(), size_mb);
  return {size_mb, files};
}

// A serial number " 42 " with message "ready" gives "[ZELVODEVICE] [42] ready"; an absent or empty
// one drops the second bracket.
std::string tag_log_message(const std::optional<std::string>& serial_number,
                            std::string_view message) {
  const std::string serial = serial_number ? white_space_trimmed(*serial_number) : std::string();
  if (!serial_number || serial_number->empty()) {
    return "[ZELVODEVICE] " + std::string(message);
  }
  return "[ZELVODEVICE] [" + serial + "] " + std::string(message);
}

// Matches one lower-case letter exactly; "D" or "debug" gives nullopt, leaving the fallback to the
// caller.
std::optional<spdlog::level::level_enum> log_level_of_letter(std::string_view letter) {
  if (letter == "d") return spdlog::level::debug;
  if (letter == "i") return spdlog::level::info;
  if (letter == "w") return spdlog::level::warn;
  if (letter == "e") return spdlog::level::err;
  return std::nullopt;
}

}  // namespace zelvo::kernel
