// The running monitor against the simulator: timed runs that end themselves, untimed runs, stops
// from outside, a pulled cable and a stop poll that times out, late replies, and the concurrency
// of a stop with a monitor query in flight.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "device_fixture.hpp"
#include "kernel_assertions.hpp"
#include "sim/command_table.hpp"
#include "temp_dir.hpp"

namespace zelvo::kernel {
namespace {

using test::SimulatedDevice;
using test::status_triple;

void set_up_speed(ZelvoDevice& device) {
  device.exec_cmd("ssa1", {.publish = false});
  device.exec_cmd("ssts500", {.publish = false});
}

bool contains(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool status_seen(const std::vector<BusMessage>& messages, std::string_view main,
                 std::string_view resp_cmd) {
  return std::any_of(messages.begin(), messages.end(), [&](const BusMessage& message) {
    const auto* status = std::get_if<StatusMessage>(&message);
    return status != nullptr && status->zelvodevice_status == main && status->resp_cmd == resp_cmd;
  });
}

TEST(running_monitor_test, timed_run_with_speed_and_temperature_ends_itself) {
  SimulatedDevice s;
  set_up_speed(s.device);
  s.device.exec_cmd("stt300", {.publish = false});
  s.device.exec_cmd("ton", {.publish = false});
  EXPECT_EQ(
      s.device.exec_cmd(
          "sonwr3", {.check_running_speed = true, .check_running_temp = true, .blocking = true}),
      "ok\r\n");
  // blocking returned: the monitor has ended and cleared its end signal for the next run.
  EXPECT_FALSE(s.device.runningThread_active().is_set());
  EXPECT_FALSE(s.device.running_stopped().is_set());
  const auto running = s.recorder.running();
  ASSERT_FALSE(running.empty());
  EXPECT_LE(running.front().run_time, 3);
  for (const RunningMessage& message : running) {
    EXPECT_TRUE(message.run_speed.has_value());
    EXPECT_TRUE(message.run_temp.has_value());
  }
  EXPECT_LE(running.back().run_time, 2);
  const auto mains = s.recorder.main_statuses();
  const std::vector<std::string> tail(mains.end() - 3, mains.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"RUN", "EXEC", "IDLE"}));
  EXPECT_TRUE(status_seen(s.recorder.messages(), "EXEC", "end_running_thread"));
  EXPECT_EQ(s.device.get_status(), status_triple(IDLE, ELM_CLOSED, TEMP_OFF));
  EXPECT_TRUE(contains(s.instrument.simulator().received_commands(), "tempOff"));
  EXPECT_FALSE(s.instrument.simulator().snapshot().temp_control_on);
  EXPECT_EQ(s.instrument.simulator().snapshot().shake_state, 3);
}

TEST(running_monitor_test, timed_run_without_temperature_check_leaves_control_on) {
  SimulatedDevice s;
  set_up_speed(s.device);
  s.device.exec_cmd("ton", {.newStatus = std::vector<std::string>{"TEMP_ON"}});
  s.device.exec_cmd("sonwr3", {.blocking = true});
  EXPECT_FALSE(contains(s.instrument.simulator().received_commands(), "tempOff"));
  EXPECT_TRUE(s.instrument.simulator().snapshot().temp_control_on);
  EXPECT_EQ(s.device.get_status(), status_triple(IDLE, ELM_CLOSED, TEMP_OFF));
  for (const RunningMessage& message : s.recorder.running()) {
    EXPECT_FALSE(message.run_speed || message.run_temp);
  }
}

TEST(running_monitor_test, blocking_waits_for_its_own_run_each_time) {
  SimulatedDevice s;
  for (int run = 0; run < 2; ++run) {
    set_up_speed(s.device);
    s.recorder.clear();
    s.device.exec_cmd("sonwr3", {.blocking = true});
    EXPECT_EQ(s.recorder.main_statuses().back(), "IDLE") << "run " << run;
  }
}

TEST(running_monitor_test, second_run_while_watched_keeps_the_timed_end) {
  SimulatedDevice s;
  set_up_speed(s.device);
  s.device.exec_cmd("sonwr3");
  // Heating joins the timed run; its own monitor request must not replace the timed monitor.
  s.device.exec_cmd("ton", {.check_running = true, .check_running_temp = true});
  ASSERT_TRUE(s.recorder.wait_until([](const auto& messages) {
    return status_seen(messages, "IDLE", "");
  })) << "the timed run never ended";
  EXPECT_TRUE(status_seen(s.recorder.messages(), "EXEC", "end_running_thread"));
  s.device.running_stopped().wait();
  EXPECT_FALSE(s.device.runningThread_active().is_set());
  EXPECT_EQ(s.instrument.simulator().snapshot().shake_state, 3);
}

TEST(running_monitor_test, untimed_run_counts_up_until_shake_off_stops_it) {
  SimulatedDevice s;
  set_up_speed(s.device);
  s.device.exec_cmd("son", {.check_running = true});
  ASSERT_TRUE(s.recorder.wait_until([](const auto& messages) {
    return std::count_if(messages.begin(), messages.end(), [](const BusMessage& m) {
             return std::holds_alternative<RunningMessage>(m);
           }) >= 3;
  }));
  // The alias is no stop command: the run's monitor goes on after the shaker stopped.
  s.device.exec_cmd("soff");
  EXPECT_TRUE(s.device.runningThread_active().is_set());
  EXPECT_EQ(s.device.get_status()[0], "IDLE");
  // The full name stops it before anything else, even though the command is then refused.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, s.device.exec_cmd("shakeOff"), "50003");
  EXPECT_FALSE(s.device.runningThread_active().is_set());
  EXPECT_TRUE(s.device.running_stopped().is_set());
  const auto running = s.recorder.running();
  EXPECT_EQ(running.front().run_time, 0);
  for (std::size_t i = 0; i < running.size(); ++i) {
    EXPECT_FALSE(running[i].run_speed || running[i].run_temp);
    if (i > 0) {
      EXPECT_GE(running[i].run_time, running[i - 1].run_time);
    }
  }
  // The monitor publishes on its own thread, before it sets running_stopped: it has said its
  // last word, and the stop did not end the run the way a timed run ends.
  EXPECT_FALSE(status_seen(s.recorder.messages(), "EXEC", "end_running_thread"));
}

TEST(running_monitor_test, stop_while_a_monitor_query_is_in_flight) {
  SimulatedDevice s;
  set_up_speed(s.device);
  s.device.exec_cmd("son", {.check_running = true, .check_running_speed = true});
  auto& simulator = s.instrument.simulator();
  // Wait for a monitor query to go out, then stop at once from a worker thread: the stop's
  // exchange has to wait for the query's read.
  const std::size_t before = simulator.received_commands().size();
  ASSERT_TRUE(simulator.wait_for_commands(before + 1, std::chrono::seconds{5}));
  std::thread worker([&] { s.device.exec_cmd("shakeOff"); });
  worker.join();
  EXPECT_EQ(s.device.get_status(), status_triple(IDLE, ELM_CLOSED, TEMP_OFF));
  EXPECT_TRUE(s.recorder.exceptions().empty());
  EXPECT_TRUE(s.device.get_warnings().empty());
  EXPECT_FALSE(s.device.runningThread_active().is_set());
  EXPECT_EQ(simulator.snapshot().shake_state, 3);
}

TEST(running_monitor_test, pulled_cable_sets_error_and_publishes_once) {
  SimulatedDevice s;
  set_up_speed(s.device);
  s.device.exec_cmd("son", {.check_running = true, .check_running_speed = true});
  ASSERT_TRUE(s.recorder.wait_until([](const auto& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const BusMessage& m) {
      return std::holds_alternative<RunningMessage>(m);
    });
  }));
  s.instrument.simulator().pull_cable();
  s.device.running_stopped().wait();
  EXPECT_FALSE(s.device.runningThread_active().is_set());
  EXPECT_EQ(s.device.get_status(), status_triple(ERROR, ELM_CLOSED, TEMP_OFF));
  // Published by the monitor before it set running_stopped, and by nobody else.
  EXPECT_EQ(s.recorder.exceptions().size(), 1U);
}

