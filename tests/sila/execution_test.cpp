// A watcher of an execution gets every change made before it was told to give up, so the end of
// a run reaches clients even when the server ends in the same moment. The execution table keeps
// an execution for its lifetime after its end and then lets it go.
#include "sila/execution.hpp"

#include <gtest/gtest.h>

#include "sila/execution_table.hpp"

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

TEST(execution_test, a_change_made_before_giving_up_is_still_returned) {
  CommandExecution execution("Shake", "e");
  const auto seen = execution.snapshot().version;
  // The server fails the execution and only then tells its streams to end.
  const auto next = execution.wait_newer(
      seen,
      [&] {
        execution.fail(UndefinedExecutionError{.message = "The server is ending."});
        return true;
      },
      1h);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, ExecutionStatus::finished_with_error);
}

TEST(execution_test, giving_up_without_a_change_returns_nothing) {
  CommandExecution execution("Shake", "e");
  EXPECT_FALSE(execution.wait_newer(
      execution.snapshot().version, [] { return true; }, 1h));
}

std::shared_ptr<CommandExecution> added(ExecutionTable& table, std::string uuid) {
  auto execution = std::make_shared<CommandExecution>("Shake", std::move(uuid));
  table.add(execution);
  return execution;
}

TEST(execution_table_test, ended_executions_are_removed_once_their_lifetime_is_over) {
  ExecutionTable table(0s);  // over at the end
  const auto ended = added(table, "ended");
  const auto running = added(table, "running");
  ended->succeed("Finished");
  EXPECT_EQ(table.find("Shake", "ended"), nullptr);
  EXPECT_FALSE(table.knows("ended"));
  EXPECT_EQ(table.find("Shake", "running"), running);
  // Every execution added stays known while it runs; those that ended go.
  for (int n = 0; n < 100; ++n)
    added(table, "e" + std::to_string(n))->fail(UndefinedExecutionError{});
  added(table, "last");
  EXPECT_EQ(table.size(), 2U);
  EXPECT_EQ(table.find("Shake", "running"), running);
  EXPECT_EQ(table.find("Shake", "unknown"), nullptr);
}

TEST(execution_table_test, an_ended_execution_stays_known_for_its_lifetime) {
  ExecutionTable table(1h);
  const auto ended = added(table, "ended");
  ended->succeed("Finished");
  added(table, "next");
  EXPECT_EQ(table.find("Shake", "ended"), ended);
  EXPECT_EQ(table.size(), 2U);

  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(lifetime_left(CommandExecution("Shake", "running").snapshot(), 1h, now), 1h);
  auto snapshot = ended->snapshot();
  snapshot.ended = now - 20min;
  EXPECT_EQ(lifetime_left(snapshot, 1h, now), 40min);
  snapshot.ended = now - 2h;
  EXPECT_EQ(lifetime_left(snapshot, 1h, now), 0s);
}

TEST(execution_table_test, one_table_keeps_every_command_and_finds_an_execution_by_its_command) {
  ExecutionTable table(1h);
  const auto run = added(table, "run");
  const auto control = std::make_shared<CommandExecution>("ControlTemperature", "control");
  table.add(control);
  EXPECT_EQ(table.find("Shake", "run"), run);
  EXPECT_EQ(table.find("ControlTemperature", "control"), control);
  // A UUID of one command is no execution of another.
  EXPECT_EQ(table.find("ControlTemperature", "run"), nullptr);
  EXPECT_EQ(table.find("Shake", "control"), nullptr);
  // Known at all, whatever its command: what a cancel that cannot cancel it asks.
  EXPECT_TRUE(table.knows("control"));
  EXPECT_TRUE(table.knows("run"));
  EXPECT_FALSE(table.knows("unknown"));
}

}  // namespace
}  // namespace zelvo::sila
