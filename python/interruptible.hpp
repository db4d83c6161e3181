// Blocking facade calls that Ctrl+C interrupts at once: the call runs on a worker thread of its
// own while the calling Python thread waits for it without the GIL in short slices and lets
// Python handle its signals between them.
//
// Threads: the worker runs the call and hands its result over through a Task, whose mutex guards
// the result and the two flags. When a signal handler raises (Ctrl+C: KeyboardInterrupt) the
// Python thread gives the task up and raises at once; the worker finishes the call and passes a
// result nobody takes to `abandoned` (which must not throw). The worker never touches Python.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gil.hpp"

namespace zelvo::python {

/// How long a wait holds out before letting Python look at its signals.
inline constexpr std::chrono::milliseconds kSignalCheck{100};

/// Lets Python run its signal handlers; raises what they raise (KeyboardInterrupt for Ctrl+C).
inline void check_signals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

namespace detail {

template <class Result>
struct Task {
  std::mutex mutex;  // guards the members below
  std::condition_variable finished;
  bool done = false;
  bool given_up = false;
  std::optional<Result> result;
  std::exception_ptr error;
};

}  // namespace detail

/// Runs `call()` on a worker thread and returns its result or throws its exception; the caller
/// must hold the GIL. Raises KeyboardInterrupt (or whatever a signal handler raises) as soon as a
/// signal arrives; the call then goes on to its end and its result goes to `abandoned(result)`.
template <class Result, class Call, class Abandon>
Result interruptible(Call call, Abandon abandoned) {
  auto task = std::make_shared<detail::Task<Result>>();
  std::thread([task, call = std::move(call), abandoned = std::move(abandoned)]() mutable {
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result.emplace(call());
    } catch (...) {
      error = std::current_exception();
    }
    bool given_up = false;
    {
      std::lock_guard lock(task->mutex);
      given_up = task->given_up;
      if (!given_up) {
        task->result = std::move(result);
        task->error = error;
      }
      task->done = true;
    }
    task->finished.notify_all();
    if (given_up && result) abandoned(*result);
  }).detach();

  for (;;) {
    const bool done = without_gil([&] {
      std::unique_lock lock(task->mutex);
      return task->finished.wait_for(lock, kSignalCheck, [&] { return task->done; });
    });
    if (done) break;
    if (PyErr_CheckSignals() == 0) continue;
    std::optional<Result> unclaimed;
    {
      std::lock_guard lock(task->mutex);
      task->given_up = true;
      unclaimed = std::move(task->result);
    }
    // Finished between the slice and the signal: its result is abandoned here.
    if (unclaimed) {
      without_gil([&] {
        abandoned(*unclaimed);
        unclaimed.reset();
      });
    }
    throw pybind11::error_already_set();
  }
  std::lock_guard lock(task->mutex);
  if (task->error) std::rethrow_exception(task->error);
  return std::move(*task->result);
}

}  // namespace zelvo::python
