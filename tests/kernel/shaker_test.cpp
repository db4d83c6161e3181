// The Shaker facade against the simulator over real pseudo-terminals: every kind of run, values
// refused before anything is sent, the clamp, a cable pulled mid-run, close during a run and a
// second connect; the Run handle (one end with its warnings, old handles, its live values) and
// status changes pushed to on_status.
#include "zelvo/shaker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "device_fixture.hpp"
#include "kernel/run/temperature_watch.hpp"
#include "kernel/shaker_test_hook.hpp"
#include "kernel_assertions.hpp"
#include "port_link.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using kernel::ZelvoDeviceCommunicationError;
using kernel::ZelvoDeviceExecCmdError;

// The instrument's late replies are scaled as in the kernel's other tests; the time itself is the
// driven clock's.
const double scale = test::time_scale(2.5);

// Live values and run ends as the callbacks saw them.
class Seen {
 public:
  // Both callbacks capture this, so the object has to stay where it was built for as long as the
  // subscriptions live. Values that came before it was built are not in its lists.
  explicit Seen(Shaker& shaker)
      : live_(shaker.on_live_values([this](const LiveValues& values) {
          std::lock_guard lock(mutex_);
          values_.push_back(values);
          changed_.notify_all();
        })),
        ends_(shaker.on_run_end([this](RunEnd how, const Error* error) {
          std::lock_guard lock(mutex_);
          ends_seen_.push_back(how);
          // The pointer is null for an end that carries no error, so this list can be shorter than
          // the list of ends.
          if (error != nullptr) error_codes_.push_back(error->error_no);
          changed_.notify_all();
        })) {}

  // Returns a copy made under the lock, so a test can loop over it while the callbacks go on
  // appending.
  std::vector<LiveValues> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::vector<RunEnd> ends() const {
    std::lock_guard lock(mutex_);
    return ends_seen_;
  }
  /// Waits until `count` live values have arrived; false after the deadline.
  bool wait_for_values(std::size_t count) const {
    // The count covers everything since the Seen was built, not one run: after a first run that
    // left two values, waiting for three needs just one more. The 20 s are real time, not the
    // driven clock's.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return values_.size() >= count; });
  }
  /// Waits until a live value is `wanted`; false after the deadline.
  bool wait_for_value(const std::function<bool(const LiveValues&)>& wanted) const {
    // The predicate runs with the mutex held and over the whole list from its first value. It must
    // not call back into this object, which would lock the same mutex twice, and it is also given
    // values from long before the call.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s,
                             [&] { return std::any_of(values_.begin(), values_.end(), wanted); });
  }
  // Nothing empties the list of ends, so after the first end this returns true at once, also
  // during a later run.
  bool wait_for_end() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return !ends_seen_.empty(); });
  }

 private:
  mutable std::mutex mutex_;  // guards the three lists
  mutable std::condition_variable changed_;
  std::vector<LiveValues> values_;
  std::vector<RunEnd> ends_seen_;
  std::vector<std::string> error_codes_;
  // The subscriptions come after the mutex, the condition variable and the lists. They are
  // therefore built last, when all that the callbacks touch exists, and destroyed first, before
  // any of it goes.
  Subscription live_;
  Subscription ends_;
};

// A simulated instrument and a Shaker connected to it on one driven clock, the transcript emptied
// after connecting.
struct Connected {
  // The config is taken by value so that the clock can be written into it before it is scaled and
  // handed to the simulator. Whatever clock a caller put there is replaced by the shared one.
  explicit Connected(sim::Config config = {})
      : instrument([&] {
          config.clock = clock;
          return test::scaled(std::move(config), scale);
        }()) {
    // Connecting has its own exchange with the instrument. Emptying the transcript afterwards lets
    // a test compare sent() with exactly the commands it caused itself.
    connect();
    instrument.simulator().clear_transcript();
  }
  // Hands over the clock before opening the port, so that the connection runs on it from the
  // start. Tests call this again for a second connect, with the same Shaker and the same
  // simulator.
  void connect() {
    detail::ShakerAccess::use_clock(shaker, clock);
    shaker.connect({.port = instrument.path()});
  }
  // Everything received since the transcript was last emptied, the queries of a running monitor
  // included. During a run, compare through sequence_commands or count single commands.
  std::vector<std::string> sent() { return instrument.simulator().received_commands(); }

  // The order of these three members matters: the initializer of the instrument reads the clock,
  // and on destruction the Shaker goes first, while the simulator and the clock it works with
  // still exist.
  std::shared_ptr<support::VirtualClock> clock = test::driven_clock();
  test::SimulatedInstrument instrument;
  Shaker shaker;
};

// The commands of the start and stop sequences among what was sent, leaving out the queries of
// polls and of the running monitor.
std::vector<std::string> sequence_commands(const std::vector<std::string>& sent) {
  std::vector<std::string> commands;
  // Matches by prefix and by case. "shakeO" takes shakeOn, shakeOnWithRuntime3 and shakeOff but
  // not shakeEmergencyOff, and "temp" takes tempOn and tempOff but not getTempActual. The order of
  // sending is kept, so the tests also check the order of the sequences.
  std::copy_if(sent.begin(), sent.end(), std::back_inserter(commands), [](const std::string& s) {
    return s.starts_with("set") || s.starts_with("shakeO") || s.starts_with("temp");
  });
  return commands;
}

// One kind of run with the commands it must cause. Whether the test stops the run or lets it end
// follows from the duration in the options, so a row needs no column for that.
struct RunRow {
  const char* name;
  RunOptions run;
  std::vector<std::string> commands;  // the sequences, the monitor's closing tempOff included
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const RunRow& row, std::ostream* out) { *out << row.name; }

class shaker_run_test : public ::testing::TestWithParam<RunRow> {};

