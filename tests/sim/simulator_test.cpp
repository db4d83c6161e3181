// The simulated instrument as a client on its pseudo-terminal sees it: protocol, physics, faults.
#include "sim/simulator.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driven_clock.hpp"
#include "kernel/line/pty_pair.hpp"
#include "pty_client.hpp"
#include "sim/control_channel.hpp"
#include "simulated_instrument.hpp"

namespace zelvo::test {
namespace {

using namespace std::chrono_literals;
using sim::Config;

// Replies are compared as raw bytes, line end included, so a missing or doubled CR LF fails a test
// just as a wrong value does.
std::string crlf(const std::string& text) { return text + "\r\n"; }

// Queries `command` now and then (often in real time, where waiting costs) until it is answered
// `expected`; false when `timeout` of instrument wall-clock time has passed first.
bool answers_eventually(SimulatedInstrument& instrument, const std::string& command,
                        const std::string& expected, std::chrono::milliseconds timeout = 5s) {
  // A configured clock moves in larger steps than real time. With `time_scale` 10, one 100 ms step
  // is a whole instrument second, so a state shorter than that can pass unseen between two
  // queries.
  const bool driven = instrument.simulator().config().clock != nullptr;
  const auto step = driven ? 100ms : 20ms;
  // `waited` counts the steps between queries, not the time spent waiting for replies. The default
  // 5 s therefore allows at most 50 queries on a driven clock and 250 in real time.
  for (auto waited = 0ms; waited < timeout; waited += step) {
    // On a driven clock the reply comes at once; only a loaded machine can delay it.
    if (instrument.query(command, driven ? 2000ms : 300ms) == crlf(expected)) return true;
    instrument.let_time_pass(step);
  }
  return false;
}

struct Exchange {
  std::string command;
  std::string reply;  // without CR LF
};

// Runs the exchanges in order on one instrument, so a later query can check what an earlier
// command changed. A mismatch is reported and the rest still run.
void expect_exchanges(SimulatedInstrument& instrument, const std::vector<Exchange>& exchanges) {
  for (const Exchange& exchange : exchanges) {
    EXPECT_EQ(instrument.query(exchange.command), crlf(exchange.reply))
        << "command " << exchange.command;
  }
}

// Sends a command that answers late and checks the state while the motion it started is under way.
void expect_motion_under_way(SimulatedInstrument& instrument, const std::string& command,
                             const Exchange& probe) {
  // The command is written without waiting for its answer, because its "ok" is held back by
  // `late_reply_delay`. The probe's reply is expected first and the "ok" second; an "ok" given at
  // once would be read as the probe's reply and fail the comparison.
  instrument.client().write(command + "\r");
  EXPECT_EQ(instrument.query(probe.command), crlf(probe.reply)) << command;
  // The delay is taken from the instrument's own configuration, so the helper keeps working when a
  // test or the default changes it.
  instrument.let_time_pass(instrument.simulator().config().late_reply_delay);
  EXPECT_EQ(instrument.client().read_line(), "ok\r\n") << command;
}

// The configured identity and ranges differ from what an unconfigured instrument answers (serial
// number 00412, version 2.4.1, speeds below 200 refused), so the replies must come from the
// configuration. Ambient equals the starting temperature, which leaves `gta` nothing to drift
// towards while the list is worked through.
TEST(simulator_test, AnswersIdentityRangesAndRestingState) {
  SimulatedInstrument instrument(Config{.serial_number = "00077",
                                        .type_text = "Test Shaker HC",
                                        .firmware_version = "9.9",
                                        .speed_rpm = {.min = 100, .max = 2500},
                                        .acceleration_s = {.min = 2, .max = 20},
                                        .temperature_c = {.min = -5.0, .max = 70.0},
                                        .start = {.acceleration = 7, .temp_actual = 21.0},
                                        .ambient_c = 21.0});
  expect_exchanges(instrument, {
                                   {"v", "Z.MTP-Test Shaker HC"},
                                   {"getSerial", "00077"},
                                   {"getVersion", "9.9"},
                                   {"gsmin", "100"},
                                   {"gsmax", "2500"},
                                   {"gsa", "7"},
                                   {"gsamin", "2"},
                                   {"gsamax", "20"},
                                   {"gtmin", "-5.0"},
                                   {"gtmax", "70.0"},
                                   {"gsst", "3"},
                                   {"gsrt", "0"},
                                   {"gsas", "0.0"},
                                   {"ges", "1"},
                                   {"gtsas", "off"},
                                   {"gta", "21.0"},
                                   {"gel", "0"},
                               });
}

// The instrument is at rest and nothing is commanded between the two queries, so both spellings
// must give the same bytes. The size check keeps two silent or empty replies from counting as
// equal.
TEST(simulator_test, AliasesAnswerLikeTheirNames) {
  SimulatedInstrument instrument;
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"v", "getDescription"},
      {"gel", "getErrorList"},
      {"gsst", "getShakeState"},
      {"gsstas", "getShakeStateAsString"},
      {"gsts", "getShakeTargetSpeed"},
      {"gsas", "getShakeActualSpeed"},
      {"gsmin", "getShakeMinRpm"},
      {"gsmax", "getShakeMaxRpm"},
      {"gsa", "getShakeAcceleration"},
      {"gsamin", "getShakeAccelerationMin"},
      {"gsamax", "getShakeAccelerationMax"},
      {"gsrt", "getShakeRemainingTime"},
      {"ges", "getElmState"},
      {"gesas", "getElmStateAsString"},
      {"gts", "getTempState"},
      {"gtsas", "getTempStateAsString"},
      {"gtt", "getTempTarget"},
      {"gta", "getTempActual"},
      {"gtmin", "getTempMin"},
      {"gtmax", "getTempMax"},
  };
  for (const auto& [alias, name] : pairs) {
    const std::string by_alias = instrument.query(alias);
    EXPECT_TRUE(by_alias.ends_with("\r\n") && by_alias.size() > 2) << alias;
    EXPECT_EQ(by_alias, instrument.query(name)) << alias << " / " << name;
  }
}

