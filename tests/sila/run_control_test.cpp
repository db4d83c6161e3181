// Runs as command executions against the simulator over a real pseudo-terminal: refusals before
// a run is accepted, cancelling, the server ending while a run goes on and temperature control
// beside a run; the status the streams watch, fed by the Shaker's status changes.
#include "sila/run_control.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "driven_clock.hpp"
#include "kernel/shaker_test_hook.hpp"
#include "sila/features.hpp"
#include "sila/status_feed.hpp"
#include "sila/temperature_control.hpp"
#include "simulated_instrument.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

const double scale = test::time_scale(2.5);
const std::string feature(shaking_control_feature);

// The snapshot once the execution has reached `status` or ended; fails the test after 30 s.
ExecutionSnapshot wait_for(const CommandExecution& execution, ExecutionStatus status) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto snapshot = execution.snapshot();
  while (snapshot.status != status && !snapshot.finished()) {
    const auto next = execution.wait_newer(
        snapshot.version, [&] { return std::chrono::steady_clock::now() > deadline; }, 100ms);
    if (!next) {
      ADD_FAILURE() << "the execution did not get there";
      break;
    }
    snapshot = *next;
  }
  return snapshot;
}

std::string refusal_of(RunControl& runs, const RunOptions& run) {
  try {
    runs.start(run);
  } catch (const SilaException& refused) {
    const auto* error = std::get_if<DefinedExecutionError>(&refused.error());
    return error != nullptr ? error->identifier : refused.what();
  }
  return "accepted";
}

// The simulator and the shaker on one driven clock.
struct Connected {
  Connected() {
    detail::ShakerAccess::use_clock(shaker, clock);
    shaker.connect({.port = instrument.path()});
  }
  std::shared_ptr<support::VirtualClock> clock = test::driven_clock();
  test::SimulatedInstrument instrument{test::scaled({.clock = clock}, scale)};
  Shaker shaker;
  ExecutionTable executions{std::chrono::minutes{10}};
};

TEST(run_control_test, runs_are_refused_while_one_runs_and_while_the_clamp_is_open) {
  Connected line;
  RunControl runs(line.shaker, feature, line.executions);
  line.shaker.unlock_clamp();
  EXPECT_EQ(refusal_of(runs, {.speed = 500}), feature + "/DefinedExecutionError/ClampOpen");
  line.shaker.lock_clamp();

  const auto first = runs.start({.speed = 500});
  EXPECT_EQ(refusal_of(runs, {.speed = 600}), feature + "/DefinedExecutionError/RunInProgress");
  EXPECT_EQ(wait_for(*first, ExecutionStatus::running).status, ExecutionStatus::running);
  EXPECT_EQ(refusal_of(runs, {.speed = 600}), feature + "/DefinedExecutionError/RunInProgress");

  EXPECT_EQ(runs.cancel(first->uuid()), RunControl::CancelOutcome::cancelled);
  const auto end = wait_for(*first, ExecutionStatus::finished_with_error);
  ASSERT_TRUE(end.error.has_value());
  EXPECT_EQ(std::get<DefinedExecutionError>(*end.error).identifier,
            feature + "/DefinedExecutionError/RunCancelled");
  EXPECT_EQ(runs.cancel(first->uuid()), RunControl::CancelOutcome::already_ended);
  EXPECT_EQ(runs.cancel("00000000-0000-4000-8000-000000000000"),
            RunControl::CancelOutcome::unknown);
  EXPECT_EQ(line.executions.find(RunControl::command, first->uuid()), first);
  EXPECT_EQ(runs.actual_speed().get().first, 0);

  // After the end a new run is accepted again.
  const auto second = runs.start({.duration = 3s, .speed = 400, .acceleration = 1});
  const auto finished = wait_for(*second, ExecutionStatus::finished_successfully);
  EXPECT_EQ(finished.result, "Finished");
  EXPECT_EQ(finished.progress, 1.0);
}

