// The result queue of one discovery: every probe thread puts exactly one entry, the port name
// when the port carries the instrument sought, else nothing; the connecting thread takes the
// entries in the order they were put, after all probes have ended.
//
// First in, first out, bounded: put() waits while the queue is full, so a queue sized to the
// number of probes never makes a probe wait. All members may be called from any thread; one
// mutex guards the entries and is never held while calling out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::kernel {

class ProbeQueue {
 public:
  /// One probe's result: the matching port's name, or absent.
  using Entry = std::optional<std::string>;

  /// `capacity` > 0 entries.
  explicit ProbeQueue(std::size_t capacity);

  /// Appends one entry; waits while the queue holds `capacity` entries.
  void put(Entry entry);
  /// Removes and returns the oldest entry; absent when the queue is empty (never waits).
  std::optional<Entry> take();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;  // guards entries_
  std::condition_variable space_;
  std::deque<Entry> entries_;
};

}  // namespace zelvo::kernel
