// The run controller against the simulator on a driven clock: a timed heating-only run ends by
// the controller's timer, runs sent command by command end through the same controller, each
// run ends exactly once, and a start refused by the instrument ends its run as failed. (The
// facade's Run handle is tested in shaker_test.cpp.)
#include "kernel/run/run_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "device_fixture.hpp"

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
  // Ended by its time, before three readings 2 s apart could show its temperature reached.
  EXPECT_EQ(ends[0].how, RunEnd::temperature_not_reached);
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

}  // namespace
}  // namespace zelvo