TEST(running_monitor_test, failure_sends_raw_stops_and_ends_the_monitor) {
  // The remaining time is no number: a failure of the run like any other.
  test::ScriptedDevice s([](const std::string& line) -> std::optional<std::string> {
    if (line == "getShakeRemainingTime") return "";
    if (line == "gsas") return "500.0";
    return line == "getErrorList" ? "0" : "ok";
  });
  set_up_speed(s.device);
  s.device.exec_cmd("sonwr30", {.blocking = true});
  EXPECT_EQ(s.device.get_status(), status_triple(ERROR, ELM_CLOSED, TEMP_OFF));
  ASSERT_EQ(s.recorder.exceptions().size(), 1U);
  EXPECT_EQ(s.recorder.exceptions()[0]->cmd_string, "getShakeRemainingTime");
  ASSERT_TRUE(s.instrument.wait_for_line("soff"));
  const auto received = s.instrument.received();
  EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
            (std::vector<std::string>{"tempOff", "soff"}));
}

TEST(running_monitor_test, stop_poll_time_out_at_the_end_of_a_timed_run_is_an_error) {
  SimulatedDevice s;
  set_up_speed(s.device);
  auto& simulator = s.instrument.simulator();
  // The instrument falls silent as the monitor starts ending the run.
  const auto silence = Bus::make_listener([&](const BusMessage& message) {
    const auto* status = std::get_if<StatusMessage>(&message);
    if (status != nullptr && status->resp_cmd == "end_running_thread") {
      simulator.go_silent(std::nullopt);
    }
  });
  s.recorder.bus.subscribe(TOPIC_STATUS, silence);
  s.device.exec_cmd("sonwr3", {.blocking = true});
  EXPECT_EQ(s.device.get_status(), status_triple(ERROR, ELM_CLOSED, TEMP_OFF));
  ASSERT_EQ(s.recorder.exceptions().size(), 1U);
  EXPECT_EQ(s.recorder.exceptions()[0]->error_no, "502");
  EXPECT_TRUE(s.device.get_warnings().empty());
}

