/*
 * Keeps at most one holder and decides by it which calls may go on. Each public member takes the
 * mutex and drops a lapsed holder before it looks at the lock. No timer thread is needed for that,
 * as expiry is worked out from the `now` of the call.
 */
#include "sila/server_lock.hpp"

namespace zelvo::sila {

bool ServerLock::lock(std::string identifier, std::chrono::seconds timeout, TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  if (holder_) return false;
  holder_ = Holder{.identifier = std::move(identifier), .timeout = timeout, .last_call = now};
  return true;
}

ServerLock::UnlockOutcome ServerLock::unlock(const std::string& identifier, TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  if (!holder_) return UnlockOutcome::not_locked;
  if (holder_->identifier != identifier) return UnlockOutcome::other_identifier;
  holder_.reset();
  return UnlockOutcome::unlocked;
}

bool ServerLock::locked(TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  return holder_.has_value();
}

bool ServerLock::admit(const std::optional<std::string>& identifier, TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  if (!holder_) return true;
  // An absent identifier compares unequal to every string, even an empty one.
  if (identifier != holder_->identifier) return false;
  holder_->last_call = now;
  return true;
}

void ServerLock::expire(TimePoint now) {
  if (!holder_ || holder_->timeout == std::chrono::seconds::zero()) return;
  // In whole seconds on both sides: a timeout of many years must not overflow in nanoseconds.
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - holder_->last_call);
  // With a timeout of 60, 59.9 quiet seconds truncate to 59 and keep the lock; 60 end it.
  if (quiet >= holder_->timeout) holder_.reset();
}

}  // namespace zelvo::sila
