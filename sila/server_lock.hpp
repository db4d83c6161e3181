// The lock a client (a scheduler, say) puts on the server to have the instrument to itself: the
// lock identifier its calls must carry, and the timeout after which the server unlocks itself
// when no such call has come.
//
//   ServerLock lock;
//   lock.lock("scheduler-7", std::chrono::seconds{60}, now);   // LockServer
//   lock.admit("scheduler-7", now);                            // a call of a locked feature
//   lock.unlock("scheduler-7", now);                           // UnlockServer
//
// Time comes in as `now` so that the timeout can be driven in tests; the server passes
// steady_clock's. An expired lock is gone for every member from the moment it expires; nothing
// here looks at the clock by itself: whoever must see the expiry at its time (the overview's
// timer) asks expiry() and calls locked() then.
//
// Threads: gRPC's handler threads call any member at once. `mutex_` guards `holder_` and the
// listener; it is a leaf but for the listener, which runs with it held (so that changes reach it
// in their order) and may take leaf locks of its own only.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::sila {

class ServerLock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  /// Locks with `identifier`; `timeout` without admitted calls ends the lock (zero: never).
  /// Returns false, and changes nothing, when the server is locked already.
  bool lock(std::string identifier, std::chrono::seconds timeout, TimePoint now);

  enum class UnlockOutcome { unlocked, not_locked, other_identifier };
  UnlockOutcome unlock(const std::string& identifier, TimePoint now);

  bool locked(TimePoint now);

  /// Whether a call that carries `identifier` (absent: none) may go on: always while unlocked,
  /// only with the lock's identifier while locked. A call let in under the lock restarts its
  /// timeout.
  bool admit(const std::optional<std::string>& identifier, TimePoint now);

  /// When the lock ends by its timeout unless a call is admitted before; absent while unlocked
  /// and for a lock without timeout.
  std::optional<TimePoint> expiry(TimePoint now);

  /// Calls `listener` with whether the server is locked: at once, and after each change of it
  /// (a lock, an unlock, an expired lock dropped by any member) on the thread of that member,
  /// always with `mutex_` held: it must not call this ServerLock. Replaces the listener before;
  /// empty: none.
  void on_change(std::function<void(bool locked)> listener);

 private:
  struct Holder {
    std::string identifier;
    std::chrono::seconds timeout;
    TimePoint last_call;  // LockServer or the last call admitted since
  };
  // Drops an expired lock; with mutex_ held.
  void expire(TimePoint now);
  // Tells the listener; with mutex_ held.
  void changed() const;

  std::mutex mutex_;
  std::optional<Holder> holder_;                  // guarded by mutex_
  std::function<void(bool locked)> on_change_{};  // guarded by mutex_
};

}  // namespace zelvo::sila
