// The lock mechanism (ELM): locked or unlocked, and about a second of travel between the two.
// Times are instrument seconds, never earlier than those of the previous call.
//
// Not thread-safe: owned by one Instrument, which is guarded by its Simulator's lock.
#pragma once

namespace zelvo::sim {

class Clamp {
 public:
  /// Instrument seconds one travel takes.
  static constexpr double kTravelSeconds = 1.0;

  explicit Clamp(bool locked) : locked_(locked) {}

  /// Finishes a travel that is due at or before `t`.
  void advance(double t);
  /// Starts a travel towards the locked (`lock`) or unlocked position. A sticking clamp starts
  /// but never arrives.
  void move(double t, bool lock, bool sticks);
  /// Locked at once, as after a reset.
  void snap_locked();

  bool moving() const noexcept { return moving_; }
  bool locked() const noexcept { return !moving_ && locked_; }
  bool unlocked() const noexcept { return !moving_ && !locked_; }
  /// "1" locked, "3" unlocked, "2" moving.
  int state_code() const noexcept { return moving_ ? 2 : (locked_ ? 1 : 3); }

 private:
  bool locked_;  // position reached, or aimed at while moving
  bool moving_ = false;
  bool sticks_ = false;
  double arrival_ = 0.0;
};

}  // namespace zelvo::sim