// A timed row has to end by itself, an untimed one is stopped by the test. Both then pass the same
// checks: one end, the exact command sequences, live values that match the options, and an
// instrument at rest.
TEST_P(shaker_run_test, runs_with_the_panel_sequences_and_reports_live_values) {
  const RunRow& row = GetParam();
  Connected c;
  Seen seen(c.shaker);
  c.shaker.start(row.run);
  EXPECT_TRUE(c.shaker.running());
  const bool timed = row.run.duration.has_value();
  if (!timed) {
    // Three live values show that the monitor reports again and again before the stop comes. A
    // stop right after the start could pass without any value.
    ASSERT_TRUE(seen.wait_for_values(3));
    c.shaker.stop();
  }
  const auto end = c.shaker.wait_for(20s);
  // The optional is empty when the 20 s pass without an end. It has to be an ASSERT because the
  // optional is dereferenced below.
  ASSERT_TRUE(end.has_value()) << "the run never ended";
  // Three readings 2 s apart are needed to show a temperature reached: a 3 s run cannot.
  const RunEnd timed_end = row.run.temperature ? RunEnd::temperature_not_reached : RunEnd::finished;
  // Not reaching the temperature counts only for a run that ends by its own time: the untimed
  // heating rows are stopped by the caller and report just that.
  EXPECT_EQ(*end, timed ? timed_end : RunEnd::stopped);
  // The callbacks come on a thread of their own, so wait_for can return before Seen has heard of
  // the end. Reading ends() without this wait would be a race.
  ASSERT_TRUE(seen.wait_for_end());
  EXPECT_EQ(seen.ends(), std::vector<RunEnd>{*end});
  EXPECT_EQ(sequence_commands(c.sent()), row.commands);

  const auto values = seen.values();
  ASSERT_FALSE(values.empty());
  for (const LiveValues& v : values) {
    // A value is present exactly when its part was asked for: the row that only shakes must not
    // report a temperature, and the one that only heats must not report a speed.
    EXPECT_EQ(v.speed.has_value(), row.run.speed.has_value());
    EXPECT_EQ(v.temperature.has_value(), row.run.temperature.has_value());
    EXPECT_EQ(v.remaining.has_value(), timed);
    if (v.remaining) {
      // Elapsed and remaining time must not add up to more than the run: 1 s into a 3 s run, at
      // most 2 s may remain.
      EXPECT_LE(v.elapsed + *v.remaining, *row.run.duration);
    }
  }
  EXPECT_LE(values.front().elapsed, values.back().elapsed);
  const Status status = c.shaker.status();
  EXPECT_EQ(status.state, State::idle);
  EXPECT_FALSE(status.heating);
  // State 3 is what these tests read as the shaker being at rest. It is taken from the simulator
  // itself, so it holds apart from what the Shaker reports.
  EXPECT_EQ(c.instrument.simulator().snapshot().shake_state, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, shaker_run_test,
    ::testing::Values(
        RunRow{"shake_timed",
               {.duration = 3s, .speed = 500, .acceleration = 1},
               {"setShakeTargetSpeed0500", "setShakeAcceleration01", "shakeOnWithRuntime3"}},
        RunRow{"shake_untimed",
               {.speed = 800, .acceleration = 1},
               {"setShakeTargetSpeed0800", "setShakeAcceleration01", "shakeOn", "shakeOff"}},
        RunRow{"heat_timed",
               {.duration = 3s, .temperature = 37.0},
               {"setTempTarget370", "tempOn", "tempOff"}},
        RunRow{"heat_untimed", {.temperature = -5.0}, {"setTempTarget-050", "tempOn", "tempOff"}},
        RunRow{"both_timed",
               {.duration = 3s, .speed = 500, .acceleration = 1, .temperature = 37.0},
               {"setTempTarget370", "tempOn", "setShakeTargetSpeed0500", "setShakeAcceleration01",
                "shakeOnWithRuntime3", "tempOff"}},
        RunRow{"both_untimed",
               {.speed = 500, .acceleration = 1, .temperature = 37.5},
               {"setTempTarget375", "tempOn", "setShakeTargetSpeed0500", "setShakeAcceleration01",
                "shakeOn", "tempOff", "shakeOff"}}),
    [](const ::testing::TestParamInfo<RunRow>& row) { return std::string(row.param.name); });

// The clamp is taken out of the simulated instrument while the other parts stay, so the features
// must come from what the instrument reports and not from fixed defaults.
TEST(shaker_test, connect_reports_identity_features_and_ranges) {
  Connected c({.features = {.clamp = false}});
  EXPECT_TRUE(c.shaker.is_open());
  const Identity identity = c.shaker.identity();
  EXPECT_EQ(identity.port, c.instrument.path());
  EXPECT_EQ(identity.description, "Orbital Shaker TC ELM");
  EXPECT_EQ(identity.serial_number, "412");
  const Features features = c.shaker.features();
  EXPECT_TRUE(features.shake);
  EXPECT_FALSE(features.clamp);
  EXPECT_TRUE(features.temperature);
  const Ranges ranges = c.shaker.ranges();
  // The ranges are optionals, one for each part. They are asserted first because the lines below
  // dereference them.
  ASSERT_TRUE(ranges.speed && ranges.acceleration && ranges.temperature);
  EXPECT_EQ(ranges.speed->min, 200);
  EXPECT_EQ(ranges.speed->max, 3000);
  EXPECT_EQ(ranges.temperature->min, -10.0);
  // With no run started, wait() must return at once with none and not block for an end that cannot
  // come.
  EXPECT_EQ(c.shaker.wait(), RunEnd::none);
}

// Each row calls the Shaker with something it must refuse on its own, without asking the
// instrument. The rows share one connection, so a row that wrongly started a run would also
// disturb those after it.
TEST(shaker_test, values_out_of_range_or_without_a_part_are_refused_before_sending) {
  Connected c({.features = {.temperature = false}});
  struct Row {
    const char* name;
    std::function<void(Shaker&)> call;
    std::string names;  // what the message must mention
    ErrorKind kind;
  };
  // The code is 50003 in all rows, so the kind tells the cases apart: out_of_range for a value
  // beyond its limits, refused for a missing part or a run with nothing to do. A run of 10 s with
  // neither speed nor temperature is the latter.
  const Row rows[] = {
      {"speed below", [](Shaker& s) { s.start({.speed = 100}); },
       "speed (rpm) 100: outside the range 200 to 3000", ErrorKind::out_of_range},
      {"speed above", [](Shaker& s) { s.set_speed(5000); },
       "speed (rpm) 5000: outside the range 200 to 3000", ErrorKind::out_of_range},
      {"acceleration", [](Shaker& s) { s.start({.speed = 500, .acceleration = 31}); },
       "acceleration 31: outside the range 1 to 30", ErrorKind::out_of_range},
      {"acceleration set", [](Shaker& s) { s.set_acceleration(0); }, "acceleration 0",
       ErrorKind::out_of_range},
      {"heating without the part", [](Shaker& s) { s.start({.temperature = 37}); },
       "without temperature control", ErrorKind::refused},
      {"temperature set without the part", [](Shaker& s) { s.set_temperature(37); },
       "without temperature control", ErrorKind::refused},
      {"nothing to run", [](Shaker& s) { s.start({.duration = 10s}); }, "nothing to run",
       ErrorKind::refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The macro hands back the caught error, so its message and kind can be checked beyond the
    // type and code it was given.
    const auto refused = EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, row.call(c.shaker), "50003");
    EXPECT_NE(refused.error_msg.find(row.names), std::string::npos) << refused.what();
    EXPECT_EQ(refused.kind, row.kind) << refused.what();
  }
  // Checked once for all rows. A partly valid call counts too: speed 500 with acceleration 31 must
  // not send the speed before the acceleration is refused.
  EXPECT_TRUE(c.sent().empty());
  EXPECT_FALSE(c.shaker.running());
}

TEST(shaker_test, temperature_out_of_range_is_refused_before_sending) {
  Connected c;
  // One value below -10 and one above 99, each tried both as a bare target and as part of a run,
  // since the two calls could check it in different places.
  for (const double celsius : {-10.5, 99.1}) {
    EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.set_temperature(celsius), "50003");
    EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.start({.temperature = celsius}), "50003");
  }
  EXPECT_TRUE(c.sent().empty());
  // The limit itself is allowed. The command it sends also proves that the empty transcript above
  // was not empty merely because nothing is recorded.
  c.shaker.set_temperature(-10.0);
  EXPECT_EQ(c.sent(), std::vector<std::string>{"setTempTarget-100"});
}

