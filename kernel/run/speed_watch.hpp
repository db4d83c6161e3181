// SpeedWatch: whether a shaking run reached its speed and held it, judged from the actual speeds
// its running monitor reads about once a second.
//
// The speed counts as reached at the first reading inside the window around the target (the
// window the kernel's speed-up check uses). A speed-up that takes longer than its expected time
// (speed_up_seconds(), plus the second the speed-up check samples for) is late: warning 502, but a
// speed reached late and then held is still a success. Once reached, a reading outside the window
// starts a deviation, a reading inside ends it; a deviation that lasts kLongestDeviation seconds
// means the speed is not held. A run whose speed was never reached, or not held, has not shaken
// as asked.
//
// Plain value type; the monitor thread owns it.
#pragma once

#include <optional>

namespace zelvo::kernel {

/// Seconds the kernel gives a speed-up of `change` rpm at acceleration setting `acceleration`
/// before it checks the speed.
double speed_up_seconds(long acceleration, long change);

class SpeedWatch {
 public:
  /// How long a deviation from the target may last before the speed counts as not held: long
  /// enough that a few odd readings (a load shifting on the plate) pass, short enough that a
  /// motor that cannot hold its speed is caught within seconds.
  static constexpr double kLongestDeviation = 5;
  /// Half the width of the window around the target, rpm (exclusive).
  static constexpr long kTolerance = 40;
  /// The warning of a speed late, never reached or not held: "Speed not reached in default time".
  static constexpr char kWarning[] = "502";

  /// A speed-up from rest to `target` rpm at acceleration setting `acceleration`, begun at
  /// kernel time `start`.
  SpeedWatch(long target, long acceleration, double start);

  /// The speed was set to `target` at `now`: a new speed-up from `from` rpm.
  void retarget(long target, long acceleration, long from, double now);
  /// Takes the reading `rpm` made at `now`.
  void note(double now, long rpm);

  /// The speed was reached, or its expected time has passed.
  bool speed_up_over() const { return reached_ || late_; }
  /// The expected time passed without the speed (set once, by the reading that finds it).
  bool late() const { return late_; }
  /// Whether the run shook as asked so far: the speed was reached and not lost since.
  bool held() const { return reached_ && !lost_; }

 private:
  long target_;
  double deadline_;
  bool reached_ = false;
  bool late_ = false;
  bool lost_ = false;
  std::optional<double> deviation_since_{};
};

}  // namespace zelvo::kernel
