// The server's limit on the streams it serves at once: subscriptions of observable properties and
// the Info and Intermediate streams of observable commands, all together. gRPC's synchronous
// server holds one of its threads for each streaming call from its start to its end, an idle
// subscription included, so the streams open at once are the threads a client can make the
// server keep; beyond the limit a new stream is refused (TooManyStreams, which serve() turns into
// RESOURCE_EXHAUSTED) while the open ones go on, and a slot is free again once its stream ends.
//
//   const auto slot = streams.take();  // throws TooManyStreams
//   ... stream until the end ...
//
// Thread safety: any thread; `mutex_` (a leaf lock) guards the count. Each Slot must end before
// the StreamSlots it came from.
#pragma once

#include <mutex>
#include <stdexcept>

namespace zelvo::sila {

/// A stream refused because the limit is reached.
class TooManyStreams : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StreamSlots {
 public:
  /// At most `limit` (1 or more) streams at once.
  explicit StreamSlots(int limit);

  /// One open stream, held where it is taken; frees its slot when it ends.
  class Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class StreamSlots;
    explicit Slot(StreamSlots& slots) : slots_(slots) {}
    StreamSlots& slots_;
  };

  /// A slot for one stream. Throws TooManyStreams, with a message for the client, when `limit`
  /// streams are open; the first refusal after a slot was free is logged as a warning.
  Slot take();

  int limit() const noexcept { return limit_; }

 private:
  void release();

  const int limit_;
  std::mutex mutex_;
  int open_ = 0;         // guarded by mutex_
  bool warned_ = false;  // guarded by mutex_: a refusal was logged since a slot was last free
};

}  // namespace zelvo::sila
