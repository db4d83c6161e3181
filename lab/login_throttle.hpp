// Slowing down guessing: after a few wrong logins in a row from one address, each further login
// from it waits first, longer with each wrong one, up to kMaxLoginDelay. A right login ends the
// row. Nobody is locked out: the user can still log in from elsewhere, and here after the wait.
//
// Threads: any thread may call any member; `mutex_` (a leaf) guards the counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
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
  /// How long a login from `address` is to wait before it is checked.
  std::chrono::milliseconds delay_for(std::string_view address) const;
  /// Counts a wrong login from `address`.
  void wrong(const std::string& address);
  /// Ends the row of wrong logins from `address`.
  void right(std::string_view address);

 private:
  static constexpr std::size_t kMaxAddresses = 10'000;

  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> wrong_in_a_row_{};  // by address; guarded by mutex_
};

}  // namespace zelvo::lab
