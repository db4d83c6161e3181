// Virtual time that jumps from deadline to deadline once everything waits.
#include "support/virtual_clock.hpp"

#include <algorithm>
#include <utility>

namespace zelvo::support {

VirtualClock::VirtualClock(VirtualClockOptions options)
    : grace_(options.grace), last_activity_(RealClock::now()) {}

double VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::touch() {
  std::lock_guard lock(mutex_);
  last_activity_ = RealClock::now();
}

bool VirtualClock::sleep_for(double seconds, const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const double deadline = now_ + std::max(seconds, 0.0);
  lock.unlock();
  return sleep_until(deadline, cancelled);
}

bool VirtualClock::sleep_until(double deadline, const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const auto sleeper = sleepers_.insert(deadline);
  last_activity_ = RealClock::now();
  bool reached = false;
  for (;;) {
    if (now_ >= deadline) {
      reached = true;
      break;
    }
    if (cancelled && cancelled()) break;
    const RealClock::time_point quiet_until = last_activity_ + grace_;
    if (RealClock::now() >= quiet_until && !alarm_holds()) {
      advance();
      continue;
    }
    changed_.wait_until(lock, std::max(quiet_until, RealClock::now() + grace_ / 4));
  }
  sleepers_.erase(sleeper);
  last_activity_ = RealClock::now();
  return reached;
}

bool VirtualClock::alarm_holds() const {
  return std::any_of(alarms_.begin(), alarms_.end(),
                     [this](const auto& alarm) { return alarm.second.at && *alarm.second.at <= now_; });
}

void VirtualClock::advance() {
  double next = *sleepers_.begin();
  for (const auto& [owner, alarm] : alarms_) {
    if (alarm.at) next = std::min(next, *alarm.at);
  }
  now_ = std::max(now_, next);
  for (auto& [owner, alarm] : alarms_) {
    if (alarm.at && *alarm.at <= now_) alarm.ring();
  }
  last_activity_ = RealClock::now();
  changed_.notify_all();
}

VirtualClock::Alarm::Alarm(VirtualClock& clock, std::function<void()> ring) : clock_(clock) {
  std::lock_guard lock(clock_.mutex_);
  clock_.alarms_.emplace(this, AlarmState{.ring = std::move(ring), .at = std::nullopt});
}

VirtualClock::Alarm::~Alarm() {
  std::lock_guard lock(clock_.mutex_);
  clock_.alarms_.erase(this);
  clock_.changed_.notify_all();
}

void VirtualClock::Alarm::set(std::optional<double> at) {
  std::lock_guard lock(clock_.mutex_);
  AlarmState& alarm = clock_.alarms_.at(this);
  alarm.at = at;
  if (at && *at <= clock_.now_) alarm.ring();
  clock_.changed_.notify_all();
}

}  // namespace zelvo::support
