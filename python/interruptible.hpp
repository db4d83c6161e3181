// Blocking facade calls that Ctrl+C interrupts at once: the call runs on a worker thread of its
// own while the calling Python thread waits for it without the GIL in short slices and lets
// Python handle its signals between them. On a thread that can never give a call up (see
// can_give_up()) the call runs on the calling thread itself.
//
// What an interrupted call leaves: the call is never cut off halfway (the command on the line and
// the rest of the call's sequence go on to their end on the worker), and then `undo` puts right
// what the caller, given up, can no longer put right (a run the call started is stopped). The
// worker is then pending work (pending_work.hpp), which the next call on the same shaker, its
// close() and the interpreter's exit wait for.
//
// Threads: the worker runs the call and hands its result over through a Handoff, whose mutex
// guards its members. The worker waits for the caller's verdict (taken, or given up) before it
// lets go of the result, so exactly one of the two owns it. The worker never touches Python.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "gil.hpp"
#include "pending_work.hpp"

namespace zelvo::python {

/// How long a wait holds out before letting Python look at its signals.
inline constexpr std::chrono::milliseconds kSignalCheck{100};

/// Lets Python run its signal handlers; raises what they raise (KeyboardInterrupt for Ctrl+C).
inline void check_signals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

/// Whether the calling thread can give a call up: Python runs signal handlers on its main thread
/// only, and its finalisation ends daemon threads (and threads it did not start) in the middle of
/// a call. Any other thread, as a worker of zelvo.aio, is joined before the finalisation and never
/// sees a signal, so its calls need no worker of their own. Needs the GIL.
inline bool can_give_up() {
  const pybind11::module_ threading = pybind11::module_::import("threading");
  const pybind11::object current = threading.attr("current_thread")();
  return current.is(threading.attr("main_thread")()) || current.attr("daemon").cast<bool>();
}

/// The undo of a call that leaves nothing to put right (a stop, a reset, a clamp's motion: their
/// end is the state asked for).
struct LeaveAsItIs {
  template <class... Left>
  void operator()(Left&&...) const noexcept {}
};

namespace detail {

enum class Verdict { none, taken, given_up };

template <class Result>
struct Handoff {
  std::mutex mutex;  // guards the members below
  std::condition_variable changed;
  bool done = false;
  Verdict verdict = Verdict::none;
  std::optional<Result> result;
  std::exception_ptr error;

  void decide(Verdict how) {
    {
      std::lock_guard lock(mutex);
      if (verdict == Verdict::none) verdict = how;
    }
    changed.notify_all();
  }
};

// Gives the call up unless the caller took its result: the caller's thread may also end by
// unwinding (a daemon thread when the interpreter finalises).
template <class Result>
struct GiveUpUnlessTaken {
  Handoff<Result>& handoff;
  ~GiveUpUnlessTaken() { handoff.decide(Verdict::given_up); }
};

}  // namespace detail

/// Runs `call()` on a worker thread and returns its result or throws its exception; the caller
/// must hold the GIL. Raises KeyboardInterrupt (or whatever a signal handler raises) within
/// kSignalCheck of the signal; the call then goes on to its end, `undo(result)` follows on the
/// worker (the result absent when the call threw; exceptions of `undo` are dropped: nobody is
/// left to hear them), and the worker becomes pending work of `owner`. On a thread that cannot
/// give a call up (can_give_up()), `call()` runs right there with the GIL released.
template <class Result, class Call, class Undo>
Result interruptible(Owner owner, Call call, Undo undo) {
  if (!can_give_up()) {
    // Both are dropped with the GIL released: they may hold the last reference to the facade.
    return without_gil([&]() -> Result {
      auto made = std::move(call);
      [[maybe_unused]] const auto never_called = std::move(undo);
      return made();
    });
  }
  auto handoff = std::make_shared<detail::Handoff<Result>>();
  Worker worker([handoff, call = std::move(call), undo = std::move(undo)]() mutable {
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result.emplace(call());
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock lock(handoff->mutex);
    handoff->result = std::move(result);
    handoff->error = error;
    handoff->done = true;
    handoff->changed.notify_all();
    handoff->changed.wait(lock, [&] { return handoff->verdict != detail::Verdict::none; });
    if (handoff->verdict == detail::Verdict::taken) return;
    std::optional<Result> left = std::move(handoff->result);
    lock.unlock();
    try {
      undo(left);
    } catch (const std::exception&) {
      // The undo failed (the line was lost, say): there is no caller left to tell.
    }
  });
  const detail::GiveUpUnlessTaken<Result> unless_taken{*handoff};

  for (;;) {
    const bool done = without_gil([&] {
      std::unique_lock lock(handoff->mutex);
      return handoff->changed.wait_for(lock, kSignalCheck, [&] { return handoff->done; });
    });
    if (done) break;
    if (PyErr_CheckSignals() == 0) continue;
    handoff->decide(detail::Verdict::given_up);
    worker.leave_to(owner);
    throw pybind11::error_already_set();
  }
  std::optional<Result> result;
  std::exception_ptr error;
  {
    std::lock_guard lock(handoff->mutex);
    handoff->verdict = detail::Verdict::taken;
    result = std::move(handoff->result);
    error = handoff->error;
  }
  handoff->changed.notify_all();
  worker.join();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace zelvo::python
