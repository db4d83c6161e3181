// Virtual time that jumps from deadline to deadline once everything waits.
#include "support/virtual_clock.hpp"

#include <algorithm>
#include <utility>

namespace zelvo::support {

// Keeps a time that moves only in advance(), which a sleeping thread calls from its own wait loop;
// there is no timer thread. Sleepers register deadlines and participants add alarms. Whichever
// sleeper first finds a full grace period quiet and nothing held jumps to the earliest of these,
// rings the alarms now due and wakes the others. A due alarm then holds the time until its
// participant sets a later one, clears it or leaves.
VirtualClock::VirtualClock(VirtualClockOptions options)
    : grace_(options.grace), last_activity_(RealClock::now()) {}

double VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::touch() {
  std::lock_guard lock(mutex_);
  last_activity_ = RealClock::now();
  ++touches_;
}

bool VirtualClock::sleep_for(double seconds, const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const double deadline = now_ + std::max(seconds, 0.0);
  // sleep_until locks the same non-recursive mutex, so it must be free by then.
  lock.unlock();
  return sleep_until(deadline, cancelled);
}

bool VirtualClock::sleep_until(double deadline, const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  // The iterator lets the erase below remove just this entry when several sleepers share a
  // deadline.
  const auto sleeper = sleepers_.insert(deadline);
  last_activity_ = RealClock::now();
  bool reached = false;
  for (;;) {
    // What is due at the same time goes first: a reply due at the end of a sleep is on the line
    // when the sleeper wakes.
    if (now_ >= deadline && !held()) {
      reached = true;
      break;
    }
    if (cancelled && cancelled()) break;
    const RealClock::time_point quiet_until = last_activity_ + grace_;
    if (now_ < deadline && RealClock::now() >= quiet_until && !held()) {
      advance();
      continue;
    }
    // Neither touch() nor a change in busy or cancelled notifies, so the loop polls. The second
    // term keeps the wait above zero once the quiet time is over: 2.5 ms for a grace of 10 ms.
    changed_.wait_until(lock, std::max(quiet_until, RealClock::now() + grace_ / 4));
  }
  sleepers_.erase(sleeper);
  last_activity_ = RealClock::now();
  return reached;
}

bool VirtualClock::held() const {
  return std::any_of(participants_.begin(), participants_.end(), [this](const auto& entry) {
    const ParticipantState& state = entry.second;
    return (state.alarm && *state.alarm <= now_) || (state.hooks.busy && state.hooks.busy());
  });
}

void VirtualClock::advance() {
  // Never empty here, since the calling sleeper has its own deadline in the set.
  double next = *sleepers_.begin();
  for (const auto& [owner, state] : participants_) {
    if (state.alarm) next = std::min(next, *state.alarm);
  }
  // A sleeper that is due but has not woken yet leaves a deadline behind now_; max stops time from
  // running back to it.
  now_ = std::max(now_, next);
  for (auto& [owner, state] : participants_) {
    if (state.alarm && *state.alarm <= now_ && state.hooks.ring) state.hooks.ring();
  }
  last_activity_ = RealClock::now();
  changed_.notify_all();
}

VirtualClock::Participant::Participant(VirtualClock& clock, ParticipantHooks hooks)
    : clock_(clock) {
  std::lock_guard lock(clock_.mutex_);
  clock_.participants_.emplace(this,
                               ParticipantState{.hooks = std::move(hooks), .alarm = std::nullopt});
}

VirtualClock::Participant::~Participant() {
  std::lock_guard lock(clock_.mutex_);
  clock_.participants_.erase(this);
  clock_.changed_.notify_all();
}

void VirtualClock::Participant::set_alarm(std::optional<double> at) {
  std::lock_guard lock(clock_.mutex_);
  ParticipantState& state = clock_.participants_.at(this);
  state.alarm = at;
  if (at && *at <= clock_.now_ && state.hooks.ring) state.hooks.ring();
  clock_.changed_.notify_all();
}

}  // namespace zelvo::support