// Values that no conversion may bend into range: not finite, beyond what the command's digits
// carry, or a fraction of a step beyond the range.
TEST(shaker_test, values_not_finite_too_large_or_just_outside_are_refused_before_sending) {
  Connected c;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  using Seconds = std::chrono::duration<double>;
  struct Row {
    const char* name;
    std::function<void(Shaker&)> call;
    std::string names;  // what the message must mention
  };
  // The fragments are parts of the message, so the user is shown the value as given: 1e+30 and
  // 1099511627776 appear in full size, not wrapped or cut to what an int holds.
  const Row rows[] = {
      {"temperature NaN", [&](Shaker& s) { s.start({.temperature = nan}); },
       "temperature (°C) nan: not a finite number; the range is -10 to 99"},
      {"temperature set to NaN", [&](Shaker& s) { s.set_temperature(nan); }, "nan"},
      {"temperature infinite", [&](Shaker& s) { s.start({.temperature = -inf}); }, "-inf"},
      {"temperature above by less than a step", [](Shaker& s) { s.set_temperature(99.04); },
       "99.04: outside the range -10 to 99"},
      {"temperature below by less than a step", [](Shaker& s) { s.start({.temperature = -10.04}); },
       "-10.04"},
      {"run time beyond the command's digits",
       [](Shaker& s) { s.start({.duration = 1'000'000'000s, .speed = 500}); },
       "run time (whole seconds) 1e+09: outside the range 0 to 999999999"},
      {"run time huge", [](Shaker& s) { s.start({.duration = Seconds(1e30), .speed = 500}); },
       "1e+30"},
      {"run time NaN", [&](Shaker& s) { s.start({.duration = Seconds(nan), .temperature = 30}); },
       "run time (whole seconds) nan"},
      {"run time negative", [](Shaker& s) { s.start({.duration = -1s, .speed = 500}); }, "-1"},
      {"run time not whole", [](Shaker& s) { s.start({.duration = Seconds(2.5), .speed = 500}); },
       "2.5: not a whole number"},
      {"speed beyond an int", [](Shaker& s) { s.set_speed(std::int64_t{1} << 40); },
       "speed (rpm) 1099511627776: outside"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto refused = EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, row.call(c.shaker), "50003");
    EXPECT_NE(refused.error_msg.find(row.names), std::string::npos) << refused.what();
    // A number that is not finite or not whole is reported with the same kind as one beyond the
    // limits, so a caller needs to handle just one case for a bad value.
    EXPECT_EQ(refused.kind, ErrorKind::out_of_range) << refused.what();
  }
  EXPECT_TRUE(c.sent().empty());
  EXPECT_FALSE(c.shaker.running());
  // The edges themselves go out, in the tenths the instrument keeps.
  c.shaker.set_temperature(99.0 + 1e-9);
  // check() judges the options like a start but sends nothing and starts no run. That is why the
  // transcript below holds the temperature command alone, although the longest run was accepted
  // too.
  c.shaker.check({.duration = std::chrono::seconds{kLongestRun}, .speed = 500});
  // A billionth of a degree above 99 is taken as rounding noise and goes out as 990, while the
  // 99.04 of the table is refused. Any slack in the check has to stay between those two.
  EXPECT_EQ(c.sent(), std::vector<std::string>{"setTempTarget990"});
}

TEST(shaker_test, open_clamp_refuses_a_run_until_locked) {
  Connected c;
  c.shaker.unlock_clamp();
  EXPECT_TRUE(c.shaker.status().clamp_open);
  // Emptied after the unlocking, so that the check for nothing sent speaks about the refused start
  // alone.
  c.instrument.simulator().clear_transcript();
  const auto refused =
      EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.start({.speed = 500}), "50003");
  // The refusal must name the clamp state as the reason, since code 50003 is shared by every
  // refusal in these tests.
  EXPECT_NE(refused.error_msg.find("ELM_OPEN"), std::string::npos);
  EXPECT_TRUE(c.sent().empty());
  c.shaker.lock_clamp();
  EXPECT_FALSE(c.shaker.status().clamp_open);
  // The same speed that was refused before is accepted now, which shows that the clamp was the
  // sole obstacle and that the refusal left nothing behind.
  c.shaker.start({.speed = 500, .acceleration = 1});
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);
}

TEST(shaker_test, second_run_while_one_runs_is_refused) {
  Connected c;
  c.shaker.start({.speed = 500, .acceleration = 1});
  // The monitor goes on sending queries during the run, so the transcript cannot be expected to
  // stay empty. The count marks where to look for commands of the refused start.
  const std::size_t sent = c.sent().size();
  const auto refused =
      EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.start({.temperature = 30}), "50003");
  EXPECT_NE(refused.error_msg.find("run is in progress"), std::string::npos);
  EXPECT_TRUE(c.shaker.running());
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);
  const auto after = c.sent();
  // Looks only at what was sent after the mark. 30 °C would have gone out as 300 tenths, before
  // anything else of a heating run.
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(sent), after.end(), "setTempTarget300"),
            0);
}

TEST(shaker_test, unplugged_mid_run_fails_the_run_with_the_kernel_error) {
  Connected c;
  Seen seen(c.shaker);
  c.shaker.start({.speed = 500, .acceleration = 1});
  // Waits for a live value so that the cable is pulled under a running monitor. Pulled earlier, it
  // could make start() itself throw, which is another case.
  ASSERT_TRUE(seen.wait_for_values(1));
  c.instrument.simulator().pull_cable();
  // Written out by hand because the error may carry either of two codes, while the macro checks
  // for one. The failure of the run is raised in the thread that waits for it.
  try {
    c.shaker.wait_for(20s);
    ADD_FAILURE() << "the run's failure was not raised";
  } catch (const ZelvoDeviceCommunicationError& error) {
    // The line fails at the monitor's next query: before its write (50010) or during it (50011).
    EXPECT_TRUE(error.error_no == "50010" || error.error_no == "50011") << error.what();
  }
  ASSERT_TRUE(seen.wait_for_end());
  // The callback reports the failure as an end as well, exactly once, so a listener that never
  // calls wait() still learns of it.
  EXPECT_EQ(seen.ends(), std::vector<RunEnd>{RunEnd::failed});
  // The failed run is over, but the state stays at error and does not fall back to idle, since the
  // line is gone.
  EXPECT_EQ(c.shaker.status().state, State::error);
  EXPECT_FALSE(c.shaker.running());
}