// A watched timed run of 12 s at 500 rpm (speed and temperature read) on the simulator, with a
// kernel log of its own; replies to chosen monitor queries come late.
class LateReplyRun {
 public:
  static constexpr long duration = 12;

  LateReplyRun()
      : s_({}, std::nullopt,
           {.create_log_file = true,
            .path_to_log_dir = dir_.path().string(),
            .log_file_name = "kernel.log",
            .log_level = LogLevel::info}) {}
  ~LateReplyRun() {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
  }
  LateReplyRun(const LateReplyRun&) = delete;
  LateReplyRun& operator=(const LateReplyRun&) = delete;

  /// Starts the run, lets the monitor publish once, then makes the next reply to each of
  /// `queries` (in this order of calls) come `late` kernel seconds late, and waits for the end.
  void run_with_late_replies(const std::vector<std::string>& queries, double late = 1.0) {
    set_up_speed(s_.device);
    s_.device.exec_cmd("sonwr" + std::to_string(duration),
                       {.check_running_speed = true, .check_running_temp = true});
    ASSERT_TRUE(s_.recorder.wait_until([](const auto& messages) {
      return std::any_of(messages.begin(), messages.end(), [](const BusMessage& m) {
        return std::holds_alternative<RunningMessage>(m);
      });
    }));
    // The simulator's delays are wall-clock times, which pass at the fixture's time scale.
    const std::chrono::milliseconds delay{static_cast<long>(late * 1000 / test::kKernelScale)};
    for (const std::string& query : queries) {
      simulator().delay_next_reply(sim::parse_line(query).info->command, delay);
    }
    s_.device.running_stopped().wait();
  }

  /// How often `query` was sent twice in a row.
  std::size_t asked_again(const std::string& query) {
    const auto received = s_.instrument.simulator().received_commands();
    std::size_t count = 0;
    for (std::size_t i = 1; i < received.size(); ++i) {
      if (received[i] == query && received[i - 1] == query) ++count;
    }
    return count;
  }