// A value follows the command name directly. Temperatures are in tenths of a degree: `stt300` sets
// 30.0 and `stt-050` sets -5.0. A known command with a bad value answers "e", also for
// 00000000500, whose number alone would be in range, and for `v7`, which takes no value. A name
// that does not match, case included, answers "u", as does `ssts-500`. The queries after refused
// commands show that the last accepted value still stands.
TEST(simulator_test, TakesValueDigitsAndRefusesBadValues) {
  SimulatedInstrument instrument;
  expect_exchanges(instrument, {
                                   {"ssts500", "ok"},
                                   {"gsts", "500"},
                                   {"setShakeTargetSpeed750", "ok"},
                                   {"gsts", "750"},
                                   {"ssts199", "e"},
                                   {"ssts3001", "e"},
                                   {"ssts", "e"},
                                   {"ssts00000000500", "e"},
                                   {"gsts", "750"},
                                   {"ssa10", "ok"},
                                   {"gsa", "10"},
                                   {"ssa0", "e"},
                                   {"ssa31", "e"},
                                   {"stt300", "ok"},
                                   {"gtt", "30.0"},
                                   {"stt-050", "ok"},
                                   {"gtt", "-5.0"},
                                   {"setTempTarget-101", "e"},
                                   {"stt991", "e"},
                                   {"gtt", "-5.0"},
                                   {"v7", "e"},
                                   {"sonwr0", "e"},
                                   {"ssts-500", "u"},
                                   {"SOFF", "u"},
                                   {"getdescription", "u"},
                               });
}

// Each case puts the instrument into the situation through its start state, so no ramp or clamp
// travel has to finish first. Where `son` or `sonwr10` is refused for an open clamp or eco mode, a
// target speed is set, so that a missing target cannot be the reason.
TEST(simulator_test, RefusesMotionsTheInstrumentCannotMake) {
  struct Case {
    const char* situation;
    sim::StartState start;
    std::string command;
  };
  const std::vector<Case> cases = {
      {"no target speed", {}, "son"},
      {"clamp open", {.clamp_open = true, .target_rpm = 500}, "son"},
      {"clamp open", {.clamp_open = true, .target_rpm = 500}, "sonwr10"},
      {"shaking", {.shaking_rpm = 500}, "seup"},
      {"shaking", {.shaking_rpm = 500}, "son"},
      {"shaking", {.shaking_rpm = 500}, "sem"},
      {"shaking", {.shaking_rpm = 500}, "sgh"},
      {"shaking", {.shaking_rpm = 500}, "lem"},
      {"eco mode", {.eco_mode = true, .target_rpm = 500}, "son"},
      {"eco mode", {.eco_mode = true}, "sgh"},
  };
  for (const Case& c : cases) {
    SimulatedInstrument instrument(Config{.start = c.start});
    EXPECT_EQ(instrument.client().query(c.command), "e\r\n") << c.command << " " << c.situation;
  }
}