// The cable pulled, then plugged into another instrument and back into the right one: the
// port is reached through a link, which the test points at each new simulator.
TEST(shaker_test, a_lost_line_is_refused_as_lost_and_reopened_by_reset) {
  const auto clock = test::driven_clock();
  const auto config = [&](std::string serial) {
    return test::scaled({.serial_number = std::move(serial), .clock = clock}, scale);
  };
  // Held by pointer so that the simulator can be replaced while the Shaker and the link stay the
  // same.
  auto instrument = std::make_unique<test::SimulatedInstrument>(config("00412"));
  test::PortLink port(instrument->path());
  Shaker shaker;
  detail::ShakerAccess::use_clock(shaker, clock);
  // Connects by the path of the link and not by that of the simulator. A reset then opens the same
  // name again and lands wherever the link points by then.
  shaker.connect({.port = port.path().string()});

  // No run is going, so no monitor is there to notice the break. It shows at the next call that
  // uses the line, which is the set_speed below.
  instrument->simulator().pull_cable();
  try {
    shaker.set_speed(500);
    ADD_FAILURE() << "the pulled cable went unnoticed";
  } catch (const ZelvoDeviceCommunicationError& error) {
    EXPECT_TRUE(error.error_no == "50010" || error.error_no == "50011") << error.what();
  }
  EXPECT_FALSE(shaker.is_open());
  EXPECT_EQ(shaker.status().state, State::error);
  for (const auto& call :
       std::vector<std::function<void()>>{[&] { shaker.start({.speed = 500, .acceleration = 1}); },
                                          [&] { shaker.set_temperature(30); }}) {
    // The call that meets the break gets the error of the failed exchange; those after it get
    // 50016, which says that the line is already known to be lost.
    const auto lost = EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, call(), "50016");
    EXPECT_EQ(lost.kind, ErrorKind::communication);
    EXPECT_NE(lost.error_msg.find("line to the instrument is lost"), std::string::npos)
        << lost.what();
  }
  EXPECT_THROW(shaker.reset(), ZelvoDeviceCommunicationError) << "still unplugged";

  // Another instrument on the port is not taken for the lost one.
  auto other = std::make_unique<test::SimulatedInstrument>(config("00999"));
  port.point_at(other->path());
  // Serial number 999 is not the 412 this Shaker was connected to, so the reset must throw even
  // though the port opens and the instrument answers.
  EXPECT_THROW(shaker.reset(), ZelvoDeviceCommunicationError);
  EXPECT_FALSE(shaker.is_open());
  const auto probed = other->simulator().received_commands();
  // The foreign instrument may be asked who it is, but it must not be reset: it could be in the
  // middle of somebody else's work.
  EXPECT_EQ(std::find(probed.begin(), probed.end(), "resetDevice"), probed.end());

  // The serial number is given as 412 where the first simulator had 00412. Both count as the same
  // instrument, since leading zeros make no difference to the comparison.
  instrument = std::make_unique<test::SimulatedInstrument>(config("412"));
  port.point_at(instrument->path());
  shaker.reset();
  EXPECT_TRUE(shaker.is_open());
  EXPECT_EQ(shaker.status().state, State::idle);
  EXPECT_EQ(shaker.identity().serial_number, "412");
  const auto sent = instrument->simulator().received_commands();
  const auto reset = std::find(sent.begin(), sent.end(), "resetDevice");
  ASSERT_NE(reset, sent.end());
  // The search ends at the reset command and returns that position when nothing is found. Equality
  // would mean that the reset went out before the serial number was read.
  EXPECT_NE(std::find(sent.begin(), reset, "getSerial"), reset) << "the instrument read first";
  shaker.start({.speed = 500, .acceleration = 1});
  shaker.stop();
  EXPECT_EQ(shaker.wait(), RunEnd::stopped);
}

TEST(shaker_test, close_during_a_run_leaves_the_instrument_running_and_connect_works_again) {
  Connected c;
  Seen seen(c.shaker);
  // Ten minutes on the driven clock, so that the run is far from its own end when close() comes
  // and closed cannot be confused with finished.
  c.shaker.start({.duration = 600s, .speed = 500, .acceleration = 1});
  ASSERT_TRUE(seen.wait_for_values(1));
  c.shaker.close();
  EXPECT_FALSE(c.shaker.is_open());
  // Closing ends the run for the Shaker, and wait() returns this instead of blocking or throwing.
  EXPECT_EQ(c.shaker.wait(), RunEnd::closed);
  EXPECT_NE(c.instrument.simulator().snapshot().shake_state, 3) << "the instrument goes on";
  // A closed Shaker refuses with the same code as one whose line was lost.
  EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, c.shaker.set_speed(500), "50016");

  // Connecting again finds the instrument shaking and brings it to rest.
  c.connect();
  EXPECT_TRUE(c.shaker.is_open());
  EXPECT_EQ(c.shaker.status().state, State::idle);
  EXPECT_EQ(c.instrument.simulator().snapshot().shake_state, 3);
  // A complete run after the second connect shows that nothing of the closed one is left over to
  // block it.
  c.shaker.start({.duration = 3s, .speed = 500, .acceleration = 1});
  EXPECT_EQ(c.shaker.wait_for(20s), RunEnd::finished);
}

// Temperature control apart from runs: shaking runs started while it is on, timed or stopped,
// leave it on; switching it off during a run leaves the run going.
TEST(shaker_test, temperature_control_stays_on_beside_shaking_runs_until_switched_off) {
  Connected c;
  Seen seen(c.shaker);
  // Unlike a run with a temperature, this leaves the state at idle: heating is reported apart from
  // the state.
  c.shaker.control_temperature(37.0);
  Status status = c.shaker.status();
  EXPECT_EQ(status.state, State::idle);
  EXPECT_TRUE(status.heating);
  EXPECT_EQ(status.target_temperature, 37.0);
  // The whole transcript is compared, unfiltered. It matches although status() was called before,
  // so reading the status sends nothing to the instrument.
  EXPECT_EQ(c.sent(), (std::vector<std::string>{"setTempTarget370", "tempOn"}));

  c.shaker.start({.duration = 3s, .speed = 500, .acceleration = 1});
  ASSERT_EQ(c.shaker.wait_for(20s), RunEnd::finished);
  c.shaker.start({.speed = 500, .acceleration = 1});
  // The values of the timed run before count as well, so this can be met by fewer than three new
  // ones.
  ASSERT_TRUE(seen.wait_for_values(3));
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);
  // There is no tempOff in the list: neither the run that ended by itself nor the stopped one may
  // switch off control that it did not switch on.
  EXPECT_EQ(sequence_commands(c.sent()),
            (std::vector<std::string>{"setTempTarget370", "tempOn", "setShakeTargetSpeed0500",
                                      "setShakeAcceleration01", "shakeOnWithRuntime3",
                                      "setShakeTargetSpeed0500", "setShakeAcceleration01",
                                      "shakeOn", "shakeOff"}));
  // The runs asked for no temperature, yet each value carries one because control was on. In the
  // table of runs above, presence followed the options alone.
  for (const LiveValues& v : seen.values()) EXPECT_TRUE(v.temperature.has_value());
  status = c.shaker.status();
  EXPECT_EQ(status.state, State::idle);
  EXPECT_TRUE(status.heating);
  EXPECT_TRUE(c.instrument.simulator().snapshot().temp_control_on);

  // A new target while on is only set; a run with its own temperature and simulation mode wait
  // for the switch-off.
  c.instrument.simulator().clear_transcript();
  c.shaker.control_temperature(30.0);
  EXPECT_EQ(c.sent(), std::vector<std::string>{"setTempTarget300"});
  EXPECT_EQ(c.shaker.status().target_temperature, 30.0);
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError,
                      c.shaker.start({.speed = 500, .acceleration = 1, .temperature = 37.0}),
                      "50003");
  // Simulation mode sends nothing, so entering it with control on would leave the instrument
  // heating with no way to switch it off from here.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.set_simulating(true), "50003");
  // Unchanged since the new target: a refused run must not have sent its valid speed and
  // acceleration either.
  EXPECT_EQ(c.sent(), std::vector<std::string>{"setTempTarget300"});

  c.shaker.start({.speed = 500, .acceleration = 1});
  // Allowed here because the run has no temperature of its own. The opposite case, a run that
  // heats, is refused in the next test.
  c.shaker.switch_off_temperature();
  EXPECT_TRUE(c.shaker.running());
  status = c.shaker.status();
  EXPECT_EQ(status.state, State::run);
  EXPECT_FALSE(status.heating);
  EXPECT_EQ(status.target_temperature, std::nullopt);
  EXPECT_FALSE(c.instrument.simulator().snapshot().temp_control_on);
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);
  c.instrument.simulator().clear_transcript();
  c.shaker.switch_off_temperature();  // off already: nothing to send
  EXPECT_TRUE(c.sent().empty());
}

