// The state of one command execution and the waiting for its changes.
#include "sila/execution.hpp"

#include <algorithm>
#include <variant>

namespace zelvo::sila {

// A new execution is waiting at version 0, so a watcher that passes 0 as seen sleeps until the
// first change; the initial state comes from snapshot().
CommandExecution::CommandExecution(std::string command, std::string uuid)
    : command_(std::move(command)), uuid_(std::move(uuid)) {}

ExecutionSnapshot CommandExecution::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked();
}

void CommandExecution::set_running() {
  {
    std::lock_guard lock(mutex_);
    // Only a waiting execution can start: a repeated or late call neither revives a finished one
    // nor bumps the version.
    if (state_.status != ExecutionStatus::waiting) return;
    state_.status = ExecutionStatus::running;
    ++state_.version;
  }
  changed_.notify_all();
}

void CommandExecution::add_live_values(const LiveValues& values,
                                       std::optional<std::chrono::seconds> duration) {
  {
    std::lock_guard lock(mutex_);
    if (state_.finished()) return;
    state_.live = values;
    ++state_.live_count;
    // Without a positive duration, progress and remaining stay as they are; this also rules out a
    // division by zero.
    if (duration && duration->count() > 0) {
      // The reported remaining time wins over the computed one. With a duration of 60 s and 45 s
      // elapsed, 15 s remain and progress is 0.75; at 70 s elapsed, -10 becomes 0 and progress 1.
      const auto remaining = values.remaining.value_or(*duration - values.elapsed);
      state_.remaining = std::max(remaining, std::chrono::seconds{0});
      const double done = 1.0 - static_cast<double>(state_.remaining->count()) /
                                    static_cast<double>(duration->count());
      state_.progress = std::clamp(done, 0.0, 1.0);
    }
    ++state_.version;
  }
  changed_.notify_all();
}

// Also accepted after the end, but fail() adds the id to its message only if it was set before.
void CommandExecution::set_record_id(std::string id) {
  {
    std::lock_guard lock(mutex_);
    state_.record_id = std::move(id);
    ++state_.version;
  }
  changed_.notify_all();
}

void CommandExecution::succeed(std::string result) {
  {
    std::lock_guard lock(mutex_);
    if (state_.finished()) return;
    state_.status = ExecutionStatus::finished_successfully;
    state_.result = std::move(result);
    state_.ended = std::chrono::steady_clock::now();
    // An untimed run has no progress, and finishing does not invent one.
    if (state_.progress) state_.progress = 1.0;
    if (state_.remaining) state_.remaining = std::chrono::seconds{0};
    ++state_.version;
  }
  changed_.notify_all();
}

void CommandExecution::fail(SilaError error) {
  {
    std::lock_guard lock(mutex_);
    if (state_.finished()) return;
    if (!state_.record_id.empty()) {
      std::visit([&](auto& kind) { kind.message += " (RunRecordId " + state_.record_id + ")"; },
                 error);
    }
    state_.status = ExecutionStatus::finished_with_error;
    state_.error = std::move(error);
    state_.ended = std::chrono::steady_clock::now();
    ++state_.version;
  }
  changed_.notify_all();
}

// Returns the latest state, not each change: a watcher at version 3 may next get version 6. A
// finished execution does not end the wait by itself, so callers should stop once a snapshot is
// finished().
std::optional<ExecutionSnapshot> CommandExecution::wait_newer(
    std::uint64_t seen, const std::function<bool()>& give_up,
    std::chrono::milliseconds poll) const {
  std::unique_lock lock(mutex_);
  while (state_.version <= seen) {
    // The check calls out (gRPC's cancellation state), so not under our lock. A change made
    // before the watcher was told to give up (the server ends a run, then itself) still goes out.
    lock.unlock();
    const bool giving_up = give_up();
    lock.lock();
    // The version may have moved while the lock was released, so it is checked again before giving
    // up.
    if (state_.version > seen) break;
    if (giving_up) return std::nullopt;
    changed_.wait_for(lock, poll, [&] { return state_.version > seen; });
  }
  return snapshot_locked();
}

}  // namespace zelvo::sila
