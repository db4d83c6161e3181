// The thread-to-event-loop queue.
#include "panel/comm_queue.hpp"

#include <utility>

namespace zelvo::panel {

void CommQueue::push(UpdateRequest item) {
  const std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
  // Still under the lock, so pop() cannot count an item as taken before it counts as pushed.
  ++pushed_;
}

std::optional<UpdateRequest> CommQueue::pop() {
  const std::lock_guard lock(mutex_);
  if (items_.empty()) {
    return std::nullopt;
  }
  UpdateRequest item = std::move(items_.front());
  items_.pop_front();
  ++taken_;
  return item;
}

bool post_update(CommQueue& queue, const toolkit::VirtualEventPoster& update_process,
                 UpdateRequest item) {
  // Posted first, the event could be handled while the queue is still empty, leaving this item
  // without an event of its own.
  queue.push(std::move(item));
  return update_process.post();
}

}  // namespace zelvo::panel
