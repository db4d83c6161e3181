// The run controller, on the kernel and through the Shaker facade, against the simulator on a
// driven clock: each run ends exactly once with the warnings raised during it, a stop through an
// old Run handle leaves a newer run alone, a timed heating-only run ends by the controller's
// timer, runs sent command by command end through the same controller, and status changes are
// pushed to on_status.
#include "kernel/run/run_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "device_fixture.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using kernel::RunEnded;

// Every RunEnded a controller delivers.
class EndRecorder {
 public:
  explicit EndRecorder(kernel::RunController& runs) : runs_(runs) {
    id_ = runs_.add_end_listener([this](const RunEnded& ended) {
      std::lock_guard lock(mutex_);
      ends_.push_back(ended);
      changed_.notify_all();
    });
  }
  ~EndRecorder() { runs_.remove_end_listener(id_); }
  EndRecorder(const EndRecorder&) = delete;
  EndRecorder& operator=(const EndRecorder&) = delete;

  std::vector<RunEnded> ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  bool wait_for_end() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return !ends_.empty(); });
  }

 private:
  kernel::RunController& runs_;
  std::uint64_t id_ = 0;
  mutable std::mutex mutex_;  // guards ends_
  mutable std::condition_variable changed_;
  std::vector<RunEnded> ends_;
};

bool sent_in_order(const std::vector<std::string>& sent, const std::vector<std::string>& wanted) {
  auto at = sent.begin();
  for (const std::string& command : wanted) {
    at = std::find(at, sent.end(), command);
    if (at == sent.end()) return false;
    ++at;
  }
  return true;
}

TEST(run_controller_test, a_timed_heating_only_run_is_ended_by_the_controller_timer) {
  test::SimulatedDevice s;
  EndRecorder recorder(s.device.runs());
  const kernel::RunPlan plan{.heating = true, .temperature = "370", .seconds = 3};
  const std::uint64_t id = s.device.runs().start(plan);
  ASSERT_TRUE(recorder.wait_for_end());
  s.device.running_stopped().wait();

  const auto ends = recorder.ends();
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(ends[0].run, id);
  EXPECT_EQ(ends[0].how, RunEnd::finished);
  EXPECT_EQ(ends[0].error, nullptr);
  EXPECT_FALSE(s.device.runs().running());
  // Nobody but the controller sent the stop: the instrument has no time for this run.
  EXPECT_TRUE(sent_in_order(s.instrument.simulator().received_commands(),
                            {"setTempTarget370", "tempOn", "tempOff"}));
  EXPECT_FALSE(s.instrument.simulator().snapshot().temp_control_on);
  EXPECT_EQ(s.device.get_status(), test::status_triple("IDLE", "ELM_CLOSED", "TEMP_OFF"));
  const auto running = s.recorder.running();
  ASSERT_FALSE(running.empty());
  EXPECT_GE(running.back().run_time, 3) << "ended before its time";
}

TEST(run_controller_test, runs_sent_command_by_command_end_through_the_controller) {
  test::SimulatedDevice s;
  EndRecorder recorder(s.device.runs());
  s.device.exec_cmd("ssa1", {.publish = false});
  s.device.exec_cmd("ssts500", {.publish = false});
  s.device.exec_cmd("son", {.check_running = true});
  EXPECT_TRUE(s.device.runs().running());
  // The controller's stop() stops only the runs it started; the stop command does the rest.
  s.device.runs().stop();
  EXPECT_TRUE(s.device.runs().running());
  s.device.exec_cmd("shakeOff");
  const auto ends = recorder.ends();
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(ends[0].how, RunEnd::stopped);

  // A timed run ends by the instrument's count-down, once.
  s.device.exec_cmd("ssts500", {.publish = false});
  s.device.exec_cmd("sonwr3", {.blocking = true});
  const auto after = recorder.ends();
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[1].how, RunEnd::finished);
  EXPECT_NE(after[1].run, after[0].run);
}

TEST(run_controller_test, a_start_refused_by_the_instrument_ends_the_run_failed) {
  test::SimulatedDevice s;
  EndRecorder recorder(s.device.runs());
  s.instrument.simulator().inject_reply_fault(sim::ReplyFault::refuse);
  const kernel::RunPlan plan{.shaking = true, .speed = "0500", .acceleration = "01"};
  EXPECT_THROW(s.device.runs().start(plan), kernel::ZelvoDeviceError);
  const auto ends = recorder.ends();
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(ends[0].how, RunEnd::failed);
  ASSERT_NE(ends[0].error, nullptr);
  EXPECT_FALSE(s.device.runs().running());
}

