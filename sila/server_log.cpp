// The server's log set-up: standard error, the journal's form, the rotated file.
#include "sila/server_log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "kernel/kernel_log.hpp"
#include "sila/journal_stream.hpp"
#include "support/log_format.hpp"

namespace zelvo::sila {
namespace {

// A null `journal_stream` is ruled out before is_journal_stream() sees it, and leads to the
// coloured sink with the log file's line format.
spdlog::sink_ptr standard_error_sink(const char* journal_stream) {
  if (journal_stream != nullptr && is_journal_stream(journal_stream, STDERR_FILENO)) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(make_journal_formatter());
    return sink;
  }
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  sink->set_formatter(support::make_log_formatter());
  return sink;
}

}  // namespace

// Matches the exact lower-case text: "Info" or "warn" gives nullopt.
std::optional<kernel::LogLevel> log_level_named(std::string_view name) {
  if (name == "debug") return kernel::LogLevel::debug;
  if (name == "info") return kernel::LogLevel::info;
  if (name == "warning") return kernel::LogLevel::warning;
  if (name == "error") return kernel::LogLevel::error;
  return std::nullopt;
}

void set_up_server_log(const LogOptions& options, const char* journal_stream) {
  auto logger =
      std::make_shared<spdlog::logger>("zelvo_sila_server", standard_error_sink(journal_stream));
  // The sinks keep spdlog's own default level, which lets everything through, so this one level
  // decides for standard error and the file alike.
  logger->set_level(kernel::spdlog_level(options.level));
  logger->flush_on(spdlog::level::trace);
  // Installed before the file is tried, so that a failure further down still leaves a working
  // process-wide log.
  spdlog::set_default_logger(logger);
  if (!options.file) return;

  const std::filesystem::path dir = std::filesystem::current_path() / kernel::default_log_dir;
  const std::filesystem::path file =
      std::filesystem::path(kernel::default_log_dir) /
      kernel::generated_log_file_name(std::chrono::system_clock::now());
  try {
    std::filesystem::create_directories(dir);
    // The sink opens its file while being constructed, so a file that cannot be opened throws
    // here, inside the try, and is reported with the folder's name.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        file.string(), options.file_size, options.rotated_files);
    // Set on this sink alone: a formatter set on the logger would also replace the journal's form
    // on standard error.
    sink->set_formatter(support::make_log_formatter());
    // No other thread logs yet, so the logger may gain an output.
    logger->sinks().push_back(std::move(sink));
    // Comes after the sink has joined the logger, so that whatever is logged through it here
    // reaches the file too.
    kernel::check_log_dir(*logger, dir);
  } catch (const std::exception& error) {
    throw std::runtime_error("cannot write the log file in " + dir.string() + ": " + error.what());
  }
  logger->info("[SILA] Log file {}: a new one every {} bytes, {} earlier ones kept", file.string(),
               options.file_size, options.rotated_files);
}

}  // namespace zelvo::sila
