// Log file naming, the process-wide logger's file output and moving or deleting that file.
#include "support/log_setup.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>

#include "support/log_format.hpp"

namespace zelvo::support {
namespace {

// Names a log file, refuses a name that is taken, and puts the default logger onto the file. A
// LogConfig carries path and level between the steps: conf_logger builds it, apply_log_config
// opens the file, and the change and delete functions use it to find the file they act on. These
// last two drop the first sink of the logger they are given, so that sink must be the one writing
// to the configured file.
std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return {text, length};
}

// Dropping the sink's last reference closes its file; flushing first reports write errors here.
void close_first_output(spdlog::logger& log) {
  auto& sinks = log.sinks();
  if (sinks.empty()) {
    return;
  }
  // This reference keeps the sink alive past the erase. If flush throws, the sink has already left
  // the logger.
  auto first = sinks.front();
  sinks.erase(sinks.begin());
  first->flush();
}

}  // namespace

std::string log_file_name(const std::vector<std::string>& name_parts) {
  if (name_parts.empty()) {
    return "logfile_" + local_time_text() + ".log";
  }
  std::string name = name_parts.front();
  for (auto part = name_parts.begin() + 1; part != name_parts.end(); ++part) {
    name += "_" + *part;
  }
  return name + ".log";
}

LogConfig conf_logger(spdlog::level::level_enum level, const std::vector<std::string>& name_parts) {
  LogConfig config{.file_path = std::filesystem::path("log") / log_file_name(name_parts),
                   .level = level};
  if (std::filesystem::exists(config.file_path)) {
    std::cout << "Log file: " << config.file_path.string()
              << " already existed. Please copy/delete file." << std::endl;
    std::exit(0);
  }
  return config;
}

void apply_log_config(const LogConfig& config) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file_path.string(),
                                                                  /*truncate=*/false);
  auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
  logger->set_formatter(make_log_formatter());
  logger->set_level(config.level);
  // Trace is the lowest level, so every line that is written is also flushed.
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

LogConfig change_logger_file(spdlog::logger& log, const LogConfig& current,
                             const std::vector<std::string>& name_parts) {
  close_first_output(log);
  // The check for a taken name must come before the rename, which would replace an existing file
  // without a word.
  LogConfig next = conf_logger(current.level, name_parts);
  std::filesystem::rename(current.file_path, next.file_path);
  // The sink appends, so opening it after the rename carries on below the lines already in the
  // moved file.
  apply_log_config(next);
  spdlog::info("Changed log file name from: {} to: {}", current.file_path.string(),
               next.file_path.string());
  return next;
}

void del_logger_file(spdlog::logger& log, const LogConfig& config) {
  std::exception_ptr closing_error;
  try {
    close_first_output(log);
  } catch (...) {
    // Kept for later so that the file is removed even when the last flush fails.
    closing_error = std::current_exception();
  }
  std::filesystem::remove(config.file_path);
  if (closing_error) {
    std::rethrow_exception(closing_error);
  }
}

}  // namespace zelvo::support
