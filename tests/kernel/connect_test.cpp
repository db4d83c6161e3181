// Connecting: candidate ports, discovery over simulators, silent lines and foreign devices,
// reading features and ranges, bringing the instrument to rest, failures, and the console entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

#include "device_fixture.hpp"
#include "foreign_device.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/line/pty_pair.hpp"
#include "kernel_assertions.hpp"
#include "simulated_instrument.hpp"

namespace zelvo::test {
namespace {

using kernel::SerialPortInfo;
using kernel::ZelvoDevice;
using kernel::ZelvoDeviceCommunicationError;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Every line a connect to a healthy resting instrument sends, probe included.
const std::vector<std::string> plain_connect_lines{"getDescription",
                                                   "getSerial",
                                                   "getDescription",
                                                   "getShakeAcceleration",
                                                   "getShakeMinRpm",
                                                   "getShakeMaxRpm",
                                                   "getShakeAccelerationMin",
                                                   "getShakeAccelerationMax",
                                                   "getShakeState",
                                                   "getElmState",
                                                   "getTempStateAsString",
                                                   "getTempMin",
                                                   "getTempMax",
                                                   "gel"};

// The returned function keeps its own copy of the paths and gives the same ports on each call.
// Only the device path is filled in, so these ports carry no manufacturer.
kernel::PortEnumerator listing(std::vector<std::string> paths) {
  return [paths] {
    std::vector<SerialPortInfo> ports;
    for (const auto& path : paths) ports.push_back({.device = path});
    return ports;
  };
}

// A device under test that publishes on its own bus and searches the given ports.
struct Connecting {
  /// On `clock` when one is given.
  explicit Connecting(kernel::ZelvoDeviceOptions options,
                      std::shared_ptr<support::VirtualClock> clock = nullptr)
      : owned_device(kernel::detail::DeviceAccess::make(with_bus(std::move(options)), clock)),
        device(*owned_device) {}

  // Called while `owned_device` is being built, which is possible only because `recorder` is
  // declared before it. A time scale of 1.0 counts as not chosen and becomes the kernel tests'
  // scale; another value, such as 50 in the lock test, is kept.
  kernel::ZelvoDeviceOptions with_bus(kernel::ZelvoDeviceOptions options) {
    if (options.time_scale == 1.0) options.time_scale = kKernelScale;
    options.bus = &recorder.bus;
    return options;
  }

