// The instrument and its state in one line, as the service manager shows it (systemctl status):
// "Orbital Shaker TC ELM 412 on /dev/ttyUSB0: shaking at 500 rpm". Kept up to date by the
// Shaker's status changes, live values and run ends, so that reading it never waits for the
// kernel.
//
//   const ServiceStatus status(shaker);
//   serve_until_signal(ending, {.status = [&status] { return status.text(); }, ...});
//
// Threads: the Shaker's delivery thread updates what is known; text() may be called from any
// thread. `mutex_` (a leaf) guards what is known. The subscriptions end with the object (the
// destructor waits for a change being delivered).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "zelvo/shaker.hpp"

namespace zelvo::sila {

/// What the state part of the line says.
struct InstrumentState {
  bool line_open = true;
  Status status{};
  /// The actual speed of the run in progress, rpm, once it has reported one.
  std::optional<int> speed{};
  /// The code and text of the error that put the instrument in ERROR, when it is known (a run
  /// that failed).
  std::optional<std::string> error{};
};

/// Takes a status change (`line_open`: Shaker::is_open() then): an error is over once the
/// instrument has left ERROR, a speed once it has stopped running.
void take_status(InstrumentState& state, const Status& status, bool line_open);
/// Takes a run's end (`error`: the failed run's, else null); the speed is over.
void take_run_end(InstrumentState& state, const Error* error, bool line_open);

/// The state part of the line: "line lost", "error 50006 ...", "shaking at 500 rpm", "idle",
/// ..., followed by ", clamp open" and ", temperature control at 37.0 °C" where they hold.
std::string state_text(const InstrumentState& state);

class ServiceStatus {
 public:
  /// Follows `shaker`, which must be connected and must outlive this object.
  explicit ServiceStatus(Shaker& shaker);

  /// "<type> <serial number> on <port>: <state_text()>".
  std::string text() const;

 private:
  void update(const Status& status);

  Shaker& shaker_;
  const std::string instrument_;  // "<type> <serial number> on <port>"
  mutable std::mutex mutex_;
  InstrumentState state_;  // guarded by mutex_
  // Last: unregistered first.
  Subscription status_changes_;
  Subscription live_values_;
  Subscription run_ends_;
};

}  // namespace zelvo::sila
