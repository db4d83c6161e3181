// The channel from other threads into the event loop.
//
// A producer (a worker thread or the bus listener) pushes one item and then posts the virtual
// event "<<update_process>>" once; the event loop takes exactly one item per event, so items are
// handled in the order they were pushed and taking one never waits.
//
// Thread safety: push() and pop() may be called from any thread; one mutex guards the items.
#pragma once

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

 private:
  std::mutex mutex_;  // guards items_
  std::deque<UpdateRequest> items_;
};

/// Pushes `item` and then posts one "<<update_process>>" through `update_process`. Returns false
/// when the window no longer exists (the item is then never taken).
bool post_update(CommQueue& queue, const toolkit::VirtualEventPoster& update_process,
                 UpdateRequest item);

}  // namespace zelvo::panel