  // Must stay the first member: the device publishes on this bus, so the bus has to be built
  // before the device and destroyed after it.
  BusRecorder recorder;
  std::unique_ptr<ZelvoDevice> owned_device;
  ZelvoDevice& device;
};

// A simulated instrument at the kernel tests' scale, on `clock` when one is given.
SimulatedInstrument simulator(sim::Config config = {},
                              std::shared_ptr<support::VirtualClock> clock = nullptr) {
  // The clock goes in before the scaling. Without one the simulator is not tied to the clock that
  // a test's device may run on.
  config.clock = std::move(clock);
  return SimulatedInstrument(scaled(std::move(config), kKernelScale));
}

// A resting instrument played by a script; `overrides` replace single replies.
ScriptedInstrument::Answer scripted_zelvo(std::map<std::string, std::string> overrides = {}) {
  // The acceleration limits 2 and 20 differ from the fallback of 1 and 30 on purpose useful to the
  // tests: a result of 1 and 30 cannot come from these replies.
  std::map<std::string, std::string> replies{{"getDescription", "Z.MTP-Scripted"},
                                             {"getSerial", "0077"},
                                             {"getShakeAcceleration", "5"},
                                             {"getShakeMinRpm", "200.0"},
                                             {"getShakeMaxRpm", "3000.0"},
                                             {"getShakeAccelerationMin", "2"},
                                             {"getShakeAccelerationMax", "20"},
                                             {"getShakeState", "3"},
                                             {"getElmState", "1"},
                                             {"getTempStateAsString", "off"},
                                             {"getTempMin", "-10.0"},
                                             {"getTempMax", "99.0"},
                                             {"gel", "0"},
                                             {"getErrorList", "0"}};
  // An override replaces a reply or adds one for a command not listed above.
  for (auto& [command, reply] : overrides) replies[command] = reply;
  // The answers are captured by value, so the function can be used after this one has returned and
  // its map is gone.
  return [replies](const std::string& line) -> std::optional<std::string> {
    const auto found = replies.find(line);
    // A command without an entry gets "u", the reply that the kernel takes for an unknown command,
    // so a script does answer every line.
    return found == replies.end() ? std::optional<std::string>("u") : found->second;
  };
}

TEST(candidate_ports_test, named_port_or_filtered_enumeration_usb_adapters_first) {
  const auto ports = [] {
    // USB and serial ports are mixed, and the maker's name comes in two spellings, so that both
    // the ordering and the filter have something to do.
    return std::vector<SerialPortInfo>{{.device = "/dev/ttyS0"},
                                       {.device = "/dev/ttyUSB0", .usb_manufacturer = "Zelvo"},
                                       {.device = "/dev/ttyUSB1", .usb_manufacturer = "FTDI"},
                                       {.device = "/dev/ttyACM0"},
                                       {.device = "/dev/ttyS1"},
                                       {.device = "/dev/ttyUSB2", .usb_manufacturer = "ZELVO"}};
  };
  struct Case {
    std::optional<std::string> port;
    bool check_manuf;
    std::vector<std::string> expected;
  };
  // Without the filter, the ttyUSB and ttyACM ports move ahead of the ttyS ones and each group
  // keeps its listed order. With it, only "Zelvo" and "ZELVO" remain, so case does not count. A
  // named port is taken as it is: /dev/ttyS9 is neither listed nor has a manufacturer.
  const Case cases[] = {
      {std::nullopt,
       false,
       {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyS0",
        "/dev/ttyS1"}},
      {std::nullopt, true, {"/dev/ttyUSB0", "/dev/ttyUSB2"}},
      {"/dev/ttyS9", true, {"/dev/ttyS9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel::candidate_ports(c.port, c.check_manuf, ports), c.expected);
  }
}

// Connecting on a driven clock shared by the instruments and the device: a probe's answer window
// cannot close while the simulator's thread waits for a core on a loaded machine.
class connect_test : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test inherits time that another has
  // driven forward. The instrument and the device of a test must both be given this clock to agree
  // on when an answer is late.
  const std::shared_ptr<support::VirtualClock> clock_ = driven_clock();
};

TEST_F(connect_test, one_instrument_is_read_completely_by_full_command_names) {
  auto instrument = simulator({}, clock_);
  Connecting under_test({.list_ports = listing({instrument.path()})}, clock_);
  under_test.device.connect();

  const auto info = under_test.device.get_info();
  EXPECT_EQ(info.port, instrument.path());
  // The type text without the "Z.MTP-" in front of it; the raw answer at the end of this test
  // still has it.
  EXPECT_EQ(info.description, "Orbital Shaker TC ELM");
  EXPECT_EQ(info.serial_number, "412");
  const auto features = under_test.device.get_features();
  EXPECT_EQ(features.can_shake, true);
  EXPECT_EQ(features.can_elm, true);
  EXPECT_EQ(features.can_temp, true);
  const auto shake = under_test.device.get_shake_range();
  EXPECT_EQ(shake.min_speed, 200);
  EXPECT_EQ(shake.max_speed, 3000);
  EXPECT_EQ(shake.min_acc, 1);
  EXPECT_EQ(shake.max_acc, 30);
  EXPECT_EQ(under_test.device.acceleration(), 5);
  const auto temp = under_test.device.get_temp_range();
  EXPECT_EQ(temp.min_temp, -10.0);
  EXPECT_EQ(temp.max_temp, 99.0);
  EXPECT_EQ(under_test.device.get_status(),
            (kernel::StatusTriple{"IDLE", "ELM_CLOSED", "TEMP_OFF"}));
  // The whole exchange in its order. getDescription stands twice in the list because the probe
  // asks for it before the connect reads it. The check comes before exec_cmd() below, which would
  // add a line.
  EXPECT_EQ(instrument.simulator().received_commands(), plain_connect_lines);
  EXPECT_TRUE(under_test.recorder.statuses().empty())
      << "connecting a resting instrument publishes nothing";
  // exec_cmd() returns the reply untouched, with its prefix and line ending.
  EXPECT_EQ(under_test.device.exec_cmd("v"), "Z.MTP-Orbital Shaker TC ELM\r\n");
}

TEST_F(connect_test, getters_report_absent_values_before_connecting) {
  // Nothing is connected here, so the path need not exist. The sought serial number is the empty
  // string, and it must not show up as the number of an instrument.
  Connecting under_test({.port_name = "/dev/null/none", .serial_number = ""}, clock_);
  const auto info = under_test.device.get_info();
  EXPECT_EQ(info.port, "/dev/null/none");
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(info.serial_number, std::nullopt);
  // Absent and not zero or false, so that a caller can tell "not read yet" from a real limit or a
  // missing feature.
  EXPECT_EQ(under_test.device.get_shake_range().max_acc, std::nullopt);
  EXPECT_EQ(under_test.device.get_temp_range().min_temp, std::nullopt);
  EXPECT_EQ(under_test.device.get_features().can_temp, std::nullopt);
}

TEST_F(connect_test, instrument_is_found_among_silent_lines_and_foreign_devices) {
  kernel::PtyPair silent_one;
  kernel::PtyPair silent_two;
  ForeignDevice modem;
  auto instrument = simulator({}, clock_);
  // The instrument stands between lines that stay silent and a device that is something else, so
  // neither the first nor the last place in the list helps it to be found.
  Connecting under_test({.list_ports = listing({silent_one.slave_path(), modem.path(),
                                                instrument.path(), silent_two.slave_path()})},
                        clock_);
  under_test.device.connect();
  EXPECT_EQ(under_test.device.get_info().port, instrument.path());
  // A successful connect must have released the lock. try_lock() takes it when it is free, so it
  // is given back on the next line.
  EXPECT_EQ(under_test.device.connect_lock().try_lock(), true) << "connect_lock stays taken";
  under_test.device.connect_lock().unlock();
}

TEST_F(connect_test, sought_serial_number_picks_the_instrument) {
  struct Case {
    std::optional<std::string> sought;
    std::optional<int> winner;  // index of the instrument expected, absent = none
  };
  // The instruments report 00412 and 0413. Their leading zeros are dropped before the comparison,
  // so "413" finds the second one. The sought number keeps its zeros, so "0413" is compared with
  // "413" and finds nothing.
  const Case cases[] = {
      {"413", 1},
      {"412", 0},
      {"0413", std::nullopt},  // the instrument's number is compared without its zeros only
  };
  auto first = simulator({.serial_number = "00412"}, clock_);
  auto second = simulator({.serial_number = "0413"}, clock_);
  // In the order of the `winner` index, so that a case can name the expected instrument by number.
  const std::array<const std::string*, 2> paths{&first.path(), &second.path()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sought.value_or("none"));
    Connecting under_test(
        {.serial_number = c.sought, .list_ports = listing({first.path(), second.path()})}, clock_);
    // A number that no instrument has must end in an error, and not in a connection to some other
    // instrument that did answer.
    if (!c.winner) {
      EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, under_test.device.connect(), "50016");
      continue;
    }
    under_test.device.connect();
    EXPECT_EQ(under_test.device.get_info().port, *paths[static_cast<std::size_t>(*c.winner)]);
  }
}

// Either instrument may win, so the test first finds out which one did and then looks at the
// other.
TEST_F(connect_test,
       without_a_sought_number_one_of_two_instruments_wins_and_the_other_is_left_alone) {
  auto first = simulator({}, clock_);
  auto second = simulator({.serial_number = "9"}, clock_);
  Connecting under_test({.list_ports = listing({first.path(), second.path()})}, clock_);
  under_test.device.connect();
  const auto port = under_test.device.get_info().port;
  ASSERT_TRUE(port == first.path() || port == second.path());
  auto& loser = port == first.path() ? second : first;
  // The loser saw the one question of the probe and nothing more: no reading of its values and no
  // command that would change its state.
  EXPECT_THAT(loser.simulator().received_commands(), ElementsAre("getDescription"));
}

TEST_F(connect_test, nothing_found_raises_on_the_main_thread_only) {
  kernel::PtyPair silent;
  auto instrument = simulator({}, clock_);
  // In each case no instrument can be found: the line is silent, the port does not exist, or there
  // is nothing to search.
  struct Case {
    const char* name;
    kernel::ZelvoDeviceOptions options;
  };
  // A named port is the only one tried, even when the enumeration would list the instrument.
  const Case cases[] = {
      {"named silent port",
       {.port_name = silent.slave_path(), .list_ports = listing({instrument.path()})}},
      {"missing named port", {.port_name = "/nonexistent/tty"}},
      {"no ports at all", {.list_ports = listing({})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each attempt gets a device of its own, so the failure on the main thread cannot influence
    // the one on the worker.
    Connecting on_main(c.options, clock_);
    EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, on_main.device.connect(), "50016");
    Connecting on_worker(c.options, clock_);
    // The same failure ends quietly here. An exception leaving a thread's function would end the
    // whole program.
    std::thread worker([&] { EXPECT_NO_THROW(on_worker.device.connect()); });
    worker.join();
  }
  // The first case lists this instrument but names another port, so a single command received here
  // would mean that the search went beyond the named port.
  EXPECT_TRUE(instrument.simulator().received_commands().empty());
}

// Runs once with an instrument and once without, because the simulation flag has to come back
// after a failure as well as after a success.
TEST_F(connect_test, simulation_is_off_while_connecting_and_restored_after) {
  auto instrument = simulator({}, clock_);
  for (const bool found : {true, false}) {
    Connecting under_test(
        {.port_name = found ? instrument.path() : "/nonexistent/tty", .is_simulating = true},
        clock_);
    if (found) {
      under_test.device.connect();
      // The number comes from the instrument on the line, so the connect did talk to it although
      // simulation was asked for.
      EXPECT_EQ(under_test.device.get_info().serial_number, "412");
    } else {
      EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, under_test.device.connect(), "50016");
    }
    EXPECT_TRUE(under_test.device.is_simulating());
  }
}

TEST_F(connect_test, connect_lock_held_elsewhere_gives_up) {
  // Made without the shared clock, as is the device below, since both run in real time in this
  // test.
  auto instrument = simulator();
  kernel::PtyPair silent;
  // Nothing reaches a line: real time at a high scale waits out the lock's slices quicker than
  // the driven clock's grace periods would.
  Connecting under_test(
      {.time_scale = 50, .list_ports = listing({instrument.path(), silent.slave_path()})});
  // The main thread holds the lock until the test ends, so the worker's connect() can only return
  // by giving up. If it waited without limit, join() would hang.
  std::lock_guard held(under_test.device.connect_lock());
  std::thread worker([&] { under_test.device.connect(); });
  worker.join();
  // The lock comes before any probing, so an attempt that fails to get it has sent nothing.
  EXPECT_TRUE(instrument.simulator().received_commands().empty());
}

TEST_F(connect_test, missing_features_are_recorded_and_their_rows_skipped) {
  struct Case {
    sim::Features features;
    std::vector<std::string> not_sent;
  };
  // Each case lacks one feature and names queries that must then be left out. For the clamp there
  // is none to name: getElmState is the only clamp query in a plain connect.
  const Case cases[] = {
      {{.shake = false}, {"getShakeMinRpm", "getShakeAccelerationMin", "getShakeState"}},
      {{.clamp = false}, {}},
      {{.temperature = false}, {"getTempMin"}},
  };
  for (const Case& c : cases) {
    auto instrument = simulator({.features = c.features}, clock_);
    Connecting under_test({.port_name = instrument.path()}, clock_);
    under_test.device.connect();
    const auto features = under_test.device.get_features();
    EXPECT_EQ(features.can_shake, c.features.shake);
    EXPECT_EQ(features.can_elm, c.features.clamp);
    EXPECT_EQ(features.can_temp, c.features.temperature);
    // Bound by position, the fields come in the documented order: shaking, clamp, temperature.
    const auto [shakes, clamps, heats] = under_test.device.get_features();
    EXPECT_EQ(std::tuple(shakes, clamps, heats),
              std::tuple(c.features.shake, c.features.clamp, c.features.temperature));
    const auto shake = under_test.device.get_shake_range();
    // The limits of a missing feature stay absent, while those of the other features are still
    // read.
    EXPECT_EQ(shake.max_speed.has_value(), c.features.shake);
    EXPECT_EQ(shake.max_acc.has_value(), c.features.shake);
    EXPECT_EQ(under_test.device.get_temp_range().max_temp.has_value(), c.features.temperature);
    // "gel" is the last line of a plain connect, so finding it shows that the reading went on to
    // its end.
    const auto sent = instrument.simulator().received_commands();
    EXPECT_THAT(sent, Contains("gel")) << "the rows after a missing feature still run";
    for (const auto& skipped : c.not_sent) EXPECT_THAT(sent, Not(Contains(skipped)));
  }
}

// One unknown limit is enough to replace both. With getShakeAccelerationMin unknown, the script
// still answers 20 for the maximum, and the range becomes 1 to 30, not 1 to 20.
TEST_F(connect_test, acceleration_limits_answered_u_fall_back_to_1_to_30) {
  for (const char* unknown : {"getShakeAccelerationMin", "getShakeAccelerationMax"}) {
    SCOPED_TRACE(unknown);
    ScriptedInstrument instrument(scripted_zelvo({{unknown, "u"}}), clock_);
    Connecting under_test({.port_name = instrument.path()}, clock_);
    under_test.device.connect();
    const auto shake = under_test.device.get_shake_range();
    EXPECT_EQ(shake.min_acc, 1);
    EXPECT_EQ(shake.max_acc, 30);
    EXPECT_EQ(shake.max_speed, 3000);
    // The "u" for a limit must not be taken for a missing shaker: the feature stays, and the shake
    // state is still asked for.
    EXPECT_EQ(under_test.device.get_features().can_shake, true);
    EXPECT_TRUE(instrument.wait_for_line("getShakeState"));
  }
}

TEST_F(connect_test, serial_and_type_text_follow_the_identity_rules) {
  ScriptedInstrument instrument(
      scripted_zelvo({{"getSerial", "000"}, {"getDescription", "xxZ.MTP-Orbital-2"}}), clock_);
  Connecting under_test({.port_name = instrument.path()}, clock_);
  under_test.device.connect();
  // Leading zeros are removed, and a number made only of zeros leaves an empty text. That is still
  // a number that was read, unlike the absent value before a connect.
  EXPECT_EQ(under_test.device.get_info().serial_number, "");
  // The text starts after "Z.MTP-", wherever that stands in the reply, so the "xx" goes too. The
  // later hyphen stays.
  EXPECT_EQ(under_test.device.get_info().description, "Orbital-2");
}

TEST_F(connect_test, failed_reading_leaves_the_device_unconnected_with_the_line_closed) {
  struct Case {
    const char* query;
    const char* reply;
  };
  // The scripted instrument passes the probe in each case, so the failure comes while the values
  // are read. A bare "e" carries no error number, and a "u" is acceptable only where it can mean a
  // missing feature or limit.
  const Case cases[] = {
      // Replies that are not numbers.
      {"getShakeAcceleration", "e"},
      {"getShakeMaxRpm", "e"},
      {"getTempMin", "e"},
      // "u" outside a feature group.
      {"getSerial", "u"},
      {"getShakeState", "u"},
      {"gel", "u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ScriptedInstrument instrument(scripted_zelvo({{c.query, c.reply}}), clock_);
    Connecting under_test({.port_name = instrument.path()}, clock_);
    EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, under_test.device.connect(), "50016");
    // The second error has another code, 50010, and shows that the device does not keep a
    // half-read instrument open for commands.
    EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError,
                        under_test.device.exec_cmd("v", {.publish = false}), "50010");
  }
}

