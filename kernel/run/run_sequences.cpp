// Start and stop sequences of every run mode.
#include "kernel/run/run_sequences.hpp"

#include <algorithm>

#include "kernel/status.hpp"

namespace zelvo::kernel {
namespace {

std::vector<std::string> statuses(std::string_view main, std::string_view temp) {
  return {std::string(main), std::string(temp)};
}

const ProcessOptions kQuietChecked{.publish_status_change = false, .check_status = true};

// The value is appended without conversion, so the plan must already hold it in the command's own
// format: a temperature of "300" goes out as "setTempTarget300".
void append_heating_set(std::vector<RunCommand>& commands, const RunPlan& run) {
  commands.push_back({"setTempTarget" + run.temperature, kQuietChecked});
}

void append_shaking_set(std::vector<RunCommand>& commands, const RunPlan& run) {
  commands.push_back({"setShakeTargetSpeed" + run.speed, kQuietChecked});
  commands.push_back({"setShakeAcceleration" + run.acceleration, kQuietChecked});
}

void append_shaking_start(std::vector<RunCommand>& commands, const RunPlan& run) {
  const bool read_temperature = run.heating || run.temperature_held;
  // Any non-zero time selects the timed start, and max() raises it to the shortest allowed: 1
  // second is sent as "shakeOnWithRuntime3", 90 as "shakeOnWithRuntime90". This branch leaves
  // check_running unset because that command starts the monitor without it, while the plain
  // "shakeOn" below needs it.
  if (run.seconds != 0) {
    commands.push_back(
        {"shakeOnWithRuntime" + std::to_string(std::max(run.seconds, kShortestTimedRun)),
         {.check_status = true,
          .check_running_speed = true,
          .check_running_temp = read_temperature}});
  } else {
    commands.push_back({"shakeOn",
                        {.check_status = true,
                         .check_running = true,
                         .check_running_speed = true,
                         .check_running_temp = read_temperature}});
  }
}

}  // namespace

std::vector<RunCommand> start_sequence(const RunPlan& run) {
  std::vector<RunCommand> commands;
  if (run.heating) {
    append_heating_set(commands, run);
    if (run.shaking) {
      // The shaking start that follows brings up the monitor, so this command must not ask for
      // one. It also stays quiet, leaving the status notification to that last command.
      commands.push_back({"tempOn", kQuietChecked});
    } else {
      // Without shaking this is the last command, so it publishes the new status and starts the
      // monitor itself.
      commands.push_back({"tempOn",
                          {.check_status = true,
                           .newStatus = statuses(RUN, TEMP_ON),
                           .check_running = true,
                           .check_running_temp = true}});
    }
  }
  if (run.shaking) {
    append_shaking_set(commands, run);
    append_shaking_start(commands, run);
  }
  return commands;
}

std::vector<RunCommand> stop_sequence(const RunPlan& run) {
  std::vector<RunCommand> commands;
  // Only the run's own heating is switched off. A plan with temperature_held but no heating yields
  // just "shakeOff", so control that was on beside the run stays on.
  if (run.heating && !run.shaking) {
    commands.push_back({"tempOff", {.newStatus = statuses(IDLE, TEMP_OFF)}});
  } else if (run.heating) {
    commands.push_back({"tempOff", {.publish_status_change = false}});
  }
  if (run.shaking) commands.push_back({"shakeOff"});
  return commands;
}

// check_status has no counterpart here and is dropped, so a sender must test it before it executes
// the command.
ExecOptions exec_options(const ProcessOptions& options) {
  return {.publish = options.publish_status_change,
          .newStatus = options.newStatus,
          .check_running = options.check_running,
          .check_running_speed = options.check_running_speed,
          .check_running_temp = options.check_running_temp};
}

}  // namespace zelvo::kernel
