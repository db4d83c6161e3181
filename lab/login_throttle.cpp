// The count of wrong logins per address, and the wait it gives.
#include "lab/login_throttle.hpp"

#include <algorithm>

namespace zelvo::lab {

std::chrono::milliseconds login_delay(int wrong_in_a_row) {
  const int over = wrong_in_a_row - kFreeWrongLogins;
  if (over < 0) return std::chrono::milliseconds{0};
  const std::chrono::milliseconds delay{500LL << std::min(over, 8)};
  return std::min(delay, kMaxLoginDelay);
}

std::chrono::milliseconds LoginThrottle::delay_for(std::string_view address) const {
  const std::lock_guard lock(mutex_);
  const auto found = wrong_in_a_row_.find(address);
  return login_delay(found != wrong_in_a_row_.end() ? found->second : 0);
}

void LoginThrottle::wrong(const std::string& address) {
  const std::lock_guard lock(mutex_);
  // A flood of addresses must not grow the map without end: forgetting them all costs only
  // their waits.
  if (wrong_in_a_row_.size() >= kMaxAddresses && !wrong_in_a_row_.contains(address)) {
    wrong_in_a_row_.clear();
  }
  ++wrong_in_a_row_[address];
}

void LoginThrottle::right(std::string_view address) {
  const std::lock_guard lock(mutex_);
  if (const auto found = wrong_in_a_row_.find(address); found != wrong_in_a_row_.end()) {
    wrong_in_a_row_.erase(found);
  }
}

}  // namespace zelvo::lab
