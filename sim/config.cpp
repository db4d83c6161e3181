// Consistency checks of a simulator configuration.
#include "sim/config.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zelvo::sim {
namespace {

// The condition is evaluated before the call, so a check that reads an optional must sit inside a
// test that it is present. The first failing call throws, so the order of the checks decides which
// fault is reported.
void require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(std::string("invalid simulator config: ") + what);
}

bool all_digits(const std::string& text) {
  // The empty test is needed because all_of is true for an empty string. The unsigned char
  // parameter keeps isdigit defined for bytes above 127.
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

void validate(const Config& config) {
  require(all_digits(config.serial_number), "serial_number must be decimal digits");
  require(config.type_text.find_first_of("\r\n") == std::string::npos,
          "type_text must be one line");
  // A minimum above zero also keeps 0 free to mean "none set yet" in start.target_rpm.
  require(config.speed_rpm.min > 0 && config.speed_rpm.min <= config.speed_rpm.max,
          "speed_rpm must be a range of positive speeds");
  require(config.acceleration_s.min >= 0 && config.acceleration_s.min <= config.acceleration_s.max,
          "acceleration_s must be a range of non-negative seconds");
  require(config.temperature_c.min <= config.temperature_c.max, "temperature_c is reversed");
  // Instrument durations are divided by this factor, so zero cannot be allowed. A NaN fails the
  // comparison and is refused too.
  require(config.time_scale > 0.0, "time_scale must be positive");
  require(config.heating_rate_c_s > 0.0 && config.drift_rate_c_s > 0.0,
          "temperature rates must be positive");
  require(config.speed_noise_rpm >= 0.0, "speed_noise_rpm must not be negative");
  require(config.late_reply_delay.count() >= 0, "late_reply_delay must not be negative");

  const StartState& start = config.start;
  // Skipped when the instrument starts at rest; the dereferences below depend on this test.
  if (start.shaking_rpm) {
    require(config.features.shake, "start.shaking_rpm needs the shake feature");
    require(
        *start.shaking_rpm >= config.speed_rpm.min && *start.shaking_rpm <= config.speed_rpm.max,
        "start.shaking_rpm is out of speed_rpm");
    require(!start.clamp_open, "the instrument cannot shake with the clamp open");
    require(!start.eco_mode, "the instrument cannot shake in eco mode");
  }
  // Read "!a || b" as "a requires b": the feature matters only if the start state uses it.
  require(!start.clamp_open || config.features.clamp, "start.clamp_open needs the clamp feature");
  require(!start.eco_mode || config.features.shake, "start.eco_mode needs the shake feature");
  require(!start.heater_on || config.features.temperature,
          "start.heater_on needs the temperature feature");
  require(start.target_rpm == 0 || (start.target_rpm >= config.speed_rpm.min &&
                                    start.target_rpm <= config.speed_rpm.max),
          "start.target_rpm is out of speed_rpm");
  // Defaults are checked as well: narrowing acceleration_s to 10 to 30 is refused while
  // start.acceleration keeps its default of 5.
  require(start.acceleration >= config.acceleration_s.min &&
              start.acceleration <= config.acceleration_s.max,
          "start.acceleration is out of acceleration_s");
  require(start.temp_target >= config.temperature_c.min &&
              start.temp_target <= config.temperature_c.max,
          "start.temp_target is out of temperature_c");
  // An empty list passes.
  require(std::all_of(start.errors.begin(), start.errors.end(),
                      [](int code) { return code >= 100 && code <= 99999; }),
          "start.errors must be codes of three to five digits");
}

}  // namespace zelvo::sim