  /// Waits until the last command the instrument received is `command`; false after 20 s.
  bool wait_for_last_command(const std::string& command) {
    for (std::size_t count = 1;; ++count) {
      if (!simulator().wait_for_commands(count, std::chrono::seconds{20})) return false;
      const auto received = simulator().received_commands();
      if (received.back() == command) return true;
      count = received.size();
    }
  }

  /// The kernel log's lines that hold `text`.
  std::vector<std::string> log_lines_with(std::string_view text) const {
    std::ifstream in(dir_.path() / "kernel.log");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  sim::Simulator& simulator() { return s_.instrument.simulator(); }
  SimulatedDevice& fixture() { return s_; }

 private:
  test::TempDir dir_;
  SimulatedDevice s_;
};

// Every value published is the reading it names: the time left counts down, the speed is the
// speed held, the temperature the ambient one. A late time left or temperature taken for the
// speed would show far below 500 rpm, a late speed taken for the temperature far above 22 °C.
void expect_true_values(const std::vector<RunningMessage>& running) {
  long previous = LateReplyRun::duration;
  for (const RunningMessage& values : running) {
    EXPECT_LE(values.run_time, previous);
    EXPECT_GE(values.run_time, 0);
    previous = values.run_time;
    ASSERT_TRUE(values.run_speed && values.run_temp);
    // Until shortly before the instrument's time is up, it turns at the set speed.
    if (values.run_time >= 4) {
      EXPECT_NEAR(*values.run_speed, 500, 10) << values.run_time;
    }
    EXPECT_NEAR(*values.run_temp, 22.0, 1.0) << values.run_time;
  }
}

TEST(late_reply_test, a_query_answered_late_is_asked_again_and_the_run_goes_on) {
  // Past the drain and the second ask's write, within its window: the late reply comes with the
  // second answer.
  const double past_the_drain =
      LATE_REPLY_DRAIN_TIME + 1.5 * find_command("getShakeRemainingTime")->wait_time;
  struct Case {
    std::string name;
    std::vector<std::string> late;  // the queries whose next reply comes late, in their order
    double seconds = 1.0;
  };
  const std::vector<Case> cases{
      {"remaining time", {"getShakeRemainingTime"}},
      {"speed", {"getShakeActualSpeed"}},
      {"temperature", {"getTempActual"}},
      {"two queries of one cycle, each once", {"getShakeRemainingTime", "getTempActual"}},
      {"remaining time, past the drain", {"getShakeRemainingTime"}, past_the_drain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string>& late = c.late;
    LateReplyRun run;
    run.run_with_late_replies(late, c.seconds);
    SimulatedDevice& s = run.fixture();
    EXPECT_TRUE(s.recorder.exceptions().empty());
    EXPECT_TRUE(status_seen(s.recorder.messages(), "EXEC", "end_running_thread"));
    EXPECT_EQ(s.device.get_status(), status_triple(IDLE, ELM_CLOSED, TEMP_OFF));
    EXPECT_EQ(run.simulator().snapshot().shake_state, 3);
    expect_true_values(s.recorder.running());
    for (const std::string& query : late) {
      EXPECT_EQ(run.asked_again(query), 1U) << query;
      EXPECT_EQ(run.log_lines_with("[W] [ZELVODEVICE] No full reply to " + query +
                                   " in time (No return value); asking again once its late "
                                   "bytes are in")
                    .size(),
                1U)
          << query;
    }
  }
}

TEST(late_reply_test, a_second_late_reply_in_a_row_ends_the_run_as_a_failure) {
  for (const std::string query : {"getShakeRemainingTime", "getTempActual"}) {
    SCOPED_TRACE(query);
    LateReplyRun run;
    run.run_with_late_replies({query, query});
    SimulatedDevice& s = run.fixture();
    EXPECT_EQ(s.device.get_status(), status_triple(ERROR, ELM_CLOSED, TEMP_OFF));
    ASSERT_EQ(s.recorder.exceptions().size(), 1U);
    EXPECT_EQ(s.recorder.exceptions()[0]->error_no, "50013");
    EXPECT_EQ(s.recorder.exceptions()[0]->cmd_string, query);
    EXPECT_EQ(run.asked_again(query), 1U);
    // The raw stops go out last, without waiting for the instrument to take them.
    ASSERT_TRUE(run.wait_for_last_command("soff"));
    const auto received = run.simulator().received_commands();
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()),
              (std::vector<std::string>{"tempOff", "soff"}));
    EXPECT_EQ(run.log_lines_with("Error while checkRunningThread; 50013; No return value; " + query)
                  .size(),
              1U);
    expect_true_values(s.recorder.running());
  }
}

}  // namespace
}  // namespace zelvo::kernel

