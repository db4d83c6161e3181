// exec_cmd against the simulator: the outcome of one foreground command for every kind of
// result, the permission patterns, simulation, the thread that sees a failure, cmd_event, and
// the record updates that follow a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "device_fixture.hpp"
#include "kernel_assertions.hpp"

namespace zelvo::kernel {
namespace {

using test::SimulatedDevice;
using test::status_triple;

const StatusTriple idle = status_triple(IDLE, ELM_CLOSED, TEMP_OFF);
const StatusTriple error = status_triple(ERROR, ELM_CLOSED, TEMP_OFF);

// Waits until the simulator has put what it queued (an unsolicited message) on the line.
void let_line_settle(SimulatedDevice& s) {
  // A failed ASSERT leaves just this helper, not the calling test, so the row carries on with the
  // failure recorded. The wait puts the message on the line before the command starts, where the
  // input inspection can find it.
  ASSERT_TRUE(s.instrument.simulator().wait_until_readable(std::chrono::seconds{5}));
}

struct OutcomeRow {
  std::string name;
  // Runs before the simulator exists, so it can set features and starting errors.
  std::function<void(sim::Config&)> configure;
  // Runs once simulator and device are connected, for faults and status changes that need a live
  // pair.
  std::function<void(SimulatedDevice&)> prepare;
  std::string command;
  std::string code;  // empty: the command succeeds with `reply`
  std::string reply;
  // The whole record expected after the command, whether it succeeds or fails.
  StatusTriple after;
};

TEST(exec_cmd_test, outcome_of_one_foreground_command) {
  // A generic lambda, because it stands in for both configure and prepare, which take different
  // types.
  const auto nothing = [](auto&) {};
  // The failures fall into two groups. Codes 50001, 50002, 50003 and 50005 leave the status as it
  // was, while 50006, 50012, 50013, 50014 and 50017 end in ERROR. A plain "e" needs a second
  // question: for "ssts99999" the error list is queried, and an empty list returns "e\r\n" with
  // IDLE kept, while a list holding 102 raises 50006.
  const std::vector<OutcomeRow> rows{
      {"success", nothing, nothing, "ssts500", "", "ok\r\n", idle},
      {"refused in RUN", nothing,
       [](SimulatedDevice& s) { detail::DeviceAccess::state(s.device).change_status({"RUN"}); },
       "sgh", "50003", "", status_triple(RUN, ELM_CLOSED, TEMP_OFF)},
      {"empty string", nothing, nothing, "", "50002", "", idle},
      {"digits only", nothing, nothing, "123", "50002", "", idle},
      {"unknown to the instrument", [](sim::Config& c) { c.features.temperature = false; }, nothing,
       "gta", "50005", "", idle},
      {"refused, error list empty", nothing, nothing, "ssts99999", "", "e\r\n", idle},
      {"refused, error list holds errors", [](sim::Config& c) { c.start.errors = {102}; }, nothing,
       "ssts99999", "50006", "", error},
      {"unsolicited error message", nothing,
       [](SimulatedDevice& s) {
         s.instrument.simulator().send_error_message(305);
         let_line_settle(s);
       },
       "gsas", "50006", "", error},
      {"reply later than the wait", nothing,
       [](SimulatedDevice& s) {
         s.instrument.simulator().delay_replies(std::chrono::milliseconds{500});
       },
       "gsas", "50013", "", error},
      {"no reply", nothing,
       [](SimulatedDevice& s) { s.instrument.simulator().go_silent(std::nullopt); }, "gsas",
       "50013", "", error},
      {"reply without line end", nothing,
       [](SimulatedDevice& s) {
         s.instrument.simulator().inject_reply_fault(sim::ReplyFault::no_line_end);
       },
       "v", "50014", "", error},
      {"bare line end", nothing,
       [](SimulatedDevice& s) {
         s.instrument.simulator().inject_reply_fault(sim::ReplyFault::bare_line_end);
       },
       "gsas", "50017", "", error},
      {"undecodable reply", nothing,
       [](SimulatedDevice& s) {
         s.instrument.simulator().inject_reply_fault(sim::ReplyFault::not_utf8);
       },
       "gsas", "50012", "", error},
      {"kernel-only command fails", nothing, nothing, "ged999", "50001", "", idle},
      {"kernel-only command", nothing, nothing, "gwl", "", "{}\r\n", idle},
  };
  for (const OutcomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    sim::Config config;
    row.configure(config);
    // A new simulator and device for each row keep an ERROR status or an injected fault from
    // reaching the next one.
    SimulatedDevice s(config);
    row.prepare(s);
    // Dropping what was recorded so far leaves the messages of the command itself to be compared.
    s.recorder.clear();
    if (row.code.empty()) {
      EXPECT_EQ(s.device.exec_cmd(row.command), row.reply);
      // A successful command passes through EXEC and then publishes its end status, even for
      // "gwl", which needs no line. This is an ASSERT because the next line takes the last
      // recorded status.
      ASSERT_EQ(s.recorder.main_statuses(), (std::vector<std::string>{"EXEC", row.after[0]}));
      EXPECT_EQ(s.recorder.statuses().back().resp_cmd, row.command);
    } else {
      const auto raised =
          EXPECT_KERNEL_ERROR(ZelvoDeviceError, s.device.exec_cmd(row.command), row.code);
      // A refusal names the catalogue entry; errors found by the error-list query name it.
      const std::string concerned = row.code == "50003"          ? "shakeGoHome"
                                    : row.command == "ssts99999" ? "getErrorList"
                                                                 : row.command;
      EXPECT_EQ(raised.cmd_string, concerned);
    }
    EXPECT_EQ(s.device.get_status(), row.after);
    EXPECT_TRUE(s.recorder.exceptions().empty()) << "the main thread raises instead";
  }
}

TEST(exec_cmd_test, permission_patterns_and_the_last_reason) {
  // Without a port an allowed command gets as far as the line (50010); a refused one stops at
  // the permission check (50003).
  const std::map<std::string, std::string> command_of_pattern{
      {"A", "getSerial"},    {"B", "flashLed"},          {"C", "enableCLED"},
      {"D", "shakeGoHome"},  {"E", "shakeOff"},          {"F", "setBuzzer1"},
      {"G", "leaveEcoMode"}, {"H", "shakeEmergencyOff"}, {"I", "setElmLockPos"},
      {"J", "tempOn"},       {"K", "setTempTarget250"},  {"L", "tempOff"}};
  ZelvoDevice device({.use_pubsub = false});
  for (const auto& [pattern, command] : command_of_pattern) {
    const auto parsed = parse_command(command);
    const Permissions& flags = std::get<ParsedCommand>(parsed).entry->flags;
    for (const std::string_view main : {IDLE, RUN, ECO, ERROR, EXEC_CMD}) {
      for (const std::string_view elm : elmStatusList) {
        for (const std::string_view temp : tempStatusList) {
          SCOPED_TRACE(command + " in " + std::string(main) + "/" + std::string(elm) + "/" +
                       std::string(temp));
          // The status is set again for each combination because an allowed command fails at the
          // closed port and leaves the record in ERROR.
          detail::DeviceAccess::state(device).change_status(
              {std::string(main), std::string(elm), std::string(temp)});
          std::string reason;
          // While another command is marked as executing, the refusal does not depend on the
          // flags, and its reason is "EXEC" without the words "in status".
          if (main == EXEC_CMD) {
            reason = "EXEC";
          } else {
            // There is no break: later slots overwrite the reason, so when the first and third
            // slot both refuse, the message names the third. The kernel has to check in this same
            // order for the texts to match.
            for (const std::string_view value : {main, elm, temp}) {
              if (!flags.allows(value)) reason = "in status " + std::string(value);
            }
          }
          const auto raised = EXPECT_KERNEL_ERROR(ZelvoDeviceError, device.exec_cmd(command),
                                                  reason.empty() ? "50010" : "50003");
          if (!reason.empty()) {
            EXPECT_EQ(raised.error_msg, "Command not allowed " + reason);
            // A refusal happens before anything is changed, so the record still holds the status
            // set above.
            EXPECT_EQ(device.get_status(), status_triple(main, elm, temp));
          }
        }
      }
    }
  }
  // The expected text is written out here, whereas the loop derives it from the same flags the
  // kernel reads.
  detail::DeviceAccess::state(device).change_status({"RUN", "ELM_CLOSED", "TEMP_ON"});
  const auto raised =
      EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, device.exec_cmd("enableCLED"), "50003");
  EXPECT_EQ(raised.error_msg, "Command not allowed in status TEMP_ON");
}

TEST(exec_cmd_test, shake_on_needs_a_target_speed) {
  SimulatedDevice s;
  // IDLE alone does not permit this start: a speed of 0 in the record refuses it. "ssts500" raises
  // the speed to 500, and the successful start below puts it back to 0.
  const auto raised =
      EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, s.device.exec_cmd("son"), "50003");
  EXPECT_STREQ(raised.what(),
               "('50003', 'Command not allowed speed not set. Use ssts beforehand.', 'shakeOn')");
  s.device.exec_cmd("ssa1");
  s.device.exec_cmd("ssts500");
  EXPECT_EQ(s.device.speed(), 500);
  EXPECT_EQ(s.device.exec_cmd("son"), "ok\r\n");
  EXPECT_EQ(s.device.get_status()[0], "RUN");
  EXPECT_EQ(s.device.speed(), 0) << "a new start needs a new target speed";
  EXPECT_TRUE(s.device.get_warnings().empty());
  EXPECT_EQ(s.device.exec_cmd("shakeOff"), "ok\r\n");
  EXPECT_EQ(s.device.get_status(), idle);
  EXPECT_EQ(s.instrument.simulator().snapshot().shake_state, 3);
}

