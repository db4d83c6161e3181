// The work that interrupted calls leave behind. A blocking call made on the main thread or a daemon
// thread runs on a worker thread of its own (interruptible.hpp); when Ctrl+C gives the call up, its
// worker goes on to the end of the call and of what undoes it (the stop of a run the call started,
// the switch-off of temperature control it switched on), and is handed over here. Nothing is
// detached: the threads are joined by the next blocking call on the same shaker (which so starts
// from the state the interrupted call left), by its close() and at the interpreter's exit
// (module.cpp's atexit handler), before any line is closed. A worker ends within the kernel's own
// time limits (a stop within its poll of about 35 s, a reset within 30 s), so every wait here ends
// too.
//
// Threads: any thread may call. `mutex` (in pending_work.cpp) guards the list of threads handed
// over and each one's `finished` flag is set and notified under it. Workers never touch Python;
// every wait here releases the GIL.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace zelvo::python {

/// Whose work it is: the facade it drives (the Shaker behind a zelvo.Shaker). kNoOwner is work
/// that no zelvo.Shaker waits for: a connect given up, the work of a zelvo.Shaker dropped since.
using Owner = const void*;
inline constexpr Owner kNoOwner = nullptr;

/// One blocking call's thread. The caller either joins it (the call's result was taken) or hands
/// it over with leave_to() (the call was given up). Destroyed still running (the caller's thread
/// ended by the interpreter's finalisation), it is handed over to kNoOwner.
class Worker {
 public:
  /// Starts `body` on a thread of its own; `body` must not throw.
  explicit Worker(std::function<void()> body);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  /// Waits (GIL released; the caller must hold it) for the body's end and joins the thread.
  void join();
  /// Hands the thread over to the work pending for `owner`.
  void leave_to(Owner owner);

 private:
  std::thread thread_;
  std::shared_ptr<bool> finished_;  // set under pending_work.cpp's mutex
};

/// Waits until the work pending for `owner` is done, in slices that let Python handle signals:
/// raises what a signal handler raises (KeyboardInterrupt), leaving the work pending. Needs the
/// GIL.
void wait_for_pending(Owner owner);
/// As wait_for_pending(), without looking at signals: for close() and the interpreter's exit.
void finish_pending(Owner owner);
/// Finishes the work pending for every owner. Needs the GIL.
void finish_all_pending();
/// The work pending for `owner` becomes kNoOwner's (its zelvo.Shaker is gone).
void disown_pending(Owner owner);

/// While it lives, the calling thread runs a Python callback for the facade (its delivery
/// thread): the waits above return at once there, because the pending work may itself wait for
/// that callback to return (a run's watch unsubscribing).
class CallbackScope {
 public:
  CallbackScope();
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

}  // namespace zelvo::python
