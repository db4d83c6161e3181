// The running monitor: one thread per run that publishes the run's live values and hands them to
// the run's record as samples, judges the speed of a watched run, ends a timed run when the
// instrument's remaining time (or the controller's timer of a heating-only run) runs out, turns a
// failure into ERROR with raw stop commands, and ends the run for the controller. A reading whose
// reply comes too late is asked once more (monitor_query); only a second miss in a row fails.
#include <fmt/format.h>

#include "kernel/error_patterns.hpp"
#include "kernel/reply_numbers.hpp"
#include "kernel/run/run_controller.hpp"
#include "kernel/run/speed_watch.hpp"
#include "kernel/status.hpp"

namespace zelvo::kernel {
namespace {

constexpr long switch_over_time = 2;
// Must stay above switch_over_time, or a timed run would end before its first query.
constexpr long first_published_time = 3;
constexpr std::string_view shake_state_at_rest = "3";
// "Speed not reached in default time".
constexpr char speed_warning[] = "502";

// Cuts the last two characters whatever they are, so "500\r\n" gives "500" and a reply shorter
// than two gives an empty view. The view points into `reply`: a temporary may be passed only where
// the view is used up within the same expression.
std::string_view without_line_end(const std::string& reply) {
  std::string_view text = reply;
  text.remove_suffix(std::min<std::size_t>(2, text.size()));
  return text;
}

}  // namespace

// Body of the monitor thread. Whatever watch() throws becomes `failure`, so no ZelvoDeviceError or
// std::exception leaves the thread, and the exit then selects how the run is ended.
void RunController::monitor(MonitorPlan plan) {
  device_._write_log_message("checkRunningThread START", "i");
  std::shared_ptr<const ZelvoDeviceError> failure;
  MonitorExit exit = MonitorExit::asked;
  try {
    exit = watch(plan, failure);
  } catch (const ZelvoDeviceError& error) {
    failure = error.clone();
  } catch (const std::exception& error) {
    failure = std::make_shared<ZelvoDeviceCommunicationError>(
        kernel_error<ZelvoDeviceCommunicationError>("50011", "", error.what()));
  }
  if (failure) exit = MonitorExit::failed;
  // Done on each way out, so that a run ending before its speed was reached does not leave
  // speeding_up set for those waiting on start_done_.
  speed_up_over();
  // Closing the line cancels the monitor; the instrument is then left as it is, and close() has
  // ended the run.
  if (!device_.closing_.is_set()) {
    if (failure) {
      // The ERROR status and the raw stop commands come before the run is ended as failed.
      handle_monitor_failure(*failure);
      end_held_temperature(RunEnd::failed, failure);
    }
    if (exit == MonitorExit::failed) {
      end(std::nullopt, RunEnd::failed, failure);
    } else if (exit == MonitorExit::ended_itself) {
      end(std::nullopt, RunEnd::finished);
    } else if (exit == MonitorExit::speed_not_held) {
      end(std::nullopt, RunEnd::speed_not_reached);
    } else if (exit == MonitorExit::temperature_not_reached) {
      end(std::nullopt, RunEnd::temperature_not_reached);
    } else {
      end(std::nullopt, RunEnd::stopped, nullptr, /*unless_stopping=*/true);
    }
  }
  device_._write_log_message("checkRunningThread STOP EVENT", "i");
  // Still set after a failure, hence cleared here as well. stopped_ comes last because
  // stop_monitor() waits for it: its caller goes on only when the run has been ended above.
  active_.clear();
  stopped_.set();
}

// Runs one cycle of readings per pass until the time is up or active_ is cleared from outside,
// which gives `asked`. A failed reading leaves as an exception, a failed end sequence through
// `failure`; monitor() treats both alike.
RunController::MonitorExit RunController::watch(const MonitorPlan& plan,
                                                std::shared_ptr<const ZelvoDeviceError>& failure) {
  const double start_time = device_.clock_.now();
  // A timed run's first cycle reads the remaining time; an untimed one counts up from 0.
  long published_time = plan.timed ? first_published_time : 0;
  std::optional<long> published_speed;
  std::optional<double> published_temp;
  std::optional<SpeedWatch> speed;
  if (plan.watched_speed) speed.emplace(*plan.watched_speed, plan.acceleration, start_time);
  std::optional<TemperatureWatch> temperature;
  while (active_.is_set()) {
    // Tested before the readings, so the value that ends the run has already been through a full
    // cycle. Remaining times of 4, 3, 2 are all published and the next pass ends the run; a timer
    // of 60 ends it on the pass after 60 was counted. An untimed run with timer 0 goes on until it
    // is stopped.
    const bool time_up = plan.timed ? published_time <= switch_over_time
                                    : plan.timer != 0 && published_time >= plan.timer;
    if (time_up) {
      try {
        end_timed_run(plan, speed ? &*speed : nullptr);
      } catch (const ZelvoDeviceError& error) {
        failure = error.clone();
        return MonitorExit::failed;
      }
      // Judged only now, because end_timed_run() may still feed the speed watch while the
      // instrument finishes.
      return timed_end_exit(plan, speed ? &*speed : nullptr, temperature);
    }
    device_._write_log_message("EXEC_runningThread_commands - START", "d");
    if (plan.timed) {
      published_time = parse_integer(without_line_end(monitor_query("getShakeRemainingTime")),
                                     "getShakeRemainingTime");
    } else {
      published_time = static_cast<long>(device_.clock_.now() - start_time);
    }
    // active_ is tested again before each further query, so that a stop waits for one exchange at
    // most and not for the rest of the cycle.
    if (active_.is_set() && plan.check_speed) {
      const std::string reply = monitor_query("getShakeActualSpeed");
      const std::string_view text = without_line_end(reply);
      // Drops the fraction, so "499.87" is read as 499; without a point the whole text is taken.
      published_speed = parse_integer(text.substr(0, text.find('.')), "getShakeActualSpeed");
      if (speed) judge_speed(*speed, device_.clock_.now(), *published_speed);
    }
    if (active_.is_set() && plan.check_temp) {
      published_temp =
          parse_decimal(without_line_end(monitor_query("getTempActual")), "getTempActual");
      if (plan.watched_temperature) {
        judge_temperature(temperature, *plan.watched_temperature, device_.clock_.now(),
                          *published_temp);
      }
    }
    // After a stop request nothing more is sent: the cycle may have been cut short, and
    // published_speed and published_temp would still hold the previous cycle's values.
    if (active_.is_set()) {
      const RunningMessage values{.run_time = published_time,
                                  .run_speed = plan.check_speed ? published_speed : std::nullopt,
                                  .run_temp = plan.check_temp ? published_temp : std::nullopt};
      // The record gets its sample whether or not live values are being published.
      record_sample(values, plan.timed);
      if (device_.publishing()) device_.bus_->send(values);
    }
    device_._write_log_message("EXEC_runningThread_commands - END", "d");
    device_.pause(CHECK_ZELVODEVICE_INTERVAL);
  }
  return MonitorExit::asked;
}

// For readings only, where asking twice changes nothing on the instrument; tempOff in
// end_timed_run() is sent without this option.
std::string RunController::monitor_query(std::string_view cmdString) {
  return device_._exec_background_cmd(cmdString, {}, ZelvoDevice::LateReply::ask_again);
}

void RunController::end_timed_run(const MonitorPlan& plan, SpeedWatch* speed) {
  device_._change_zelvodevice_status({std::string(EXEC_CMD)}, true, "end_running_thread");
  // Cleared first, so that the commands below do not try to stop this monitor.
  active_.clear();
  // A run with a speed to judge is followed reading by reading until it rests, other shaking runs
  // use the kernel's own poll, and a heating-only run has no motion to wait for.
  if (speed != nullptr) {
    follow_to_rest(plan, *speed);
  } else if (plan.shaking) {
    device_._post_pollShakeOff(device_.state_.last_foreground());
  }
  // Only the first status is set here, so temperature control and its status stay as they are.
  if (plan.leaves_temperature) {
    device_._change_zelvodevice_status({std::string(IDLE)});
    return;
  }
  if (plan.check_temp && device_.get_status()[2] == TEMP_ON) {
    device_._exec_background_cmd("tempOff");
  }
  device_._change_zelvodevice_status({std::string(IDLE), std::string(TEMP_OFF)});
}

// Goes on reading, judging and publishing while the plate comes to rest. active_ is already clear
// and is not tested; the loop ends at rest, at the deadline or by an exception. Passing the
// deadline adds warning 503 and the run's end goes on as usual.
void RunController::follow_to_rest(const MonitorPlan& plan, SpeedWatch& watch) {
  const double deadline = device_.clock_.now() + TIMEOUT_POST_POLL_SHAKE_OFF;
  for (;;) {
    // Asked before the other values, so that the last sample is read after the plate was found at
    // rest.
    const bool at_rest = trim_white_space(monitor_query("getShakeState")) == shake_state_at_rest;
    RunningMessage values{
        .run_time = parse_integer(without_line_end(monitor_query("getShakeRemainingTime")),
                                  "getShakeRemainingTime")};
    const std::string reply = monitor_query("getShakeActualSpeed");
    const std::string_view text = without_line_end(reply);
    values.run_speed = parse_integer(text.substr(0, text.find('.')), "getShakeActualSpeed");
    // The speed is due until the instrument's time is up; then it ramps down.
    if (values.run_time > 0) judge_speed(watch, device_.clock_.now(), *values.run_speed);
    if (plan.check_temp) {
      values.run_temp =
          parse_decimal(without_line_end(monitor_query("getTempActual")), "getTempActual");
    }
    record_sample(values, true);
    if (device_.publishing()) device_.bus_->send(values);
    if (at_rest) return;
    if (device_.clock_.now() >= deadline) {
      device_._add_warning("503");
      return;
    }
    device_.pause(CHECK_ZELVODEVICE_INTERVAL);
  }
}

// A target changed during the run is taken out of run_ under the lock, so it is applied once, and
// before note(), so that this reading is judged against the new speed. The lock is released before
// speed_up_over(), which takes mutex_ itself.
void RunController::judge_speed(SpeedWatch& watch, double now, long rpm) {
  std::optional<long> new_target;
  {
    std::lock_guard lock(mutex_);
    if (run_) new_target = std::exchange(run_->new_target, std::nullopt);
  }
  if (new_target) watch.retarget(*new_target, device_.acceleration(), rpm, now);
  // Compared around note() alone, so the reading that turns the watch late adds the warning and
  // later ones do not repeat it.
  const bool was_late = watch.late();
  watch.note(now, rpm);
  if (watch.late() && !was_late) device_._add_warning(speed_warning);
  if (watch.speed_up_over()) speed_up_over();
}

// May be called repeatedly: only the first call of a speed-up finds the flag set and wakes the
// waiters. They are notified after the lock is released, so they do not wake just to wait for it.
void RunController::speed_up_over() {
  {
    std::lock_guard lock(mutex_);
    if (!run_ || !run_->speeding_up) return;
    run_->speeding_up = false;
  }
  start_done_.notify_all();
}

// The stop commands go out as raw bytes with their own "\r" and no reply is awaited, since the
// line may be what failed. A feature that is not known counts as absent and its command is left
// out.
void RunController::handle_monitor_failure(const ZelvoDeviceError& failure) {
  device_._write_log_message("Error while checkRunningThread; ZelvoDevice status is set to ERROR;",
                             "e");
  device_._change_zelvodevice_status(
      {std::string(ERROR), device_.get_status()[1], std::string(TEMP_OFF)});
  const Features features = device_.get_features();
  if (features.can_temp.value_or(false)) {
    device_._write_log_message("Error while checkRunningThread; Send tempOff;", "e");
    device_.write_raw("tempOff\r");
  }
  if (features.can_shake.value_or(false)) {
    device_._write_log_message("Error while checkRunningThread; Send soff;", "e");
    device_.write_raw("soff\r");
  }
  device_._write_log_message(fmt::format("Error while checkRunningThread; {0}; {1}; {2}",
                                         failure.error_no, failure.error_msg, failure.cmd_string),
                             "e");
  if (device_.publishing()) device_.bus_->send(ExceptionMessage{.exception = failure.clone()});
}

// Blocks until monitor() has finished, so it must not wait on the monitor's own thread. While
// end_timed_run() sends its commands active_ is already clear, and the call returns at once.
void RunController::stop_monitor() {
  if (!active_.is_set()) return;
  device_._write_log_message("Clear runningThread_active. Wait for stop running stopped.", "d");
  active_.clear();
  stopped_.wait();
  device_._write_log_message("Running stopped.", "d");
}

// Sends the bytes unchanged and ignores serial errors, write time-outs included, so that a failed
// tempOff does not keep soff from being tried.
void ZelvoDevice::write_raw(std::string_view bytes) {
  try {
    line_.begin().put(bytes);
  } catch (const SerialError&) {
    // The instrument may be gone; the monitor ends either way.
  }
}

}  // namespace zelvo::kernel
