// Drive state machine: linear ramps over the acceleration time, timed runs, homing and eco mode.
#include "sim/motor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace zelvo::sim {
namespace {

// Stands for an event that is not coming: it compares later than each finite time, so advance
// never finds it due.
constexpr double kNever = std::numeric_limits<double>::infinity();

struct PhaseReport {
  MotorPhase phase;
  int code;
  const char* text;
};

// Ordered as the enum.
constexpr std::array kPhases{
    PhaseReport{MotorPhase::home, 3, "home"},
    PhaseReport{MotorPhase::parked, 1, "stopped"},
    PhaseReport{MotorPhase::ramping, 5, "ramping"},
    PhaseReport{MotorPhase::at_speed, 0, "shaking"},
    PhaseReport{MotorPhase::homing, 2, "homing"},
    PhaseReport{MotorPhase::entering_eco, 6, "entering eco"},
    PhaseReport{MotorPhase::eco, 90, "eco"},
    PhaseReport{MotorPhase::leaving_eco, 7, "leaving eco"},
};
// Lookups index the table with the enum value, so a new phase needs its row at the same position.
// The check ties the last row to the last phase.
static_assert(kPhases.back().phase == MotorPhase::leaving_eco);

}  // namespace

// Both ends of the ramp take `rpm` because speed() answers with ramp_to_ in at_speed; a drive
// built already shaking therefore reports its speed without ever having ramped.
Motor::Motor(MotorPhase start, double ramp_seconds, double rpm)
    : phase_(start), ramp_seconds_(ramp_seconds), target_(rpm), ramp_from_(rpm), ramp_to_(rpm) {}

// A ramp towards 0 is a stop in progress and does not count. A stalled ramp does count, since its
// end speed is above 0.
bool Motor::running() const noexcept {
  return phase_ == MotorPhase::at_speed || (phase_ == MotorPhase::ramping && ramp_to_ > 0.0);
}

int Motor::state_code() const noexcept { return kPhases[static_cast<std::size_t>(phase_)].code; }

const char* state_text(MotorPhase phase) noexcept {
  return kPhases[static_cast<std::size_t>(phase)].text;
}

// Interpolates along the ramp: from 0 to 1000 rpm over 5 s, 2 s in, gives 400. The clamp holds the
// end speed once the length has passed, which a stalled ramp relies on because it never leaves
// `ramping`.
double Motor::speed(double t) const noexcept {
  if (phase_ == MotorPhase::at_speed) return ramp_to_;
  if (phase_ != MotorPhase::ramping) return 0.0;
  if (ramp_length_ <= 0.0) return ramp_to_;
  const double share = std::clamp((t - ramp_start_) / ramp_length_, 0.0, 1.0);
  return ramp_from_ + (ramp_to_ - ramp_from_) * share;
}

int Motor::remaining_seconds(double t) const noexcept {
  if (!run_end_) return 0;
  return static_cast<int>(std::max(0.0, std::ceil(*run_end_ - t)));
}

// Settles one event per pass, the earliest first, so a single late call still gives the right
// history. With a 2 s ramp and a 10 s run started at 0, advance(20) reaches speed at 2, begins the
// stop at 10, starts homing at 12 and is home at 12.5. On a tie the end of the run goes first;
// stop() clears run_end_, so it cannot fire twice.
void Motor::advance(double t) {
  for (;;) {
    const double run_end = run_end_ && running() ? *run_end_ : kNever;
    const double phase_end = next_event();
    if (run_end <= phase_end && run_end <= t) {
      stop(run_end, true);
      continue;
    }
    if (phase_end > t) return;
    settle(phase_end);
  }
}

double Motor::next_event() const noexcept {
  switch (phase_) {
    case MotorPhase::ramping:
      return stalled_ ? kNever : ramp_start_ + ramp_length_;
    case MotorPhase::homing:
    case MotorPhase::entering_eco:
    case MotorPhase::leaving_eco:
      return phase_end_;
    default:
      return kNever;
  }
}