// The panel's heating run keeps temperature control to itself.
TEST(shaker_test, temperature_control_waits_for_a_heating_run) {
  Connected c;
  // No duration, so the run keeps hold of the temperature until it is stopped below and cannot end
  // between the refusals.
  c.shaker.start({.temperature = 37.0});
  c.instrument.simulator().clear_transcript();
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.control_temperature(30.0), "50003");
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.switch_off_temperature(), "50003");
  EXPECT_TRUE(sequence_commands(c.sent()).empty()) << "beside the monitor's queries";
  // The refused 30 °C must not show up in the status either; the target of the run stays in force.
  EXPECT_EQ(c.shaker.status().target_temperature, 37.0);
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);
  EXPECT_FALSE(c.shaker.status().heating);
  // No run is in the way any more, so this refusal comes from the range alone, 120 being above 99.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.control_temperature(120.0), "50003");
}

TEST(shaker_test, temperature_is_read_as_a_background_query) {
  Connected c;  // the sample starts at the ambient temperature, where it stays without control
  c.instrument.simulator().clear_transcript();
  // Exactly 22.0 can be expected because nothing heats or cools the sample.
  EXPECT_EQ(c.shaker.temperature(), 22.0);
  EXPECT_EQ(c.sent(), std::vector<std::string>{"getTempActual"});
  EXPECT_EQ(c.shaker.status().state, State::idle);

  // Also while a run goes on, next to the running monitor's own queries.
  c.shaker.start({.speed = 500, .acceleration = 1});
  // The reading and the monitor share one line, and the answer must still reach the right asker:
  // here the sample's 22.0, whatever the monitor asks for meanwhile.
  EXPECT_EQ(c.shaker.temperature(), 22.0);
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);

  // A second instrument without the part: the reading is refused from the known features, with no
  // query sent.
  Connected without({.features = {.temperature = false}});
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, without.shaker.temperature(), "50003");
  EXPECT_TRUE(without.sent().empty());
}

TEST(shaker_test, simulation_mode_sends_nothing_and_a_run_ends_at_once) {
  Connected c;
  Seen seen(c.shaker);
  c.shaker.set_simulating(true);
  EXPECT_TRUE(c.shaker.simulating());
  c.shaker.start({.duration = 600s, .speed = 500, .acceleration = 1, .temperature = 37.0});
  // The ten minutes are not waited for: the run is over by the time start() returns, as finished,
  // and its end still reaches the callback.
  EXPECT_FALSE(c.shaker.running());
  EXPECT_EQ(c.shaker.wait(), RunEnd::finished);
  ASSERT_TRUE(seen.wait_for_end());
  EXPECT_EQ(seen.ends(), std::vector<RunEnd>{RunEnd::finished});
  c.shaker.set_speed(700);
  c.shaker.unlock_clamp();
  c.shaker.reset();
  // No temperature is made up in this mode. The empty value tells a caller that nothing was
  // measured.
  EXPECT_EQ(c.shaker.temperature(), std::nullopt);
  // Values are still checked against the instrument's ranges.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.start({.speed = 100}), "50003");
  // Covers all calls since the mode was switched on, the reset and the clamp among them.
  EXPECT_TRUE(c.sent().empty());
  const Status status = c.shaker.status();
  EXPECT_EQ(status.state, State::idle);
  // Unlocking in this mode changes nothing, not even in the reported status, so the status still
  // describes the real instrument.
  EXPECT_FALSE(status.clamp_open);
  EXPECT_FALSE(status.heating);

  c.shaker.set_simulating(false);
  EXPECT_EQ(c.shaker.temperature(), 22.0);
  // One query, sent after the mode was left. Nothing that was held back during the simulation is
  // sent later.
  EXPECT_EQ(c.sent(), std::vector<std::string>{"getTempActual"});
}

TEST(shaker_test, simulation_mode_is_refused_during_a_run_and_kept_across_connect) {
  Connected c;
  c.shaker.start({.speed = 500, .acceleration = 1});
  const auto refused =
      EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.set_simulating(true), "50003");
  EXPECT_NE(refused.error_msg.find("run is in progress"), std::string::npos);
  EXPECT_FALSE(c.shaker.simulating());
  c.shaker.stop();
  EXPECT_EQ(c.shaker.wait(), RunEnd::stopped);

  c.shaker.set_simulating(true);
  // A second connect without a close in between. The mode belongs to the Shaker and not to the
  // connection, so it survives.
  c.connect();
  EXPECT_EQ(c.shaker.identity().serial_number, "412") << "connecting reads the real instrument";
  EXPECT_TRUE(c.shaker.simulating());
  c.instrument.simulator().clear_transcript();
  c.shaker.start({.speed = 500, .acceleration = 1});
  // The run has no duration and nobody stops it; in simulation mode an untimed run ends at once
  // like a timed one.
  EXPECT_EQ(c.shaker.wait(), RunEnd::finished);
  EXPECT_TRUE(c.sent().empty());
}

TEST(shaker_run_handle_test, a_run_ends_once_with_the_warnings_raised_during_it) {
  Connected c;
  std::mutex mutex;
  std::condition_variable ended_again;
  std::vector<RunEnd> ends;
  // Declared after the mutex, the condition variable and the list that its callback uses, so it is
  // destroyed before them.
  const Subscription ended = c.shaker.on_run_end([&](RunEnd how, const Error*) {
    std::lock_guard lock(mutex);
    ends.push_back(how);
    ended_again.notify_all();
  });
  // A stalling motor never reaches its speed: the run has not shaken as asked.
  c.instrument.simulator().set_mechanical_faults({.motor_stalls = true});
  const zelvo::Run run = c.shaker.start({.duration = 6s, .speed = 1000, .acceleration = 1});
  EXPECT_EQ(run.wait_for(20s), RunEnd::speed_not_reached);
  EXPECT_EQ(run.end(), RunEnd::speed_not_reached);
  const auto warnings = run.warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].code, "502");
  EXPECT_FALSE(warnings[0].text.empty());
  // The Shaker answers for its latest run, so this agrees with the handle until the next start.
  EXPECT_EQ(c.shaker.wait(), RunEnd::speed_not_reached);

  // The next run starts clean and ends on its own.
  c.instrument.simulator().set_mechanical_faults({});
  const zelvo::Run next = c.shaker.start({.duration = 3s, .speed = 500, .acceleration = 1});
  EXPECT_EQ(next.wait_for(20s), RunEnd::finished);
  EXPECT_TRUE(next.warnings().empty());
  EXPECT_EQ(run.warnings().size(), 1U) << "an ended run keeps its own";
  // The end callbacks come on the delivery thread, which may still be on its way with the second.
  std::unique_lock lock(mutex);
  // The result is not checked, because a missing second end fails the comparison of the whole list
  // further down.
  ended_again.wait_for(lock, 20s, [&] { return ends.size() >= 2; });
  // The callback takes this mutex, so it must be free while close() runs, or a delivery still
  // under way could not finish.
  lock.unlock();
  c.shaker.close();
  lock.lock();
  // Read again after the close, so that an end reported twice or an extra closed for a finished
  // run would show as a third entry.
  EXPECT_EQ(ends, (std::vector<RunEnd>{RunEnd::speed_not_reached, RunEnd::finished}));
}

