// The simulated instrument without its line: it takes one received command line at an instrument
// time and answers it from a physical model of drive, clamp and temperature (see motor.hpp,
// clamp.hpp, thermal.hpp). It knows nothing of clocks, threads or terminals; the Simulator feeds it
// time and lines and writes its replies.
//
// Replies:
//   "ok"          command carried out (also when the instrument already is where it was sent)
//   "e"           value out of range, missing or malformed, or a motion that is not possible now
//                 (starting with the clamp open, opening the clamp while shaking, ...)
//   "u"           unknown command, or a command of a feature this instrument lacks
//   a value       numbers as decimal text; temperatures and actual speed with one decimal
//   error list    "0" when empty (with its CR LF at most 4 characters), else the codes joined by
//   ","
// Temperatures are set in tenths of a degree ("setTempTarget-050" is -5.0 degrees) and reported
// in degrees. A stop command in eco mode leaves eco mode. A reset answers "ok" and then ignores
// every line for kResetSeconds.
//
// Not thread-safe: owned by one Simulator and guarded by its lock.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "sim/clamp.hpp"
#include "sim/command_table.hpp"
#include "sim/config.hpp"
#include "sim/motor.hpp"
#include "sim/snapshot.hpp"
#include "sim/thermal.hpp"

namespace zelvo::sim {

class Instrument {
 public:
  /// Instrument seconds of silence after a reset.
  static constexpr double kResetSeconds = 3.0;

  /// One reply, without its CR LF.
  struct Reply {
    std::string text;
    bool late = false;  ///< to be written after the late-reply delay rather than at once
  };

  /// Builds the instrument in its start state. Throws std::invalid_argument for a bad config.
  explicit Instrument(const Config& config);

  /// Handles one line received at instrument time `t`; absent while the instrument is resetting.
  std::optional<Reply> handle(std::string_view line, double t);
  /// Moves the physics on to `t`.
  void advance(double t);
  /// Puts `code` into the error list.
  void add_error(int code);
  /// Replaces the mechanical faults at the time of the last `advance` or `handle`. A motor stall
  /// and a heater failure act at once (a turning motor falls to its stalled speed, and ramps back
  /// to its target when the stall is cleared); a sticking clamp acts on its next move.
  void set_faults(const MechanicalFaults& faults);
  const MechanicalFaults& faults() const noexcept { return faults_; }
  /// The state at the time of the last `advance` or `handle`.
  Snapshot snapshot() const;

 private:
  std::string execute(Command command, std::optional<long> value, double t);
  std::string shake_command(Command command, std::optional<long> value, double t);
  std::string clamp_command(Command command, std::optional<long> value, double t);
  std::string temperature_command(Command command, std::optional<long> value, double t);
  std::string base_command(Command command, std::optional<long> value, double t);
  std::string set_target_speed(long rpm, double t);
  std::string start_shaking(std::optional<long> run_seconds, double t);
  std::string noisy_speed(double t);
  std::string error_list() const;
  void reset(double t);
  bool has(Feature feature) const noexcept;

  Config config_;
  MechanicalFaults faults_;
  Motor motor_;
  Clamp clamp_;
  Thermal thermal_;
  std::vector<int> errors_;
  int target_rpm_;
  int acceleration_s_;
  double last_t_ = 0.0;
  double reset_until_ = -1.0;
  std::mt19937 noise_;

  // Settings the instrument only stores and reports.
  IntRange speed_limits_;
  DecimalRange temp_limiter_;
  bool cled_on_ = true;
  bool default_direction_ccw_ = false;
  bool direction_ccw_ = false;
  bool elm_selftest_ = true;
  bool elm_startup_locked_ = true;
};

}  // namespace zelvo::sim
