// The speed-up time and the judgement of a run's actual speed.
#include "kernel/run/speed_watch.hpp"

#include <cstdlib>

#include "kernel/catalogue.hpp"

namespace zelvo::kernel {
namespace {

// The speed-up check reads the speed for this long after the speed-up time.
constexpr double sampling_seconds = 1;

}  // namespace

// The minimum times are tried from the smallest change up, so a change gets the first one whose
// limit covers it, provided the acceleration setting is below that minimum. Everything else gets
// the setting plus one second: setting 10 with a change of 6000 rpm passes all three tests and
// gives 11.
double speed_up_seconds(long acceleration, long change) {
  if (acceleration < MIN_ACCELERATION_TIME_1000 && change <= 1000) {
    return MIN_ACCELERATION_TIME_1000;
  }
  if (acceleration < MIN_ACCELERATION_TIME_3000 && change <= 3000) {
    return MIN_ACCELERATION_TIME_3000;
  }
  if (acceleration < MIN_ACCELERATION_TIME_5000 && change <= 5000) {
    return MIN_ACCELERATION_TIME_5000;
  }
  return static_cast<double>(acceleration) + 1;
}

SpeedWatch::SpeedWatch(long target, long acceleration, double start)
    : target_(target),
      deadline_(start + speed_up_seconds(acceleration, target) + sampling_seconds) {}

void SpeedWatch::retarget(long target, long acceleration, long from, double now) {
  target_ = target;
  // The change counts in both directions: going from 2000 down to 500 rpm is a change of 1500.
  deadline_ = now + speed_up_seconds(acceleration, std::labs(target - from)) + sampling_seconds;
  reached_ = false;
  late_ = false;
  deviation_since_.reset();
}

void SpeedWatch::note(double now, long rpm) {
  // With a target of 500, readings from 461 to 539 are inside; 460 and 540 are outside.
  const bool inside = std::labs(rpm - target_) < kTolerance;
  if (!reached_) {
    reached_ = inside;
    // A first inside reading after the deadline counts as reached, not late, because reached_ is
    // set before this test.
    if (!reached_ && now >= deadline_) late_ = true;
    return;
  }
  if (inside) {
    deviation_since_.reset();
    return;
  }
  if (!deviation_since_) deviation_since_ = now;
  // If the first outside reading comes at 12 s, one at 17 s or later sets lost_, unless an inside
  // reading came between.
  if (now - *deviation_since_ >= kLongestDeviation) lost_ = true;
}

}  // namespace zelvo::kernel
