// The judgement of a run's speed from its readings: reached, late, held.
#include "kernel/run/speed_watch.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace zelvo::kernel {
namespace {

// Feeds SpeedWatch timed readings and checks its verdicts, then checks the durations
// speed_up_seconds returns. One parameterized test runs the table, passing each case's readings in
// time order before asking late, held and speed_up_over. A separate test retargets a watch already
// judged late, to show that the old verdict does not carry over.
struct SpeedCase {
  const char* name;
  std::vector<std::pair<double, long>> readings;  // (seconds after the start, rpm)
  bool late;
  bool held;
};

// A speed-up to 500 rpm at acceleration 1: 2 s expected, plus the second of sampling.
const SpeedCase speed_cases[] = {
    {"reached_in_time_and_held", {{0, 0}, {1, 300}, {2, 499}, {10, 505}, {20, 470}}, false, true},
    {"never_reached", {{0, 0}, {1, 300}, {2, 300}, {4, 300}, {30, 300}}, true, false},
    {"reached_late_then_held", {{0, 0}, {2, 200}, {3, 300}, {8, 500}, {30, 500}}, true, true},
    {"a_deviation_shorter_than_the_limit",
     {{1, 500}, {5, 300}, {9.9, 300}, {10, 500}},
     false,
     true},
    {"a_deviation_as_long_as_the_limit",
     {{1, 500}, {5, 300}, {8, 300}, {10, 300}, {12, 500}},
     false,
     false},
    {"the_window_is_exclusive", {{1, 460}, {2, 540}, {3, 540}}, true, false},
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case name
// instead of raw bytes.
void PrintTo(const SpeedCase& speed_case, std::ostream* out) { *out << speed_case.name; }

class speed_watch_test : public testing::TestWithParam<SpeedCase> {};

TEST_P(speed_watch_test, judges_the_readings) {
  SpeedWatch watch(500, 1, 0);
  for (const auto& [seconds, rpm] : GetParam().readings) watch.note(seconds, rpm);
  EXPECT_EQ(watch.late(), GetParam().late);
  EXPECT_EQ(watch.held(), GetParam().held);
  // True even for never_reached: being late ends the speed-up too.
  EXPECT_TRUE(watch.speed_up_over());
}

INSTANTIATE_TEST_SUITE_P(cases, speed_watch_test, testing::ValuesIn(speed_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(speed_watch_retarget_test, a_new_target_starts_a_new_speed_up) {
  SpeedWatch watch(1000, 1, 0);
  watch.note(1, 600);
  // Speeding up to 1000 takes 2 s plus one of sampling, so 4 s is too late.
  watch.note(4, 600);
  EXPECT_TRUE(watch.late());
  EXPECT_FALSE(watch.held());
  watch.retarget(600, 1, 600, 5);
  EXPECT_FALSE(watch.speed_up_over());
  watch.note(6, 600);
  // The 600 rpm that missed the old target meets the new one.
  EXPECT_TRUE(watch.held());
  EXPECT_FALSE(watch.late());
}

TEST(speed_up_seconds_test, follows_the_acceleration_with_a_least_time_per_change) {
  EXPECT_EQ(speed_up_seconds(1, 1000), 2);
  EXPECT_EQ(speed_up_seconds(1, 3000), 3);
  EXPECT_EQ(speed_up_seconds(1, 5000), 4);
  // The time does not simply grow with speed: 5000 gives 4, 6000 gives 2.
  EXPECT_EQ(speed_up_seconds(1, 6000), 2);
  EXPECT_EQ(speed_up_seconds(10, 500), 11);
}

}  // namespace
}  // namespace zelvo::kernel
