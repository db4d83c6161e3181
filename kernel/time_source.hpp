// The one clock of the kernel: every sleep, timed wait and clock reading goes through a
// TimeSource. By default it is real time; at scale k every duration passes k times faster, which
// lets tests run the long polls and runs together with a simulator running at the same scale. A
// test may instead run it on a driven clock shared with the simulator and the test (through
// kernel/device_test_hook.hpp): then its time is that clock's, and a sleep ends when the clock's
// time reaches its end, which it does as soon as everything waits. Serial-line time-outs are not
// read from the TimeSource: they stay real.
// Immutable after construction, so safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zelvo::kernel {

class EventFlag;

namespace detail {
/// A test's driven clock (kernel/driven_time.hpp, tests only).
struct DrivenTime;
}  // namespace detail

/// A busy test registered with a test's driven clock (TimeSource::hold_while); dropping it ends
/// the registration.
class ClockHold {
 public:
  virtual ~ClockHold() = default;
};

class TimeSource {
 public:
  /// `scale` > 0: how many kernel seconds pass per real second (anything else counts as 1).
  explicit TimeSource(double scale = 1.0);
  /// Kernel time is the time of a test's driven clock; null = real time at scale 1.
  explicit TimeSource(std::shared_ptr<const detail::DrivenTime> driven);

  /// Kernel seconds since an arbitrary fixed origin; monotonic.
  double now() const;
  /// Sleeps `seconds` kernel seconds (nothing for zero or less).
  void sleep(double seconds) const;
  /// Sleeps until now() reaches `deadline` (nothing when it has).
  void sleep_until(double deadline) const;
  /// Sleeps `seconds` kernel seconds or until `flag` is set, whichever comes first; returns
  /// whether the flag is set.
  bool wait(const EventFlag& flag, double seconds) const;
  /// Sleeps until now() reaches `deadline` or `flag` is set; returns whether the flag is set.
  bool wait_until(const EventFlag& flag, double deadline) const;
  /// On a driven clock: the time does not move on while `busy` returns true, until the result is
  /// dropped. `busy` runs under the clock's lock, so it must be quick, must not block and must not
  /// call the clock. On real time nothing is registered (null).
  std::unique_ptr<ClockHold> hold_while(std::function<bool()> busy) const;
  /// On a driven clock: how many times a participant reported activity so far (peers on the
  /// clock report theirs after they took input); lock-free, so `busy` may call it. 0 on real time.
  std::uint64_t activity() const noexcept;

 private:
  double scale_ = 1.0;
  double origin_;  // real seconds of the steady clock at construction
  /// The driven clock; null on real time.
  std::shared_ptr<const detail::DrivenTime> driven_;
};

}  // namespace zelvo::kernel
