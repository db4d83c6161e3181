// The command sequences that start and stop a run, as data: what the control panel's run control
// and the Shaker facade both send, so that a run is started and stopped the same way whoever asks.
//
// A run is chosen by its two parts (shaking, heating) and shaped by its values, given as the
// value texts the commands carry. The commands of a sequence are executed in order; those with
// `check_status` are not sent while the instrument is shown in ERROR, so a failed start does
// not go on sending. A stop never checks the status. Constant data and pure functions, safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kernel/device_kernel.hpp"

namespace zelvo::kernel {

/// One run as the sequences need it.
struct RunPlan {
  bool shaking = false;
  bool heating = false;
  std::string speed{};         ///< value of setShakeTargetSpeed, four digits ("0500" for 500 rpm)
  std::string acceleration{};  ///< value of setShakeAcceleration, two digits ("02")
  /// Value of setTempTarget in tenths of a degree Celsius: "300" for 30.0, "-050" for -5.0.
  std::string temperature{};
  long seconds = 0;  ///< run time; 0 = the run lasts until it is stopped
  /// A shaking run without heating of its own started while temperature control is on: its
  /// running monitor reads the temperature too. Never set by the control panel.
  bool temperature_held = false;
  /// Who asked for the run apart from the program's user (a SiLA client's address), for its
  /// record; empty when nobody else.
  std::string caller{};
};

/// How one command of a sequence is sent.
struct ProcessOptions {
  /// false: the command changes the instrument's status without status notifications.
  bool publish_status_change = true;
  /// true: the command is not sent while the instrument is shown in ERROR.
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

/// Shortest timed shaking run, seconds: a shorter time is sent as this one.
inline constexpr long kShortestTimedRun = 3;

/// The commands that start `run`; none when neither part is chosen.
std::vector<RunCommand> start_sequence(const RunPlan& run);

/// The commands that stop `run`. A timed heating-only run has no time on the instrument: its
/// caller sends this sequence when the time is up.
std::vector<RunCommand> stop_sequence(const RunPlan& run);

/// The exec_cmd options of one command of a sequence (`check_status` is the sender's to honour).
ExecOptions exec_options(const ProcessOptions& options);

}  // namespace zelvo::kernel
