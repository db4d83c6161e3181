// Configuration of one simulated Zelvo instrument: identity, features, accepted ranges, the state
// it starts in and how fast its clock runs. Plain aggregates meant for designated initializers:
//
//   zelvo::sim::Config config{.serial_number = "00042", .features = {.clamp = false},
//                             .time_scale = 20.0};
//
// Units: speeds in rpm, acceleration in seconds of ramp, temperatures in degrees Celsius, durations
// of the model in instrument seconds (divided by `time_scale` to give wall-clock seconds).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::support {
class VirtualClock;
}

namespace zelvo::sim {

/// Which parts the instrument has. Commands of an absent part are answered "u".
struct Features {
  bool shake = true;        ///< motor, speed and eco-mode commands
  bool clamp = true;        ///< lock mechanism (ELM) commands
  bool temperature = true;  ///< temperature control commands
};

/// An inclusive range of whole numbers.
struct IntRange {
  int min = 0;
  int max = 0;
};

/// An inclusive range of decimal numbers.
struct DecimalRange {
  double min = 0.0;
  double max = 0.0;
};

/// Mechanical faults: each one makes a motion never complete. All false is a healthy instrument.
struct MechanicalFaults {
  /// Speed-ups stop short of the target, and a motor turning at its speed falls to 60 % of it
  /// within half a second; the state stays "5". Cleared, the motor speeds up to its target again.
  bool motor_stalls = false;
  bool heater_fails = false;  ///< temperature control has no effect; the sample drifts to ambient
  bool clamp_sticks = false;  ///< the clamp starts moving but never arrives; the state stays "2"
};

/// The state the instrument is in when the simulator starts.
struct StartState {
  std::optional<int>
      shaking_rpm{};          ///< shaking at this speed (untimed run); absent = at rest, home
  bool clamp_open = false;    ///< clamp unlocked (cannot be combined with shaking)
  bool heater_on = false;     ///< temperature control on, heading for `temp_target`
  bool eco_mode = false;      ///< in eco mode (cannot be combined with shaking)
  std::vector<int> errors{};  ///< error codes already in the error list, e.g. {102}
  int target_rpm = 0;         ///< stored target speed; 0 = none set yet
  int acceleration = 5;       ///< seconds of ramp between two speeds
  double temp_target = 25.0;  ///< stored target temperature
  double temp_actual = 22.0;  ///< temperature of the sample at start
};

/// Everything that describes one simulated instrument.
struct Config {
  std::string serial_number = "00412";              ///< decimal digits, leading zeros allowed
  std::string type_text = "Orbital Shaker TC ELM";  ///< description after "Z.MTP-"
  std::string firmware_version = "2.4.1";
  Features features{};
  IntRange speed_rpm{.min = 200, .max = 3000};
  IntRange acceleration_s{.min = 1, .max = 30};
  DecimalRange temperature_c{.min = -10.0, .max = 99.0};
  StartState start{};
  MechanicalFaults faults{};
  double ambient_c = 22.0;        ///< temperature the sample drifts to without control
  double heating_rate_c_s = 0.5;  ///< speed of temperature control, degrees per second
  double drift_rate_c_s = 0.05;   ///< speed of the drift to ambient, degrees per second
  double speed_noise_rpm = 2.0;   ///< half-width of the noise on the actual speed
  std::uint32_t noise_seed = 1;   ///< seed of the speed noise, for reproducible runs
  /// All motions and delays of the instrument run this many times faster than real time.
  double time_scale = 1.0;
  /// Wall-clock delay of the commands that answer late (eco mode, clamp, unknown commands). It is
  /// line timing against the host's fixed read delays, so `time_scale` does not shorten it.
  std::chrono::milliseconds late_reply_delay{500};
  /// Tests: a clock shared with the code under test, whose time the instrument follows instead
  /// of the wall clock; null = wall clock. Instrument time is then the clock's time, and every
  /// wall-clock duration (late replies, reply delays, silences) passes as `time_scale` times as
  /// many of its seconds, so the instrument behaves as at that scale, only without waiting.
  std::shared_ptr<support::VirtualClock> clock{};
};

/// Throws std::invalid_argument naming the first inconsistent field (digits in the serial number,
/// empty or reversed ranges, a non-positive time scale, a start state the instrument cannot be in).
void validate(const Config& config);

}  // namespace zelvo::sim