// A missing feature makes its commands unknown ("u") rather than refused ("e"), even with a value
// that is otherwise accepted, such as `ssts500`. The serial number query at the end shows that the
// rest of the instrument still answers.
TEST(simulator_test, AbsentFeatureAnswersU) {
  struct Case {
    sim::Features features;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {{.shake = false}, {"gsst", "gsa", "ssts500", "son", "soff", "sem"}},
      {{.clamp = false}, {"ges", "selp", "seup", "getElmSelftest"}},
      {{.temperature = false}, {"gtsas", "gta", "stt300", "ton", "toff"}},
  };
  for (const Case& c : cases) {
    SimulatedInstrument instrument(Config{.features = c.features});
    for (const std::string& command : c.commands) {
      EXPECT_EQ(instrument.query(command), "u\r\n") << command;
    }
    EXPECT_EQ(instrument.query("getSerial"), "00412\r\n");
  }
}

// Brackets the delay from both sides: nothing after 250 ms, the reply after 500 ms. An unknown
// command is held back like the slow ones.
TEST(simulator_test, SlowCommandsAnswerAfterTheHostsReadDelay) {
  const std::vector<Exchange> cases = {{"sem", "ok"}, {"selp", "ok"}, {"noSuchCommand", "u"}};
  for (const Exchange& c : cases) {
    SimulatedInstrument instrument({.clock = driven_clock()});
    instrument.client().write(c.command + "\r");
    instrument.let_time_pass(250ms);
    // These 20 ms are waited for without moving the driven clock; an answer sent too early would
    // turn up here.
    EXPECT_EQ(instrument.client().read_for(20ms), "") << c.command;
    instrument.let_time_pass(250ms);
    EXPECT_EQ(instrument.client().read_line(), crlf(c.reply)) << c.command;
  }
}

TEST(simulator_test, TimedRunRampsUpCountsDownAndEndsByItself) {
  SimulatedInstrument instrument(
      Config{.start = {.acceleration = 5}, .time_scale = 10.0, .clock = driven_clock()});
  expect_exchanges(instrument, {{"ssts600", "ok"}, {"sonwr20", "ok"}, {"gsst", "5"}});
  ASSERT_TRUE(answers_eventually(instrument, "gsst", "0"));
  // Read once the target speed is reached, while the run still has most of its time left: about 15
  // of the 20 s. Zero here would mean that the countdown had ended or never started.
  const int remaining = std::stoi(instrument.query("gsrt"));
  EXPECT_GT(remaining, 0);
  EXPECT_LE(remaining, 20);
  const double speed = std::stod(instrument.query("gsas"));
  // The speed is compared with a tolerance because this configuration leaves the simulated speed
  // noise at its default, unlike the exact-time tests of the instrument model, which set it to 0.
  EXPECT_NEAR(speed, 600.0, 2.0);

  ASSERT_TRUE(answers_eventually(instrument, "gsst", "3"));
  // The end of a timed run clears the remaining time and the actual speed but keeps the target
  // speed.
  expect_exchanges(instrument, {{"gsrt", "0"}, {"gsas", "0.0"}, {"gsts", "600"}});
}

