// The temperature of a run with a temperature of its own and of held temperature control, judged
// by the kernel's temperature rule (temperature_watch.hpp).
#include "kernel/codes.hpp"
#include "kernel/record/run_recorder.hpp"
#include "kernel/run/run_controller.hpp"
#include "kernel/run/speed_watch.hpp"

namespace zelvo::kernel {

// The first reading only starts the watch; later ones go through note(), which passes by those
// that come too early. With a target of 37 °C and a first reading of 22 °C, the end time lies 15 ×
// 40 = 600 s ahead. Comparing given_up() before and after note() adds the warning once per watch.
void RunController::judge_temperature(std::optional<TemperatureWatch>& watch, double target,
                                      double now, double celsius) {
  if (!watch) {
    watch.emplace(target, celsius, now);
    return;
  }
  const bool was_given_up = watch->given_up();
  watch->note(now, celsius);
  if (watch->given_up() && !was_given_up) device_._add_warning(TemperatureWatch::kWarning);
}

RunController::MonitorExit RunController::timed_end_exit(
    const MonitorPlan& plan, const SpeedWatch* speed,
    const std::optional<TemperatureWatch>& temperature) {
  // A watch that never got a first reading counts as missed too.
  const bool temperature_missed =
      plan.watched_temperature && (!temperature || !temperature->reached());
  // The warning may be there already, from the rule giving up during the run.
  if (temperature_missed) device_._add_warning(TemperatureWatch::kWarning);
  // Speed outranks temperature: when both were missed, both warnings are added but the exit is
  // speed_not_held.
  if (speed != nullptr && !speed->held()) {
    device_._add_warning(SpeedWatch::kWarning);
    return MonitorExit::speed_not_held;
  }
  return temperature_missed ? MonitorExit::temperature_not_reached : MonitorExit::ended_itself;
}

TargetReach RunController::held_temperature_reach() const {
  std::lock_guard lock(mutex_);
  if (!held_target_) return TargetReach::off;
  // A target without a reading yet counts as approaching. Past this line the rule has decided, and
  // a target reached after giving up still shows as reached.
  if (!held_watch_ || held_watch_->pending()) return TargetReach::approaching;
  return held_watch_->reached() ? TargetReach::reached : TargetReach::not_reached;
}

// Returns true only for the reading on which the rule gives up.
bool RunController::record_held_temperature(double celsius) {
  if (!held_target_) return false;
  // Handed over before the watch's 2 s spacing is applied, so readings the watch passes by are
  // offered to the record as well.
  if (held_) record_held_sample(celsius);
  const double now = device_.clock_.now();
  if (!held_watch_) {
    held_watch_.emplace(*held_target_, celsius, now);
    return false;
  }
  const bool was_given_up = held_watch_->given_up();
  held_watch_->note(now, celsius);
  if (!held_watch_->given_up() || was_given_up) return false;
  if (held_ && !held_->record_id.empty()) {
    recorder_->warning(held_->record_id, {.at_ms = record_time(*held_) - held_->started_ms,
                                          .code = TemperatureWatch::kWarning,
                                          .text = warning_message(TemperatureWatch::kWarning)});
  }
  return true;
}

}  // namespace zelvo::kernel
