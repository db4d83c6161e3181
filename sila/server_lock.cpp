/*
 * Grants one holder at a time exclusive use and decides which calls may pass meanwhile. Every
 * member that takes a time first drops a holder whose timeout has run out, so what it then decides
 * or returns rests on a current lock. Gaining or losing the holder ends in one call of the
 * listener, made before the mutex is released.
 */
#include "sila/server_lock.hpp"

namespace zelvo::sila {

bool ServerLock::lock(std::string identifier, std::chrono::seconds timeout, TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  if (holder_) return false;
  holder_ = Holder{.identifier = std::move(identifier), .timeout = timeout, .last_call = now};
  changed();
  return true;
}

ServerLock::UnlockOutcome ServerLock::unlock(const std::string& identifier, TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  if (!holder_) return UnlockOutcome::not_locked;
  if (holder_->identifier != identifier) return UnlockOutcome::other_identifier;
  holder_.reset();
  changed();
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
  // An absent identifier equals no string, so a call without one is refused here; a refused call
  // leaves last_call alone and cannot prolong the lock.
  if (identifier != holder_->identifier) return false;
  holder_->last_call = now;
  return true;
}

std::optional<ServerLock::TimePoint> ServerLock::expiry(TimePoint now) {
  std::lock_guard guard(mutex_);
  expire(now);
  if (!holder_ || holder_->timeout == std::chrono::seconds::zero()) return std::nullopt;
  // A timeout beyond what the clock holds never comes.
  const auto left = TimePoint::max() - holder_->last_call;
  // Tested before the sum below, which would overflow the clock's range for a huge timeout.
  if (std::chrono::duration_cast<std::chrono::seconds>(left) <= holder_->timeout) {
    return std::nullopt;
  }
  return holder_->last_call + holder_->timeout;
}

void ServerLock::on_change(std::function<void(bool locked)> listener) {
  std::lock_guard guard(mutex_);
  on_change_ = std::move(listener);
  changed();
}

void ServerLock::expire(TimePoint now) {
  if (!holder_ || holder_->timeout == std::chrono::seconds::zero()) return;
  // In whole seconds on both sides: a timeout of many years must not overflow in nanoseconds.
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - holder_->last_call);
  // With a timeout of 60 s, 59.9 s of quiet truncates to 59 and the lock stands; at exactly 60 s,
  // the time expiry() gives, it goes.
  if (quiet < holder_->timeout) return;
  holder_.reset();
  changed();
}

void ServerLock::changed() const {
  if (on_change_) on_change_(holder_.has_value());
}

}  // namespace zelvo::sila
