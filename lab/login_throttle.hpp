// Slowing down guessing: after a few wrong logins in a row from one address, each further login
// from it waits first, longer with each wrong one, up to kMaxLoginDelay. A right login ends the
// row. Nobody is locked out: the user can still log in from elsewhere, and here after the wait.
// While one login from an address waits, another one from it that would have to wait is refused
// at once, so that a client cannot hold many of the HTTP server's threads in waits.
//
//   auto attempt = throttle.attempt(address);       // absent: refuse, one is waiting already
//   std::this_thread::sleep_for(attempt->delay());
//   attempt->ended(right);
//
// Threads: any thread may call any member; `mutex_` (a leaf) guards the counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::lab {

/// Wrong logins in a row that cost no wait.
inline constexpr int kFreeWrongLogins = 3;
inline constexpr std::chrono::milliseconds kMaxLoginDelay{8000};

/// The wait before a login that follows `wrong_in_a_row` wrong ones: none for the first few,
/// then 0.5 s, doubling up to kMaxLoginDelay.
std::chrono::milliseconds login_delay(int wrong_in_a_row);

class LoginThrottle {
 public:
  /// One login from an address, from its wait to its outcome. A login that ends without
  /// ended() (an exception) counts as neither right nor wrong.
  class Attempt {
   public:
    ~Attempt();
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;

    /// How long to wait before the password is checked.
    std::chrono::milliseconds delay() const { return delay_; }
    /// Counts the login: a wrong one lengthens the row, a right one ends it.
    void ended(bool right);

   private:
    friend class LoginThrottle;
    Attempt(LoginThrottle& throttle, std::string address, std::chrono::milliseconds delay);

    LoginThrottle* throttle_;  // null once ended or moved from
    std::string address_;
    std::chrono::milliseconds delay_;
  };

  /// A login from `address`; absent when it would have to wait while another login from the
  /// same address waits already.
  std::optional<Attempt> attempt(const std::string& address);

 private:
  static constexpr std::size_t kMaxAddresses = 10'000;

  struct Row {
    int wrong = 0;
    bool waiting = false;  ///< a login with a wait is under way
  };

  void finish(const std::string& address, bool waited, std::optional<bool> right);

  std::mutex mutex_;
  std::map<std::string, Row, std::less<>> rows_{};  // by address; guarded by mutex_
};

}  // namespace zelvo::lab
