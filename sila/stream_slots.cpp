// The count of open streams.
#include "sila/stream_slots.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace zelvo::sila {

// Counts open streams under one mutex: take() either raises the count or throws, and the Slot it
// returns lowers the count again on destruction. With a limit of 2, a third take() throws until
// one Slot ends.
StreamSlots::StreamSlots(int limit) : limit_(limit) {}

StreamSlots::Slot::~Slot() { slots_.release(); }

StreamSlots::Slot StreamSlots::take() {
  std::lock_guard lock(mutex_);
  if (open_ >= limit_) {
    if (!warned_) {
      warned_ = true;
      spdlog::warn("[SILA] {} streams are open, the most this server serves: new ones are refused",
                   limit_);
    }
    throw TooManyStreams("This server serves at most " + std::to_string(limit_) +
                         " streams at once (subscriptions and command streams); end one to open "
                         "another.");
  }
  ++open_;
  // Built in place, as a Slot cannot be copied, so each count is given back once.
  return Slot(*this);
}

void StreamSlots::release() {
  std::lock_guard lock(mutex_);
  --open_;
  warned_ = false;
}

}  // namespace zelvo::sila
