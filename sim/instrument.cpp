// Protocol of the simulated instrument over its physical model.
#include "sim/instrument.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvo::sim {
namespace {

using enum Command;

// Answers protocol lines on top of motor, clamp and temperature models. handle() moves all models
// to the given time, makes the checks common to all commands and passes the line to the handler of
// its feature, which reads or changes the models and returns the reply text. Time comes in from
// the caller, and last_t_ holds the latest moment reached, which set_faults() and snapshot() use
// as their present. Limits a host can change are kept apart from config_, whose ranges bound them.
// After a reset, lines go unanswered until reset_until_.
const std::string kOk = "ok";
const std::string kRefused = "e";
const std::string kUnknown = "u";

std::string decimal(double value) {
  char text[32];
  // The sign is checked on the text because the value need not be zero: -0.04 also prints as
  // "-0.0".
  std::snprintf(text, sizeof text, "%.1f", value);
  // "-0.0" reads oddly on a display; the instrument reports plain zero.
  return std::string(text) == "-0.0" ? "0.0" : text;
}

std::string flag(bool on) { return on ? "1" : "0"; }

// Takes a long so that the value is compared before it is narrowed; callers cast to int only after
// this test has passed.
bool in(long value, IntRange range) { return value >= range.min && value <= range.max; }

bool in(double value, DecimalRange range) { return value >= range.min && value <= range.max; }

// Stores a 0/1 switch value; anything else is refused.
std::string store_switch(long value, bool& setting) {
  // Checked before the write, so a refused value such as 2 leaves the setting as it was.
  if (value != 0 && value != 1) return kRefused;
  setting = value == 1;
  return kOk;
}

MotorPhase start_phase(const StartState& start) {
  // A shaking start begins at full speed, without a ramp. Shaking together with eco mode is ruled
  // out by validate(), so the order of these tests settles no real conflict.
  if (start.shaking_rpm) return MotorPhase::at_speed;
  return start.eco_mode ? MotorPhase::eco : MotorPhase::home;
}

}  // namespace

// The comma expression runs validate() before config_ is copied, so an inconsistent configuration
// throws. Members are initialized in the order the class declares them, not in the order of this
// list, so the check precedes the models only while config_ is declared ahead of them. A shaking
// start also becomes the stored target: with shaking_rpm 800, target_rpm_ is 800 whatever
// start.target_rpm says.
Instrument::Instrument(const Config& config)
    : config_((validate(config), config)),
      motor_(start_phase(config.start), config.start.acceleration,
             config.start.shaking_rpm.value_or(0)),
      clamp_(!config.start.clamp_open),
      thermal_(ThermalRates{.ambient_c = config.ambient_c,
                            .heating_c_s = config.heating_rate_c_s,
                            .drift_c_s = config.drift_rate_c_s},
               config.start.temp_actual, config.start.temp_target, config.start.heater_on),
      errors_(config.start.errors),
      target_rpm_(config.start.shaking_rpm.value_or(config.start.target_rpm)),
      acceleration_s_(config.start.acceleration),
      noise_(config.noise_seed),
      speed_limits_(config.speed_rpm),
      temp_limiter_(config.temperature_c) {
  // Goes through set_faults() so that a stall configured from the start reaches the motor model,
  // not just the stored flags.
  set_faults(config.faults);
}

void Instrument::advance(double t) {
  // An earlier time is raised to the last one, so the models never run backwards and all three
  // stand at the same moment.
  t = std::max(t, last_t_);
  motor_.advance(t);
  clamp_.advance(t);
  thermal_.advance(t, !faults_.heater_fails);
  last_t_ = t;
}

// Appends without looking for duplicates: a code sent twice is listed twice until reset() clears
// the list.
void Instrument::add_error(int code) { errors_.push_back(code); }

void Instrument::set_faults(const MechanicalFaults& faults) {
  // The motor is told only when the flag changes, so switching a stall on twice does not start it
  // anew. The other two faults need no such call; they are read from faults_ when used.
  if (faults.motor_stalls && !faults_.motor_stalls) motor_.stall(last_t_);
  if (!faults.motor_stalls && faults_.motor_stalls) motor_.recover(last_t_);
  // Stored last, because the two comparisons above need the old flags.
  faults_ = faults;
}

