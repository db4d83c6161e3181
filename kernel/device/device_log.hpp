// DeviceLog: the kernel log lines of one record. A line is tagged with the instrument's serial
// number as the record's DeviceState knows it at the time of writing; without a log (neither
// open() nor use_process_log() called) nothing is written. A line below the log's level costs
// no formatting.
//
// Threads: any thread may write. The lock serialises the lines of one record; it is taken last
// of all the kernel's locks and held only for the write.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/log_level.hpp"

namespace spdlog {
class logger;
}

namespace zelvo::kernel {

class DeviceState;

class DeviceLog {
 public:
  /// Writes nothing until open() succeeded; tags lines with `state`'s serial number.
  explicit DeviceLog(const DeviceState& state);
  ~DeviceLog();
  DeviceLog(const DeviceLog&) = delete;
  DeviceLog& operator=(const DeviceLog&) = delete;

  /// Creates the log file (kernel_log.hpp: create_kernel_log), which becomes the process-wide
  /// log. Throws std::exception subclasses when the directory or file cannot be made.
  void open(const std::optional<std::string>& path_to_dir, LogLevel level,
            const std::optional<std::string>& file_name);
  /// Writes into the process-wide log as it is now (spdlog's default logger), at its level.
  void use_process_log();
  /// Writes one tagged line at level "d", "i", "w" or "e"; other letters write nothing.
  void write(std::string_view message, std::string_view level) const;

 private:
  const DeviceState& state_;
  std::shared_ptr<spdlog::logger> logger_;
  mutable std::mutex write_lock_;
};

}  // namespace zelvo::kernel
