// A copy of the simulated instrument's state at one moment, for tests that check what the
// instrument is doing rather than what it answers.
#pragma once

#include <optional>
#include <vector>

namespace zelvo::sim {

/// The instrument's state as seen from outside. Codes are those its state queries answer.
struct Snapshot {
  int shake_state = 3;             ///< "3" home, "1" parked, "5" ramping, "0" at speed,
                                   ///< "2" homing, "6"/"7" entering/leaving eco, "90" eco
  double speed_rpm = 0.0;          ///< actual speed without noise
  int target_rpm = 0;              ///< stored target speed
  int acceleration_s = 0;          ///< stored acceleration (seconds of ramp)
  int remaining_s = 0;             ///< whole seconds left of a timed run, else 0
  std::optional<int> clamp_state;  ///< "1" locked, "3" unlocked, "2" moving; absent without clamp
  double temp_actual_c = 0.0;
  double temp_target_c = 0.0;
  bool temp_control_on = false;
  std::vector<int> errors;  ///< the error list, oldest first
  bool resetting = false;   ///< silent after a reset
};

}  // namespace zelvo::sim
