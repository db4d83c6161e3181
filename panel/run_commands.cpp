// Start and stop sequences of every run mode.
#include "panel/run_commands.hpp"

#include <algorithm>
#include <charconv>

#include "kernel/status.hpp"

namespace zelvo::panel {
namespace {

std::string run_time_text(const SetValues& values) {
  return std::to_string(std::max<long>(run_seconds(values), kShortestTimedRun));
}

std::string temperature_text(const SetValues& values) {
  const std::string& temp = values.set_temp;
  return temp.starts_with(' ') ? temp.substr(1) : temp;
}

std::vector<std::string> statuses(std::string_view main, std::string_view temp) {
  return {std::string(main), std::string(temp)};
}

const ProcessOptions kQuietChecked{.publish_status_change = false, .check_status = true};

void append_heating_set(std::vector<RunCommand>& commands, const SetValues& values) {
  commands.push_back({"setTempTarget" + temperature_text(values), kQuietChecked});
}

void append_shaking_set(std::vector<RunCommand>& commands, const SetValues& values) {
  commands.push_back({"setShakeTargetSpeed" + values.set_speed, kQuietChecked});
  commands.push_back({"setShakeAcceleration" + values.set_acc, kQuietChecked});
}

void append_shaking_start(std::vector<RunCommand>& commands, const RunSnapshot& run) {
  if (is_timed(run.values)) {
    commands.push_back(
        {"shakeOnWithRuntime" + run_time_text(run.values),
         {.check_status = true, .check_running_speed = true, .check_running_temp = run.heating}});
  } else {
    commands.push_back({"shakeOn",
                        {.check_status = true,
                         .check_running = true,
                         .check_running_speed = true,
                         .check_running_temp = run.heating}});
  }
}

}  // namespace

long run_seconds(const SetValues& values) {
  long seconds = 0;
  const auto& text = values.set_time;
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds;
}

bool is_timed(const SetValues& values) { return run_seconds(values) != 0; }

std::vector<RunCommand> start_sequence(const RunSnapshot& run) {
  std::vector<RunCommand> commands;
  if (run.heating) {
    append_heating_set(commands, run.values);
    if (run.shaking) {
      commands.push_back({"tempOn", kQuietChecked});
    } else {
      commands.push_back({"tempOn",
                          {.check_status = true,
                           .newStatus = statuses(kernel::RUN, kernel::TEMP_ON),
                           .check_running = true,
                           .check_running_temp = true}});
    }
  }
  if (run.shaking) {
    append_shaking_set(commands, run.values);
    append_shaking_start(commands, run);
  }
  return commands;
}

std::vector<RunCommand> stop_sequence(const RunSnapshot& run) {
  std::vector<RunCommand> commands;
  if (run.heating && !run.shaking) {
    commands.push_back({"tempOff", {.newStatus = statuses(kernel::IDLE, kernel::TEMP_OFF)}});
  } else if (run.heating) {
    commands.push_back({"tempOff", {.publish_status_change = false}});
  }
  if (run.shaking) commands.push_back({"shakeOff"});
  return commands;
}

}  // namespace zelvo::panel
