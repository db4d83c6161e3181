// A watcher of an execution gets every change made before it was told to give up, so the end of
// a run reaches clients even when the server ends in the same moment.
#include "sila/execution.hpp"

#include <gtest/gtest.h>

namespace zelvo::sila {
namespace {

using namespace std::chrono_literals;

TEST(execution_test, a_change_made_before_giving_up_is_still_returned) {
  CommandExecution execution("e");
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
  CommandExecution execution("e");
  EXPECT_FALSE(execution.wait_newer(
      execution.snapshot().version, [] { return true; }, 1h));
}

}  // namespace
}  // namespace zelvo::sila