bool Instrument::has(Feature feature) const noexcept {
  switch (feature) {
    case Feature::base:
      return true;
    case Feature::shake:
      return config_.features.shake;
    case Feature::clamp:
      return config_.features.clamp;
    case Feature::temperature:
      return config_.features.temperature;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

std::optional<Instrument::Reply> Instrument::handle(std::string_view line, double t) {
  advance(t);
  // advance() may have raised the time, so the rest must work with the moment the models are at.
  t = last_t_;
  // An empty result means no reply at all, unlike a refusal. The models have moved on even so.
  if (t < reset_until_) return std::nullopt;

  const ParsedLine parsed = parse_line(line);
  if (parsed.info == nullptr) return Reply{.text = kUnknown, .late = true};
  const bool late = parsed.info->answers_late;
  // Comes before the value checks, so a command of an absent part is answered "u" even when its
  // value is missing or malformed.
  if (!has(parsed.info->feature)) return Reply{.text = kUnknown, .late = late};
  const bool value_missing = parsed.info->value != ValueKind::none && !parsed.value;
  // The handlers rely on this test: they dereference the value of commands that need one without
  // checking. Such a command must therefore have a kind other than `none` in its table row.
  if (parsed.malformed_value || value_missing) return Reply{.text = kRefused, .late = late};
  return Reply{.text = execute(parsed.info->command, parsed.value, t), .late = late};
}

std::string Instrument::execute(Command command, std::optional<long> value, double t) {
  // The table row picks the handler, so a command's feature and the switch holding its case must
  // agree; otherwise it ends in the default of another group.
  switch (info_of(command).feature) {
    case Feature::shake:
      return shake_command(command, value, t);
    case Feature::clamp:
      return clamp_command(command, value, t);
    case Feature::temperature:
      return temperature_command(command, value, t);
    case Feature::base:
      break;
  }
  return base_command(command, value, t);
}

std::string Instrument::base_command(Command command, std::optional<long> value, double t) {
  const std::string description = "Z.MTP-" + config_.type_text;
  switch (command) {
    case getSerial:
      return config_.serial_number;
    case getVersion:
      return config_.firmware_version;
    case getDescription:
      return description;
    case info:
      return description + "; serial " + config_.serial_number + "; firmware " +
             config_.firmware_version;
    case resetDevice:
      reset(t);
      return kOk;
    case getErrorList:
      return error_list();
    case enableCLED:
      cled_on_ = true;
      return kOk;
    case disableCLED:
      cled_on_ = false;
      return kOk;
    case getCLED:
      return flag(cled_on_);
    case setBuzzer:
      return *value == 0 || *value == 1 ? kOk : kRefused;
    default:
      // This default accepts, while those of the other groups answer "u". A new base command
      // without a case of its own would be answered "ok" and do nothing.
      return kOk;  // boot screen and LED flash: nothing to model
  }
}

std::string Instrument::shake_command(Command command, std::optional<long> value, double t) {
  // The phase before the command; the cases below go on using it after they have changed the
  // motor.
  const MotorPhase phase = motor_.phase();
  const bool moving = phase == MotorPhase::ramping || phase == MotorPhase::at_speed;
  switch (command) {
    case shakeOn:
      return start_shaking(std::nullopt, t);
    case shakeOnWithRuntime:
      return *value >= 1 ? start_shaking(value, t) : kRefused;
    case shakeOff:
    case shakeOffWithDeenergizeSoleonid:
    case shakeEmergencyOff:
    case shakeOffNonZeroPos:
      // The two flags single out the variants: shakeOffNonZeroPos passes false, false,
      // shakeEmergencyOff true, true and the other two true, false. With the motor neither moving
      // nor in eco mode, nothing happens and the answer is still "ok".
      if (moving) motor_.stop(t, command != shakeOffNonZeroPos, command == shakeEmergencyOff);
      // A stop wakes the drive from eco mode into its home position.
      if (phase == MotorPhase::eco) motor_.leave_eco(t);
      return kOk;
    case shakeGoHome:
      if (phase == MotorPhase::parked) motor_.go_home(t);
      // Judged by the phase before the call: a parked motor has just been sent home, and one
      // already home or on its way needs nothing. Other phases are refused.
      return phase == MotorPhase::parked || phase == MotorPhase::home || phase == MotorPhase::homing
                 ? kOk
                 : kRefused;
    case setEcoMode:
      if (phase == MotorPhase::home && !clamp_.moving()) motor_.enter_eco(t);
      // Reads the phase afresh, since the saved one still says home after a successful
      // enter_eco(). A repeated request is accepted both on the way into eco mode and once there;
      // at home with the clamp moving it is refused.
      return motor_.phase() == MotorPhase::entering_eco || phase == MotorPhase::eco ? kOk
                                                                                    : kRefused;
    case leaveEcoMode:
      if (phase == MotorPhase::eco) motor_.leave_eco(t);
      return phase == MotorPhase::eco || phase == MotorPhase::home ? kOk : kRefused;
    case getShakeState:
      return std::to_string(motor_.state_code());
    case getShakeStateAsString:
      return state_text(phase);
    case getShakeZPV:
      return "0";
    case getShakeRemainingTime:
      return std::to_string(motor_.remaining_seconds(t));
    case getShakeTargetSpeed:
      return std::to_string(target_rpm_);
    case getShakeActualSpeed:
      return noisy_speed(t);
    case getShakeMinRpm:
      return std::to_string(config_.speed_rpm.min);
    case getShakeMaxRpm:
      return std::to_string(config_.speed_rpm.max);
    case getShakeAcceleration:
      return std::to_string(acceleration_s_);
    case getShakeAccelerationMin:
      return std::to_string(config_.acceleration_s.min);
    case getShakeAccelerationMax:
      return std::to_string(config_.acceleration_s.max);
    case setShakeTargetSpeed:
      return set_target_speed(*value, t);
    case setShakeAcceleration:
      if (!in(*value, config_.acceleration_s)) return kRefused;
      acceleration_s_ = static_cast<int>(*value);
      // The ramp time is held twice, here for the replies and in the motor for its motion, so both
      // must be set together.
      motor_.set_ramp_seconds(acceleration_s_);
      return kOk;
    case getShakeDefaultDirection:
      return flag(default_direction_ccw_);
    case setShakeDefaultDirection:
      return store_switch(*value, default_direction_ccw_);
    case setShakeDirection:
      return moving ? kRefused : store_switch(*value, direction_ccw_);
    case getShakeSpeedLimitMax:
      return std::to_string(speed_limits_.max);
    case getShakeSpeedLimitMin:
      return std::to_string(speed_limits_.min);
    case setShakeSpeedLimitMax:
      // The new maximum may go down to the current minimum but not below it: with the minimum
      // raised to 500, 400 is refused and 500 accepted. Together with the mirrored test for the
      // minimum this keeps min <= max.
      if (!in(*value, IntRange{.min = speed_limits_.min, .max = config_.speed_rpm.max})) {
        return kRefused;
      }
      speed_limits_.max = static_cast<int>(*value);
      return kOk;
    case setShakeSpeedLimitMin:
      if (!in(*value, IntRange{.min = config_.speed_rpm.min, .max = speed_limits_.max})) {
        return kRefused;
      }
      speed_limits_.min = static_cast<int>(*value);
      return kOk;
    default:
      return kUnknown;
  }
}

std::string Instrument::set_target_speed(long rpm, double t) {
  if (!in(rpm, speed_limits_)) return kRefused;
  target_rpm_ = static_cast<int>(rpm);
  // A running motor heads for the new speed at once; otherwise the value waits for the next start.
  if (motor_.running()) motor_.change_speed(t, target_rpm_, faults_.motor_stalls);
  return kOk;
}

std::string Instrument::start_shaking(std::optional<long> run_seconds, double t) {
  // Without a clamp there is nothing to lock, so the condition counts as met.
  const bool clamp_ready = !config_.features.clamp || clamp_.locked();
  // A target of 0 means none has been set. reset() returns to that state, so a new target is
  // needed before shaking can start again.
  if (!motor_.at_rest() || !clamp_ready || target_rpm_ == 0) return kRefused;
  std::optional<double> run;
  // Left empty for an untimed run.
  if (run_seconds) run = static_cast<double>(*run_seconds);
  motor_.start(t, target_rpm_, run, faults_.motor_stalls);
  return kOk;
}

std::string Instrument::noisy_speed(double t) {
  const double speed = motor_.speed(t);
  // A motor at rest reads exactly 0.0, without noise.
  if (speed <= 0.0 || config_.speed_noise_rpm <= 0.0) return decimal(speed);
  std::uniform_real_distribution<double> noise(-config_.speed_noise_rpm, config_.speed_noise_rpm);
  // Each reading draws from the seeded generator, so the same requests give the same noise again.
  // Near standstill the sum can turn negative, as with speed 1.0 and noise -1.8, and is cut to 0.
  return decimal(std::max(0.0, speed + noise(noise_)));
}

std::string Instrument::clamp_command(Command command, std::optional<long> value, double t) {
  switch (command) {
    case setElmLockPos:
      if (clamp_.moving()) return kRefused;
      // Locking a locked clamp succeeds without a motion; unlocking treats an open clamp the same
      // way. During a motion both requests are refused, whichever way it goes.
      if (clamp_.unlocked()) clamp_.move(t, true, faults_.clamp_sticks);
      return kOk;
    case setElmUnlockPos:
      // The clamp holds the plate while the drive turns or travels.
      if (clamp_.moving() || !(motor_.at_rest() || motor_.phase() == MotorPhase::eco)) {
        return kRefused;
      }
      if (clamp_.locked()) clamp_.move(t, false, faults_.clamp_sticks);
      return kOk;
    case getElmState:
      return std::to_string(clamp_.state_code());
    case getElmStateAsString:
      return clamp_.moving() ? "moving" : (clamp_.locked() ? "locked" : "unlocked");
    case getElmSelftest:
      return flag(elm_selftest_);
    case setElmSelftest:
      return store_switch(*value, elm_selftest_);
    case getElmStartupPosition:
      return flag(elm_startup_locked_);
    case setElmStartupPosition:
      return store_switch(*value, elm_startup_locked_);
    default:
      return kUnknown;
  }
}

std::string Instrument::temperature_command(Command command, std::optional<long> value,
                                            double /*t*/) {
  // Converts tenths to degrees, -55 to -5.5. It is a lambda so that the value is read only in the
  // cases that call it; the getters have none to dereference.
  const auto celsius = [&] { return static_cast<double>(*value) / 10.0; };
  switch (command) {
    case tempOn:
      thermal_.set_control(true);
      return kOk;
    case tempOff:
      thermal_.set_control(false);
      return kOk;
    case getTempState:
      return flag(thermal_.control_on());
    case getTempStateAsString:
      return thermal_.control_on() ? "on" : "off";
    case getTempTarget:
      return decimal(thermal_.target());
    case getTempActual:
      return decimal(thermal_.actual());
    case getTempMin:
      return decimal(config_.temperature_c.min);
    case getTempMax:
      return decimal(config_.temperature_c.max);
    case setTempTarget:
      // Both ranges are inclusive. With the limiter's maximum lowered to 70.0, a value of 700 is
      // accepted, while 705 is refused and leaves the target as it was.
      if (!in(celsius(), config_.temperature_c) || !in(celsius(), temp_limiter_)) return kRefused;
      thermal_.set_target(celsius());
      return kOk;
    case getTempLimiterMax:
      return decimal(temp_limiter_.max);
    case getTempLimiterMin:
      return decimal(temp_limiter_.min);
    case setTempLimiterMax:
      if (!in(celsius(),
              DecimalRange{.min = temp_limiter_.min, .max = config_.temperature_c.max})) {
        return kRefused;
      }
      temp_limiter_.max = celsius();
      return kOk;
    case setTempLimiterMin:
      if (!in(celsius(),
              DecimalRange{.min = config_.temperature_c.min, .max = temp_limiter_.max})) {
        return kRefused;
      }
      temp_limiter_.min = celsius();
      return kOk;
    default:
      return kUnknown;
  }
}

std::string Instrument::error_list() const {
  // An empty list is reported as "0", so the reply always has text.
  if (errors_.empty()) return "0";
  std::string list;
  for (int code : errors_) {
    if (!list.empty()) list += ',';
    list += std::to_string(code);
  }
  return list;
}

void Instrument::reset(double t) {
  // Only later lines are swallowed: handle() has already passed its reset test for this one, so
  // the "ok" still goes out.
  reset_until_ = t + kResetSeconds;
  motor_.halt();
  if (config_.features.clamp) clamp_.snap_locked();
  thermal_.set_control(false);
  errors_.clear();
  // Speed and temperature limits, ramp time, target temperature and injected faults are not
  // touched here and outlast the reset.
  target_rpm_ = 0;
}

// Describes the moment of the last advance(), so a caller that wants current values must advance
// first. The speed is the model's own, without noise, so looking at it does not disturb the noise
// sequence.
Snapshot Instrument::snapshot() const {
  return Snapshot{
      .shake_state = motor_.state_code(),
      .speed_rpm = motor_.speed(last_t_),
      .target_rpm = target_rpm_,
      .acceleration_s = acceleration_s_,
      .remaining_s = motor_.remaining_seconds(last_t_),
      .clamp_state = config_.features.clamp ? std::optional(clamp_.state_code()) : std::nullopt,
      .temp_actual_c = thermal_.actual(),
      .temp_target_c = thermal_.target(),
      .temp_control_on = thermal_.control_on(),
      .errors = errors_,
      .resetting = last_t_ < reset_until_,
  };
}

}  // namespace zelvo::sim
