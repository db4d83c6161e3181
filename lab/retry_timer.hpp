// RetryTimer: one thread that runs the server links' next attempts when their backoff is over,
// for all links together; cancel() lets a link's destructor know that no retry of it runs after.
//
//   RetryTimer timer;
//   timer.schedule(this, std::chrono::steady_clock::now() + backoff, [this] { begin_attempt(); });
//   timer.cancel(this);   // in the owner's destructor: nothing of it runs after this returns
//
// Threads: any thread may call schedule() and cancel(); tasks run on the timer's thread, without
// its lock, one at a time. `mutex_` guards the queue and the task running; the destructor stops
// the thread and joins it, dropping the tasks not due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zelvo::lab {

class RetryTimer {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  RetryTimer();
  ~RetryTimer();
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;

  /// Runs `task` at `due` on the timer's thread, unless cancel(owner) comes first.
  void schedule(const void* owner, Clock::time_point due, Task task);
  /// Drops the tasks of `owner` not run yet, and waits for one of them that runs now. Not to be
  /// called from a task of `owner`.
  void cancel(const void* owner);

 private:
  struct Entry {
    const void* owner;
    Task task;
  };
  void run(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;              // a task scheduled, or one has run
  std::multimap<Clock::time_point, Entry> queue_{};  // guarded by mutex_
  const void* running_ = nullptr;                    // owner of the task running; by mutex_
  std::jthread thread_;                              // last: starts once the rest is made
};

}  // namespace zelvo::lab