// The instrument refuses a stop before it shakes: one that comes during the speed-up is sent
// once the shaker has reached its speed.
TEST(run_control_test, stop_and_cancel_during_the_speed_up_end_the_run) {
  Connected line;
  RunControl runs(line.shaker, feature, line.executions);
  struct Case {
    std::string name;
    std::function<void(RunControl&, const std::string&)> end;
    ExecutionStatus status;
  };
  const std::vector<Case> cases{
      {"stop", [](RunControl& control, const std::string&) { control.stop(); },
       ExecutionStatus::finished_successfully},
      {"cancel",
       [](RunControl& control, const std::string& uuid) {
         EXPECT_EQ(control.cancel(uuid), RunControl::CancelOutcome::cancelled);
       },
       ExecutionStatus::finished_with_error},
  };
  for (const auto& [name, end, status] : cases) {
    SCOPED_TRACE(name);
    const auto execution = runs.start({.speed = 2000});
    ASSERT_EQ(execution->snapshot().status, ExecutionStatus::waiting);
    end(runs, execution->uuid());
    EXPECT_EQ(wait_for(*execution, status).status, status);
    const auto state = line.instrument.simulator().snapshot();
    EXPECT_EQ(state.shake_state, 3);
  }
}

TEST(run_control_test, the_server_ending_fails_the_execution_and_leaves_the_run_going) {
  Connected line;
  std::shared_ptr<CommandExecution> execution;
  {
    RunControl runs(line.shaker, feature, line.executions);
    execution = runs.start({.speed = 500});
    wait_for(*execution, ExecutionStatus::running);
    runs.end();
    const auto end = execution->snapshot();
    ASSERT_EQ(end.status, ExecutionStatus::finished_with_error);
    EXPECT_TRUE(std::holds_alternative<UndefinedExecutionError>(*end.error));
    EXPECT_EQ(refusal_of(runs, {.speed = 500}), "undefined execution error: The server is ending.");
  }
  EXPECT_EQ(line.instrument.simulator().snapshot().shake_state, 0);  // still at speed
}

// Shake returns before its worker has started the run on the shaker; temperature control
// switched on in between goes on beside the run and stays on after it.
TEST(run_control_test, temperature_control_goes_on_beside_a_run_and_outlasts_it) {
  Connected line;
  RunControl runs(line.shaker, feature, line.executions);
  TemperatureControl temperatures(line.shaker, std::string(temperature_control_feature),
                                  line.executions);
  const auto run = runs.start({.speed = 500});
  const auto control = temperatures.control(90.0, "");  // not reached within the test
  EXPECT_FALSE(control->snapshot().finished());
  EXPECT_EQ(wait_for(*run, ExecutionStatus::running).status, ExecutionStatus::running);
  EXPECT_EQ(runs.cancel(run->uuid()), RunControl::CancelOutcome::cancelled);
  EXPECT_TRUE(line.instrument.simulator().snapshot().temp_control_on);
  EXPECT_FALSE(control->snapshot().finished()) << "the run's end ended temperature control";

  temperatures.switch_off();
  EXPECT_FALSE(line.instrument.simulator().snapshot().temp_control_on);
  const auto end = control->snapshot();
  ASSERT_EQ(end.status, ExecutionStatus::finished_with_error);
  const auto* error = std::get_if<DefinedExecutionError>(&*end.error);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->identifier,
            std::string(temperature_control_feature) + "/DefinedExecutionError/ControlInterrupted");
}

// Nothing reads the status for the feed: the Shaker's status change itself reaches a watcher,
// whose wait only looks at its deadline.
TEST(status_feed_test, a_status_change_reaches_a_watcher) {
  Connected line;
  const StatusFeed feed(line.shaker);
  auto [status, version] = feed.status().get();
  ASSERT_FALSE(status.clamp_open);
  std::thread unlocking([&] { line.shaker.unlock_clamp(); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!status.clamp_open) {
    const auto next = feed.status().wait_newer(
        version, [&] { return std::chrono::steady_clock::now() > deadline; }, 1s);
    if (!next) break;
    std::tie(status, version) = *next;
  }
  unlocking.join();
  EXPECT_TRUE(status.clamp_open);
  EXPECT_EQ(feed.status().get().first, (InstrumentStatus{.clamp_open = true}));
}

}  // namespace
}  // namespace zelvo::sila
