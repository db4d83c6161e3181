// The instrument's status as streams watch it: kept up to date by the Shaker's status changes
// (Shaker::on_status), so that a stream wakes when the status changes instead of looking at it.
//
//   StatusFeed feed(shaker);
//   stream_watched(context, ending, feed.status(), send);
//
// Threads: changes arrive on the Shaker's delivery thread; the WatchedValue guards itself. The
// subscription ends with the feed (the destructor waits for a change being delivered).
#pragma once

#include "sila/watched_value.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// The parts of Status the streams send, comparable.
struct InstrumentStatus {
  State state = State::idle;
  bool clamp_open = false;
  bool heating = false;
  bool operator==(const InstrumentStatus&) const = default;
};

class StatusFeed {
 public:
  /// Follows the status of `shaker`, which must outlive the feed.
  explicit StatusFeed(Shaker& shaker);

  const WatchedValue<InstrumentStatus>& status() const noexcept { return status_; }

 private:
  WatchedValue<InstrumentStatus> status_;
  Subscription changes_;  // last: unregistered first
};

}  // namespace zelvo::sila