TEST(simulator_test, StopCommandsRampDownAndEndAtRest) {
  // `reply` holds the `gsst` state the stop must end in, not the answer to the command, which is
  // "ok" for all four. `soffnzp` comes to rest in state 1, the others in state 3.
  const std::vector<Exchange> cases = {
      {"soff", "3"}, {"soffwds", "3"}, {"seoff", "3"}, {"soffnzp", "1"}};
  for (const Exchange& c : cases) {
    // From 800 rpm the stop takes 10 instrument seconds, one second on the clock, so state and
    // speed are polled until the ramp is over rather than read straight after the "ok".
    SimulatedInstrument instrument(Config{.start = {.shaking_rpm = 800, .acceleration = 10},
                                          .time_scale = 10.0,
                                          .clock = driven_clock()});
    expect_exchanges(instrument, {{"gsst", "0"}, {c.command, "ok"}});
    ASSERT_TRUE(answers_eventually(instrument, "gsst", c.reply)) << c.command;
    EXPECT_EQ(instrument.query("gsas"), "0.0\r\n");
  }
  // State 1 is not a dead end: `sgh` takes the resting instrument from there to state 3.
  SimulatedInstrument parked(
      Config{.start = {.shaking_rpm = 800}, .time_scale = 20.0, .clock = driven_clock()});
  parked.query("soffnzp");
  ASSERT_TRUE(answers_eventually(parked, "gsst", "1"));
  expect_exchanges(parked, {{"sgh", "ok"}});
  EXPECT_TRUE(answers_eventually(parked, "gsst", "3"));

  // `seoff` also works from eco mode, where no ramp is needed. Its "ok" is expected after the late
  // reply delay, so the clock is moved on before the reply is read.
  SimulatedInstrument sleeping(
      Config{.start = {.eco_mode = true}, .time_scale = 20.0, .clock = driven_clock()});
  sleeping.client().write("seoff\r");
  sleeping.let_time_pass(sleeping.simulator().config().late_reply_delay);
  EXPECT_EQ(sleeping.client().read_line(), "ok\r\n");
  EXPECT_TRUE(answers_eventually(sleeping, "gsst", "3"));
}

// A new target set while shaking starts the ramp by itself, with no further `son`: the state goes
// from 0 to 5 at once and back to 0 at 1400 rpm. The ramp lasts 10 instrument seconds, one second
// on the clock.
TEST(simulator_test, SpeedChangeWhileShakingRampsToTheNewTarget) {
  SimulatedInstrument instrument(Config{.start = {.shaking_rpm = 400, .acceleration = 10},
                                        .time_scale = 10.0,
                                        .clock = driven_clock()});
  expect_exchanges(instrument, {{"ssts1400", "ok"}, {"gsst", "5"}});
  ASSERT_TRUE(answers_eventually(instrument, "gsst", "0"));
  EXPECT_NEAR(std::stod(instrument.query("gsas")), 1400.0, 2.0);
}

// `ges` answers 1 with the clamp closed, 2 while it travels and 3 when it is open. The target
// speed of 500 is there so that the open clamp is the one reason left for refusing `son`; the same
// `son` is accepted once the clamp is closed again.
TEST(simulator_test, ClampTravelsAboutASecondAndCannotOpenWhileShaking) {
  SimulatedInstrument instrument(Config{.start = {.target_rpm = 500}, .clock = driven_clock()});
  expect_motion_under_way(instrument, "seup", {"ges", "2"});
  ASSERT_TRUE(answers_eventually(instrument, "ges", "3"));
  expect_exchanges(instrument, {{"gesas", "unlocked"}, {"son", "e"}});

  expect_motion_under_way(instrument, "selp", {"ges", "2"});
  ASSERT_TRUE(answers_eventually(instrument, "ges", "1"));
  expect_exchanges(instrument, {{"son", "ok"}});
  // The shaking started just above must block the clamp. The refusal is held back like the "ok" of
  // this command, so the delay has to pass before "e" can be read.
  instrument.client().write("seup\r");
  instrument.let_time_pass(instrument.simulator().config().late_reply_delay);
  EXPECT_EQ(instrument.client().read_line(), "e\r\n");
}

// `gsst` passes through 6 on the way into eco mode, 90 inside it, 7 on the way out and 3 at rest.
// With a target speed set, it is eco mode that makes `son` answer "e".
TEST(simulator_test, EcoModeIsEnteredAndLeftOverASecond) {
  SimulatedInstrument instrument(Config{.start = {.target_rpm = 500}, .clock = driven_clock()});
  expect_motion_under_way(instrument, "sem", {"gsst", "6"});
  ASSERT_TRUE(answers_eventually(instrument, "gsst", "90"));
  EXPECT_EQ(instrument.query("son"), "e\r\n");
  expect_motion_under_way(instrument, "lem", {"gsst", "7"});
  EXPECT_TRUE(answers_eventually(instrument, "gsst", "3"));
}

