// The instrument model on its own, at exact instrument times: how a stalling motor's speed moves.
#include "sim/instrument.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo::sim {
namespace {

// At instrument time `t`: the stall switched on or off (if given), then `command` (if any,
// answered "ok"), then the actual speed and the shake state as the instrument reports them.
struct Step {
  double t;
  std::optional<bool> stall;
  std::string command;
  std::string speed;
  std::string state;
};

struct StallCase {
  const char* name;
  StartState start;
  bool stalls_from_start;
  std::vector<Step> steps;
};

std::string reply(Instrument& instrument, const std::string& line, double t) {
  const std::optional<Instrument::Reply> answer = instrument.handle(line, t);
  return answer ? answer->text : "(no reply)";
}

// Acceleration 5 s throughout: a ramp from 600 to 1000 rpm passes 800 rpm after 2.5 s.
TEST(instrument_test, StallingMotorTurnsAtSixtyPercentOfItsTargetUntilTheStallIsCleared) {
  const StartState shaking{.shaking_rpm = 1000};
  const StartState ready{.target_rpm = 1000};
  const std::vector<StallCase> cases = {
      {"at its speed: falls within half a second, speeds up again when cleared",
       shaking,
       false,
       {{0, {}, "", "1000.0", "0"},
        {2, true, "", "1000.0", "5"},
        {2.25, {}, "", "800.0", "5"},
        {2.5, {}, "", "600.0", "5"},
        {30, false, "", "600.0", "5"},
        {32.5, {}, "", "800.0", "5"},
        {35, {}, "", "1000.0", "0"}}},
      {"speeding up below the stalled speed: goes on at its pace and stops there",
       ready,
       false,
       {{0, {}, "son", "0.0", "5"},
        {1, true, "", "200.0", "5"},
        {2, {}, "", "400.0", "5"},
        {3, {}, "", "600.0", "5"},
        {20, {}, "", "600.0", "5"}}},
      {"stalling before the speed-up: stops short of the target, speeds up when cleared",
       ready,
       false,
       {{0, true, "son", "0.0", "5"},
        {2.5, {}, "", "300.0", "5"},
        {5, {}, "", "600.0", "5"},
        {20, false, "", "600.0", "5"},
        {25, {}, "", "1000.0", "0"}}},
      {"stalling from the start while shaking", shaking, true, {{0.5, {}, "", "600.0", "5"}}},
      {"a stalled timed run still ends by itself",
       ready,
       false,
       {{0, {}, "sonwr10", "0.0", "5"},
        {6, true, "", "1000.0", "5"},
        {7, {}, "", "600.0", "5"},
        {12.5, {}, "", "300.0", "5"},
        {16, {}, "", "0.0", "3"}}},
      {"running down: the stop goes on",
       shaking,
       false,
       {{0, {}, "soff", "1000.0", "5"}, {1, true, "", "800.0", "5"}, {6, {}, "", "0.0", "3"}}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Instrument instrument(Config{
        .start = c.start, .faults = {.motor_stalls = c.stalls_from_start}, .speed_noise_rpm = 0.0});
    for (const Step& step : c.steps) {
      SCOPED_TRACE("at " + std::to_string(step.t) + " s");
      instrument.advance(step.t);
      if (step.stall) instrument.set_faults({.motor_stalls = *step.stall});
      if (!step.command.empty()) {
        EXPECT_EQ(reply(instrument, step.command, step.t), "ok");
      }
      EXPECT_EQ(reply(instrument, "gsas", step.t), step.speed);
      EXPECT_EQ(reply(instrument, "gsst", step.t), step.state);
    }
  }
}

}  // namespace
}  // namespace zelvo::sim