// Takes the time the phase ended, not the time advance was called with, so that homing is counted
// from the true end of the ramp.
void Motor::settle(double at) {
  switch (phase_) {
    case MotorPhase::ramping:
      if (ramp_to_ > 0.0) {
        phase_ = MotorPhase::at_speed;
      } else if (home_after_stop_) {
        begin_timed(at, MotorPhase::homing, kHomingSeconds);
      } else {
        phase_ = MotorPhase::parked;
      }
      return;
    case MotorPhase::homing:
    case MotorPhase::leaving_eco:
      phase_ = MotorPhase::home;
      return;
    case MotorPhase::entering_eco:
      phase_ = MotorPhase::eco;
      return;
    default:
      return;
  }
}

// A ramp from `from` that reaches `to` after `seconds`; a stalling one then stays ramping.
void Motor::begin_ramp(double t, double from, double to, double seconds, bool stalls) {
  phase_ = MotorPhase::ramping;
  ramp_from_ = from;
  ramp_to_ = to;
  ramp_start_ = t;
  ramp_length_ = seconds;
  stalled_ = stalls;
}

// A speed change from `from` towards the target, which a stalling motor falls short of.
void Motor::ramp_to_target(double t, double from, bool stalls) {
  // The share applies to the change, not to the target: going from 200 to 1000 rpm, a stalling
  // motor ends at 200 + 800 * 0.6 = 680.
  const double to = stalls ? from + (target_ - from) * kStallShare : target_;
  begin_ramp(t, from, to, ramp_seconds_, stalls);
}

void Motor::begin_timed(double t, MotorPhase phase, double seconds) {
  phase_ = phase;
  phase_end_ = t + seconds;
}

// The run time counts from `t`, so it includes the ramp up. A start without run time drops any
// earlier end.
void Motor::start(double t, double rpm, std::optional<double> run_seconds, bool stalls) {
  target_ = rpm;
  ramp_to_target(t, 0.0, stalls);
  run_end_.reset();
  if (run_seconds) run_end_ = t + *run_seconds;
}

// Leaves run_end_ alone: a timed run still ends when it was going to.
void Motor::change_speed(double t, double rpm, bool stalls) {
  target_ = rpm;
  ramp_to_target(t, speed(t), stalls);
}

void Motor::stall(double t) {
  if (!running() || stalled_) return;
  const double from = speed(t);
  const double stalled_speed = target_ * kStallShare;
  double seconds = kStallFallSeconds;
  // Below the stalled speed the motor keeps its pace. On a ramp from 0 to 1000 rpm over 5 s that
  // stalls after 2 s, it is at 400, gains 200 rpm a second and gets to 600 one second later. From
  // full speed it would fall to 600 in kStallFallSeconds instead.
  if (from < stalled_speed) {
    // Still speeding up (a ramp of some length, or it would be at its target).
    const double pace = (ramp_to_ - ramp_from_) / ramp_length_;
    seconds = (stalled_speed - from) / pace;
  }
  begin_ramp(t, from, stalled_speed, seconds, true);
}

void Motor::recover(double t) {
  if (running() && stalled_) ramp_to_target(t, speed(t), false);
}

// An emergency only ever shortens the ramp. The present speed is read before begin_ramp overwrites
// the fields it is computed from, and settle() looks at home_after_stop_ once standstill is
// reached.
void Motor::stop(double t, bool go_home, bool emergency) {
  const double length = emergency ? std::min(ramp_seconds_, kEmergencyRampSeconds) : ramp_seconds_;
  begin_ramp(t, speed(t), 0.0, length, false);
  home_after_stop_ = go_home;
  run_end_.reset();
}

void Motor::go_home(double t) { begin_timed(t, MotorPhase::homing, kHomingSeconds); }

void Motor::enter_eco(double t) { begin_timed(t, MotorPhase::entering_eco, kEcoSeconds); }

void Motor::leave_eco(double t) { begin_timed(t, MotorPhase::leaving_eco, kEcoSeconds); }

void Motor::halt() {
  phase_ = MotorPhase::home;
  target_ = ramp_from_ = ramp_to_ = 0.0;
  stalled_ = false;
  run_end_.reset();
}

}  // namespace zelvo::sim