// Both rates are 0.5 °C per instrument second, so drifting from 30.0 back to 22.0 takes 16 s, or
// 0.8 s on the clock at scale 20. Going from 22.0 down to -5.0 takes 54 s, or 2.7 s on the clock.
// Slower rates or a smaller scale could run past the 5 s limit of `answers_eventually`.
TEST(simulator_test, TemperatureFollowsControlAndDriftsBackToAmbient) {
  SimulatedInstrument instrument(Config{.ambient_c = 22.0,
                                        .heating_rate_c_s = 0.5,
                                        .drift_rate_c_s = 0.5,
                                        .time_scale = 20.0,
                                        .clock = driven_clock()});
  expect_exchanges(instrument, {{"stt300", "ok"}, {"ton", "ok"}, {"gtsas", "on"}, {"gts", "1"}});
  ASSERT_TRUE(answers_eventually(instrument, "gta", "30.0"));
  expect_exchanges(instrument, {{"toff", "ok"}, {"gtsas", "off"}});
  EXPECT_TRUE(answers_eventually(instrument, "gta", "22.0"));

  // A target below ambient is reached as well, so switching control on can cool and not just heat.
  expect_exchanges(instrument, {{"stt-050", "ok"}, {"ton", "ok"}});
  EXPECT_TRUE(answers_eventually(instrument, "gta", "-5.0"));
}

// Starts with shaking, heater and an error all present, so that each has something to clear. This
// instrument has no driven clock: the silence after the "ok" is real time, and the first query
// gives up after 100 ms, before the instrument is back.
TEST(simulator_test, ResetFallsSilentAndReturnsAtRestWithAnEmptyErrorList) {
  SimulatedInstrument instrument(
      Config{.start = {.shaking_rpm = 900, .heater_on = true, .errors = {102}}, .time_scale = 5.0});
  expect_exchanges(instrument, {{"gsst", "0"}, {"reset", "ok"}});
  EXPECT_EQ(instrument.query("v", 100ms), "");
  ASSERT_TRUE(answers_eventually(instrument, "gsst", "3"));
  expect_exchanges(instrument, {{"gel", "0"}, {"gtsas", "off"}, {"ges", "1"}, {"gsas", "0.0"}});
}

// Each state is read from a new instrument that has received no command. `shaking_rpm` sets both
// the speed and its target, and the errors keep their order, joined by commas with no space.
TEST(simulator_test, ReportsItsStartState) {
  struct Case {
    sim::StartState start;
    Exchange exchange;
  };
  const std::vector<Case> cases = {
      {{.shaking_rpm = 800}, {"gsst", "0"}}, {{.shaking_rpm = 800}, {"gsts", "800"}},
      {{.clamp_open = true}, {"ges", "3"}},  {{.heater_on = true}, {"gtsas", "on"}},
      {{.eco_mode = true}, {"gsst", "90"}},  {{.errors = {102, 305}}, {"gel", "102,305"}},
  };
  for (const Case& c : cases) {
    SimulatedInstrument instrument(Config{.start = c.start});
    expect_exchanges(instrument, {c.exchange});
  }
}

// The limit of 4 bytes separates the two kinds of reply: an empty list gives "0" and CR LF, 3
// bytes, while a single code such as 102 already gives 5.
TEST(simulator_test, ErrorListReplyIsShortExactlyWhenEmpty) {
  for (const std::vector<int>& errors : {std::vector<int>{}, {102}, {210, 305}}) {
    SimulatedInstrument instrument(Config{.start = {.errors = errors}});
    const std::string reply = instrument.query("gel");
    EXPECT_TRUE(reply.ends_with("\r\n"));
    EXPECT_EQ(reply.size() <= 4, errors.empty()) << reply;
  }
}

// The message arrives without any command, so it is read off the line first, ahead of the reply to
// `gel`.
TEST(simulator_fault_test, UnsolicitedErrorMessageJoinsTheErrorList) {
  SimulatedInstrument instrument;
  PtyClient& client = instrument.client();
  instrument.simulator().send_error_message(102);
  EXPECT_EQ(client.read_line(), "e 102\r\n");
  EXPECT_EQ(instrument.query("gel"), "102\r\n");
}

TEST(simulator_fault_test, ReplyFaultsHitOnlyTheNextReply) {
  struct Case {
    sim::ReplyFault fault;
    std::string first_reply;
  };
  // The 0xff byte stands in a literal of its own, because a hexadecimal escape takes in all the
  // hex digits after it: joined to 00412 it would be read as one number too large for a char.
  const std::vector<Case> cases = {
      {sim::ReplyFault::refuse, "e\r\n"},
      {sim::ReplyFault::not_utf8,
       "\xff"
       "00412\r\n"},
      {sim::ReplyFault::no_line_end, "00412"},
      {sim::ReplyFault::bare_line_end, "\r\n"},
  };
  for (const Case& c : cases) {
    SimulatedInstrument instrument;
    PtyClient& client = instrument.client();
    instrument.simulator().inject_reply_fault(c.fault);
    client.write("getSerial\r");
    // Collects bytes for a fixed time instead of waiting for a line, since one of the replies has
    // no line end.
    EXPECT_EQ(client.read_for(300ms), c.first_reply);
    EXPECT_EQ(instrument.query("getSerial"), "00412\r\n");
  }
}

