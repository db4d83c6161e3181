// zelvo.Run: iterating a run's live values, waiting for its end, stopping it.
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>

#include "bindings.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "interruptible.hpp"
#include "run_handle.hpp"

namespace zelvo::python {
namespace py = pybind11;
using namespace std::chrono_literals;

namespace {

// Raises the error of a failed run.
void raise_failure(const Run& run) {
  // Returns normally for a run that is still going or ended otherwise, and also for a failed one
  // without an error object; next() then ends the iteration and wait() returns the end as it
  // stands.
  if (run.end() == RunEnd::failed) {
    if (const auto error = run.error()) error->raise();
  }
}

}  // namespace

RunHandle::RunHandle(std::weak_ptr<Shaker> shaker, Owner owner, std::unique_ptr<RunWatch> watch,
                     Interrupted interrupted)
    : shaker_(std::move(shaker)),
      owner_(owner),
      watch_(std::move(watch)),
      interrupted_(interrupted) {}

RunHandle::~RunHandle() {
  // The defaulted move constructor leaves its source without a watch, so a moved-from handle has
  // nothing to drop and skips the GIL release.
  if (watch_) without_gil([this] { watch_.reset(); });
}

LiveValues RunHandle::next() {
  for (;;) {
    const RunWatch::Taken taken = without_gil([this] { return watch_->take(kSignalCheck); });
    // Looked at before anything is handed back, also a signal that came while this thread was
    // woken: the loop's body, where the script would meet it, is left as short as it can be.
    if (PyErr_CheckSignals() != 0) {
      // The signal's exception is already set in the interpreter and the throw carries it out of
      // here, so the stop has to be handed over first. Values that take() popped in this round are
      // dropped with the interrupt.
      if (interrupted_ == Interrupted::stop) leave_stop();
      throw py::error_already_set();
    }
    if (taken.values) return *taken.values;
    // take() reports the end only with an empty queue, so a run that ended with three values
    // unread gives those three first and its error or StopIteration on the fourth call.
    if (taken.end) {
      raise_failure(watch_->run());
      throw py::stop_iteration();
    }
  }
}

void RunHandle::leave_stop() {
  if (!watch_->run().running()) return;
  // The worker gets its own copy of the run handle and its own strong pointer to the shaker,
  // because this object may be destroyed while the stop is still going on.
  Worker stop([shaker = shaker_.lock(), run = watch_->run()]() mutable {
    if (!shaker) return;  // the shaker is gone, and its line closed
    try {
      run.stop();
    } catch (const std::exception&) {
      // The run ends as failed, which nobody is left to hear.
    }
  });
  stop.leave_to(owner_);
}

std::optional<RunEnd> RunHandle::wait(std::optional<double> timeout_s) {
  using Clock = std::chrono::steady_clock;
  // NaN compares false with every number, so without this check it would fail the test against 1e8
  // and count as no limit.
  if (timeout_s && std::isnan(*timeout_s)) throw py::value_error("timeout is not a number");
  // Beyond a few years a limit is no limit (and would overflow the clock).
  const bool limited = timeout_s && *timeout_s < 1e8;
  // A negative timeout counts as 0: the loop still looks once for an end already delivered, then
  // returns nullopt.
  const Clock::time_point deadline =
      limited ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(std::max(*timeout_s, 0.0)))
              : Clock::time_point::max();
  for (;;) {
    // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would become 0 and the loop
    // would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // With signals looked at every 100 ms, 250 ms left is waited for as 100, 100 and about 50 ms.
    // A deadline just passed gives a negative rest, which is raised to 0.
    const auto slice = std::clamp(left, 0ms, kSignalCheck);
    const std::optional<RunEnd> end = without_gil([&] { return watch_->wait_end(slice); });
    if (end) {
      // The end is examined before the deadline, so an end that arrives in the last slice is
      // returned rather than a timeout.
      raise_failure(watch_->run());
      return end;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    check_signals();
  }
}

void RunHandle::stop() {
  // Comes before the look at end(): a stop left by an earlier Ctrl+C may have ended this very run,
  // and there is then nothing more to do.
  wait_for_pending(owner_);
  const std::optional<RunEnd> ended = end();
  if (ended && ended != RunEnd::closed) return;
  // Closed: the instrument goes on with the run, and this object can no longer reach it.
  const std::shared_ptr<Shaker> shaker = shaker_.lock();
  // An end still present here can only be RunEnd::closed, as the earlier return took the others.
  if (ended || !shaker || !without_gil([&] { return shaker->is_open(); })) raise_closed();
  // Through the run's own handle: a stop never reaches a newer run.
  interruptible<bool>(
      owner_,
      [shaker, run = watch_->run()]() mutable {
        run.stop();
        return true;
      },
      LeaveAsItIs{});
}

void add_run(py::module_& module) {
  py::class_<RunHandle>(module, "Run", R"(One run started by Shaker.run().

Iterate it for its live values, about one a second, until the run ends:

    for live in run:
        print(live.elapsed, live.speed, live.temperature)

The iteration ends when the run has ended (time up, stopped, or the shaker closed) and raises
the run's zelvo.Error when it failed. Values that arrive while nobody iterates are kept until
taken.

Ctrl+C while the iteration waits for the next values raises KeyboardInterrupt at once and stops
the run that Shaker.run() started: the loop is the run as the script does it
(`for live in shaker.run(...)`). The stop goes on in the background and is done before the next
call on the shaker, its close() and the end of the program (see help(zelvo.Shaker)). A Ctrl+C
that meets the loop's own body instead (the script's code between two values) leaves the run
going, as one during any other code of the script does: to stop the run in every case, catch
KeyboardInterrupt around the loop and call stop(). Ctrl+C during wait(), or while iterating a Run
taken from Shaker.current_run, only ends the waiting: the run goes on.)")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &RunHandle::next, "The next live values (waits for them).")
      .def("wait", &RunHandle::wait, py::arg("timeout") = py::none(),
           R"(Waits until the run has ended and returns how (a RunEnd).

timeout: seconds to wait at most; None waits without limit. Returns None after the timeout.
Raises the run's zelvo.Error when it failed. Ctrl+C raises KeyboardInterrupt at once and leaves
the run going (call stop() for that): wait() only waits for an end.)")
      .def("stop", &RunHandle::stop,
           "Stops the run on the instrument; returns once the shaker is at rest. Nothing when "
           "the run has ended by itself; raises CommunicationError 50016 once the shaker is "
           "closed (the instrument goes on). Ctrl+C: the stop goes on until the shaker is at "
           "rest.")
      .def_property_readonly("end", &RunHandle::end,
                             "How the run ended (a RunEnd); None while it runs.")
      .def_property_readonly(
          "running", [](const RunHandle& run) { return !run.end(); },
          "Whether the run is still going on.")
      .def_property_readonly(
          "error",
          [](const RunHandle& run) -> py::object {
            const auto error = run.error();
            return error ? to_python(*error) : py::none();
          },
          "The zelvo.Error of a failed run; None otherwise.")
      .def_property_readonly("record_id", &RunHandle::record_id,
                             "The id of the run's record (zelvo.runs(), zelvo_runs show ID); "
                             "empty for a run not recorded (a dry run in simulation mode).")
      .def_property_readonly("warnings", &RunHandle::warnings,
                             "The warnings raised during the run (InstrumentWarning objects), "
                             "known once it has ended; empty before.")
      .def("__repr__", [](const RunHandle& run) {
        // py::cast needs RunEnd registered with pybind11 by the time repr() is called on an ended
        // run.
        const auto end = run.end();
        return end ? "<zelvo.Run ended " + py::str(py::cast(*end)).cast<std::string>() + ">"
                   : std::string("<zelvo.Run running>");
      });
}

}  // namespace zelvo::python