TEST_F(connect_test, failed_reconnect_closes_the_earlier_line) {
  auto instrument = simulator({}, clock_);
  Connecting under_test({.port_name = instrument.path()}, clock_);
  under_test.device.connect();
  // Makes sure there is an open line to lose, or the last check would pass without testing
  // anything.
  ASSERT_TRUE(under_test.device.is_open());
  instrument.simulator().pull_cable();
  // Connecting again does not fall back on the earlier connection: once the new attempt fails, the
  // old line is closed as well.
  EXPECT_KERNEL_ERROR(ZelvoDeviceCommunicationError, under_test.device.connect(), "50016");
  EXPECT_FALSE(under_test.device.is_open());
}

TEST_F(connect_test, close_then_connect_again) {
  auto instrument = simulator({}, clock_);
  Connecting under_test({.port_name = instrument.path()}, clock_);
  under_test.device.connect();
  under_test.device.close();
  EXPECT_FALSE(under_test.device.is_open());
  // The instrument can be found again only if close() has really let go of the port and left the
  // device fit for another connect.
  under_test.device.connect();
  EXPECT_TRUE(under_test.device.is_open());
  EXPECT_EQ(under_test.device.exec_cmd("v", {.publish = false}), "Z.MTP-Orbital Shaker TC ELM\r\n");
}

