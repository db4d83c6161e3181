// The run the operator has set up, turned into the kernel's start and stop sequences.
//
// A run is chosen by the two toggles (shaking, heating) and shaped by the four set values. The
// sequences themselves are kernel data (kernel/run/run_sequences.hpp), shared with every other
// program that drives a run; they are worked through in order on a worker thread
// (device_work.hpp).
#pragma once

#include <vector>

#include "kernel/run/run_sequences.hpp"
#include "panel/set_values.hpp"

namespace zelvo::panel {

using kernel::kShortestTimedRun;
using kernel::ProcessOptions;
using kernel::RunCommand;

/// What the event loop hands to the worker of a start or stop: a copy of the run's choices.
struct RunSnapshot {
  bool shaking = false;
  bool heating = false;
  SetValues values;  ///< internal form
};

/// The set run time in seconds (0 when the text holds no number).
long run_seconds(const SetValues& values);

/// Whether a run with these values has a time limit (a time other than 0).
bool is_timed(const SetValues& values);

/// The run as the kernel's sequences take it.
kernel::RunPlan run_plan(const RunSnapshot& run);

/// The commands that start the run.
std::vector<RunCommand> start_sequence(const RunSnapshot& run);

/// The commands that stop the run.
std::vector<RunCommand> stop_sequence(const RunSnapshot& run);

}  // namespace zelvo::panel