// The counterpart of the stalled run above. The fault is the same, but the target is lowered to
// what the motor can hold, so the warning stays on record while the end is finished.
TEST(shaker_run_handle_test, a_speed_reached_late_and_then_held_is_a_success_with_a_warning) {
  Connected c;
  c.instrument.simulator().set_mechanical_faults({.motor_stalls = true});
  const zelvo::Run run = c.shaker.start({.duration = 20s, .speed = 1000, .acceleration = 1});
  // The stalled motor turns at 600 rpm; asked for that, it holds it.
  c.shaker.set_speed(600);
  EXPECT_EQ(run.wait_for(60s), RunEnd::finished);
  const auto warnings = run.warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].code, "502");
}

// Stops the driven clock at `at` until released, so that a test acts at a known time of a run.
class ClockStop {
 public:
  // The alarm rings once at the given time and fulfils the promise. A promise can be fulfilled
  // just once, so each stop serves one point in time; a second one needs its own object.
  ClockStop(support::VirtualClock& clock, double at)
      : participant_(clock, {.ring = [this] { reached_.set_value(); }}) {
    participant_.set_alarm(at);
  }
  /// Waits until the time has come to `at`; false after the deadline.
  bool reached() { return reached_future_.wait_for(60s) == std::future_status::ready; }
  /// Lets the time go on.
  void release() { participant_.set_alarm(std::nullopt); }

 private:
  // The promise comes first, since the future is taken from it, and the participant comes last:
  // its ring uses the promise, which must exist before the alarm can go off and outlive it.
  std::promise<void> reached_;
  std::future<void> reached_future_ = reached_.get_future();
  support::VirtualClock::Participant participant_;
};

// A row gives how long the motor stays stalled, and the end and warnings that must follow from it.
struct StallRow {
  const char* name;
  std::optional<double> stall_seconds;  // absent: the motor stalls for the rest of the run
  RunEnd end;
  std::vector<std::string> warnings;
};

void PrintTo(const StallRow& row, std::ostream* out) { *out << row.name; }

class shaker_stall_test : public ::testing::TestWithParam<StallRow> {};

// The motor stalls 10 s into a 30 s run at 1000 rpm, long after the speed was reached, and falls
// to 600 rpm: 400 rpm away from the target.
TEST_P(shaker_stall_test, a_speed_lost_once_reached_is_judged_by_how_long_it_stayed_away) {
  const StallRow& row = GetParam();
  Connected c;
  Seen seen(c.shaker);
  const double started = c.clock->now();
  // Both stops are set before the run starts, so the driven clock cannot pass their times
  // unnoticed. The start time is read just before for the same reason.
  ClockStop stall_at(*c.clock, started + 10);
  std::optional<ClockStop> recover_at;
  // With 2 s the motor is free again at 12 s of the run, with 8 s at 18 s. Both leave time for the
  // speed to come back before the end at 30 s.
  if (row.stall_seconds) recover_at.emplace(*c.clock, started + 10 + *row.stall_seconds);
  const zelvo::Run run = c.shaker.start({.duration = 30s, .speed = 1000, .acceleration = 1});

  ASSERT_TRUE(stall_at.reached());
  // The clock stands at 10 s, but values are delivered on another thread, so the test waits for
  // one near 1000 rpm instead of looking once.
  ASSERT_TRUE(seen.wait_for_value([](const LiveValues& v) { return *v.speed > 960; }))
      << "the run reached its speed";
  // Set while the clock stands, so the stall begins at a known time and not somewhere between two
  // steps. The fault must be in place before the release.
  c.instrument.simulator().set_mechanical_faults({.motor_stalls = true});
  stall_at.release();
  if (recover_at) {
    ASSERT_TRUE(recover_at->reached());
    ASSERT_TRUE(seen.wait_for_value([](const LiveValues& v) { return *v.speed < 610; }))
        << "the speed fell";
    // The same order as for the stall: the fault is taken away while the clock stands and only
    // then may time go on.
    c.instrument.simulator().set_mechanical_faults({});
    recover_at->release();
  }

  ASSERT_EQ(run.wait_for(120s), row.end);
  std::vector<std::string> codes;
  for (const Warning& warning : run.warnings()) codes.push_back(warning.code);
  EXPECT_EQ(codes, row.warnings);
  const auto values = seen.values();
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](const LiveValues& v) {
    return *v.speed > 590 && *v.speed < 610;
  })) << "the stalled motor turned at 60 % of its target";
}

// The limit in the names is 5 s. A stall of 2 s stays below it and leaves no trace, not even a
// warning, while one of 8 s is over it and fails the run although the speed returned in time.
INSTANTIATE_TEST_SUITE_P(
    Stalls, shaker_stall_test,
    ::testing::Values(
        StallRow{"stalled_to_the_end", std::nullopt, RunEnd::speed_not_reached, {"502"}},
        StallRow{"recovered_within_5_s", 2.0, RunEnd::finished, {}},
        StallRow{"recovered_after_5_s", 8.0, RunEnd::speed_not_reached, {"502"}}),
    [](const ::testing::TestParamInfo<StallRow>& row) { return std::string(row.param.name); });

// The codes of `warnings`, in order.
std::vector<std::string> codes(const std::vector<Warning>& warnings) {
  std::vector<std::string> codes;
  for (const Warning& warning : warnings) codes.push_back(warning.code);
  return codes;
}

