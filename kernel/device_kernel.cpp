// ZelvoDevice: construction, close, and the face over its state, log and status publisher.
#include "kernel/device_kernel.hpp"

#include <fmt/format.h>

#include "kernel/codes.hpp"
#include "kernel/record/record_origin.hpp"
#include "kernel/run/run_controller.hpp"

namespace zelvo::kernel {
namespace {

// The bus a record publishes on: none when it does not publish.
Bus* bus_of(const ZelvoDeviceOptions& options) {
  // The class-wide setting wins in both directions: with USE_PUBSUB false the record is silent
  // even if options.bus names a bus.
  if (!ZelvoDevice::USE_PUBSUB.value_or(options.use_pubsub)) return nullptr;
  return options.bus != nullptr ? options.bus : &Bus::instance();
}

}  // namespace

ZelvoDevice::ZelvoDevice(const ZelvoDeviceOptions& options)
    : ZelvoDevice(options, TimeSource(options.time_scale)) {}

// Members are built in the header's order, not this list's. The write_timed_out callback reaches
// status_, which is built after line_; that holds because the port is still closed here, so no
// write can time out yet.
ZelvoDevice::ZelvoDevice(const ZelvoDeviceOptions& options, TimeSource clock)
    : state_(options.port_name, options.serial_number),
      log_(state_),
      clock_(std::move(clock)),
      line_(clock_, {.log = [this](std::string_view message,
                                   std::string_view level) { log_.write(message, level); },
                     .write_timed_out = [this] { set_status_error(); }}),
      is_simulating_(options.is_simulating),
      check_manuf_(CHECK_MANUFACTURER.value_or(options.check_manufacturer)),
      adopt_run_(options.adopt_run),
      read_version_(options.read_version),
      bus_(bus_of(options)),
      status_(state_, log_, bus_),
      list_ports_(options.list_ports ? options.list_ports : PortEnumerator(enumerate_serial_ports)),
      runs_(std::make_unique<RunController>(
          *this, RunController::Recording{
                     .front_end = options.front_end,
                     .database = options.runs_database.value_or(runs_database_path()),
                     .central = options.runs_central.value_or(runs_central_conninfo()),
                     .notify = options.on_records})) {
  if (options.log_to_process_log) {
    log_.use_process_log();
  } else if (options.create_log_file) {
    try {
      log_.open(options.path_to_log_dir, options.log_level, options.log_file_name);
    } catch (const std::exception&) {
      // The object is not fully built at this point, so throwing skips ~ZelvoDevice() and with it
      // close(); the members are destroyed by their own destructors.
      throw kernel_error<ZelvoDeviceCommunicationError>("50015");
    }
    log_.write("ZELVODEVICE.connect; Log file created", "i");
  }
  // Comes last, so that a log file failure throws before shipping has started.
  runs_->start_shipping();
}

ZelvoDevice::~ZelvoDevice() { close(); }

EventFlag& ZelvoDevice::runningThread_active() { return runs_->monitor_active(); }

EventFlag& ZelvoDevice::running_stopped() { return runs_->monitor_stopped(); }

void ZelvoDevice::close() noexcept {
  // Set before the lock is requested: a foreground command in a long poll holds exec_cmd_lock_,
  // and only its pause() throwing makes it let go early. The flag also keeps note_line_failure()
  // from treating the cancelled command as a lost line.
  closing_.set();
  runs_->closing();
  {
    // A foreground command in progress ends at its next pause; the monitor at its next test.
    std::lock_guard foreground(exec_cmd_lock_);
    // Joined while the foreground lock is held, so no start command can launch another monitor
    // before the line closes, and joined first so that the monitor is not left running on a closed
    // line.
    runs_->join_monitor();
    line_.close();
  }
  // Without this each later pause() would throw at once, and a connect() after close() could not
  // work.
  closing_.clear();
}

void ZelvoDevice::pause(double seconds) const {
  // A true result means closing_ was set during the wait; a full wait returns normally. The
  // exception has the type of a port failure, so a cancelled command fails the way a broken
  // exchange does.
  if (clock_.wait(closing_, seconds)) {
    throw SerialError(std::make_error_code(std::errc::operation_canceled), "line closed");
  }
}

void ZelvoDevice::attach_port(const std::string& path) {
  // Recorded before the attempt, so the state names the new path even when open() throws.
  state_.set_port(path);
  line_.open(path);
}

StatusTriple ZelvoDevice::get_status() const { return state_.status(); }

void ZelvoDevice::publish_status() const { status_.publish(); }

void ZelvoDevice::_change_zelvodevice_status(const std::vector<std::string>& change_status,
                                             bool publish, const std::string& resp_cmd) {
  status_.change(change_status, publish, resp_cmd);
}

void ZelvoDevice::set_status_error() { _change_zelvodevice_status({std::string(ERROR)}); }

std::vector<std::pair<std::string, std::string>> ZelvoDevice::get_warnings() const {
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const std::string& code : state_.warning_codes()) {
    const auto found = warning_dict().find(code);
    // A code without an entry in the dictionary is still reported, with an empty message.
    warnings.emplace_back(code, found != warning_dict().end() ? found->second : std::string());
  }
  return warnings;
}

void ZelvoDevice::empty_warnings() { state_.clear_warnings(); }

void ZelvoDevice::_add_warning(const std::string& warning_nr) {
  // The list drops a repeated code, but the run controller and the log are told of each
  // occurrence.
  state_.add_warning(warning_nr);
  runs_->note_warning(warning_nr);
  _write_log_message(fmt::format("_add_warning; {0}", warning_nr), "d");
}

void ZelvoDevice::_write_log_message(std::string_view message, std::string_view level) const {
  log_.write(message, level);
}

DeviceInfo ZelvoDevice::get_info() const { return state_.info(); }

ShakeRange ZelvoDevice::get_shake_range() const { return state_.shake_range(); }

TempRange ZelvoDevice::get_temp_range() const { return state_.temp_range(); }

Features ZelvoDevice::get_features() const { return state_.features(); }

void ZelvoDevice::set_features(const Features& features) { state_.set_features(features); }

std::optional<std::string> ZelvoDevice::port() const { return state_.port(); }

std::optional<std::string> ZelvoDevice::serial_number() const { return state_.serial_number(); }

// Each getter locks the state separately, so speed() followed by acceleration() can straddle a
// change made by another thread.
long ZelvoDevice::speed() const { return state_.speed(); }

long ZelvoDevice::acceleration() const { return state_.acceleration(); }

CurrentCommand ZelvoDevice::current_command() const { return state_.current(); }

}  // namespace zelvo::kernel
