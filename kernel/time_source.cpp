// Scaled steady clock, or a test's virtual clock.
#include "kernel/time_source.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "kernel/driven_time.hpp"
#include "kernel/event_flag.hpp"

namespace zelvo::kernel {
namespace {

// Serves clock readings, sleeps and timed waits either from a driven clock, when one is held, or
// from the steady clock and a scale factor. Callers work in kernel seconds: a reading multiplies
// the elapsed real time by the scale, and a real sleep divides by it, so durations and deadlines
// agree.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Negative seconds become zero, so a deadline that has already passed gives a wait of no length.
std::chrono::steady_clock::duration real_duration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// The driven clock's participant behind a ClockHold.
class ParticipantHold : public ClockHold {
 public:
  ParticipantHold(support::VirtualClock& clock, std::function<bool()> busy)
      : participant_(clock, {.busy = std::move(busy)}) {}

 private:
  support::VirtualClock::Participant participant_;
};

}  // namespace

// The comparison is also false for NaN, so scale_ is always positive and the divisions by it stay
// valid.
TimeSource::TimeSource(double scale) : scale_(scale > 0 ? scale : 1.0), origin_(steady_seconds()) {}

// A record without a clock is dropped here, so the methods need to test only driven_ before using
// the clock.
TimeSource::TimeSource(std::shared_ptr<const detail::DrivenTime> driven)
    : origin_(steady_seconds()), driven_(driven && driven->clock ? std::move(driven) : nullptr) {}

double TimeSource::now() const {
  if (driven_) return driven_->clock->now();
  return (steady_seconds() - origin_) * scale_;
}

void TimeSource::sleep(double seconds) const {
  if (seconds <= 0) return;
  if (driven_) {
    driven_->clock->sleep_for(seconds);
  } else {
    // At scale 10, a sleep of 5 kernel seconds takes 0.5 real seconds.
    std::this_thread::sleep_for(real_duration(seconds / scale_));
  }
}

void TimeSource::sleep_until(double deadline) const {
  if (driven_) {
    driven_->clock->sleep_until(deadline);
  } else {
    sleep(deadline - now());
  }
}

bool TimeSource::wait(const EventFlag& flag, double seconds) const {
  if (driven_) {
    driven_->clock->sleep_for(seconds, [&flag] { return flag.is_set(); });
    // Read again after the sleep, so the result tells whether the flag is set, not why the sleep
    // ended.
    return flag.is_set();
  }
  return flag.wait_for(real_duration(seconds / scale_));
}

bool TimeSource::wait_until(const EventFlag& flag, double deadline) const {
  if (driven_) {
    driven_->clock->sleep_until(deadline, [&flag] { return flag.is_set(); });
    return flag.is_set();
  }
  return wait(flag, deadline - now());
}

std::unique_ptr<ClockHold> TimeSource::hold_while(std::function<bool()> busy) const {
  if (!driven_) return nullptr;
  return std::make_unique<ParticipantHold>(*driven_->clock, std::move(busy));
}

std::uint64_t TimeSource::activity() const noexcept {
  return driven_ ? driven_->clock->touches() : 0;
}

}  // namespace zelvo::kernel
