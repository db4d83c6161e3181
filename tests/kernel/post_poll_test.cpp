// Post-command polling against a scripted instrument, for the replies that decide a poll: codes
// inside longer replies, empty replies, speed samples on the window's edge, temperatures that
// never move, and replies that are no number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "device_fixture.hpp"
#include "kernel_assertions.hpp"

namespace zelvo::kernel {
namespace {

using test::ScriptedDevice;

// Counts whole lines that are equal to `line`; a command that merely contains it does not count.
long count_of(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// Answers "ok" to everything not in `replies`, and "0" (no errors) to the error list.
test::ScriptedInstrument::Answer replying(std::map<std::string, std::string> replies) {
  // emplace leaves an existing entry alone, so a test can script its own error list.
  replies.emplace("getErrorList", "0");
  // The map is captured by copy because the returned function outlives this call.
  return [replies](const std::string& line) -> std::optional<std::string> {
    const auto found = replies.find(line);
    return found == replies.end() ? "ok" : found->second;
  };
}

// Acceleration and speed go first, and "son" then starts the run and triggers the speed poll that
// the tests look at.
void start_shaking(ZelvoDevice& device) {
  device.exec_cmd("ssa1");
  device.exec_cmd("ssts500");
  device.exec_cmd("son");
}

// The code 3 ends this poll, and "13" contains it, so one query is enough and no warning arises.
TEST(post_poll_test, state_code_inside_a_longer_reply_counts) {
  ScriptedDevice s(replying({{"getShakeState", "13"}}));
  EXPECT_EQ(s.device.exec_cmd("sgh"), "ok\r\n");
  EXPECT_EQ(count_of(s.instrument.received(), "getShakeState"), 1);
  EXPECT_TRUE(s.device.get_warnings().empty());
}

// The counter gives no reply to the first and second query and "3" to the third, so the poll must
// carry on past two misses and ask exactly three times.
TEST(post_poll_test, empty_state_reply_is_a_miss_not_a_failure) {
  std::atomic<int> asked{0};
  ScriptedDevice s([&](const std::string& line) -> std::optional<std::string> {
    if (line == "getShakeState") return ++asked < 3 ? std::nullopt : std::optional("3");
    return line == "getErrorList" ? "0" : "ok";
  });
  EXPECT_EQ(s.device.exec_cmd("sgh"), "ok\r\n");
  EXPECT_EQ(asked.load(), 3);
  EXPECT_EQ(s.device.get_status()[0], "IDLE");
}

// The exact list shows that no getShakeState goes out when the device cannot shake; just the error
// list is read after the reset.
TEST(post_poll_test, reset_without_shaker_waits_but_queries_nothing) {
  ScriptedDevice s(replying({}), {.can_shake = false, .can_elm = true, .can_temp = true});
  EXPECT_EQ(s.device.exec_cmd("reset"), "ok\r\n");
  EXPECT_EQ(s.instrument.received(), (std::vector<std::string>{"reset", "getErrorList"}));
}

// For a target of 500 the samples 460 and 540 themselves already miss, and 539.5 misses while
// 539.4 passes, which fits a value rounded to a whole number first. Four samples of 500 with one
// of 5000 pass by their median of 500, though their mean is 1400; three of 100 with two of 500
// fail by their median of 100.
TEST(post_poll_test, speed_window_excludes_its_bounds_and_takes_the_median) {
  struct Row {
    std::vector<std::string> samples;
    bool reached;
  };
  for (const Row& row :
       {Row{{"540.0"}, false}, Row{{"460.0"}, false}, Row{{"539.4"}, true}, Row{{"539.5"}, false},
        Row{{"500.0", "500.0", "500.0", "500.0", "5000.0"}, true},
        Row{{"100.0", "100.0", "100.0", "500.0", "500.0"}, false}}) {
    SCOPED_TRACE(row.samples.front() + " ... " + row.samples.back());
    std::atomic<std::size_t> next{0};
    ScriptedDevice s([&](const std::string& line) -> std::optional<std::string> {
      // Wraps around the list, so a row with a single sample answers each query with the same
      // value.
      if (line == "gsas") return row.samples[next++ % row.samples.size()];
      return line == "getErrorList" ? "0" : "ok";
    });
    start_shaking(s.device);
    EXPECT_EQ(count_of(s.instrument.received(), "gsas"), 5);
    // A missed speed costs a warning but leaves the run going.
    EXPECT_EQ(s.device.get_status()[0], "RUN");
    EXPECT_EQ(s.device.get_warnings().empty(), row.reached);
  }
}

// State 5 does not end the poll, so it uses up all its 175 queries. The command still succeeds and
// the status still becomes IDLE; the time-out shows just as a warning.
TEST(post_poll_test, stop_poll_time_out_is_warning_502) {
  ScriptedDevice s(replying({{"getShakeState", "5"}}));
  // Sets the status directly, so that no start commands or their polls enter the transcript.
  detail::DeviceAccess::state(s.device).change_status({"RUN"});
  EXPECT_EQ(s.device.exec_cmd("soff"), "ok\r\n");
  EXPECT_EQ(count_of(s.instrument.received(), "getShakeState"), 175);
  ASSERT_EQ(s.device.get_warnings().size(), 1U);
  EXPECT_EQ(s.device.get_warnings()[0], (std::pair<std::string, std::string>{
                                            "502", "Warning: Speed not reached in default time"}));
  EXPECT_EQ(s.device.get_status()[0], "IDLE");
}

TEST(post_poll_test, temperature_poll_only_on_request_and_with_control_on) {
  ScriptedDevice s(replying({{"getTempActual", "25.1"}, {"getTempTarget", "25.0"}}));
  s.device.exec_cmd("stt250", {.polling = true});  // control off: nothing to wait for
  EXPECT_EQ(count_of(s.instrument.received(), "getTempActual"), 0);
  s.device.exec_cmd("ton");  // the catalogue does not poll by default
  EXPECT_EQ(count_of(s.instrument.received(), "getTempActual"), 0);
  // One start reading and three samples make the 4 queries; 25.1 is close enough to the target of
  // 25.0 to end the poll without a warning.
  s.device.exec_cmd("stt250", {.polling = true});  // control on: start and three samples
  EXPECT_EQ(count_of(s.instrument.received(), "getTempActual"), 4);
  EXPECT_TRUE(s.device.get_warnings().empty());
}

TEST(post_poll_test, temperature_without_progress_gives_up_with_510) {
  ScriptedDevice s(replying({{"getTempActual", "20.0"}, {"getTempTarget", "25.0"}}));
  EXPECT_EQ(s.device.exec_cmd("ton", {.polling = true}), "ok\r\n");
  // Samples every 2 s plus the query; the first one after the 40 s progress check ends the poll,
  // long before the 200 s the difference would allow.
  const long samples = count_of(s.instrument.received(), "getTempActual") - 1;
  // 40 s at one sample every 2 s is about 20; the band leaves room for where the first and last
  // sample fall.
  EXPECT_GE(samples, 18);
  EXPECT_LE(samples, 21);
  ASSERT_EQ(s.device.get_warnings().size(), 1U);
  EXPECT_EQ(s.device.get_warnings()[0].first, "510");
  EXPECT_EQ(s.device.get_status()[2], "TEMP_ON");
}

// The error names the poll's query "gsas" and not the "son" that the caller sent, and the status
// turns to ERROR.
TEST(post_poll_test, reply_that_is_no_number_is_a_communication_failure) {
  ScriptedDevice s(replying({{"gsas", "fast"}}));
  s.device.exec_cmd("ssa1");
  s.device.exec_cmd("ssts500");
  const auto raised =
      EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, s.device.exec_cmd("son"), "50014");
  EXPECT_EQ(raised.cmd_string, "gsas");
  EXPECT_EQ(s.device.get_status()[0], "ERROR");
}

// The same command is sent twice during a run. With state 0 it takes no speed samples although
// polling is requested; with state 5 it takes the usual five.
TEST(post_poll_test, speed_change_during_a_run_polls_only_while_ramping) {
  std::atomic<bool> ramping{false};
  ScriptedDevice s([&](const std::string& line) -> std::optional<std::string> {
    if (line == "getShakeState") return ramping ? "5" : "0";
    if (line == "getShakeActualSpeed" || line == "gsas") return "800.0";
    return line == "getErrorList" ? "0" : "ok";
  });
  // Puts the device into a run without sending a start, so the gsas count begins at zero.
  detail::DeviceAccess::state(s.device).change_status({"RUN"});
  s.device.exec_cmd("ssa1");
  EXPECT_EQ(s.device.exec_cmd("ssts800", {.polling = true}), "ok\r\n");
  EXPECT_EQ(count_of(s.instrument.received(), "gsas"), 0);
  ramping = true;
  EXPECT_EQ(s.device.exec_cmd("ssts800", {.polling = true}), "ok\r\n");
  EXPECT_EQ(count_of(s.instrument.received(), "gsas"), 5);
  EXPECT_TRUE(s.device.get_warnings().empty());
  EXPECT_EQ(s.device.speed(), 800);
}

}  // namespace
}  // namespace zelvo::kernel
