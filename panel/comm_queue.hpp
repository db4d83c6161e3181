// The channel from other threads into the event loop.
//
// A producer (a worker thread or the bus listener) pushes one item and then posts the virtual
// event "<<update_process>>" once; the event loop takes exactly one item per event, so items are
// handled in the order they were pushed and taking one never waits.
//
// Thread safety: push() and pop() may be called from any thread; one mutex guards the items. The
// counts are atomics, read without the mutex, so that a watcher that must not block (a test's
// driven clock) can tell whether the event loop has caught up.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "panel/update_request.hpp"
#include "toolkit/tk_app.hpp"

namespace zelvo::panel {

/// Unbounded first-in first-out queue of update requests.
class CommQueue {
 public:
  /// Appends `item`; never blocks for long.
  void push(UpdateRequest item);
  /// The oldest item, or absent when the queue is empty.
  std::optional<UpdateRequest> pop();

  /// How many items were pushed and how many taken so far; lock-free.
  std::uint64_t pushed() const noexcept { return pushed_.load(); }
  std::uint64_t taken() const noexcept { return taken_.load(); }

 private:
  std::mutex mutex_;  // guards items_
  std::deque<UpdateRequest> items_;
  std::atomic<std::uint64_t> pushed_{0};  // counted after the item is in items_
  std::atomic<std::uint64_t> taken_{0};   // counted after the item left items_
};

/// Pushes `item` and then posts one "<<update_process>>" through `update_process`. Returns false
/// when the window no longer exists (the item is then never taken).
bool post_update(CommQueue& queue, const toolkit::VirtualEventPoster& update_process,
                 UpdateRequest item);

}  // namespace zelvo::panel
