// ZelvoDevice: construction, status triple, warnings, log lines and accessors.
#include "kernel/device_kernel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kernel/log_text.hpp"
#include "kernel/run/run_controller.hpp"

namespace zelvo::kernel {

std::string status_list_text(const std::vector<std::string>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += "'" + values[i] + "'";
  }
  return text + "]";
}

ZelvoDevice::ZelvoDevice(const ZelvoDeviceOptions& options)
    : clock_(options.virtual_clock ? TimeSource(options.virtual_clock)
                                   : TimeSource(options.time_scale)),
      is_simulating_(options.is_simulating),
      check_manuf_(CHECK_MANUFACTURER.value_or(options.check_manufacturer)),
      list_ports_(options.list_ports ? options.list_ports : PortEnumerator(enumerate_serial_ports)),
      port_name_(options.port_name),
      runs_(std::make_unique<RunController>(*this)) {
  if (options.serial_number && !options.serial_number->empty()) {
    serial_number_ = options.serial_number;
  }
  if (options.create_log_file) {
    try {
      logger_ =
          create_kernel_log(options.path_to_log_dir, options.log_level, options.log_file_name);
    } catch (const std::exception&) {
      throw kernel_error<ZelvoDeviceCommunicationError>("50015");
    }
    _write_log_message("ZELVODEVICE.connect; Log file created", "i");
  }
  use_pubsub_ = USE_PUBSUB.value_or(options.use_pubsub);
  if (use_pubsub_) {
    bus_ = options.bus != nullptr ? options.bus : &Bus::instance();
  }
}

ZelvoDevice::~ZelvoDevice() { close(); }

EventFlag& ZelvoDevice::runningThread_active() { return runs_->monitor_active(); }

EventFlag& ZelvoDevice::running_stopped() { return runs_->monitor_stopped(); }

void ZelvoDevice::close() noexcept {
  closing_.set();
  runs_->closing();
  {
    // A foreground command in progress ends at its next pause; the monitor at its next test.
    std::lock_guard foreground(exec_cmd_lock_);
    runs_->join_monitor();
    std::lock_guard line(line_lock_);
    port_.close();
  }
  closing_.clear();
}

void ZelvoDevice::pause(double seconds) const {
  if (clock_.wait(closing_, seconds)) {
    throw SerialError(std::make_error_code(std::errc::operation_canceled), "line closed");
  }
}

StatusTriple ZelvoDevice::get_status() const {
  std::lock_guard lock(state_mutex_);
  return status_;
}

void ZelvoDevice::publish_status() const {
  if (!publishing()) return;
  const StatusTriple status = get_status();
  bus_->send(StatusMessage{.zelvodevice_status = status[0],
                           .elm_status = status[1],
                           .temp_status = status[2],
                           .device_port = port(),
                           .resp_cmd = std::nullopt});
}

void ZelvoDevice::_change_zelvodevice_status(const std::vector<std::string>& change_status,
                                             bool publish, const std::string& resp_cmd) {
  const std::string request = status_list_text(change_status);
  _write_log_message(fmt::format("change zelvodevice status to: {0} from: {1}", request, resp_cmd),
                     "d");
  bool changed = false;
  StatusTriple after;
  {
    std::lock_guard lock(state_mutex_);
    for (const std::string& value : change_status) {
      const auto slot = status_slot(value);
      if (!slot) continue;
      std::string& current = status_[static_cast<std::size_t>(*slot)];
      if (current != value) {
        current = value;
        changed = true;
      }
    }
    after = status_;
  }
  if (!changed || !publish) return;
  _write_log_message(fmt::format("publish zelvodevice status to: {0} from: {1}", request, resp_cmd),
                     "d");
  if (!publishing()) return;
  bus_->send(StatusMessage{.zelvodevice_status = after[0],
                           .elm_status = after[1],
                           .temp_status = after[2],
                           .device_port = port(),
                           .resp_cmd = resp_cmd});
}

void ZelvoDevice::set_status_error() { _change_zelvodevice_status({std::string(ERROR)}); }

std::vector<std::pair<std::string, std::string>> ZelvoDevice::get_warnings() const {
  std::lock_guard lock(state_mutex_);
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const std::string& code : warning_list_) {
    const auto found = warning_dict().find(code);
    warnings.emplace_back(code, found != warning_dict().end() ? found->second : std::string());
  }
  return warnings;
}

void ZelvoDevice::empty_warnings() {
  std::lock_guard lock(state_mutex_);
  warning_list_.clear();
}

void ZelvoDevice::_add_warning(const std::string& warning_nr) {
  {
    std::lock_guard lock(state_mutex_);
    if (std::find(warning_list_.begin(), warning_list_.end(), warning_nr) == warning_list_.end()) {
      warning_list_.push_back(warning_nr);
    }
  }
  runs_->note_warning(warning_nr);
  _write_log_message(fmt::format("_add_warning; {0}", warning_nr), "d");
}

Features ZelvoDevice::get_features() const {
  std::lock_guard lock(state_mutex_);
  return features_;
}

void ZelvoDevice::set_features(const Features& features) {
  std::lock_guard lock(state_mutex_);
  features_ = features;
}

void ZelvoDevice::attach_port(const std::string& path) {
  {
    std::lock_guard lock(state_mutex_);
    port_name_ = path;
  }
  port_.set_port(path);
  port_.open();
}

std::optional<std::string> ZelvoDevice::port() const {
  std::lock_guard lock(state_mutex_);
  return port_name_;
}

std::optional<std::string> ZelvoDevice::serial_number() const {
  std::lock_guard lock(state_mutex_);
  return serial_number_;
}

long ZelvoDevice::speed() const {
  std::lock_guard lock(state_mutex_);
  return speed_;
}

long ZelvoDevice::acceleration() const {
  std::lock_guard lock(state_mutex_);
  return acceleration_;
}

CurrentCommand ZelvoDevice::current_command() const {
  std::lock_guard lock(state_mutex_);
  return current_;
}

void ZelvoDevice::set_current_command(const CurrentCommand& command) {
  std::lock_guard lock(state_mutex_);
  current_ = command;
}

void ZelvoDevice::_write_log_message(std::string_view message, std::string_view level) const {
  if (!logger_) return;
  const auto spd_level = log_level_of_letter(level);
  if (!spd_level) return;
  const std::string text = tag_log_message(serial_number(), message);
  std::lock_guard lock(write_log_lock_);
  logger_->log(*spd_level, text);
}

}  // namespace zelvo::kernel
