// The rows of wrong logins per address, and the waits they give.
#include "lab/login_throttle.hpp"

#include <algorithm>
#include <utility>

namespace zelvo::lab {

// Counts wrong logins in a row per address and turns the count into a wait. attempt() hands out an
// Attempt with the delay, the caller waits without the lock, and the Attempt reports back through
// finish(), from ended() or else from its destructor. The throttle must outlive its attempts,
// which point to it.
std::chrono::milliseconds login_delay(int wrong_in_a_row) {
  const int over = wrong_in_a_row - kFreeWrongLogins;
  if (over < 0) return std::chrono::milliseconds{0};
  // 3 wrong logins give 500 ms, 4 give 1000 and 7 give 8000; bounding the shift at 8 keeps a long
  // row from overflowing before the cap applies.
  const std::chrono::milliseconds delay{500LL << std::min(over, 8)};
  return std::min(delay, kMaxLoginDelay);
}

LoginThrottle::Attempt::Attempt(LoginThrottle& throttle, std::string address,
                                std::chrono::milliseconds delay)
    : throttle_(&throttle), address_(std::move(address)), delay_(delay) {}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      address_(std::move(other.address_)),
      delay_(other.delay_) {}

LoginThrottle::Attempt::~Attempt() {
  if (throttle_ != nullptr) throttle_->finish(address_, delay_.count() > 0, std::nullopt);
}

void LoginThrottle::Attempt::ended(bool right) {
  if (throttle_ == nullptr) return;
  // Cleared before the call, so the destructor does not report the same login again.
  std::exchange(throttle_, nullptr)->finish(address_, delay_.count() > 0, right);
}

std::optional<LoginThrottle::Attempt> LoginThrottle::attempt(const std::string& address) {
  const std::lock_guard lock(mutex_);
  // A flood of addresses must not grow the map without end: forgetting them all costs only
  // their waits.
  if (rows_.size() >= kMaxAddresses && !rows_.contains(address)) rows_.clear();
  Row& row = rows_[address];
  const auto delay = login_delay(row.wrong);
  if (delay.count() > 0) {
    if (row.waiting) return std::nullopt;
    row.waiting = true;
  }
  return Attempt(*this, address, delay);
}

void LoginThrottle::finish(const std::string& address, bool waited, std::optional<bool> right) {
  const std::lock_guard lock(mutex_);
  const auto found = rows_.find(address);
  if (found == rows_.end()) return;  // forgotten in a flood
  Row& row = found->second;
  // Only the attempt that set the flag may clear it; one without a delay leaves another's wait
  // alone.
  if (waited) row.waiting = false;
  if (right == true) row.wrong = 0;
  if (right == false) ++row.wrong;
  if (row.wrong == 0 && !row.waiting) rows_.erase(found);
}

}  // namespace zelvo::lab