// Waits (real time, scaled) until the Shaker's warning list holds `code`.
bool wait_for_warning(Shaker& shaker, const std::string& code) {
  // The 120 s are divided by the time scale: a scale of 2 would give 60 s of real time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(120 / test::time_scale(1));
  while (std::chrono::steady_clock::now() < deadline) {
    // The list is read afresh on each round because codes() works on a copy that later warnings do
    // not reach. The pause keeps the loop from taking a whole core.
    const auto seen = codes(shaker.warnings());
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A run with a temperature of its own is judged by the kernel's temperature rule: the heater
// failing is found by its progress check after 40 s (warning 510), and a run whose temperature
// was never reached, for whatever reason, does not end as finished.
struct HeatedRunRow {
  const char* name;
  bool heater_fails;
  RunOptions run;
  RunEnd end;
};

void PrintTo(const HeatedRunRow& row, std::ostream* out) { *out << row.name; }

class shaker_heated_run_test : public ::testing::TestWithParam<HeatedRunRow> {};

TEST_P(shaker_heated_run_test, ends_by_whether_its_temperature_was_reached) {
  const HeatedRunRow& row = GetParam();
  Connected c;
  // Set before the start, so that a failing heater gives no warmth from the first second on and
  // its progress check sees none.
  c.instrument.simulator().set_mechanical_faults({.heater_fails = row.heater_fails});
  const zelvo::Run run = c.shaker.start(row.run);
  EXPECT_EQ(run.wait_for(120s), row.end);
  const bool reached = row.end == RunEnd::finished;
  // Whoever misses the temperature gets 510, for whatever reason: a broken heater and a run that
  // was too short are reported alike.
  EXPECT_EQ(codes(run.warnings()),
            reached ? std::vector<std::string>{} : std::vector<std::string>{"510"});
  EXPECT_FALSE(c.shaker.status().heating) << "the run's end switched heating off";
}

// Shortest case by number: 10 s at 0.5 °C/s warm the sample by 5 °C, from 22 to about 27 °C, far
// below the 60 °C asked for, although the heater works. The reached row has half of its 60 s to
// spare.
INSTANTIATE_TEST_SUITE_P(
    HeatedRuns, shaker_heated_run_test,
    ::testing::Values(
        // 22 to 37 °C at the simulator's 0.5 °C/s: reached after 30 s.
        HeatedRunRow{"reached",
                     false,
                     {.duration = 60s, .speed = 500, .acceleration = 1, .temperature = 37.0},
                     RunEnd::finished},
        HeatedRunRow{"shaking_with_a_failed_heater",
                     true,
                     {.duration = 60s, .speed = 500, .acceleration = 1, .temperature = 60.0},
                     RunEnd::temperature_not_reached},
        HeatedRunRow{"heating_only_with_a_failed_heater",
                     true,
                     {.duration = 60s, .temperature = 60.0},
                     RunEnd::temperature_not_reached},
        // The rule allows 40 s per °C, but the run is over before the heating could be.
        HeatedRunRow{"over_before_the_heating",
                     false,
                     {.duration = 10s, .speed = 500, .acceleration = 1, .temperature = 60.0},
                     RunEnd::temperature_not_reached}),
    [](const ::testing::TestParamInfo<HeatedRunRow>& row) { return std::string(row.param.name); });

TEST(shaker_run_handle_test, a_heater_that_does_not_heat_is_warned_of_during_the_run) {
  Connected c;
  c.instrument.simulator().set_mechanical_faults({.heater_fails = true});
  // No duration, so the run can neither end by time nor be judged at its end before the warning is
  // seen.
  zelvo::Run run = c.shaker.start({.speed = 500, .acceleration = 1, .temperature = 60.0});
  ASSERT_TRUE(wait_for_warning(c.shaker, "510"));
  EXPECT_TRUE(run.running()) << "the warning alone ends nothing";
  run.stop();
  EXPECT_EQ(run.wait(), RunEnd::stopped);
  // A single entry: the stop does not add the same warning a second time.
  EXPECT_EQ(codes(run.warnings()), std::vector<std::string>{"510"});
}

TEST(shaker_temperature_wait_test, returns_the_temperature_reached_by_the_kernel_rule) {
  Connected c;
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::off);
  // With control off there is no target to wait for, so the call is refused at once and does not
  // block.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, c.shaker.wait_for_temperature(), "50003");

  // At the ambient temperature with the heater failed, the progress check gives up after 40 s.
  c.instrument.simulator().set_mechanical_faults({.heater_fails = true});
  c.shaker.control_temperature(60.0);
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::approaching);
  // The wait ends through the rule of the kernel and not through a timeout of its own. It throws
  // the warning as an error, and the kind tells it from a refusal.
  const auto given_up = EXPECT_KERNEL_ERROR(kernel::ZelvoDeviceHasWarningError,
                                            c.shaker.wait_for_temperature(), "510");
  EXPECT_EQ(given_up.kind, ErrorKind::warning);
  EXPECT_NE(given_up.error_msg.find("60 °C will not be reached"), std::string::npos)
      << given_up.error_msg;
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::not_reached);
  EXPECT_EQ(codes(c.shaker.warnings()), std::vector<std::string>{"510"});
  EXPECT_TRUE(c.shaker.status().heating) << "control stays on: the switch-off is the caller's";
  // The rule has given up already.
  EXPECT_KERNEL_ERROR(kernel::ZelvoDeviceHasWarningError, c.shaker.wait_for_temperature(), "510");

  // A new target is a new approach.
  c.instrument.simulator().set_mechanical_faults({});
  c.shaker.control_temperature(30.0);
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::approaching);
  // The former failure must not stick to the new target. The margin is the default tolerance,
  // which the message of the timeout test below also names.
  EXPECT_NEAR(c.shaker.wait_for_temperature(), 30.0, 0.25);
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::reached);
  // Reached already: one reading within the tolerance is enough.
  const double before = c.clock->now();
  EXPECT_NEAR(c.shaker.wait_for_temperature(), 30.0, 0.25);
  // Several readings would have to lie at least one spacing apart, so less time than that on the
  // driven clock proves that a single one was enough.
  EXPECT_LT(c.clock->now() - before, kernel::TemperatureWatch::spacing());
  c.shaker.switch_off_temperature();
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::off);
}

TEST(shaker_temperature_wait_test, a_wider_tolerance_returns_on_the_way) {
  Connected c;
  c.shaker.control_temperature(37.0);
  // Heating at 0.5 °C per second, three readings 2 s apart from 32 °C on end below 36 °C.
  const double reached = c.shaker.wait_for_temperature({.tolerance_celsius = 5.0});
  EXPECT_GT(reached, 32.0);
  EXPECT_LT(reached, 36.0);
  // The tolerance of one wait does not touch the rule for the run of the control itself, which
  // still looks for the target of 37 °C.
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::approaching);
}

TEST(shaker_temperature_wait_test, a_timeout_or_a_stop_ends_the_wait_with_control_on) {
  Connected c;
  c.shaker.control_temperature(60.0);
  // The heater works here. From 22 to 60 °C takes 76 s at 0.5 °C/s, so after 10 s the sample is at
  // about 27 °C and the timeout must strike.
  const auto timed_out = EXPECT_KERNEL_ERROR(
      kernel::ZelvoDeviceHasWarningError,
      c.shaker.wait_for_temperature({.timeout = std::chrono::seconds{10}}), "510");
  // The code 510 is the same as when the rule gives up, so the kind is what tells a caller that
  // waiting longer could still succeed.
  EXPECT_EQ(timed_out.kind, ErrorKind::timeout);
  EXPECT_NE(timed_out.error_msg.find("60 °C not reached within 0.25 °C in the timeout of 10 s"),
            std::string::npos)
      << timed_out.error_msg;
  EXPECT_EQ(c.shaker.target_reach(), TargetReach::approaching) << "the rule goes on";
  // A timeout is the affair of the caller who set it and leaves no warning on the Shaker, unlike a
  // heater that the rule has given up on.
  EXPECT_TRUE(c.shaker.warnings().empty());

  std::stop_source stop;
  // Requested before the wait begins, so the wait has to look at the token itself and cannot rely
  // on being woken by a later request.
  stop.request_stop();
  const auto stopped = EXPECT_KERNEL_ERROR(
      ZelvoDeviceExecCmdError, c.shaker.wait_for_temperature({.stop = stop.get_token()}), "50003");
  EXPECT_NE(stopped.error_msg.find("the wait was stopped"), std::string::npos);
  EXPECT_TRUE(c.shaker.status().heating);
}

TEST(shaker_temperature_wait_test, refuses_a_tolerance_that_is_no_window) {
  Connected c;
  c.shaker.control_temperature(37.0);
  c.instrument.simulator().clear_transcript();
  // Zero and a negative width leave no window at all, infinity would accept any reading, and NaN
  // compares false with everything, so it must be caught on its own.
  for (const double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()}) {
    const auto refused = EXPECT_KERNEL_ERROR(
        ZelvoDeviceExecCmdError, c.shaker.wait_for_temperature({.tolerance_celsius = tolerance}),
        "50003");
    EXPECT_EQ(refused.kind, ErrorKind::out_of_range) << tolerance;
  }
  EXPECT_TRUE(c.sent().empty()) << "nothing was read";
}