// Starts the instrument in one unrestful state per case and checks three things: the status after
// the connect, the commands that led there and what was published on the way.
TEST_F(connect_test, instrument_not_at_rest_is_brought_to_rest) {
  struct Case {
    const char* name;
    sim::StartState start;
    std::vector<std::string> commands;        // sent after the check's query
    std::vector<std::string> published_main;  // main statuses published
    kernel::StatusTriple published_first;
  };
  const Case cases[] = {
      {"shaking",
       {.shaking_rpm = 800},
       {"shakeEmergencyOff", "shakeGoHome"},
       {"RUN"},
       {"RUN", "ELM_CLOSED", "TEMP_OFF"}},
      {"clamp open",
       {.clamp_open = true},
       {"setElmLockPos"},
       {"IDLE"},
       {"IDLE", "ELM_OPEN", "TEMP_OFF"}},
      {"heater on", {.heater_on = true}, {"tempOff"}, {"IDLE"}, {"IDLE", "ELM_CLOSED", "TEMP_ON"}},
      {"eco mode",
       {.eco_mode = true},
       {"leaveEcoMode"},
       {"ECO"},
       {"ECO", "ELM_CLOSED", "TEMP_OFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto instrument = simulator({.start = c.start}, clock_);
    Connecting under_test({.port_name = instrument.path()}, clock_);
    under_test.device.connect();
    // The status at the end is the same in all cases, whatever the state at the start.
    EXPECT_EQ(under_test.device.get_status(),
              (kernel::StatusTriple{"IDLE", "ELM_CLOSED", "TEMP_OFF"}));
    const auto sent = instrument.simulator().received_commands();
    // The commands go out in this order, with the polls' queries between them.
    auto next = sent.begin();
    for (const auto& command : c.commands) {
      // Each search starts where the last command was found, so shakeGoHome counts only when it
      // follows shakeEmergencyOff. The find does not step past its match, so a command listed
      // twice in a case would match one line both times.
      next = std::find(next, sent.end(), command);
      ASSERT_NE(next, sent.end()) << command;
    }
    const auto statuses = under_test.recorder.statuses();
    // The state that was found is published once. Reaching rest afterwards shows in get_status()
    // but sends no second status.
    ASSERT_EQ(statuses.size(), 1U) << "only the status found is published";
    EXPECT_EQ(statuses[0].zelvodevice_status, c.published_first[0]);
    EXPECT_EQ(statuses[0].elm_status, c.published_first[1]);
    EXPECT_EQ(statuses[0].temp_status, c.published_first[2]);
    EXPECT_EQ(statuses[0].resp_cmd, "");
    const auto snapshot = instrument.simulator().snapshot();
    // Asks the simulator itself and not the device: 3 is also what the scripted instrument at rest
    // answers to getShakeState.
    EXPECT_EQ(snapshot.shake_state, 3);
  }
}

TEST_F(connect_test, errors_in_the_list_leave_the_device_connected_in_error) {
  // An instrument with an entry in its error list is still a found instrument, so connect() must
  // not throw. The list is asked for last, by which time the serial number and the features have
  // been read.
  auto instrument = simulator({.start = {.errors = {102}}}, clock_);
  Connecting under_test({.port_name = instrument.path()}, clock_);
  under_test.device.connect();
  EXPECT_EQ(under_test.device.get_status()[0], "ERROR");
  EXPECT_EQ(under_test.device.get_info().serial_number, "412");
  EXPECT_EQ(under_test.device.get_features().can_temp, true);
}

TEST_F(connect_test, device_error_while_reading_stops_there_but_stays_connected) {
  // An "e" with a number is an error reported by the instrument, unlike the bare "e" that makes a
  // connect fail. It stops the reading at this query but keeps the line.
  ScriptedInstrument instrument(scripted_zelvo({{"getElmState", "e 303"}}), clock_);
  Connecting under_test({.port_name = instrument.path()}, clock_);
  under_test.device.connect();
  EXPECT_EQ(under_test.device.get_status()[0], "ERROR");
  EXPECT_EQ(under_test.device.get_features().can_shake, true);
  // Absent and not false: the clamp was not found missing, its query just never got a usable
  // answer. Shaking was read before it and is kept.
  EXPECT_EQ(under_test.device.get_features().can_elm, std::nullopt);
  EXPECT_EQ(under_test.device.exec_cmd("getSerial", {.publish = false}), "0077\r\n");
}

// Runs the console entry in `dir` and returns what it printed.
std::string run_console_entry(const std::filesystem::path& dir, const std::string& port) {
  // Changes into `dir` first, since the program writes its log below the directory it is started
  // in. The quotes keep paths with spaces in one piece.
  const std::string command =
      "cd '" + dir.string() + "' && '" DEVICE_KERNEL_EXECUTABLE "' '" + port + "'";
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return "popen failed";
  std::string printed;
  std::array<char, 256> chunk{};
  std::size_t got = 0;
  // Reads until the program closes its output. The chunk is not ended by a zero, so the number of
  // bytes read has to go along with it.
  while ((got = std::fread(chunk.data(), 1, chunk.size(), output)) > 0)
    printed.append(chunk.data(), got);
  ::pclose(output);
  return printed;
}

// mkdtemp() writes the unique name over the six X in the string's own buffer, which is why the
// pattern is a variable and not a literal. The caller removes the directory.
std::filesystem::path fresh_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "device_kernel_XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

TEST(console_entry_test, prints_range_and_description_and_logs_below_log) {
  // Without a shared clock: the console entry runs in a process of its own, where a clock driven
  // by this test could not reach it.
  SimulatedInstrument instrument;
  const auto dir = fresh_directory();
  // The temperature range comes first, then the raw description with the line ending that the
  // instrument sent, followed by the program's own newline.
  EXPECT_EQ(run_console_entry(dir, instrument.path()),
            "(-10.0, 99.0)\nZ.MTP-Orbital Shaker TC ELM\r\n");
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "log"))
    logs.push_back(entry.path());
  // One run makes one log file. The check also has to come before the uses of logs[0] below.
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(),
                               std::regex(R"(device_kernel_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
      << logs[0];
  std::ifstream log(logs[0]);
  std::vector<std::string> lines;
  // Stops after four lines, as the log goes on and only its beginning is fixed here. The first 24
  // characters of each line are cut off before the comparison.
  for (std::string line; lines.size() < 4 && std::getline(log, line);)
    lines.push_back(line.substr(24));
  EXPECT_THAT(lines, ElementsAre("[I] File size in path: " + (dir / "log").string() + " is 0 MB.",
                                 "[I] [ZELVODEVICE] ZELVODEVICE.connect; Log file created",
                                 "[I] [ZELVODEVICE] ZELVODEVICE.connect; START",
                                 "[I] [ZELVODEVICE] ZELVODEVICE._is_correct_zelvodevice; START: " +
                                     instrument.path()));
  std::filesystem::remove_all(dir);
}

TEST(console_entry_test, failure_prints_the_exception_text) {
  // The line exists and can be opened but never answers, so the program has to give up by itself
  // and report that on its standard output, the only stream popen() reads here.
  kernel::PtyPair silent;
  const auto dir = fresh_directory();
  EXPECT_EQ(run_console_entry(dir, silent.slave_path()),
            "exception: ('50016', 'No Module found', '')\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvo::test
