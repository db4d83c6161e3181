// The links' retries on one thread.
#include "lab/retry_timer.hpp"

namespace zelvo::lab {

// Runs delayed tasks one after another on its own thread, earliest due first. schedule() and
// cancel() change the queue under the mutex and wake run(), which releases the lock around each
// task so that a task may schedule another.
RetryTimer::RetryTimer() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

RetryTimer::~RetryTimer() {
  thread_.request_stop();
  thread_.join();
}

void RetryTimer::schedule(const void* owner, Clock::time_point due, Task task) {
  {
    const std::scoped_lock lock(mutex_);
    queue_.emplace(due, Entry{.owner = owner, .task = std::move(task)});
  }
  changed_.notify_all();
}

void RetryTimer::cancel(const void* owner) {
  std::unique_lock lock(mutex_);
  std::erase_if(queue_, [owner](const auto& entry) { return entry.second.owner == owner; });
  // Once this returns, no task of `owner` is running; called from the owner's own task, it would
  // wait for itself forever.
  changed_.wait(lock, [&] { return running_ != owner; });
}

void RetryTimer::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      continue;
    }
    const auto due = queue_.begin()->first;
    if (Clock::now() < due) {
      // Wakes early when an earlier entry arrives or the queue empties; the loop then reads the
      // front again.
      changed_.wait_until(lock, stop, due,
                          [&] { return queue_.empty() || queue_.begin()->first < due; });
      continue;
    }
    Entry entry = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    running_ = entry.owner;
    lock.unlock();
    entry.task();
    entry.task = nullptr;  // what it holds goes before its owner may
    lock.lock();
    running_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace zelvo::lab
