// A clock that tests drive: its time stands still while anything happens and jumps to the next
// deadline once everything waits.
//
// Time is a number of seconds, 0 at construction. It moves only forward and only when at least one
// thread sleeps on the clock and the clock has been quiet for `grace` of real time: no thread began
// or ended a sleep, no participant reported activity (touch()) and no alarm is due and unanswered.
// Then it jumps to the earliest deadline of the sleepers and alarms, and those whose deadline came
// wake up. The grace period covers what the clock cannot see: bytes on their way through a
// pseudo-terminal, a thread between two sleeps. So a wait of 35 s costs a few grace periods, and an
// awaited thing that happens ends the wait as soon as it happens, as with a real clock.
//
// Participants: threads sleep with sleep_until()/sleep_for(); a thread that waits on something
// else (a line, a poll()) registers its next deadline as an Alarm, which rings when time reaches
// it, and calls touch() when it has done something the sleepers may wait for.
//
// Threads and locks: every member may be called from any thread. One mutex guards the time, the
// sleepers and the alarms; an alarm's ring function and a sleep's `cancelled` test run with it
// held, so they must be quick, must not block and must not call the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zelvo::support {

/// Construction options of VirtualClock.
struct VirtualClockOptions {
  /// Real time without activity after which time may jump.
  std::chrono::steady_clock::duration grace = std::chrono::milliseconds{10};
};

class VirtualClock {
 public:
  explicit VirtualClock(VirtualClockOptions options = {});
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  /// Virtual seconds since construction.
  double now() const;
  /// Blocks until the time reaches `deadline` (true) or `cancelled` returns true (false).
  /// `cancelled` is tested at least once per grace period.
  bool sleep_until(double deadline, const std::function<bool()>& cancelled = {});
  /// sleep_until(now() + seconds, cancelled).
  bool sleep_for(double seconds, const std::function<bool()>& cancelled = {});
  /// Reports activity: the time does not jump until a grace period has passed since.
  void touch();

  /// A deadline of a participant that does not sleep on the clock. While set to a time not yet
  /// reached it is a point the time stops at; once reached it rings (calls `ring` once, with the
  /// clock's lock held) and holds the time until it is set again or cleared. Owned by one
  /// participant; destroying it clears it.
  class Alarm {
   public:
    Alarm(VirtualClock& clock, std::function<void()> ring);
    ~Alarm();
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;
    /// Sets the alarm to `at` (absent = cleared); rings at once when `at` has been reached.
    void set(std::optional<double> at);

   private:
    VirtualClock& clock_;
  };

 private:
  struct AlarmState {
    std::function<void()> ring;
    std::optional<double> at;
  };
  using RealClock = std::chrono::steady_clock;

  bool alarm_holds() const;  // with mutex_ held
  void advance();            // with mutex_ held

  const RealClock::duration grace_;
  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  double now_ = 0;
  RealClock::time_point last_activity_;
  std::multiset<double> sleepers_;
  std::map<const Alarm*, AlarmState> alarms_;
};

}  // namespace zelvo::support
