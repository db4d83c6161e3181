// A value that streams watch: set() bumps a version when the value changes and wakes the watchers
// at once; a watcher waits for a version newer than the one it has sent, also waking every `poll`
// to see whether it should give up (its client gone, the server ending).
//
// Thread safety: any thread; `mutex_` (a leaf lock) guards value and version and is not held
// while `give_up` runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvo::sila {

template <class Value>
class WatchedValue {
 public:
  explicit WatchedValue(Value initial) : value_(std::move(initial)) {}

  /// The value and its version.
  std::pair<Value, std::uint64_t> get() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  /// Sets the value; watchers wake only when it differs from the one before.
  void set(const Value& value) {
    {
      std::lock_guard lock(mutex_);
      if (value == value_) return;
      value_ = value;
      ++version_;
    }
    changed_.notify_all();
  }

  /// The value once its version is newer than `seen`; absent once `give_up()` is true.
  std::optional<std::pair<Value, std::uint64_t>> wait_newer(std::uint64_t seen,
                                                            const std::function<bool()>& give_up,
                                                            std::chrono::milliseconds poll) const {
    std::unique_lock lock(mutex_);
    while (version_ <= seen) {
      lock.unlock();
      if (give_up()) return std::nullopt;
      lock.lock();
      changed_.wait_for(lock, poll, [&] { return version_ > seen; });
    }
    return std::pair{value_, version_};
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Value value_;                // guarded by mutex_
  std::uint64_t version_ = 0;  // guarded by mutex_
};

}  // namespace zelvo::sila
