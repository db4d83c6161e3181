// The Overview property as streams watch it: in one value what a lab view shows of the
// instrument (identity, line, error, warnings, the server lock, the run in progress, temperature
// control, the server's name), kept up to date by whatever changes it, so that a stream wakes
// at a change instead of looking.
//
//   OverviewFeed feed(shaker, lock, state.name());
//   RunControl runs(shaker, feature, executions,
//                   [&feed](const std::optional<ShakeInProgress>& now) { feed.set_shake(now); });
//   stream_watched(context, ending, feed.overview(), send);
//
// What changes it: the Shaker's status changes, live values (the warnings may change during a
// run) and run ends; refresh(), after anything else that may change what the Shaker tells (a
// reset, cleared warnings, temperature control, a temperature reading, which finds a lost line);
// set_shake() by the run control; set_server_name() after SetServerName; and the ServerLock's
// changes, whose expiry a timer of the feed's own brings about at its time (no call need come).
// The line and the error are the facts ServiceStatus gathers, taken by the same rules.
//
// Threads: the Shaker's changes arrive on its delivery thread, the others on the threads that
// make them; the timer thread is owned here and joined by the destructor, which also ends the
// subscriptions (waiting for a change being delivered) and the lock's listener. `reading_mutex_`
// serialises the readings of the Shaker with their taking (it is held while the Shaker is read,
// which calls nothing back); `mutex_` guards the members marked below and is taken under the
// ServerLock's and the run control's locks, so nothing but the watched value's own lock is taken
// while it is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sila/run_control.hpp"
#include "sila/server_lock.hpp"
#include "sila/service_status.hpp"
#include "sila/watched_value.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// The value of Overview; each field says what it holds when nothing holds.
struct Overview {
  std::string instrument_type{};
  std::string serial_number{};
  bool line_open = true;
  std::string error{};  ///< "CODE text" of the error that put it in ERROR; empty: none known
  std::vector<Warning> warnings{};
  bool locked = false;
  std::int64_t target_speed = 0;  ///< rpm of the run in progress; 0: none, or not known
  std::int64_t duration = 0;      ///< s of the timed run in progress; 0: untimed or none
  std::string shake_execution{};  ///< the Shake execution's UUID; empty: none
  double target_temperature = 0;  ///< °C while temperature control is on; 0: off
  std::string run_record_id{};    ///< the record of the run in progress; empty: none, not yet
  std::string server_name{};
  bool operator==(const Overview&) const = default;
};

class OverviewFeed {
 public:
  /// Follows `shaker` (connected) and `lock`, which must outlive the feed, and starts the timer;
  /// `server_name` is the name at start.
  OverviewFeed(Shaker& shaker, ServerLock& lock, std::string server_name);
  /// Stops the timer, then ends the lock's listener and the subscriptions.
  ~OverviewFeed();
  OverviewFeed(const OverviewFeed&) = delete;
  OverviewFeed& operator=(const OverviewFeed&) = delete;

  const WatchedValue<Overview>& overview() const noexcept { return overview_; }

  /// Reads the Shaker's status, line and warnings again.
  void refresh();
  /// The run in progress changed (RunControl's listener).
  void set_shake(const std::optional<ShakeInProgress>& shake);
  /// The server has a new name.
  void set_server_name(std::string name);

 private:
  /// A status change delivered.
  void take(const Status& status);
  /// A run's end delivered.
  void take_end(const Error* error);
  void set_locked(bool locked);
  /// Waits for the lock's expiry and drops it then, until the feed ends.
  void watch_lock();
  /// Reads the status, the line and the warnings under reading_mutex_ (no instrument query),
  /// then applies `change(status, line_open)` to the facts and publishes, with mutex_ held.
  template <class Change>
  void with_reading(const Change& change);
  /// Sets the watched value from what is known; with mutex_ held.
  void publish();

  Shaker& shaker_;
  ServerLock& lock_;
  std::mutex reading_mutex_;
  std::mutex mutex_;
  std::condition_variable lock_changed_;  // the timer: a lock change or the end
  std::uint64_t lock_changes_ = 0;        // guarded by mutex_
  bool ending_ = false;                   // guarded by mutex_
  InstrumentState facts_{};               // guarded by mutex_: line, status, error
  Overview value_{};                      // guarded by mutex_: what facts_ does not give
  WatchedValue<Overview> overview_{{}};
  std::thread timer_;
  // Last: unregistered first.
  Subscription status_changes_;
  Subscription live_values_;
  Subscription run_ends_;
};

}  // namespace zelvo::sila
