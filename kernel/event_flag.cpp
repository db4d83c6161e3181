// Event flag and command event.
#include "kernel/event_flag.hpp"

namespace zelvo::kernel {

void EventFlag::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // Notifying after the lock is released spares woken threads an immediate wait for the mutex.
  changed_.notify_all();
}

void EventFlag::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool EventFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void EventFlag::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping too, so a flag already set returns at once and a
  // spurious wake-up does not end the wait.
  changed_.wait(lock, [this] { return set_; });
}

bool EventFlag::wait_for(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

// Leaves the flag alone: call it before set(), so that a woken waiter finds the reply.
void CommandEvent::store(std::string reply) {
  std::lock_guard lock(mutex_);
  result_ = std::move(reply);
}

std::optional<std::string> CommandEvent::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

}  // namespace zelvo::kernel
