// The line to the instrument: one owner at a time (a second opener is refused, writes nothing and
// disturbs nothing; discovery passes a held port by), and a reply that came within its window is
// read even when the terminal handed it over late.
#include "kernel/line/line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "device_fixture.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/line/pty_pair.hpp"
#include "kernel/shaker_test_hook.hpp"
#include "kernel_assertions.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The part of the refusal that names the owner; both ends of the conflict live in this test
// process, so it is our own process id.
const std::string in_use_by_us = "is in use by process " + std::to_string(::getpid());

std::size_t count_of(const std::vector<std::string>& sent, const std::string& command) {
  return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), command));
}

// The first round tries a second line and must be refused, with the port and the owning process
// named. The second round opens the owner again on its own port, which must not throw.
TEST(line_owner_test, a_second_opener_is_refused_before_it_writes_and_the_owner_goes_on) {
  kernel::PtyPair pty;
  kernel::TimeSource clock;
  kernel::Line owner(clock, {});
  owner.open(pty.slave_path());
  for (const bool same_line : {false, true}) {
    SCOPED_TRACE(same_line ? "the owner opens again" : "another line");
    kernel::Line second(clock, {});
    try {
      (same_line ? owner : second).open(pty.slave_path());
      if (!same_line) ADD_FAILURE() << "the second line opened";
    } catch (const kernel::PortInUseError& refused) {
      EXPECT_FALSE(same_line) << refused.what();
      EXPECT_EQ(refused.text(), pty.slave_path() + " " + in_use_by_us);
      EXPECT_FALSE(second.is_open());
    }
  }
  // Bytes written by either attempt would be waiting at the master end by now.
  EXPECT_EQ(pty.master_waiting(), 0U);
  owner.begin().write("v");
  // The line appends the carriage return, so the one-letter command arrives as two bytes.
  EXPECT_EQ(pty.received(500ms, 2), "v\r");

  owner.close();
  kernel::Line next(clock, {});
  EXPECT_NO_THROW(next.open(pty.slave_path())) << "the port is free again once its owner closed it";
}

// The owner's live values serve as the sign of life: they must go on growing both before and after
// the second shaker is turned away.
TEST(line_owner_test, a_second_shaker_is_refused_while_the_first_runs_undisturbed) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument instrument(test::scaled({.clock = clock}, test::time_scale(2.5)));
  Shaker owner;
  detail::ShakerAccess::use_clock(owner, clock);
  owner.connect({.port = instrument.path()});
  // Atomic because the callback counts while the test thread polls the value.
  std::atomic<int> values{0};
  const auto live = owner.on_live_values([&](const LiveValues&) { ++values; });
  owner.start({.speed = 500, .acceleration = 1});
  // Waits until `more` further values have come, counted from the moment of the call: with 7
  // already seen and 2 wanted it waits for 9. The deadline is on the real clock, so a stalled run
  // returns false after 20 s instead of hanging.
  auto values_grow_by = [&](int more) {
    const int until = values.load() + more;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         values.load() < until && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(5ms);
    }
    return values.load() >= until;
  };
  ASSERT_TRUE(values_grow_by(2));
  // Drops what the owner's own connect and start sent, so the zero counts at the end speak for the
  // time of the second opener.
  instrument.simulator().clear_transcript();

  Shaker second;
  detail::ShakerAccess::use_clock(second, clock);
  ::testing::internal::CaptureStderr();
  const auto refused = EXPECT_KERNEL_ERROR(kernel::ZelvoDeviceCommunicationError,
                                           second.connect({.port = instrument.path()}), "50016");
  // Ends the capture before the checks, so that later output reaches standard error again.
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(refused.what(), HasSubstr(instrument.path() + " " + in_use_by_us));
  EXPECT_THAT(said, HasSubstr(instrument.path() + " " + in_use_by_us));
  EXPECT_FALSE(second.is_open());

  ASSERT_TRUE(values_grow_by(2)) << "the owner's run stopped being watched";
  owner.stop();
  EXPECT_EQ(owner.wait_for(20s), RunEnd::stopped);
  const auto sent = instrument.simulator().received_commands();
  EXPECT_EQ(count_of(sent, "getDescription"), 0U) << "the second opener probed the line";
  // A refused opener must not stop the owner's shaking in an emergency either.
  EXPECT_EQ(count_of(sent, "shakeEmergencyOff"), 0U);
}

// The held port is listed first and the free one second. The warning on standard error proves that
// discovery met the held port, and the empty transcript proves that it sent nothing there.
TEST(line_owner_test, discovery_passes_by_a_port_another_program_holds) {
  const auto clock = test::driven_clock();
  test::SimulatedInstrument held(test::scaled({.clock = clock}, test::time_scale(5)));
  test::SimulatedInstrument free(
      test::scaled({.serial_number = "77", .clock = clock}, test::time_scale(5)));
  const auto holder = kernel::detail::DeviceAccess::make({.use_pubsub = false}, clock);
  // Attaching takes the port without sending a command, as the empty transcript below confirms.
  holder->attach_port(held.path());
  const std::vector<kernel::SerialPortInfo> ports = {{.device = held.path()},
                                                     {.device = free.path()}};
  const auto seeker = kernel::detail::DeviceAccess::make(
      {.use_pubsub = false, .list_ports = [ports] { return ports; }}, clock);
  ::testing::internal::CaptureStderr();
  seeker->connect();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(held.path() + " is in use"));
  EXPECT_EQ(seeker->port(), free.path());
  EXPECT_EQ(seeker->serial_number(), "77");
  EXPECT_TRUE(held.simulator().received_commands().empty());
  EXPECT_TRUE(holder->is_open());
}

// A peer on the driven clock whose bytes take longer through the terminal than the clock's grace
// period, as on a loaded machine: it hands each reply over well after the command arrived,
// without telling the clock.
TEST(line_timing_test, a_reply_handed_over_late_within_its_window_is_read) {
  const auto clock = test::driven_clock();
  kernel::PtyPair line;
  // Declared after the pseudo-terminal, so the thread is joined before the terminal it uses is
  // destroyed.
  std::jthread peer([&line] {
    // Gives up after 5 s without a command, so that the join cannot hang when the device fails to
    // write.
    if (!line.wait_for_input(5s)) return;
    std::this_thread::sleep_for(
        std::chrono::milliseconds{static_cast<long>(60 * test::kSanitizerSlowdown)});
    // Takes the command out of the terminal before the answer goes back.
    line.received(50ms);
    line.send_now("Z.MTP-Orbital Shaker\r\n");
  });
  const auto device = kernel::detail::DeviceAccess::make({.use_pubsub = false}, clock);
  device->attach_port(line.slave_path());
  // Read on the driven clock, where the peer's real delay of 60 ms or more does not count. The
  // difference must therefore be exactly the 0.2 s window.
  const double written = clock->now();
  EXPECT_EQ(device->exec_cmd("v", {}, nullptr, true), "Z.MTP-Orbital Shaker\r\n");
  EXPECT_NEAR(clock->now() - written, 0.2, 1e-9) << "the read comes at the end of the window";
}

}  // namespace
}  // namespace zelvo