// The refusal comes before the command takes effect, so the target stays 0. It is used up by that
// one command, and the same `ssts500` then succeeds.
TEST(simulator_fault_test, RefusedCommandIsNotCarriedOut) {
  SimulatedInstrument instrument;
  instrument.simulator().inject_reply_fault(sim::ReplyFault::refuse);
  expect_exchanges(instrument,
                   {{"ssts500", "e"}, {"gsts", "0"}, {"ssts500", "ok"}, {"gsts", "500"}});
}

// A command heard during the silence goes into the transcript but has no effect: `ssts500` is the
// first entry, yet the target speed is still 0 afterwards.
TEST(simulator_fault_test, SilenceForAWhileHearsButDoesNotAnswer) {
  SimulatedInstrument instrument;
  instrument.simulator().go_silent(600ms);
  EXPECT_EQ(instrument.query("ssts500", 200ms), "");
  // The silence runs in real time here, so the query is repeated until the 600 ms are over.
  EXPECT_TRUE(answers_eventually(instrument, "getSerial", "00412"));
  EXPECT_EQ(instrument.query("gsts"), "0\r\n");
  EXPECT_EQ(instrument.simulator().received_commands().front(), "ssts500");
}

// `std::nullopt` sets a silence without an end. A duration of 0 ms ends it at once, and the next
// command is answered normally.
TEST(simulator_fault_test, SilenceForGoodUntilToldToSpeak) {
  SimulatedInstrument instrument;
  instrument.simulator().go_silent(std::nullopt);
  EXPECT_EQ(instrument.query("v", 700ms), "");
  instrument.simulator().go_silent(0ms);
  EXPECT_EQ(instrument.query("getSerial"), "00412\r\n");
}

// The reply must be missing at 250 ms and there at 500 ms. Setting the delay to 0 ms turns it off,
// and the last query waits 400 ms, less than the old delay.
TEST(simulator_fault_test, DelayedRepliesComeLate) {
  SimulatedInstrument instrument({.clock = driven_clock()});
  PtyClient& client = instrument.client();
  instrument.simulator().delay_replies(500ms);
  client.write("getSerial\r");
  instrument.let_time_pass(250ms);
  EXPECT_EQ(client.read_for(20ms), "");
  instrument.let_time_pass(250ms);
  EXPECT_EQ(client.read_line(), "00412\r\n");
  instrument.simulator().delay_replies(0ms);
  EXPECT_EQ(instrument.query("getSerial", 400ms), "00412\r\n");
}

// Replies leave in the order of their commands. The version has no delay of its own, but it must
// not overtake the serial number, or a client would match replies to the wrong commands.
TEST(simulator_fault_test, OneLateReplyHoldsBackTheRepliesAfterIt) {
  SimulatedInstrument instrument({.clock = driven_clock()});
  PtyClient& client = instrument.client();
  sim::Simulator& simulator = instrument.simulator();
  EXPECT_EQ(sim::apply_control_line(simulator, "late getSerial 500"), "ok\n");
  // Refused for a missing delay, an unknown command, a negative delay and a command that carries a
  // value. They come after the accepted line on purpose: its 500 ms must still apply below.
  for (const char* bad :
       {"late getSerial", "late nothing 500", "late getSerial -5", "late ssts500 5"}) {
    EXPECT_TRUE(sim::apply_control_line(simulator, bad).starts_with("error: ")) << bad;
  }
  // Both commands are written before the clock moves, so the second is already waiting when the
  // first reply falls due.
  client.write("getSerial\r");
  client.write("getVersion\r");
  instrument.let_time_pass(250ms);
  EXPECT_EQ(client.read_for(20ms), "") << "the version waits behind the late serial number";
  instrument.let_time_pass(250ms);
  std::string replies = client.read_line();
  if (replies == "00412\r\n") replies += client.read_line();  // written one after the other
  EXPECT_EQ(replies, "00412\r\n2.4.1\r\n");
  EXPECT_EQ(instrument.query("getSerial", 400ms), "00412\r\n") << "only the next reply was late";
}

