// The status of the instrument as the Shaker publishes its changes.
#include "sila/status_feed.hpp"

namespace zelvo::sila {
namespace {

InstrumentStatus comparable(const zelvo::Status& status) {
  return {.state = status.state, .clamp_open = status.clamp_open, .heating = status.heating};
}

}  // namespace

StatusFeed::StatusFeed(Shaker& shaker)
    : status_(comparable(shaker.status())),
      changes_(
          shaker.on_status([this](const zelvo::Status& now) { status_.set(comparable(now)); })) {
  // Read again once subscribed: a change between the first reading and the subscription would be
  // missed. A change delivered after this reading is published after it, so it is as new.
  status_.set(comparable(shaker.status()));
}

}  // namespace zelvo::sila
