// Sessions: their ids and tokens, their idle end and their cap; the wait after wrong logins.
#include "lab/sessions.hpp"

#include <gtest/gtest.h>

#include <set>

#include "lab/login_throttle.hpp"

namespace zelvo::lab {
namespace {

using namespace std::chrono_literals;

// A clock that moves when the test says so.
struct TestClock {
  // Starts at the clock's epoch; the tests depend on differences alone, so the start does not
  // matter.
  std::chrono::steady_clock::time_point now{};
  SessionOptions options(std::size_t max_sessions = 1000) {
    // The function refers to this clock object, so the clock must outlive the Sessions and stay
    // where it is; the tests declare it first.
    return {.idle_timeout = 8h, .max_sessions = max_sessions, .now = [this] { return now; }};
  }
};

TEST(sessions_test, a_session_has_random_ids_and_ends_when_closed) {
  Sessions sessions;
  const Session anna = sessions.open("anna");
  const Session again = sessions.open("anna");
  // 64 hexadecimal digits stand for 32 bytes.
  EXPECT_EQ(anna.id.size(), 64u);
  EXPECT_EQ(anna.csrf.size(), 64u);
  EXPECT_EQ(anna.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A set drops duplicates, so 4 means that ids and tokens differ, even between two sessions of
  // one user.
  EXPECT_EQ(std::set<std::string>({anna.id, anna.csrf, again.id, again.csrf}).size(), 4u);

  ASSERT_TRUE(sessions.find(anna.id));
  EXPECT_EQ(sessions.find(anna.id)->user, "anna");
  EXPECT_EQ(sessions.find(anna.id)->csrf, anna.csrf);
  // The CSRF token must not work in place of the session's id.
  EXPECT_FALSE(sessions.find(anna.csrf));
  EXPECT_FALSE(sessions.find(""));
  sessions.close(anna.id);
  EXPECT_FALSE(sessions.find(anna.id));
  // Closing one session leaves the same user's other one open.
  EXPECT_TRUE(sessions.find(again.id));
}

TEST(sessions_test, a_session_ends_after_its_idle_time_which_each_use_restarts) {
  TestClock clock;
  Sessions sessions(clock.options());
  const Session used = sessions.open("anna");
  const Session idle = sessions.open("ben");
  clock.now += 7h;
  EXPECT_TRUE(sessions.find(used.id));
  clock.now += 7h;
  // At 14 h this session has been idle for 7 h, since the find at 7 h restarted its time; the
  // other one has been idle for all 14.
  EXPECT_TRUE(sessions.find(used.id));
  EXPECT_FALSE(sessions.find(idle.id));
  // Exactly 8 h after the last use: the limit itself already ends the session.
  clock.now += 8h;
  EXPECT_FALSE(sessions.find(used.id));
}

TEST(sessions_test, beyond_the_cap_the_session_idle_the_longest_ends) {
  TestClock clock;
  Sessions sessions(clock.options(2));
  const Session first = sessions.open("anna");
  // The steps of 1 s give the sessions different last uses, so it is certain which one has to go.
  clock.now += 1s;
  const Session second = sessions.open("ben");
  clock.now += 1s;
  ASSERT_TRUE(sessions.find(first.id));  // now the second is idle the longest
  // The first was used at 2 s and the second at 1 s, so opening a third beyond the cap of 2 ends
  // the second.
  const Session third = sessions.open("carl");
  EXPECT_TRUE(sessions.find(first.id));
  EXPECT_FALSE(sessions.find(second.id));
  EXPECT_TRUE(sessions.find(third.id));
}

TEST(sessions_test, a_certificate_token_belongs_to_its_user_and_process) {
  const Sessions sessions;
  EXPECT_EQ(sessions.certificate_token("anna"), sessions.certificate_token("anna"));
  EXPECT_NE(sessions.certificate_token("anna"), sessions.certificate_token("ben"));
  // A second Sessions object gives another token for the same user, so the token does not follow
  // from the name alone.
  EXPECT_NE(sessions.certificate_token("anna"), Sessions().certificate_token("anna"));
  EXPECT_EQ(sessions.certificate_token("anna").size(), 64u);
}

TEST(login_throttle_test, wrong_logins_in_a_row_from_one_address_wait_longer_and_longer) {
  // From the third wrong login on the delay doubles, from 500 ms to 8000 ms at the seventh; 40
  // checks that it stays there and does not overflow.
  const std::vector<std::pair<int, std::chrono::milliseconds>> delays{
      {0, 0ms}, {2, 0ms}, {3, 500ms}, {4, 1000ms}, {5, 2000ms}, {7, 8000ms}, {40, 8000ms}};
  for (const auto& [wrong, delay] : delays) EXPECT_EQ(login_delay(wrong), delay) << wrong;

  LoginThrottle throttle;
  // Gives the delay that the earlier logins caused, read before this one's outcome is counted; -1
  // ms stands for a refused attempt. Nothing really sleeps here.
  const auto delay_after = [&](const std::string& address, bool right) {
    auto attempt = throttle.attempt(address);
    if (!attempt) return -1ms;
    const auto delay = attempt->delay();
    attempt->ended(right);
    return delay;
  };
  for (int i = 0; i < 4; ++i) delay_after("10.0.0.7", false);
  EXPECT_EQ(delay_after("10.0.0.8", false), 0ms);
  // Even the right login bears the delay of the four wrong ones before it, as its outcome is not
  // known yet.
  EXPECT_EQ(delay_after("10.0.0.7", true), 1000ms);
  EXPECT_EQ(delay_after("10.0.0.7", false), 0ms);  // the right login ended the row
}

TEST(login_throttle_test, while_one_login_waits_another_that_would_wait_is_refused) {
  LoginThrottle throttle;
  for (int i = 0; i < kFreeWrongLogins; ++i) throttle.attempt("10.0.0.7")->ended(false);
  {
    // Kept in a variable so that it stays open during the checks below; the closing brace ends it.
    auto waiting = throttle.attempt("10.0.0.7");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->delay(), 500ms);
    EXPECT_FALSE(throttle.attempt("10.0.0.7"));
    EXPECT_TRUE(throttle.attempt("10.0.0.8"));
    // An attempt that ends without an outcome (an exception) frees the address.
  }
  auto next = throttle.attempt("10.0.0.7");
  ASSERT_TRUE(next);
  // Still 500 ms and not 1000: the attempt without an outcome was not counted as a wrong login.
  EXPECT_EQ(next->delay(), 500ms);
  next->ended(false);
  EXPECT_EQ(throttle.attempt("10.0.0.7")->delay(), 1000ms);
}

}  // namespace
}  // namespace zelvo::lab