TEST(exec_cmd_test, refusal_still_updates_the_record) {
  SimulatedDevice s;
  EXPECT_EQ(s.device.exec_cmd("ssts99999"), "e\r\n");
  // The speed is taken from the digits sent, even though the instrument answered "e". It is
  // therefore the last value asked for, not one the instrument confirmed.
  EXPECT_EQ(s.device.speed(), 99999);
  // The typed alias goes out as it is, and the follow-up query uses its full name.
  const auto sent = s.instrument.simulator().received_commands();
  EXPECT_EQ(sent, (std::vector<std::string>{"ssts99999", "getErrorList"}));
}

TEST(exec_cmd_test, simulation_touches_neither_port_nor_status) {
  test::BusRecorder recorder;
  // No port is named, so any attempt to reach the line would fail. Catalogue commands answer
  // "ok\r\n" here, even "gwl" and "ged1", whose real answers are texts.
  ZelvoDevice device({.is_simulating = true, .bus = &recorder.bus});
  for (const std::string_view command : {"v", "getTempActual", "ssts500", "gwl", "ged1"}) {
    EXPECT_EQ(device.exec_cmd(command), "ok\r\n") << command;
  }
  // Simulation has no instrument to pass an unknown string to, so it is refused here, whereas a
  // connected device sends it on.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, device.exec_cmd("xyz"), "50001");
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, device.exec_cmd(""), "50002");
  EXPECT_EQ(device.get_status(), idle);
  // Not even the EXEC status is published during simulation.
  EXPECT_TRUE(recorder.messages().empty());
}

