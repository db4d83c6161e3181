// DeviceLog: tagged lines into the kernel log file.
#include "kernel/device/device_log.hpp"

#include "kernel/device/device_state.hpp"
#include "kernel/kernel_log.hpp"

namespace zelvo::kernel {

DeviceLog::DeviceLog(const DeviceState& state) : state_(state) {}

DeviceLog::~DeviceLog() = default;

void DeviceLog::open(const std::optional<std::string>& path_to_dir, LogLevel level,
                     const std::optional<std::string>& file_name) {
  // logger_ is assigned only if the creation returns; when it throws, write() goes on with the log
  // it had before, or with none.
  logger_ = create_kernel_log(path_to_dir, level, file_name);
}

void DeviceLog::use_process_log() { logger_ = spdlog::default_logger(); }

void DeviceLog::write(std::string_view message, std::string_view level) const {
  if (!logger_) return;
  const auto spd_level = log_level_of_letter(level);
  if (!spd_level || !logger_->should_log(*spd_level)) return;
  // The serial number is fetched before write_lock_ is taken, so the state's lock and this one are
  // not held together.
  const std::string text = tag_log_message(state_.serial_number(), message);
  std::lock_guard lock(write_lock_);
  logger_->log(*spd_level, text);
}

}  // namespace zelvo::kernel