namespace zelvo::kernel {
namespace {

// close() in every state: whatever the device is doing, close returns well before what it was
// doing could have ended by itself (real time here), and the line is closed. The deadline is a
// hang guard, not a speed figure.
void expect_prompt_close(ZelvoDevice& device, std::thread& busy) {
  auto closing = std::async(std::launch::async, [&] { device.close(); });
  EXPECT_EQ(closing.wait_for(std::chrono::seconds{3}), std::future_status::ready);
  closing.wait();
  if (busy.joinable()) busy.join();
  EXPECT_FALSE(device.is_open());
  EXPECT_FALSE(device.runningThread_active().is_set());
}

// Runs `command` on `busy`, which may fail once the line closes under it.
void run_in_background(ZelvoDevice& device, std::thread& busy, std::string command) {
  busy = std::thread([&device, command] {
    try {
      device.exec_cmd(command, {}, nullptr, true);
    } catch (const ZelvoDeviceError&) {
    }
  });
}

TEST(device_close_test, ends_promptly_in_every_state) {
  struct Row {
    std::string name;
    std::function<void(SimulatedDevice&, std::thread& busy)> enter;
  };
  const std::vector<Row> rows{
      {"idle", [](SimulatedDevice&, std::thread&) {}},
      {"untimed run watched",
       [](SimulatedDevice& s, std::thread&) {
         set_up_speed(s.device);
         s.device.exec_cmd("son", {.check_running = true, .check_running_speed = true});
       }},
      {"reset pause of a command on another thread",
       [](SimulatedDevice& s, std::thread& busy) {
         run_in_background(s.device, busy, "resetDevice");
         ASSERT_TRUE(s.instrument.simulator().wait_for_commands(1, std::chrono::seconds{5}));
       }},
      {"monitor ending a timed run that never stops",
       [](SimulatedDevice& s, std::thread&) {
         set_up_speed(s.device);
         auto& simulator = s.instrument.simulator();
         const auto silence = Bus::make_listener([&simulator](const BusMessage& message) {
           const auto* status = std::get_if<StatusMessage>(&message);
           if (status != nullptr && status->resp_cmd == "end_running_thread") {
             simulator.go_silent(std::nullopt);
           }
         });
         s.recorder.bus.subscribe(TOPIC_STATUS, silence);
         s.device.exec_cmd("sonwr3");
         ASSERT_TRUE(s.recorder.wait_until([](const auto& messages) {
           return status_seen(messages, "EXEC", "end_running_thread");
         }));
         s.recorder.bus.unsubscribe(TOPIC_STATUS, silence);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedDevice s({}, 1.0);  // real time: close must end real waits
    std::thread busy;
    row.enter(s, busy);
    expect_prompt_close(s.device, busy);
  }
  {
    SCOPED_TRACE("stop poll of a command on another thread that never sees the home position");
    test::ScriptedDevice s(
        [](const std::string& line) -> std::optional<std::string> {
          if (line == "getShakeState") return "5";
          return line == "getErrorList" ? "0" : "ok";
        },
        {.can_shake = true, .can_elm = true, .can_temp = true}, 1.0);
    detail::DeviceAccess::state(s.device).change_status({"RUN"});
    std::thread busy;
    run_in_background(s.device, busy, "shakeOff");
    ASSERT_TRUE(s.instrument.wait_for_line("getShakeState"));
    expect_prompt_close(s.device, busy);
  }
}

}  // namespace
}  // namespace zelvo::kernel