TEST(exec_cmd_test, simulation_switched_on_and_off_at_run_time) {
  SimulatedDevice s;
  s.device.set_simulating(true);
  EXPECT_TRUE(s.device.is_simulating());
  EXPECT_EQ(s.device.exec_cmd("ssts500"), "ok\r\n");
  EXPECT_EQ(s.device.speed(), 0) << "a simulated command records nothing";
  EXPECT_TRUE(s.instrument.simulator().received_commands().empty());
  s.device.set_simulating(false);
  EXPECT_EQ(s.device.exec_cmd("ssts500"), "ok\r\n");
  EXPECT_EQ(s.device.speed(), 500);
  // Two identical commands were given but one arrived: the first was answered while simulating.
  EXPECT_EQ(s.instrument.simulator().received_commands(), std::vector<std::string>{"ssts500"});
}

TEST(exec_cmd_test, unknown_string_goes_to_the_instrument_unchanged) {
  SimulatedDevice s;
  // The instrument answers an unknown command late: the first read finds nothing, which is no
  // failure for it.
  EXPECT_EQ(s.device.exec_cmd("xyz"), "");
  EXPECT_EQ(s.device.get_status(), idle);
  // The empty answer triggers no error-list query either; the line carried the one string.
  EXPECT_EQ(s.instrument.simulator().received_commands(), std::vector<std::string>{"xyz"});
}

