// The bounded result queue of discovery.
#include "kernel/probe_queue.hpp"

#include <algorithm>

namespace zelvo::kernel {

// Blocked put() calls wait for room, and take() wakes one of them for each entry it removes.
// Capacity 0 is raised to 1, because put() could otherwise never proceed.
ProbeQueue::ProbeQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void ProbeQueue::put(Entry entry) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return entries_.size() < capacity_; });
  entries_.push_back(std::move(entry));
}

std::optional<ProbeQueue::Entry> ProbeQueue::take() {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    // This nullopt means an empty queue; a taken entry can itself be absent, so callers must test
    // both levels.
    if (entries_.empty()) return std::nullopt;
    entry = std::move(entries_.front());
    entries_.pop_front();
  }
  space_.notify_one();
  return entry;
}

}  // namespace zelvo::kernel