// Each case runs twice with the same commands and timing, without and with the fault. The healthy
// run proves that the motion had time to complete, so the other result is due to the fault and not
// to an early probe.
TEST(simulator_fault_test, MechanicalFaultsKeepMotionsFromCompleting) {
  struct Case {
    const char* name;
    sim::MechanicalFaults faults;
    std::vector<std::string> commands;
    std::string probe;
    std::string healthy;  // what the probe answers without the fault
    std::string faulty;
  };
  const std::vector<Case> cases = {
      {"motor", {.motor_stalls = true}, {"ssts1000", "son"}, "gsst", "0", "5"},
      {"heater", {.heater_fails = true}, {"stt300", "ton"}, "gta", "30.0", "22.0"},
      {"clamp", {.clamp_sticks = true}, {"seup"}, "ges", "3", "2"},
  };
  for (const Case& c : cases) {
    for (const bool faulty : {false, true}) {
      // Chosen so that a healthy motion fits into the 16 instrument seconds below: the motor needs
      // 1 s to its speed, and the heater 4 s from 22.0 to 30.0 at 2 °C per second.
      SimulatedInstrument instrument(Config{.start = {.acceleration = 1},
                                            .heating_rate_c_s = 2.0,
                                            .time_scale = 20.0,
                                            .clock = driven_clock()});
      instrument.simulator().set_mechanical_faults(faulty ? c.faults : sim::MechanicalFaults{});
      for (const std::string& command : c.commands) instrument.client().write(command + "\r");
      instrument.let_time_pass(800ms);  // 16 instrument seconds
      std::string expected;
      for (std::size_t i = 0; i < c.commands.size(); ++i) expected += "ok\r\n";
      std::string replies;  // one read may bring several
      // Reads until as many bytes as expected have come, as replies may arrive together or singly;
      // an empty read means that nothing more came. The acknowledgements must be off the line
      // before the probe, or one could be taken for its reply.
      while (replies.size() < expected.size()) {
        const std::string more = instrument.client().read_line();
        if (more.empty()) break;
        replies += more;
      }
      EXPECT_EQ(replies, expected) << c.name;
      EXPECT_EQ(instrument.query(c.probe), crlf(faulty ? c.faulty : c.healthy))
          << c.name << (faulty ? " with fault" : " healthy");
    }
  }
}

// The 300 ms are 6 instrument seconds, well past the 1 s ramp, so the speed has settled at the
// stalled level: 60 percent of 1000, or 600 rpm. The limit of 700 leaves room for speed noise. The
// stall limits the speed but must not keep the stop from reaching rest.
TEST(simulator_fault_test, StalledMotorStillStops) {
  SimulatedInstrument instrument(Config{.start = {.target_rpm = 1000, .acceleration = 1},
                                        .faults = {.motor_stalls = true},
                                        .time_scale = 20.0,
                                        .clock = driven_clock()});
  expect_exchanges(instrument, {{"son", "ok"}});
  instrument.let_time_pass(300ms);
  EXPECT_LT(std::stod(instrument.query("gsas")), 700.0);
  expect_exchanges(instrument, {{"soff", "ok"}});
  EXPECT_TRUE(answers_eventually(instrument, "gsst", "3"));
}

TEST(simulator_fault_test, PulledCableHangsUpTheLine) {
  SimulatedInstrument instrument;
  PtyClient& client = instrument.client();
  // Proves that the line worked before the cable was pulled, and takes the reply off it.
  ASSERT_EQ(instrument.query("getSerial"), "00412\r\n");
  instrument.simulator().pull_cable();
  pollfd pfd{client.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 1000), 1);
  // `poll` reports a hang-up or an error without being asked for it, so requesting `POLLIN` is
  // enough.
  EXPECT_NE(pfd.revents & (POLLHUP | POLLERR), 0);
  EXPECT_THROW(PtyClient reopened(instrument.path()), std::system_error);
}