TEST(exec_cmd_test, closed_port_fails_with_50010_and_error) {
  ZelvoDevice device({.use_pubsub = false});
  // The failure happens when the buffers are reset, before anything is written, and it still puts
  // the record into ERROR.
  EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, device.exec_cmd("gsas"), "50010");
  EXPECT_EQ(device.get_status(), error);
}

TEST(exec_cmd_test, failure_on_another_thread_is_published_not_raised) {
  test::BusRecorder recorder;
  ZelvoDevice device({.bus = &recorder.bus});
  CommandEvent event;
  // Starts with a value so that the empty result below must come from the call.
  std::optional<std::string> result{"unset"};
  std::thread worker([&] { result = device.exec_cmd("gsas", {}, &event); });
  worker.join();
  EXPECT_EQ(result, std::nullopt);
  // The event is set on failure too, otherwise a thread waiting for it would hang. An empty result
  // is how the waiter learns that no reply came.
  EXPECT_TRUE(event.is_set());
  EXPECT_EQ(event.result(), std::nullopt);
  ASSERT_EQ(recorder.exceptions().size(), 1U);
  EXPECT_EQ(recorder.exceptions()[0]->error_no, "50010");
  EXPECT_NE(dynamic_cast<const ZelvoDeviceCommunicationError*>(recorder.exceptions()[0].get()),
            nullptr);

  bool raised = false;
  std::thread internal([&] {
    try {
      // The last argument asks for the exception to be raised on the calling thread even though it
      // is not the main one. It is then not published as well, so the count below stays at one. It
      // must be caught inside the lambda, because an exception leaving a thread function
      // terminates the program.
      device.exec_cmd("gsas", {}, nullptr, true);
    } catch (const ZelvoDeviceCommunicationError&) {
      raised = true;
    }
  });
  internal.join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(recorder.exceptions().size(), 1U);
}

TEST(exec_cmd_test, without_the_bus_a_thread_failure_is_printed) {
  ZelvoDevice device({.use_pubsub = false});
  testing::internal::CaptureStdout();
  std::thread worker([&] { device.exec_cmd("gsas"); });
  worker.join();
  // Output is collected after the join, when the worker can no longer print. The text is compared
  // exactly, and its last part is the exception's own text form.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error executing command happened while in a thread. use_pubsub option is not "
            "settherefore the console is used to inform you about the error: ('50010', 'Serial "
            "exception while resetting buffers', 'gsas')\n");
}

TEST(exec_cmd_test, cmd_event_carries_the_reply) {
  SimulatedDevice s;
  CommandEvent event;
  // With publish off, neither EXEC nor the end status reaches the bus, but the event still gets
  // the reply, line end included.
  s.device.exec_cmd("getSerial", {.publish = false}, &event);
  EXPECT_TRUE(event.is_set());
  EXPECT_EQ(event.result(), "00412\r\n");
  EXPECT_TRUE(s.recorder.statuses().empty());
}

