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
// Participants: threads sleep with sleep_until()/sleep_for(). A thread that waits on something
// else (a line, a poll()) joins as a Participant: it sets its next deadline as an alarm, which
// rings when time reaches it, tells through its `busy` test that it has work the sleepers may wait
// for (bytes it has not read yet), and calls touch() when it has done something.
//
// Threads and locks: every member may be called from any thread. One mutex guards the time, the
// sleepers and the participants; a participant's `ring` and `busy` and a sleep's `cancelled` run
// with it held, so they must be quick, must not block and must not call the clock, except
// touches(), which takes no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  /// Blocks until the time reaches `deadline` (true) or `cancelled` returns true (false). A
  /// participant that is busy or whose alarm is due at that time goes first. `cancelled` is tested
  /// at least once per grace period.
  bool sleep_until(double deadline, const std::function<bool()>& cancelled = {});
  /// sleep_until(now() + seconds, cancelled).
  bool sleep_for(double seconds, const std::function<bool()>& cancelled = {});
  /// Reports activity: the time does not jump until a grace period has passed since.
  void touch();
  /// How many times touch() was called so far. Lock-free: a participant's `busy` may call it, to
  /// tell whether a peer on the clock has acted since it sent the peer something.
  std::uint64_t touches() const noexcept { return touches_.load(); }

  /// What a participant lets the clock call (each may be empty).
  struct ParticipantHooks {
    /// Called once when the alarm's time is reached.
    std::function<void()> ring{};
    /// Whether the participant has work that sleepers may wait for; the time stands meanwhile.
    std::function<bool()> busy{};
  };

  /// A thread that takes part in the clock without sleeping on it; owned by that participant,
  /// registered from construction to destruction.
  class Participant {
   public:
    Participant(VirtualClock& clock, ParticipantHooks hooks);
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;
    /// Sets the alarm to `at` (absent = cleared). While not yet reached it is a point the time
    /// stops at; once reached it rings (at once if it already has been) and holds the time until
    /// it is set again or cleared.
    void set_alarm(std::optional<double> at);

   private:
    VirtualClock& clock_;
  };

 private:
  struct ParticipantState {
    ParticipantHooks hooks;
    std::optional<double> alarm;
  };
  using RealClock = std::chrono::steady_clock;

  bool held() const;  // with mutex_ held: a participant is busy or its alarm is due
  void advance();     // with mutex_ held

  const RealClock::duration grace_;
  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  double now_ = 0;
  RealClock::time_point last_activity_;
  std::atomic<std::uint64_t> touches_{0};  // counts touch(); read without the mutex
  std::multiset<double> sleepers_;
  std::map<const Participant*, ParticipantState> participants_;
};

}  // namespace zelvo::support
