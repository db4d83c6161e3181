// The operator's run in the kernel's terms.
#include "panel/run_commands.hpp"

#include <charconv>

namespace zelvo::panel {

// Translates the panel's toggles and set-value texts into a kernel::RunPlan, from which the kernel
// builds both command sequences.
long run_seconds(const SetValues& values) {
  long seconds = 0;
  const auto& text = values.set_time;
  // Leaves seconds at 0 when the text does not begin with a number or the number is too large for
  // long.
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds;
}

bool is_timed(const SetValues& values) { return run_seconds(values) != 0; }

kernel::RunPlan run_plan(const RunSnapshot& run) {
  const std::string& temp = run.values.set_temp;
  // Only the blank that stands for plus is dropped: " 300" becomes "300", while "-055" is passed
  // on with its sign.
  return {.shaking = run.shaking,
          .heating = run.heating,
          .speed = run.values.set_speed,
          .acceleration = run.values.set_acc,
          .temperature = temp.starts_with(' ') ? temp.substr(1) : temp,
          .seconds = run_seconds(run.values)};
}

std::vector<RunCommand> start_sequence(const RunSnapshot& run) {
  return kernel::start_sequence(run_plan(run));
}

std::vector<RunCommand> stop_sequence(const RunSnapshot& run) {
  return kernel::stop_sequence(run_plan(run));
}

}  // namespace zelvo::panel
