// The command sequences that start and stop a run, as data.
//
// A run is chosen by the two toggles (shaking, heating) and shaped by the four set values. The
// sequence is worked through in order on a worker thread (device_work.hpp); the commands that
// carry `check_status` are skipped while the panel shows "ERROR", so a failed start does not go
// on sending. A stop never checks the status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/set_values.hpp"

namespace zelvo::panel {

/// What the event loop hands to the worker of a start or stop: a copy of the run's choices.
struct RunSnapshot {
  bool shaking = false;
  bool heating = false;
  SetValues values;  ///< internal form
};

/// How one command is sent (process_command).
struct ProcessOptions {
  /// false: the command changes the instrument's status without status notifications.
  bool publish_status_change = true;
  /// true: the command is not sent while the panel shows "ERROR".
  bool check_status = false;
  /// The statuses the device record takes after success; absent = the command's own.
  std::optional<std::vector<std::string>> newStatus{};
  bool check_running = false;        ///< start the running monitor (shakeOn, tempOn)
  bool check_running_speed = false;  ///< the monitor also reads the speed
  bool check_running_temp = false;   ///< the monitor also reads the temperature
  bool operator==(const ProcessOptions&) const = default;
};

/// One command of a sequence.
struct RunCommand {
  std::string command;
  ProcessOptions options{};
  bool operator==(const RunCommand&) const = default;
};

/// Shortest timed shaking run, seconds.
inline constexpr int kShortestTimedRun = 3;

/// The set run time in seconds (0 when the text holds no number).
long run_seconds(const SetValues& values);

/// Whether a run with these values has a time limit (a time other than 0).
bool is_timed(const SetValues& values);

/// The commands that start the run.
std::vector<RunCommand> start_sequence(const RunSnapshot& run);

/// The commands that stop the run.
std::vector<RunCommand> stop_sequence(const RunSnapshot& run);

}  // namespace zelvo::panel
