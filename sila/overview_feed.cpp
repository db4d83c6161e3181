// The overview of the instrument, from what changes it.
#include "sila/overview_feed.hpp"

#include <chrono>
#include <utility>

namespace zelvo::sila {
namespace {

ServerLock::TimePoint now() { return std::chrono::steady_clock::now(); }

}  // namespace

OverviewFeed::OverviewFeed(Shaker& shaker, ServerLock& lock, std::string server_name)
    : shaker_(shaker),
      lock_(lock),
      value_{.instrument_type = shaker.identity().description,
             .serial_number = shaker.identity().serial_number,
             .server_name = std::move(server_name)},
      timer_([this] { watch_lock(); }),
      status_changes_(shaker.on_status([this](const Status& status) { take(status); })),
      live_values_(shaker.on_live_values([this](const LiveValues&) { refresh(); })),
      run_ends_(shaker.on_run_end([this](RunEnd, const Error* error) { take_end(error); })) {
  // Read once subscribed: a change before the subscriptions would be missed otherwise.
  take(shaker_.status());
  lock_.on_change([this](bool locked) { set_locked(locked); });
}

OverviewFeed::~OverviewFeed() {
  lock_.on_change({});
  {
    std::lock_guard guard(mutex_);
    ending_ = true;
  }
  lock_changed_.notify_all();
  timer_.join();
}

void OverviewFeed::take(const Status& status) {
  with_reading([&](const Status&, bool open) { take_status(facts_, status, open); });
}

void OverviewFeed::refresh() {
  with_reading([&](const Status& status, bool open) {
    // The error stays until a status change delivered after it says the ERROR is over: a status
    // read here may come before the change that brought the error.
    facts_.status = status;
    facts_.line_open = open;
  });
}

void OverviewFeed::take_end(const Error* error) {
  with_reading([&](const Status&, bool open) { take_run_end(facts_, error, open); });
}

template <class Change>
void OverviewFeed::with_reading(const Change& change) {
  std::lock_guard reading(reading_mutex_);
  const Status status = shaker_.status();
  const bool open = shaker_.is_open();
  auto warnings = shaker_.warnings();
  std::lock_guard guard(mutex_);
  change(status, open);
  value_.warnings = std::move(warnings);
  publish();
}

void OverviewFeed::set_shake(const std::optional<ShakeInProgress>& shake) {
  std::lock_guard guard(mutex_);
  value_.target_speed = shake ? shake->speed.value_or(0) : 0;
  value_.duration = shake && shake->duration ? shake->duration->count() : 0;
  value_.shake_execution = shake ? shake->execution : "";
  value_.run_record_id = shake ? shake->record_id : "";
  publish();
}

void OverviewFeed::set_server_name(std::string name) {
  std::lock_guard guard(mutex_);
  value_.server_name = std::move(name);
  publish();
}

void OverviewFeed::set_locked(bool locked) {
  {
    std::lock_guard guard(mutex_);
    value_.locked = locked;
    ++lock_changes_;
    publish();
  }
  lock_changed_.notify_all();
}

void OverviewFeed::watch_lock() {
  std::unique_lock guard(mutex_);
  while (!ending_) {
    const std::uint64_t seen = lock_changes_;
    guard.unlock();
    const auto expiry = lock_.expiry(now());
    guard.lock();
    const auto woken = [&] { return ending_ || lock_changes_ != seen; };
    if (!expiry) {
      lock_changed_.wait(guard, woken);
    } else if (!lock_changed_.wait_until(guard, *expiry, woken)) {
      // Its time has come: asking drops it (unless a call came meanwhile), and the listener
      // tells.
      guard.unlock();
      (void)lock_.locked(now());
      guard.lock();
    }
  }
}

void OverviewFeed::publish() {
  Overview overview = value_;
  overview.line_open = facts_.line_open;
  overview.error = facts_.error.value_or("");
  overview.target_temperature =
      facts_.status.heating ? facts_.status.target_temperature.value_or(0) : 0;
  overview_.set(overview);
}

}  // namespace zelvo::sila
