// The running monitor: one thread per run that publishes the run's live values, ends a timed run
// when the instrument's remaining time runs out, and turns a failure into ERROR with raw stop
// commands.
#include <fmt/format.h>

#include "kernel/device_kernel.hpp"
#include "kernel/reply_numbers.hpp"

namespace zelvo::kernel {
namespace {

constexpr long switch_over_time = 2;
constexpr long first_published_time = 3;

std::string_view without_line_end(const std::string& reply) {
  std::string_view text = reply;
  text.remove_suffix(std::min<std::size_t>(2, text.size()));
  return text;
}

}  // namespace

bool ZelvoDevice::start_running_monitor(bool timed, bool check_speed, bool check_temp) {
  // Only one monitor per record. A command that would start a second one while a run is watched
  // (tempOn during a timed shaking run, say) leaves the first monitor in charge: replacing it
  // would lose the end sequence of a timed run.
  if (runningThread_active_.is_set()) {
    _write_log_message("checkRunningThread already active; the running monitor is kept", "i");
    return false;
  }
  if (monitor_thread_.joinable()) monitor_thread_.join();
  // Done here rather than on the new thread, so that a blocking caller waits for this run and a
  // stop issued right after the start finds the monitor active.
  running_stopped_.clear();
  runningThread_active_.set();
  monitor_thread_ = std::thread([this, timed, check_speed, check_temp] {
    _checkRunningThread(timed, check_speed, check_temp);
  });
  return true;
}

void ZelvoDevice::_checkRunningThread(bool sonwr_cmd, bool check_speed, bool check_temp) {
  _write_log_message("checkRunningThread START", "i");
  const double start_time = clock_.now();
  long published_time = first_published_time;
  std::optional<long> published_speed;
  std::optional<double> published_temp;
  std::shared_ptr<const ZelvoDeviceError> failure;
  try {
    while (runningThread_active_.is_set()) {
      if (!sonwr_cmd || published_time > switch_over_time) {
        _write_log_message("EXEC_runningThread_commands - START", "d");
        if (sonwr_cmd) {
          published_time =
              parse_integer(without_line_end(_exec_background_cmd("getShakeRemainingTime")),
                            "getShakeRemainingTime");
        } else {
          published_time = static_cast<long>(clock_.now() - start_time);
        }
        if (runningThread_active_.is_set() && check_speed) {
          const std::string reply = _exec_background_cmd("getShakeActualSpeed");
          const std::string_view text = without_line_end(reply);
          published_speed = parse_integer(text.substr(0, text.find('.')), "getShakeActualSpeed");
        }
        if (runningThread_active_.is_set() && check_temp) {
          published_temp = parse_decimal(without_line_end(_exec_background_cmd("getTempActual")),
                                         "getTempActual");
        }
        if (runningThread_active_.is_set() && publishing()) {
          bus_->send(RunningMessage{.run_time = published_time,
                                    .run_speed = check_speed ? published_speed : std::nullopt,
                                    .run_temp = check_temp ? published_temp : std::nullopt});
        }
        _write_log_message("EXEC_runningThread_commands - END", "d");
        pause(CHECK_ZELVODEVICE_INTERVAL);
      } else {
        _change_zelvodevice_status({std::string(EXEC_CMD)}, true, "end_running_thread");
        runningThread_active_.clear();
        CurrentCommand last;
        {
          std::lock_guard lock(state_mutex_);
          last = last_foreground_;
        }
        _post_pollShakeOff(last);
        if (check_temp && get_status()[2] == TEMP_ON) _exec_background_cmd("tempOff");
        _change_zelvodevice_status({std::string(IDLE), std::string(TEMP_OFF)});
      }
    }
  } catch (const ZelvoDeviceError& error) {
    failure = error.clone();
  } catch (const std::exception& error) {
    failure = std::make_shared<ZelvoDeviceCommunicationError>(
        kernel_error<ZelvoDeviceCommunicationError>("50011", "", error.what()));
  }
  // Closing the line cancels the monitor; the instrument is then left as it is.
  if (failure && !closing_.is_set()) handle_monitor_failure(*failure);
  _write_log_message("checkRunningThread STOP EVENT", "i");
  runningThread_active_.clear();
  running_stopped_.set();
}

void ZelvoDevice::handle_monitor_failure(const ZelvoDeviceError& failure) {
  _write_log_message("Error while checkRunningThread; ZelvoDevice status is set to ERROR;", "e");
  _change_zelvodevice_status({std::string(ERROR), get_status()[1], std::string(TEMP_OFF)});
  const Features features = get_features();
  if (features.can_temp.value_or(false)) {
    _write_log_message("Error while checkRunningThread; Send tempOff;", "e");
    write_raw("tempOff\r");
  }
  if (features.can_shake.value_or(false)) {
    _write_log_message("Error while checkRunningThread; Send soff;", "e");
    write_raw("soff\r");
  }
  _write_log_message(fmt::format("Error while checkRunningThread; {0}; {1}; {2}", failure.error_no,
                                 failure.error_msg, failure.cmd_string),
                     "e");
  if (publishing()) bus_->send(ExceptionMessage{.exception = failure.clone()});
}

void ZelvoDevice::write_raw(std::string_view bytes) {
  try {
    line_.begin().put(bytes);
  } catch (const SerialError&) {
    // The instrument may be gone; the monitor ends either way.
  }
}

void ZelvoDevice::_stop_checkRunningThread() {
  if (!runningThread_active_.is_set()) return;
  _write_log_message("Clear runningThread_active. Wait for stop running stopped.", "d");
  runningThread_active_.clear();
  running_stopped_.wait();
  _write_log_message("Running stopped.", "d");
}

}  // namespace zelvo::kernel
