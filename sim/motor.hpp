// The shaker's drive: speed ramps, timed runs, the way home and eco mode, as a state machine over
// instrument time. Every call takes the instrument time `t` in seconds, never earlier than the
// time of the previous call; transitions due before `t` are settled first, each at its own time.
// Callers check that a motion is allowed (see the `can_*` queries) before asking for it.
//
// Not thread-safe: owned by one Instrument, which is guarded by its Simulator's lock.
#pragma once

#include <optional>

namespace zelvo::sim {

/// What the drive is doing.
enum class MotorPhase {
  home,          ///< at rest in the home position, state "3"
  parked,        ///< at rest outside the home position, state "1"
  ramping,       ///< speed changing, state "5"
  at_speed,      ///< shaking at the target speed, state "0"
  homing,        ///< moving to the home position, state "2"
  entering_eco,  ///< on the way into eco mode, state "6"
  eco,           ///< eco mode, state "90"
  leaving_eco,   ///< on the way out of eco mode, state "7"
};

/// The text getShakeStateAsString reports for `phase`.
const char* state_text(MotorPhase phase) noexcept;

class Motor {
 public:
  /// Instrument seconds the move to the home position takes.
  static constexpr double kHomingSeconds = 0.5;
  /// Instrument seconds eco mode takes to be entered or left.
  static constexpr double kEcoSeconds = 1.0;
  /// Longest ramp of an emergency stop, in instrument seconds.
  static constexpr double kEmergencyRampSeconds = 0.5;
  /// Share of a speed change that a stalling motor achieves; a motor that stalls while turning
  /// falls to this share of its target.
  static constexpr double kStallShare = 0.6;
  /// Instrument seconds in which a motor that stalls while turning falls to its stalled speed.
  static constexpr double kStallFallSeconds = 0.5;

  /// A drive at rest at home, or in eco mode, or shaking at `rpm` (untimed) from time 0.
  Motor(MotorPhase start, double ramp_seconds, double rpm = 0.0);

  /// Settles every transition due at or before `t`.
  void advance(double t);

  /// Seconds a speed change takes from now on (the acceleration setting).
  void set_ramp_seconds(double seconds) { ramp_seconds_ = seconds; }

  /// Starts shaking towards `rpm`; `run_seconds` makes it a timed run that ends by itself.
  /// A stalling motor stops short of `rpm` and stays in `ramping`.
  void start(double t, double rpm, std::optional<double> run_seconds, bool stalls);
  /// Ramps from the present speed to `rpm` while shaking.
  void change_speed(double t, double rpm, bool stalls);
  /// The motor stalls while turning: it falls to kStallShare of its target within
  /// kStallFallSeconds (a speed-up still below that speed goes on at its pace and stops there) and
  /// stays in `ramping`. A drive at rest, running down or stalling already is left as it is.
  void stall(double t);
  /// The stall is over: a stalling motor ramps from its present speed to its target over the
  /// acceleration time. Any other drive is left as it is.
  void recover(double t);
  /// Ramps down to standstill, then goes home (`go_home`) or parks where it stops.
  void stop(double t, bool go_home, bool emergency = false);
  /// Moves from `parked` to the home position.
  void go_home(double t);
  void enter_eco(double t);
  void leave_eco(double t);
  /// Stops dead at home, as after a reset.
  void halt();

  MotorPhase phase() const noexcept { return phase_; }
  /// True while shaking or ramping towards a speed (not while running down).
  bool running() const noexcept;
  bool at_rest() const noexcept {
    return phase_ == MotorPhase::home || phase_ == MotorPhase::parked;
  }
  /// The state code the instrument reports for the present phase.
  int state_code() const noexcept;
  /// Speed in rpm at `t` (which must be the time of the last advance), without noise.
  double speed(double t) const noexcept;
  /// Whole seconds left of a timed run (rounded up), 0 when no timed run is going on.
  int remaining_seconds(double t) const noexcept;

 private:
  void begin_ramp(double t, double from, double to, double seconds, bool stalls);
  void ramp_to_target(double t, double from, bool stalls);
  void begin_timed(double t, MotorPhase phase, double seconds);
  double next_event() const noexcept;
  void settle(double at);

  MotorPhase phase_;
  double ramp_seconds_;
  double target_ = 0.0;  // speed the drive is asked for while it turns
  // The ramp in progress (also the last one, whose end speed holds while at speed).
  double ramp_from_ = 0.0;
  double ramp_to_ = 0.0;  // speed the ramp reaches (short of the target when stalling)
  double ramp_start_ = 0.0;
  double ramp_length_ = 0.0;
  bool stalled_ = false;  // the ramp never completes
  bool home_after_stop_ = true;
  double phase_end_ = 0.0;  // end of homing and eco transitions
  std::optional<double> run_end_;
};

}  // namespace zelvo::sim