TEST(exec_cmd_test, late_first_read_then_poll_gives_ok) {
  SimulatedDevice s;
  // The commands work in pairs, there and back: ECO and back to IDLE, then ELM_OPEN and back to
  // ELM_CLOSED. Each step moves one slot and leaves the other two alone. The empty warning list at
  // the end shows that no poll ran into its time-out.
  EXPECT_EQ(s.device.exec_cmd("sem"), "ok\r\n");
  EXPECT_EQ(s.device.get_status(), status_triple(ECO, ELM_CLOSED, TEMP_OFF));
  EXPECT_EQ(s.device.exec_cmd("lem"), "ok\r\n");
  EXPECT_EQ(s.device.get_status(), idle);
  EXPECT_EQ(s.device.exec_cmd("seup"), "ok\r\n");
  EXPECT_EQ(s.device.get_status(), status_triple(IDLE, ELM_OPEN, TEMP_OFF));
  EXPECT_EQ(s.device.exec_cmd("selp"), "ok\r\n");
  EXPECT_EQ(s.device.get_status(), idle);
  EXPECT_TRUE(s.device.get_warnings().empty());
}

TEST(exec_cmd_test, reset_from_error_ends_idle_without_warnings) {
  SimulatedDevice s({.start = {.errors = {102}}});
  // The record is put out of its resting state in all three slots, and a warning is added, so that
  // the reset has something to undo everywhere. The simulator starts with an error of its own,
  // which must be gone too.
  detail::DeviceAccess::state(s.device).change_status({"ERROR", "ELM_OPEN", "TEMP_ON"});
  detail::DeviceAccess::state(s.device).add_warning("505");
  EXPECT_EQ(s.device.exec_cmd("reset"), "ok\r\n");
  EXPECT_EQ(s.device.get_status(), idle);
  EXPECT_TRUE(s.device.get_warnings().empty());
  EXPECT_TRUE(s.instrument.simulator().snapshot().errors.empty());
}

TEST(exec_cmd_test, error_list_in_the_foreground_returns_it) {
  SimulatedDevice s({.start = {.errors = {102, 305}}});
  // Asking for the list directly returns it as an ordinary answer. Holding errors still sets
  // ERROR, but nothing is raised, unlike when the kernel queries the list after a refusal.
  EXPECT_EQ(s.device.exec_cmd("gel"), "102,305\r\n");
  EXPECT_EQ(s.device.get_status(), error);
}

TEST(exec_cmd_test, instrument_refusing_its_error_list_too_is_asked_once) {
  // An instrument that answers "e" to everything, the error-list query included.
  const auto refuses_all = [](const std::string&) -> std::optional<std::string> { return "e"; };
  // The first command leads to the query through a refusal; the second is the query itself. In
  // both cases one "getErrorList" may be sent: treating its refusal like any other would ask again
  // without end.
  for (const std::string command : {"ssts500", "getErrorList"}) {
    SCOPED_TRACE(command);
    test::ScriptedDevice s(refuses_all);
    // The call runs on its own thread so that the test can limit the wait to ten seconds. The
    // final true makes the exception reach this lambda, and the macro hands it back through the
    // future.
    auto call = std::async(std::launch::async, [&] {
      return EXPECT_KERNEL_ERROR(ZelvoDeviceHasError, s.device.exec_cmd(command, {}, nullptr, true),
                                 "50006");
    });
    ASSERT_EQ(call.wait_for(std::chrono::seconds{10}), std::future_status::ready)
        << "the error-list query must not be repeated without end";
    // The error names the query, even when "ssts500" was the command given.
    EXPECT_EQ(call.get().cmd_string, "getErrorList");
    const auto received = s.instrument.received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "getErrorList"), 1);
    EXPECT_EQ(s.device.get_status(), error);
    // The foreground lock is free again: the next command reaches the line (and is refused).
    EXPECT_KERNEL_ERROR(ZelvoDeviceHasError, s.device.exec_cmd("v", {}, nullptr, true), "50006");
    // The "v" was sent, refused and followed by a new query, so the limit of one query holds per
    // command and is not a permanent block.
    EXPECT_EQ(s.instrument.received().back(), "getErrorList");
  }
}

