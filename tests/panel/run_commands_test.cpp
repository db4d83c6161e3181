// The command sequences of every run mode, as the worker sends them.
#include "panel/run_commands.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace zelvo::panel {
namespace {

// Keeps the command texts and drops the options, so sequence_test compares wording and order only;
// the options have their own tests below.
std::vector<std::string> texts(const std::vector<RunCommand>& commands) {
  std::vector<std::string> result;
  for (const auto& command : commands) result.push_back(command.command);
  return result;
}

// Set values in the panel's fixed-width form. The speed keeps its zeros in the command, while the
// temperature loses its leading space: " 300" is sent as setTempTarget300.
const SetValues k60s{.set_time = "60", .set_speed = "0500", .set_acc = "02", .set_temp = " 300"};

// The common values with another run time; "0" stands for a run without a time limit.
SetValues with_time(std::string time) {
  SetValues values = k60s;
  values.set_time = std::move(time);
  return values;
}

// The snapshot of a run and the exact commands expected to start and stop it; an empty list means
// that nothing may be sent.
struct SequenceCase {
  const char* name;
  RunSnapshot run;
  std::vector<std::string> start;
  std::vector<std::string> stop;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class sequence_test : public ::testing::TestWithParam<SequenceCase> {};

// Both sequences are built from the same snapshot, so a stop switches off just what the start
// switched on.
TEST_P(sequence_test, sends_the_commands_of_the_mode_in_order) {
  EXPECT_EQ(texts(start_sequence(GetParam().run)), GetParam().start);
  EXPECT_EQ(texts(stop_sequence(GetParam().run)), GetParam().stop);
}

// Heating goes before shaking in both directions. A time of "2" is raised to the shortest run,
// shakeOnWithRuntime3, and "0" gives a plain shakeOn. The heating commands carry no time, even
// with 60 set. A negative temperature keeps its sign, as in setTempTarget-050.
INSTANTIATE_TEST_SUITE_P(
    Modes, sequence_test,
    ::testing::Values(
        SequenceCase{"heating_only",
                     {.heating = true, .values = k60s},
                     {"setTempTarget300", "tempOn"},
                     {"tempOff"}},
        SequenceCase{
            "heating_below_zero",
            {.heating = true,
             .values = {.set_time = "0", .set_speed = "0500", .set_acc = "02", .set_temp = "-050"}},
            {"setTempTarget-050", "tempOn"},
            {"tempOff"}},
        SequenceCase{"shaking_timed",
                     {.shaking = true, .values = k60s},
                     {"setShakeTargetSpeed0500", "setShakeAcceleration02", "shakeOnWithRuntime60"},
                     {"shakeOff"}},
        SequenceCase{"shaking_shorter_than_3_s",
                     {.shaking = true, .values = with_time("2")},
                     {"setShakeTargetSpeed0500", "setShakeAcceleration02", "shakeOnWithRuntime3"},
                     {"shakeOff"}},
        SequenceCase{"shaking_untimed",
                     {.shaking = true, .values = with_time("0")},
                     {"setShakeTargetSpeed0500", "setShakeAcceleration02", "shakeOn"},
                     {"shakeOff"}},
        SequenceCase{"both_timed",
                     {.shaking = true, .heating = true, .values = k60s},
                     {"setTempTarget300", "tempOn", "setShakeTargetSpeed0500",
                      "setShakeAcceleration02", "shakeOnWithRuntime60"},
                     {"tempOff", "shakeOff"}},
        SequenceCase{"both_untimed",
                     {.shaking = true, .heating = true, .values = with_time("0")},
                     {"setTempTarget300", "tempOn", "setShakeTargetSpeed0500",
                      "setShakeAcceleration02", "shakeOn"},
                     {"tempOff", "shakeOff"}},
        SequenceCase{"neither", {.values = k60s}, {}, {}}),
    [](const ::testing::TestParamInfo<SequenceCase>& param_info) { return param_info.param.name; });

// The options decide what the panel sees of a run: which commands publish, which are skipped in
// "ERROR", and which start the monitor with which values.
TEST(sequence_options_test, set_commands_are_quiet_and_checked_and_the_start_watches_the_run) {
  // What the commands before the last one must carry: they do not publish a status change, but
  // they are skipped in "ERROR".
  const ProcessOptions quiet{.publish_status_change = false, .check_status = true};
  const auto both = start_sequence({.shaking = true, .heating = true, .values = with_time("0")});
  ASSERT_EQ(both.size(), 5U);
  // The quiet four include tempOn, so in a run of both the panel does not hear of a running state
  // until the shaking has started too.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(both[i].options, quiet) << both[i].command;
  // The last command watches for the whole run: that it goes on, its speed and its temperature.
  EXPECT_EQ(both[4].options, (ProcessOptions{.check_status = true,
                                             .check_running = true,
                                             .check_running_speed = true,
                                             .check_running_temp = true}));

  // With a run time in the command, check_running is left at its default, unlike in the untimed
  // start above; the speed is still watched.
  const auto timed = start_sequence({.shaking = true, .values = k60s});
  EXPECT_EQ(timed.back().options,
            (ProcessOptions{.check_status = true, .check_running_speed = true}));

  // With heating alone tempOn is the last command, so it publishes, and it names the status pair
  // itself. check_running is set although a time of 60 is given, because tempOn cannot pass that
  // time on.
  const auto heating = start_sequence({.heating = true, .values = k60s});
  EXPECT_EQ(heating.back().options,
            (ProcessOptions{.check_status = true,
                            .newStatus = std::vector<std::string>{"RUN", "TEMP_ON"},
                            .check_running = true,
                            .check_running_temp = true}));
}

// check_status is left at its default in these options, so a stop goes out even in "ERROR", where
// a start would be skipped.
TEST(sequence_options_test, stops_are_never_held_back_by_the_status) {
  const auto heating = stop_sequence({.heating = true, .values = k60s});
  EXPECT_EQ(heating.front().options,
            (ProcessOptions{.newStatus = std::vector<std::string>{"IDLE", "TEMP_OFF"}}));
  // Only the last of the two stops publishes; otherwise the panel would hear of a change while the
  // shaker is still moving.
  const auto both = stop_sequence({.shaking = true, .heating = true, .values = k60s});
  EXPECT_EQ(both.at(0).options, (ProcessOptions{.publish_status_change = false}));
  EXPECT_EQ(both.at(1).options, ProcessOptions{});
}

}  // namespace
}  // namespace zelvo::panel