// A simulated instrument and a Shaker connected to it on one driven clock.
struct Connected {
  explicit Connected(sim::Config config = {})
      : instrument([&] {
          config.clock = clock;
          return test::scaled(std::move(config), test::time_scale(2.5));
        }()) {
    shaker.connect({.port = instrument.path(), .clock = clock});
    instrument.simulator().clear_transcript();
  }
  std::vector<std::string> sent() { return instrument.simulator().received_commands(); }

  std::shared_ptr<support::VirtualClock> clock = test::driven_clock();
  test::SimulatedInstrument instrument;
  Shaker shaker;
};

TEST(shaker_run_handle_test, a_run_ends_once_with_the_warnings_raised_during_it) {
  Connected c;
  std::mutex mutex;
  std::vector<RunEnd> ends;
  const Subscription ended = c.shaker.on_run_end([&](RunEnd how, const Error*) {
    std::lock_guard lock(mutex);
    ends.push_back(how);
  });
  c.instrument.simulator().set_mechanical_faults({.motor_stalls = true});
  const zelvo::Run run = c.shaker.start({.duration = 3s, .speed = 1000, .acceleration = 1});
  EXPECT_EQ(run.wait_for(20s), RunEnd::finished);
  EXPECT_EQ(run.end(), RunEnd::finished);
  const auto warnings = run.warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].code, "502");
  EXPECT_FALSE(warnings[0].text.empty());
  EXPECT_EQ(c.shaker.wait(), RunEnd::finished);

  // The next run starts clean and ends on its own.
  c.instrument.simulator().set_mechanical_faults({});
  const zelvo::Run next = c.shaker.start({.duration = 3s, .speed = 500, .acceleration = 1});
  EXPECT_EQ(next.wait_for(20s), RunEnd::finished);
  EXPECT_TRUE(next.warnings().empty());
  EXPECT_EQ(run.warnings().size(), 1U) << "an ended run keeps its own";
  c.shaker.close();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ends, (std::vector<RunEnd>{RunEnd::finished, RunEnd::finished}));
}

TEST(shaker_run_handle_test, a_stop_through_an_old_handle_leaves_a_newer_run_alone) {
  Connected c;
  zelvo::Run first = c.shaker.start({.speed = 500, .acceleration = 1});
  EXPECT_TRUE(first.running());
  first.stop();
  EXPECT_EQ(first.wait(), RunEnd::stopped);

  zelvo::Run second = c.shaker.start({.speed = 600, .acceleration = 1});
  c.instrument.simulator().clear_transcript();
  first.stop();
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(c.shaker.running());
  const auto sent = c.sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "shakeOff"), 0);
  EXPECT_EQ(first.end(), RunEnd::stopped);

  second.stop();
  EXPECT_EQ(second.wait(), RunEnd::stopped);
  EXPECT_EQ(c.instrument.simulator().snapshot().shake_state, 3);
  EXPECT_EQ(zelvo::Run().wait(), RunEnd::none);
}

TEST(shaker_run_handle_test, live_values_of_a_run_and_status_changes_are_pushed) {
  Connected c;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Status> statuses;
  std::size_t live = 0;
  const Subscription status = c.shaker.on_status([&](const Status& now) {
    std::lock_guard lock(mutex);
    statuses.push_back(now);
    changed.notify_all();
  });
  zelvo::Run run = c.shaker.start({.speed = 500, .acceleration = 1});
  const Subscription values = run.on_live_values([&](const LiveValues&) {
    std::lock_guard lock(mutex);
    ++live;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return live >= 2; }));
  }
  run.stop();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(
      lock, 20s, [&] { return !statuses.empty() && statuses.back().state == State::idle; }));
  std::vector<State> states;
  for (const Status& s : statuses) states.push_back(s.state);
  // The start's EXEC and RUN, the stop's EXEC and IDLE.
  EXPECT_EQ(states, (std::vector<State>{State::busy, State::run, State::busy, State::idle}));
}

}  // namespace
}  // namespace zelvo