TEST(exec_cmd_test, post_poll_time_out_adds_a_warning_and_keeps_the_target_status) {
  SimulatedDevice s({.faults = {.motor_stalls = true}});
  s.device.exec_cmd("ssa1");
  s.device.exec_cmd("ssts500");
  // The instrument accepts the start, and the polling that follows runs out of time. That costs a
  // warning, not an exception, and the status stays at what the command aimed for.
  EXPECT_EQ(s.device.exec_cmd("son"), "ok\r\n");
  EXPECT_EQ(s.device.get_status()[0], "RUN");
  ASSERT_EQ(s.device.get_warnings().size(), 1U);
  EXPECT_EQ(s.device.get_warnings()[0].first, "502");
}

TEST(exec_cmd_test, motions_that_never_arrive_end_in_their_warning) {
  struct Row {
    sim::MechanicalFaults faults;
    std::string command;
    std::string warning;
    // The status shows the target, not the position reached: ELM_OPEN is recorded although the
    // clamp stuck. Code that needs to know whether the motion finished has to look at the
    // warnings.
    StatusTriple after;
  };
  for (const Row& row :
       {Row{{.clamp_sticks = true}, "seup", "508", status_triple(IDLE, ELM_OPEN, TEMP_OFF)},
        Row{{.heater_fails = true}, "ton", "510", status_triple(IDLE, ELM_CLOSED, TEMP_ON)}}) {
    SCOPED_TRACE(row.command);
    SimulatedDevice s({.faults = row.faults});
    // The content of the reply is left open; what counts is that the time-out does not turn the
    // call into a failure.
    EXPECT_TRUE(s.device.exec_cmd(row.command, {.polling = true}).has_value());
    ASSERT_EQ(s.device.get_warnings().size(), 1U);
    EXPECT_EQ(s.device.get_warnings()[0].first, row.warning);
    EXPECT_EQ(s.device.get_status(), row.after);
  }
}

TEST(exec_cmd_test, blocking_call_that_fails_returns_at_once) {
  ZelvoDevice device({.use_pubsub = false});
  // The refusal comes at the permission stage, before the closed port could give 50010, and a
  // blocking call must not start waiting after it.
  EXPECT_KERNEL_ERROR(ZelvoDeviceExecCmdError, device.exec_cmd("sonwr3", {.blocking = true}),
                      "50003");
  // Off the main thread the same option returns an empty result instead of raising, and again
  // without waiting.
  std::thread worker([&] { EXPECT_FALSE(device.exec_cmd("gsas", {.blocking = true})); });
  worker.join();
}

TEST(exec_cmd_test, two_threads_never_interleave_on_the_line) {
  SimulatedDevice s;
  // Each list is filled by one thread and read after both joins, so neither needs a lock.
  std::vector<std::string> speeds;
  std::vector<std::string> temperatures;
  std::thread a([&] {
    // A failed call returns no value; the "-" keeps it visible as a mismatch below.
    for (int i = 0; i < 10; ++i) speeds.push_back(s.device.exec_cmd("gsas").value_or("-"));
  });
  std::thread b([&] {
    for (int i = 0; i < 10; ++i) temperatures.push_back(s.device.exec_cmd("gtt").value_or("-"));
  });
  a.join();
  b.join();
  // The two queries have different answers, 0.0 and 25.0, so a reply delivered to the wrong thread
  // shows up here.
  for (const std::string& speed : speeds) EXPECT_EQ(speed, "0.0\r\n");
  for (const std::string& temperature : temperatures) EXPECT_EQ(temperature, "25.0\r\n");
  // Failures on these threads would be published, not raised, so this is where they would appear.
  EXPECT_TRUE(s.recorder.exceptions().empty());
  EXPECT_EQ(s.device.get_status(), idle);
}

}  // namespace
}  // namespace zelvo::kernel