// Lines of other programs come and go while the cable is out (ctest runs many tests at once). The
// system hands out the lowest free number, so pseudo-terminals are opened until one has a higher
// number than the pulled line's: none of them may have taken its path, or a client that opens the
// path again (a reset, a link left behind) would reach another program's instrument.
TEST(simulator_fault_test, APulledCablesPathGoesToNoOtherLine) {
  // Drops the 9 characters of "/dev/pts/": "/dev/pts/12" gives 12. The prefix of the pulled line's
  // path is asserted before the first use.
  const auto number = [](const std::string& path) { return std::stoi(path.substr(9)); };
  SimulatedInstrument instrument;
  const std::string path = instrument.path();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << path;
  instrument.simulator().pull_cable();
  // The pairs stay open until the test ends. If each were closed at once, its number would be free
  // again and the loop would get the same one over and over.
  std::vector<std::unique_ptr<kernel::PtyPair>> others;
  while (others.size() < 512) {
    others.push_back(std::make_unique<kernel::PtyPair>());
    const std::string& other = others.back()->slave_path();
    ASSERT_NE(other, path) << "after " << others.size() << " other lines";
    if (number(other) > number(path)) break;
  }
  EXPECT_THROW(PtyClient reopened(path), std::system_error);
}

TEST(simulator_test, TranscriptRecordsEveryLineInOrderWithItsTime) {
  SimulatedInstrument instrument;
  const auto before = std::chrono::steady_clock::now();
  instrument.query("v");
  instrument.query("ssts500");
  // The empty lines before `gsst` leave no entry, hence three commands and not more.
  instrument.client().write("\r\n\rgsst\r");
  // Waiting for the reply makes sure that `gsst` has been received before the transcript is
  // copied.
  instrument.client().read_line();
  const std::vector<sim::ReceivedCommand> transcript = instrument.simulator().transcript();
  ASSERT_EQ(transcript.size(), 3u);
  EXPECT_EQ(instrument.simulator().received_commands(),
            (std::vector<std::string>{"v", "ssts500", "gsst"}));
  // The instrument runs without a driven clock, so its times can be compared with `steady_clock`.
  // Equal times are allowed, as two lines may fall on the same tick.
  EXPECT_LE(before, transcript[0].time);
  EXPECT_LE(transcript[0].time, transcript[1].time);
  EXPECT_LE(transcript[1].time, transcript[2].time);

  // After clearing, the count starts again from zero: one new command satisfies the wait, and the
  // three earlier ones are gone.
  instrument.simulator().clear_transcript();
  instrument.client().write("gsst\r");
  EXPECT_TRUE(instrument.simulator().wait_for_commands(1, 2s));
  EXPECT_EQ(instrument.simulator().received_commands(), std::vector<std::string>{"gsst"});
}

// Both instruments are alive at once and are queried in the reverse of their order of creation, so
// a line shared between them would give the wrong serial number.
TEST(simulator_test, SeveralSimulatorsServeTheirOwnLines) {
  SimulatedInstrument first(Config{.serial_number = "101"});
  SimulatedInstrument second(Config{.serial_number = "202"});
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(second.query("getSerial"), "202\r\n");
  EXPECT_EQ(first.query("getSerial"), "101\r\n");
}

// If the terminal translated CR to LF on input, the reply would not end in CR LF. If it echoed, it
// would send replies back to the simulator, where they would show up as extra commands in the
// transcript checked at the end.
TEST(simulator_test, LineIsRawBeforeTermiosAndSurvivesReopening) {
  SimulatedInstrument instrument;
  {
    // A client that sets no termios at all: no echo, no CR/LF translation.
    const int fd = ::open(instrument.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "getSerial\r", 10), 10);
    std::string reply;
    char buffer[64];
    while (!reply.ends_with("\n")) {
      pollfd pfd{fd, POLLIN, 0};
      // A missing reply ends the loop after 2 s instead of blocking in `read`; the comparison
      // below then fails with whatever has come so far.
      if (::poll(&pfd, 1, 2000) != 1) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(reply, "00412\r\n");
  }
  // Each round closes the line's last client and opens the path anew, so the simulator must keep
  // serving after a client has gone.
  for (int round = 0; round < 2; ++round) {
    PtyClient client(instrument.path());
    EXPECT_EQ(client.query("getSerial"), "00412\r\n");
  }
  // One command from the plain file descriptor and one from each of the two rounds, with nothing
  // lost or added in between.
  EXPECT_EQ(instrument.simulator().received_commands(),
            (std::vector<std::string>{"getSerial", "getSerial", "getSerial"}));
}

}  // namespace
}  // namespace zelvo::test