TEST(shaker_run_handle_test, live_values_come_from_the_speed_up_to_the_rest) {
  Connected c;
  std::mutex mutex;
  std::condition_variable delivered;
  std::vector<LiveValues> seen;
  bool ended = false;
  // A slow listener: the run ends while its last values still wait for their delivery.
  const Subscription live = c.shaker.on_live_values([&](const LiveValues& values) {
    // Sleeps before taking the lock, so only the delivery is slowed. The sleep is real time while
    // the run follows the driven clock, so values pile up behind it.
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex);
    seen.push_back(values);
  });
  const Subscription end = c.shaker.on_run_end([&](RunEnd, const Error*) {
    std::lock_guard lock(mutex);
    // Set by the end callback alone. The value callback wakes nobody, so the wait below returns
    // only once the end has come through.
    ended = true;
    delivered.notify_all();
  });
  const zelvo::Run run = c.shaker.start({.duration = 8s, .speed = 1000, .acceleration = 4});
  EXPECT_EQ(run.wait_for(60s), RunEnd::finished);
  // The end is handed on after every value that came before it.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(delivered.wait_for(lock, 60s, [&] { return ended; }));
  EXPECT_TRUE(run.end_delivered());
  ASSERT_FALSE(seen.empty());
  // Tests for the presence of a speed first, since the value is an optional.
  const auto turning = [](const LiveValues& v) { return v.speed && *v.speed > 0; };
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const LiveValues& v) {
    return turning(v) && *v.speed < 900;
  })) << "a value during the speed-up";
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const LiveValues& v) {
    // Shows that values keep coming until the last second of the run while the motor still turns,
    // and do not dry up before it.
    return v.remaining && v.remaining->count() <= 1 && turning(v);
  })) << "a value in the last seconds";
  // Compares an optional with 0, so a last value without any speed fails as well.
  EXPECT_EQ(seen.back().speed, 0) << "the last one at rest";
}

TEST(shaker_run_handle_test, a_stop_through_an_old_handle_leaves_a_newer_run_alone) {
  Connected c;
  zelvo::Run first = c.shaker.start({.speed = 500, .acceleration = 1});
  EXPECT_TRUE(first.running());
  first.stop();
  EXPECT_EQ(first.wait(), RunEnd::stopped);

  zelvo::Run second = c.shaker.start({.speed = 600, .acceleration = 1});
  // Emptied after the second start, so the count below speaks about the old handle's stop alone.
  c.instrument.simulator().clear_transcript();
  // The handle belongs to a run that has ended, so this has to do nothing, and above all must not
  // pass the stop on to the run now going.
  first.stop();
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(c.shaker.running());
  const auto sent = c.sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "shakeOff"), 0);
  EXPECT_EQ(first.end(), RunEnd::stopped);

  second.stop();
  EXPECT_EQ(second.wait(), RunEnd::stopped);
  EXPECT_EQ(c.instrument.simulator().snapshot().shake_state, 3);
  // A handle that was never given a run has nothing to wait for and returns none at once.
  EXPECT_EQ(zelvo::Run().wait(), RunEnd::none);
}

TEST(shaker_run_handle_test, live_values_of_a_run_and_status_changes_are_pushed) {
  Connected c;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Status> statuses;
  std::size_t live = 0;
  // Subscribed before the start, so that the first change is caught too.
  const Subscription status = c.shaker.on_status([&](const Status& now) {
    std::lock_guard lock(mutex);
    statuses.push_back(now);
    changed.notify_all();
  });
  zelvo::Run run = c.shaker.start({.speed = 500, .acceleration = 1});
  // Subscribed through the handle when the run is already going. Values from before are missed, so
  // the wait below counts only those that follow.
  const Subscription values = run.on_live_values([&](const LiveValues&) {
    std::lock_guard lock(mutex);
    ++live;
    changed.notify_all();
  });
  {
    // The block ends the lock before the stop is called, because both callbacks need the mutex to
    // deliver what the stop causes.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return live >= 2; }));
  }
  run.stop();
  std::unique_lock lock(mutex);
  // The list is checked for being empty first, since back() on an empty vector is undefined.
  ASSERT_TRUE(changed.wait_for(
      lock, 20s, [&] { return !statuses.empty() && statuses.back().state == State::idle; }));
  std::vector<State> states;
  for (const Status& s : statuses) states.push_back(s.state);
  // The start's EXEC and RUN, the stop's EXEC and IDLE.
  EXPECT_EQ(states, (std::vector<State>{State::busy, State::run, State::busy, State::idle}));
}

// A second program (or a restarted one) finds the first one's run on the instrument.
struct Restarted {
  // Closes the first Shaker before the second one opens the same port, and gives both the same
  // clock. The simulator stays in the Connected, which therefore has to outlive this object.
  explicit Restarted(Connected& earlier) {
    earlier.shaker.close();  // the run goes on on the instrument
    earlier.instrument.simulator().clear_transcript();
    detail::ShakerAccess::use_clock(shaker, earlier.clock);
    shaker.connect({.port = earlier.instrument.path(), .adopt_run = true});
  }
  Shaker shaker;
};

TEST(shaker_adopt_test, a_run_found_on_the_instrument_is_taken_over_with_its_live_values) {
  Connected c;
  c.shaker.control_temperature(30.5);
  c.shaker.start({.speed = 500, .acceleration = 1});
  Restarted again(c);
  EXPECT_TRUE(again.shaker.running());
  EXPECT_EQ(again.shaker.status().state, State::run);
  EXPECT_TRUE(again.shaker.status().heating) << "temperature control stays on";
  EXPECT_EQ(again.shaker.status().target_temperature, 30.5);
  // This Shaker never called start(), so the handle must come from the adopted run, and it works
  // like one returned by a start.
  zelvo::Run run = again.shaker.current_run();
  EXPECT_TRUE(run.running());

  std::mutex mutex;
  std::condition_variable seen;
  std::optional<int> speed;
  const Subscription live = run.on_live_values([&](const LiveValues& values) {
    std::lock_guard lock(mutex);
    speed = values.speed;
    seen.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(seen.wait_for(lock, 20s, [&] { return speed.has_value(); }));
    // The check before does not end the test, so value_or stands in for a missing speed and lets
    // this line fail cleanly. The margin allows for a reading that is not exactly 500.
    EXPECT_NEAR(speed.value_or(0), 500, 40);
  }
  run.stop();
  // Read without waiting, so the end has to be settled by the time stop() returns.
  EXPECT_EQ(run.end(), RunEnd::stopped);
  const auto sent = c.sent();
  // The emergency stop is what a plain connect sends to a shaking instrument, as the next test
  // shows. Here the single shakeOff must be the one from run.stop().
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "shakeEmergencyOff"), 0) << "not stopped at once";
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "shakeOff"), 1);
}

TEST(shaker_adopt_test, a_timed_run_taken_over_ends_by_itself_and_connecting_plainly_stops_it) {
  Connected c;
  c.shaker.start({.duration = 8s, .speed = 500, .acceleration = 1});
  {
    // The block destroys the second Shaker before the first one connects to the same port again.
    Restarted again(c);
    // The new Shaker did not start the 8 s and still has to report the end as finished, as the
    // instrument reaches it by itself.
    EXPECT_EQ(again.shaker.current_run().wait_for(60s), RunEnd::finished);
    EXPECT_EQ(again.shaker.status().state, State::idle);
  }
  // Without adopt_run, connecting brings a shaking instrument to rest.
  c.shaker.connect({.port = c.instrument.path()});
  c.shaker.start({.speed = 500, .acceleration = 1});
  c.shaker.close();
  c.instrument.simulator().clear_transcript();
  c.connect();
  EXPECT_FALSE(c.shaker.running());
  // The stopped run is not handed out as a current one: the handle exists but has nothing running
  // behind it.
  EXPECT_FALSE(c.shaker.current_run().running());
  const auto sent = c.sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "shakeEmergencyOff"), 1);
}

}  // namespace
}  // namespace zelvo
