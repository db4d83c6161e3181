// The time-entry window as a timer of a real Tk event loop (under Xvfb from scripts/test).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "panel/editor_time_entry.hpp"
#include "toolkit/tk_app.hpp"

namespace zelvo::panel {
namespace {

TEST(editor_tk_timer_test, the_event_loop_ends_the_window) {
  toolkit::TkApp root;
  TimeEntry entry{tk_window_timer(root)};
  EXPECT_EQ(entry.enter_digit("45", '3'), "43");
  ASSERT_TRUE(entry.first_digit_for_time_entry());

  // Let the event loop run until the window has ended (it does after 0.75 s); give up after 10 s.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (entry.first_digit_for_time_entry() && std::chrono::steady_clock::now() < give_up) {
    root.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(entry.first_digit_for_time_entry());
  EXPECT_TRUE(entry.second_digit_for_time_entry());
  // The next digit starts a new field entry.
  EXPECT_EQ(entry.enter_digit("43", '7'), "47");
}

}  // namespace
}  // namespace zelvo::panel
