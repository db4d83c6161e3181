// zelvo.Shaker and zelvo.Subscription: the facade's members as Python methods and properties,
// each blocking call made with the GIL released.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <functional>
#include <stop_token>
#include <type_traits>
#include <variant>

#include "bindings.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "interruptible.hpp"
#include "run_handle.hpp"
#include "shaker_handle.hpp"

namespace zelvo::python {
namespace py = pybind11;

namespace {

// Calls `call(Shaker&)` with the GIL released. The copy of the facade pointer is dropped there
// too, in case it is the last one.
template <class Call>
auto with_shaker(const ShakerHandle& handle, Call call) {
  // Moving the captured pointer into the local `kept` ties its release to the end of the lambda's
  // body, where the GIL is still released; left in the capture, it would live as long as the
  // closure, until after the GIL is back. The lambda returns by value, so a member that returns a
  // reference is copied before the shaker can go.
  return without_gil([shaker = handle.shaker(), &call]() mutable {
    const std::shared_ptr<Shaker> kept = std::move(shaker);
    return call(*kept);
  });
}

// Calls `call(Shaker&)` on a worker (interruptible.hpp) once the work that earlier interrupted
// calls on this shaker left is done, and returns its result. Ctrl+C gives the call up at once; it
// goes on to its end, followed by `undo(Shaker&)` on the worker. The facade pointer lives in the
// worker alone, so that it is never dropped with the GIL held.
template <class Call, class Undo = LeaveAsItIs>
auto call_interruptibly(const ShakerHandle& handle, Call call, Undo undo = {}) {
  // Waiting first keeps the commands in order: a stop or switch-off left by an interrupted call
  // reaches the instrument before this call does.
  wait_for_pending(handle.owner());
  using Returned = std::invoke_result_t<Call&, Shaker&>;
  using Result = std::conditional_t<std::is_void_v<Returned>, std::monostate, Returned>;
  std::shared_ptr<Shaker> shaker = handle.shaker();
  // Copies the pointer, while make_call moves it away, so this closure has to be built first; the
  // other way round undo would get a null pointer. The result it is handed is ignored, so undo
  // runs alike after a call that succeeded and one that threw.
  auto put_right = [shaker, undo](std::optional<Result>&) mutable { undo(*shaker); };
  auto make_call = [shaker = std::move(shaker), call]() mutable -> Result {
    // A void call has no value to carry from the worker to the caller, so it yields a
    // std::monostate in place of one.
    if constexpr (std::is_void_v<Returned>) {
      call(*shaker);
      return {};
    } else {
      return call(*shaker);
    }
  };
  auto result = interruptible<Result>(handle.owner(), std::move(make_call), std::move(put_right));
  if constexpr (!std::is_void_v<Returned>) return result;
}

// A Python callable for the facade's delivery thread. Copies share one reference, which the last
// copy drops with the GIL; nothing is called once the interpreter is finalising. Calls it makes
// do not wait for pending work (pending_work.hpp).
class PythonCallable {
 public:
  // The deleter runs on whichever thread drops the last copy, so it takes the GIL itself before
  // the delete lowers the Python reference count.
  explicit PythonCallable(py::function function)
      : function_(new py::function(std::move(function)), [](py::function* f) {
          if (interpreter_finalizing()) return;  // too late to take the GIL: leave it
          py::gil_scoped_acquire gil;
          delete f;
        }) {}

  template <class... Args>
  void operator()(Args&&... args) const {
    // Asked before the GIL is requested, since a thread that asks for the GIL during finalisation
    // may be hung or ended by Python.
    if (interpreter_finalizing()) return;
    const CallbackScope callback;
    py::gil_scoped_acquire gil;
    try {
      (*function_)(std::forward<Args>(args)...);
    } catch (py::error_already_set& error) {
      // A failing callback is reported like an exception in a thread, and delivery goes on.
      error.discard_as_unraisable(*function_);
    }
  }

 private:
  // Copying the shared pointer touches no Python reference count, so the callable may be copied on
  // threads that do not hold the GIL.
  std::shared_ptr<py::function> function_;
};

// A registered callback; the facade's Subscription, dropped with the GIL released because
// unsubscribing waits for a callback that may be waiting for the GIL.
class CallbackHandle {
 public:
  explicit CallbackHandle(Subscription subscription) : subscription_(std::move(subscription)) {}
  // A handle cancelled by the script or by leaving its `with` block comes here again, so cancel()
  // has to accept a subscription that was already reset. The same goes for the source of a move.
  ~CallbackHandle() { cancel(); }
  CallbackHandle(CallbackHandle&&) = default;
  CallbackHandle& operator=(CallbackHandle&&) = delete;
  void cancel() {
    without_gil([this] { subscription_.reset(); });
  }

 private:
  Subscription subscription_;
};

// Switches temperature control off unless it `was_on` before the interrupted call.
void switch_off_unless(bool was_on, Shaker& shaker) {
  // With was_on false and heating true, the interrupted call is taken to have switched control on,
  // and that is undone. With was_on true, control was on before the call and stays on; with
  // heating false there is nothing to undo and no command is sent.
  if (!was_on && shaker.status().heating) shaker.switch_off_temperature();
}

// The values go to the facade as they came, so that its checks see them (a NaN, 1e30).
RunHandle start_run(const ShakerHandle& handle, std::optional<double> duration,
                    std::optional<std::int64_t> speed, std::optional<std::int64_t> acceleration,
                    std::optional<double> temperature) {
  std::optional<std::chrono::duration<double>> seconds;
  // Without a duration the option stays absent rather than 0. The fraction is kept, so 2.5 reaches
  // the facade as 2.5 s and its whole-seconds check can refuse it.
  if (duration) seconds = std::chrono::duration<double>(*duration);
  const RunOptions run{.duration = seconds,
                       .speed = speed,
                       .acceleration = acceleration,
                       .temperature = temperature};
  // The handle keeps the facade while this thread holds the GIL, so this copy is not the last.
  std::weak_ptr<Shaker> weak = handle.shaker();
  // The start blocks for the speed-up (seconds): it runs on a worker, so that Ctrl+C is seen at
  // once. A run started for a caller that gave up is stopped: nobody holds its handle. A start
  // that failed on the way may have switched the run's heating on: it is switched off again.
  wait_for_pending(handle.owner());
  // Shared by the start and its undo on the worker. It lives on the heap because after Ctrl+C this
  // function has already been left while both may still use it.
  auto was_on = std::make_shared<bool>(false);
  auto watch = interruptible<std::unique_ptr<RunWatch>>(
      handle.owner(),
      [shaker = handle.shaker(), run, was_on] {
        *was_on = shaker->status().heating;
        // Subscribed before the start so that no value of the speed-up is missed.
        auto started = std::make_unique<RunWatch>(*shaker);
        // Values delivered during the speed-up are queued in the watch before it knows its run,
        // which is attached once start() has returned. If start() throws, the unique_ptr destroys
        // the watch here on the worker, and its subscriptions with it.
        started->attach(shaker->start(run));
        return started;
      },
      [shaker = handle.shaker(), was_on](std::optional<std::unique_ptr<RunWatch>>& started) {
        // An engaged optional means that start() returned, so there is a run to stop. An empty one
        // means that the call threw, so there is no handle, and what may be left is the heating.
        if (started) {
          (*started)->run().stop();
        } else {
          switch_off_unless(*was_on, *shaker);
        }
      });
  return RunHandle(std::move(weak), handle.owner(), std::move(watch), RunHandle::Interrupted::stop);
}

// The watch subscribes and, without a run, unsubscribes again with the GIL released: unsubscribing
// waits for a callback being delivered, and a Python callback waits for the GIL.
std::optional<RunHandle> current_run(const ShakerHandle& handle) {
  const std::shared_ptr<Shaker> shaker = handle.shaker();
  std::unique_ptr<RunWatch> watch = without_gil([&]() -> std::unique_ptr<RunWatch> {
    // Subscribes before it asks for the run: in the other order a value could be delivered between
    // the two and the queue would lack it.
    auto found = std::make_unique<RunWatch>(*shaker);
    Run run = shaker->current_run();
    // Returning null destroys `found` inside the lambda, so its subscriptions go while the GIL is
    // released. A run that ends just after this test still gives a Run, whose handle reports that
    // end.
    if (!run.running()) return nullptr;
    found->attach(std::move(run));
    return found;
  });
  if (!watch) return std::nullopt;
  // Reading current_run twice gives two Run objects with a queue apiece, so both receive the
  // values delivered from then on and neither takes them from the other.
  return RunHandle(shaker, handle.owner(), std::move(watch), RunHandle::Interrupted::leave_running);
}

// A wait's stop, handed back to its shaker when the wait ends.
struct WaitStop {
  // Held by reference, so a WaitStop has to stay within the call that was given the handle. It is
  // not to be copied either: each copy would hand the same source back when destroyed.
  ShakerHandle& handle;
  std::shared_ptr<std::stop_source> source;
  ~WaitStop() { handle.end_wait(source); }
};

// The wait runs on a worker; Ctrl+C asks it to stop, so that the next call does not wait for it.
double wait_for_temperature(ShakerHandle& handle, double tolerance,
                            std::optional<double> timeout_s) {
  std::optional<std::chrono::milliseconds> timeout;
  if (timeout_s) {
    // Written as a negated comparison so that NaN is refused along with negative numbers: NaN >= 0
    // is false. A timeout of 0 is accepted.
    if (!(*timeout_s >= 0)) throw py::value_error("timeout: not a number of seconds from 0 on");
    // Beyond a few years a limit is no limit (and would overflow the clock).
    if (*timeout_s < 1e8) {
      // Rounded up to whole milliseconds, so that 0.0004 s becomes 1 ms and not a timeout of 0.
      timeout =
          std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(*timeout_s));
    }
  }
  // stop_waiting() may ask the wait to stop meanwhile; its stop is handed back however it ends.
  const WaitStop stop{handle, handle.begin_wait()};
  try {
    // The closure takes its values by copy, the token too, because the worker may outlive this
    // frame after Ctrl+C. The token shares the stop state with its source, so a request made here
    // still reaches the worker once `stop` has been destroyed.
    return call_interruptibly(
        handle, [tolerance, timeout, token = stop.source->get_token()](Shaker& s) {
          return s.wait_for_temperature(
              {.tolerance_celsius = tolerance, .timeout = timeout, .stop = token});
        });
  } catch (const py::error_already_set&) {
    // The exception of a signal comes through here. Without the request the abandoned wait would
    // go on to its target or timeout on the worker, and the next call on the shaker would be held
    // up in wait_for_pending() for as long.
    stop.source->request_stop();
    throw;
  }
}

// The time scale is a test aid; far outside this range every wait of the kernel is absurdly long
// or short.
constexpr double kSlowestTimeScale = 0.1;
// Both bounds are themselves accepted. The error message in check_time_scale() spells them out as
// 0.1 to 100, so it has to change with them.
constexpr double kFastestTimeScale = 100.0;

void check_time_scale(double time_scale) {
  // Negated so that NaN fails too, since both of its comparisons are false. 1.0 passes; 0.05 gives
  // "time_scale 0.05: outside the range 0.1 to 100".
  if (!(time_scale >= kSlowestTimeScale && time_scale <= kFastestTimeScale)) {
    throw py::value_error("time_scale " + py::repr(py::float_(time_scale)).cast<std::string>() +
                          ": outside the range 0.1 to 100");
  }
}

// Turns a kernel range into what pybind11/stl.h makes a tuple of: min 200 and max 3000 give (200,
// 3000), an absent range gives None. The two numbers are copied, so the pair does not refer to the
// shaker's own data.
template <class Number>
std::optional<std::pair<Number, Number>> pair_of(const std::optional<Range<Number>>& range) {
  if (!range) return std::nullopt;
  return std::pair(range->min, range->max);
}

// A read-only property whose value `get(Shaker&)` returns, read with the GIL released.
template <class Get>
void add_property(py::class_<ShakerHandle>& shaker, const char* name, Get get, const char* doc) {
  // The getter goes through neither wait_for_pending() nor a worker, so a property can be read
  // while the work of an interrupted call is still going on. `get` is copied into the lambda
  // because it is used long after this function has returned. The result becomes a Python object
  // outside with_shaker(), with the GIL held again.
  shaker.def_property_readonly(
      name, [get](const ShakerHandle& handle) { return with_shaker(handle, get); }, doc);
}

// A method without arguments that calls `member` on a worker: a command that Ctrl+C gives up,
// which then goes on to its end.
void add_command(py::class_<ShakerHandle>& shaker, const char* name, void (Shaker::*member)(),
                 const char* doc) {
  // Without an undo argument call_interruptibly() takes LeaveAsItIs: a command given up by Ctrl+C
  // is completed and its effect stays. The member pointer is captured by value, as later Python
  // calls read it after this function has returned.
  shaker.def(
      name,
      [member](const ShakerHandle& handle) { call_interruptibly(handle, std::mem_fn(member)); },
      doc);
}

const char* const kShakerDoc = R"(One Zelvo shaker.

    with zelvo.Shaker(port="/dev/ttyUSB0") as shaker:
        run = shaker.run(duration=60, speed=500, temperature=37.0)
        for live in run:
            print(live.elapsed, live.speed, live.temperature)
        print(run.end, run.record_id)

Creating it connects: it finds the instrument (on `port`, else on every serial port of the
machine, the one with serial number `serial` when given), opens the line and reads identity,
features and ranges; an instrument found shaking, unclamped or heating is brought to rest.
Leaving the `with` block (or close()) closes the line; a run in progress goes on on the
instrument.

Units: speed in rpm, temperature in degrees Celsius, durations and times in seconds,
acceleration in the instrument's own setting (see acceleration_range).

run() returns a zelvo.Run: iterating it gives its LiveValues until it ends, run.wait() blocks
until it has ended and returns how (a RunEnd; run.wait(timeout=s) gives up after s seconds),
run.stop() stops it, run.warnings holds what was raised during it (help(zelvo.Run)).
Temperature control apart from runs: control_temperature(), wait_for_temperature(),
switch_off_temperature(). Also: lock_clamp(), unlock_clamp(), reset(), and callbacks
(on_live_values(), on_run_end()) that need no polling.

Every method may be called from any thread, also at the same time; the kernel serialises the
line. Blocking calls release the GIL. Failures raise zelvo.Error or one of its subclasses
(CommunicationError, InstrumentError, WarningError and its TimeoutError, CommandRefused and its
OutOfRangeError), each with the kernel's `code` (text, e.g. "50003"), `message` and `command`
(the instrument command concerned, "" when none). str(error) reads as one sentence, the code,
the message and the command in parentheses: 50003 Command not allowed for speed (rpm) 5000:
outside the range 200 to 3000 (setShakeTargetSpeed); repr(error) shows the fields.

Ctrl+C (KeyboardInterrupt, or what a signal handler raises) is answered within about a tenth of a
second by every blocking call. The call is not cut off halfway: what it began on the instrument
goes on to its end (a start with its speed-up, a stop, a reset, a clamp's motion, a command
waiting for the line), and then what the interrupted call began is put right: a run it started is
stopped, temperature control it switched on is switched off. Each method's help says what it
leaves. This goes on in the background; the next call on this shaker (but one made from a
callback), close() (so the end of a `with` block) and the end of the program wait for it, so the
instrument is in that state before anything else reaches it and before the process ends, also
when the KeyboardInterrupt ends the script. A second Ctrl+C does not cut that wait short.
Meanwhile status and running show the work under way.)";

}  // namespace

// Subscription is registered ahead of Shaker so that pybind11 knows the type when it writes the
// signatures of on_live_values() and on_run_end(). It has no py::init, so a script gets one from
// those two methods and cannot construct it.
void add_shaker(py::module_& module) {
  py::class_<CallbackHandle>(module, "Subscription",
                             "Keeps a callback registered until cancel() or until dropped.")
      .def("cancel", &CallbackHandle::cancel,
           "Unregisters the callback; it is not called again after this returns.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](CallbackHandle& self, py::args) { self.cancel(); });

  py::class_<ShakerHandle> shaker(module, "Shaker", kShakerDoc);
  shaker
      .def(
          py::init([](std::optional<std::string> port, std::optional<std::string> serial,
                      double time_scale, bool log_file, bool adopt_run) {
            // Comes before the ShakerHandle is made, so a bad scale raises ValueError without the
            // instrument being looked for.
            check_time_scale(time_scale);
            return std::make_unique<ShakerHandle>(ConnectOptions{.port = std::move(port),
                                                                 .serial_number = std::move(serial),
                                                                 .log_file = log_file,
                                                                 .time_scale = time_scale,
                                                                 .adopt_run = adopt_run,
                                                                 .front_end = "python"});
          }),
          py::kw_only(), py::arg("port") = py::none(), py::arg("serial") = py::none(),
          py::arg("time_scale") = 1.0, py::arg("log_file") = false, py::arg("adopt_run") = false,
          R"(Connects to the instrument.

port: serial port such as "/dev/ttyUSB0"; None searches every serial port (about a second each).
serial: serial number the instrument must have, without leading zeros; None accepts any.
time_scale: kernel seconds per real second, for a simulator running at the same scale; from 0.1
to 100 (ValueError otherwise).
log_file: write the kernel log into the folder "log" of the working directory.
adopt_run: take over a run found on the instrument (another program started it, say): it is
current_run, and temperature control that is on stays on. False: the instrument is brought to
rest.
Raises zelvo.CommunicationError (code "50016") when no instrument is found. Ctrl+C raises
KeyboardInterrupt at once; a connect that then still succeeds closes its line again.)")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](ShakerHandle& self, py::args) { self.close(); })
      .def("close", &ShakerHandle::close,
           "Closes the line, once what interrupted calls left is done (see help(zelvo.Shaker)). A "
           "run in progress goes on on the instrument and ends for this object as RunEnd.closed. "
           "Later calls raise CommunicationError 50016. Waits for the run records to be written, "
           "at most 10 s while their file cannot be written (zelvo.RecordsWarning then says what "
           "was given up).")
      .def(
          "set_speed",
          [](const ShakerHandle& h, std::int64_t rpm) {
            // The value is captured by copy, as in the other closures given to
            // call_interruptibly(): after Ctrl+C the worker goes on with them when this function
            // and its arguments are gone, and a reference would dangle. pybind11 takes an int for
            // `rpm` and raises TypeError for a float such as 500.0.
            call_interruptibly(h, [rpm](Shaker& s) { s.set_speed(rpm); });
          },
          py::arg("rpm"), "Sets the target speed in rpm, checked against speed_range first.")
      .def(
          "set_acceleration",
          [](const ShakerHandle& h, std::int64_t acceleration) {
            call_interruptibly(h, [acceleration](Shaker& s) { s.set_acceleration(acceleration); });
          },
          py::arg("acceleration"),
          "Sets the acceleration setting, checked against acceleration_range first.")
      .def(
          "set_temperature",
          [](const ShakerHandle& h, double celsius) {
            call_interruptibly(h, [celsius](Shaker& s) { s.set_temperature(celsius); });
          },
          py::arg("celsius"),
          "Sets the target temperature in degrees Celsius (tenths are kept), checked against "
          "temperature_range first.")
      .def(
          "control_temperature",
          [](const ShakerHandle& h, double celsius) {
            // Switched on by this call, control is switched off again when the call is given up.
            auto was_on = std::make_shared<bool>(false);
            // was_on is filled on the worker just before the switch, after the pending work is
            // done, so it shows the state this call found. Control found off is switched off again
            // by the undo; control found on stays on with the new target.
            return call_interruptibly(
                h,
                [celsius, was_on](Shaker& s) {
                  *was_on = s.status().heating;
                  return s.control_temperature(celsius);
                },
                [was_on](Shaker& s) { switch_off_unless(*was_on, s); });
          },
          py::arg("celsius"),
          R"(Switches temperature control on with the target in degrees Celsius (tenths are kept), or
gives control that is on a new target; returns once the instrument has it (not once the
temperature is reached: wait_for_temperature() waits for that, target_reach tells).

Returns the id of the record of temperature control (zelvo.runs()): a run of its own that
opens when control goes on, keeps the last target, takes the temperatures read meanwhile as
samples and ends with switch_off_temperature(); the same id for a new target, empty in
simulation mode.

Control goes on beside shaking and stays on until switch_off_temperature(): runs started with
run() without a temperature leave it on when they end, and their live values carry the actual
temperature. status.heating and status.target_temperature tell whether it is on and its target.
Raises OutOfRangeError for a target outside temperature_range, and CommandRefused without
temperature control, in ERROR, or while a run with a temperature of its own is in progress.

Ctrl+C: the commands go on; temperature control that this call switched on is then switched off
again (its record ends stopped); a new target for control that was on already stays set.)")
      .def(
          "switch_off_temperature",
          [](const ShakerHandle& h) {
            call_interruptibly(h, [](Shaker& s) { s.switch_off_temperature(); });
          },
          R"(Switches temperature control off; a run in progress goes on. Nothing when it is off.
Raises CommandRefused while a run with a temperature of its own is in progress (its stop
switches control off). Ctrl+C: the switch-off goes on to its end.)")
      .def(
          "run", &start_run, py::kw_only(), py::arg("duration") = py::none(),
          py::arg("speed") = py::none(), py::arg("acceleration") = py::none(),
          py::arg("temperature") = py::none(),
          R"(Starts a run and returns it (a Run) once it runs, i.e. once the shaker has reached its speed.

duration: whole seconds, at most 999999999; None or 0 runs until stopped. Shaking runs last at
least 3 s.
speed: shaking speed in rpm; None: no shaking.
acceleration: acceleration setting for the shaking; None keeps the instrument's.
temperature: target temperature in degrees Celsius, switched off again when the run ends; None:
no heating of its own (temperature control switched on with control_temperature() goes on).
At least one of speed and temperature must be given. Raises OutOfRangeError for a value that is
not finite, outside the instrument's ranges or not whole seconds, and CommandRefused while a run
is in progress, while the clamp is open, in ERROR, for a part the instrument lacks, and for a
temperature while temperature control is on; nothing is sent then.

Ctrl+C while run() waits for the start (the speed-up takes seconds) raises KeyboardInterrupt at
once. The start sequence on the instrument is not cut off halfway: it goes on to its end, speed-up
included, and the run is then stopped with the usual stop sequence (its heating switched off),
since no Run is left to stop it with; a start that failed on the way switches heating it switched
on off again. Ctrl+C while iterating the Run returned stops the run as well (see help(zelvo.Run)).)")
      .def(
          "temperature",
          [](const ShakerHandle& h) {
            // A method on a worker and not a property like status, because it queries the
            // instrument and may have to wait for the line.
            return call_interruptibly(h, [](Shaker& s) { return s.temperature(); });
          },
          R"(The actual temperature in degrees Celsius, read from the instrument now.

Allowed in every status, also during a run. None in simulation mode, where nothing is asked.
Raises CommandRefused on an instrument without temperature control.)")
      .def(
          "set_simulating",
          [](const ShakerHandle& h, bool on) {
            with_shaker(h, [on](Shaker& s) { s.set_simulating(on); });
          },
          py::arg("on"),
          R"(Switches simulation mode on or off.

While it is on, every command is checked but nothing is sent and nothing changes on the
instrument or in status; a run that run() accepts ends at once as RunEnd.finished (a dry run).
Raises CommandRefused while a run is in progress or temperature control is on.)")
      .def(
          "on_live_values",
          [](const ShakerHandle& h, py::function callback) {
            // Made while this thread holds the GIL. The copy in the inner lambda shares its
            // reference, so the function lives as long as the facade keeps that lambda, also when
            // the script has dropped its own.
            PythonCallable call(std::move(callback));
            // The outer lambda may capture by reference because with_shaker() runs it to its end
            // before returning. The inner one outlives this call and therefore holds `call` by
            // copy.
            return CallbackHandle(with_shaker(h, [&](Shaker& s) {
              return s.on_live_values([call](const LiveValues& values) { call(values); });
            }));
          },
          py::arg("callback"),
          R"(Calls callback(live) with the LiveValues of every run, about once a second.

The callback runs on the shaker's own thread (with the GIL), one call at a time; it should
return promptly. An exception it raises goes to sys.unraisablehook. Returns a Subscription:
keep it as long as the callback is wanted.)")
      .def(
          "on_run_end",
          [](const ShakerHandle& h, py::function callback) {
            PythonCallable call(std::move(callback));
            return CallbackHandle(with_shaker(h, [&](Shaker& s) {
              return s.on_run_end([call](RunEnd how, const Error* error) {
                if (interpreter_finalizing()) return;
                // to_python() and py::none() handle Python objects, so the GIL is needed while the
                // arguments are built, before PythonCallable makes its own check and takes it a
                // second time. gil_scoped_acquire allows that on a thread that already holds it.
                py::gil_scoped_acquire gil;
                call(how, error != nullptr ? to_python(*error) : py::none());
              });
            }));
          },
          py::arg("callback"),
          R"(Calls callback(end, error) when a run ends: end is a RunEnd, error the zelvo.Error of
a failed run or None. Runs like on_live_values' callbacks; returns a Subscription.)");

  add_property(shaker, "is_open", std::mem_fn(&Shaker::is_open),
               "Whether the line to the instrument is open.");
  add_property(shaker, "info", std::mem_fn(&Shaker::identity),
               "Who the instrument is (an Identity).");
  add_property(shaker, "features", std::mem_fn(&Shaker::features),
               "What the instrument can do (a Features).");
  add_property(
      shaker, "speed_range", [](Shaker& s) { return pair_of(s.ranges().speed); },
      "(min, max) speed in rpm; None without shaking.");
  add_property(
      shaker, "acceleration_range", [](Shaker& s) { return pair_of(s.ranges().acceleration); },
      "(min, max) of the instrument's acceleration setting; None without shaking.");
  add_property(
      shaker, "temperature_range", [](Shaker& s) { return pair_of(s.ranges().temperature); },
      "(min, max) temperature in degrees Celsius; None without temperature control.");
  add_property(shaker, "status", std::mem_fn(&Shaker::status),
               "The status now (a Status; no instrument query).");
  // Does not wait for pending work, so after an interrupted run() it can still be true while the
  // worker finishes the speed-up and the stop.
  add_property(shaker, "running", std::mem_fn(&Shaker::running), "Whether a run is in progress.");
  // Bound directly and not through add_property(), since current_run() releases the GIL itself and
  // builds a RunHandle, which needs the handle's owner as well as the Shaker.
  shaker.def_property_readonly("current_run", &current_run,
                               "The run in progress (started by run() or taken over with "
                               "adopt_run), or None.");
  add_property(shaker, "simulating", std::mem_fn(&Shaker::simulating),
               "Whether simulation mode is on (see set_simulating()).");
  add_property(shaker, "target_reach", std::mem_fn(&Shaker::target_reach),
               "How temperature control stands against its target (a TargetReach), from the "
               "temperatures read so far; no instrument query.");
  add_property(shaker, "warnings", std::mem_fn(&Shaker::warnings),
               "Warnings collected since the last clear_warnings() (InstrumentWarning objects).");

  shaker.def(
      "clear_warnings",
      [](const ShakerHandle& h) { with_shaker(h, std::mem_fn(&Shaker::clear_warnings)); },
      "Forgets the warnings.");
  shaker.def(
      "stop",
      [](const ShakerHandle& h) {
        // Stops whatever run is in progress when the worker gets to it, whereas Run.stop() reaches
        // its own run alone.
        call_interruptibly(h, [](Shaker& s) {
          // Tested on the worker, after the pending work, so that a stop on a closed line raises
          // an error and does not pass for one with no run to stop.
          if (!s.is_open()) raise_closed();
          s.stop();
        });
      },
      "Stops the run in progress; returns once the shaker is at rest. Nothing when no run is in "
      "progress; raises CommunicationError 50016 once the shaker is closed (a run goes on). "
      "Ctrl+C: the stop goes on until the shaker is at rest.");
  add_command(shaker, "lock_clamp", &Shaker::lock_clamp,
              "Locks the clamp; returns once it has moved (2 to 6 s). Ctrl+C: the clamp goes on "
              "moving to its end.");
  add_command(shaker, "unlock_clamp", &Shaker::unlock_clamp,
              "Unlocks the clamp; returns once it has moved (2 to 6 s). Ctrl+C: the clamp goes on "
              "moving to its end.");
  // The default tolerance comes from the kernel's constant, while the help text writes it as 0.25;
  // the two have to agree. pybind11 converts the default when the method is defined, so it is
  // fixed from then on.
  shaker.def("wait_for_temperature", &wait_for_temperature, py::kw_only(),
             py::arg("tolerance") = kRuleTemperatureWindow, py::arg("timeout") = py::none(),
             R"(Waits until temperature control has reached its target and returns the temperature
read last, in degrees Celsius.

It reads the temperature every 2 s and returns once three readings in a row were within
`tolerance` degrees of the target (0.25, the kernel's own rule; at once when the target was
reached already and the temperature now is within it). timeout: seconds at most (the kernel's
seconds, as a run's duration: time_scale of them per real second); None waits as long as the
kernel's rule does (40 s per degree of the difference, at least 80 s).
Raises zelvo.WarningError 510 when the rule says the target will not be reached (less than 1
degree of progress after 40 s: a heater that does not heat), zelvo.TimeoutError (a WarningError
and a TimeoutError) once the timeout has passed, CommandRefused when control is off or goes off,
OutOfRangeError for a tolerance that is not above zero. Control stays on in every case: the
switch-off is the script's. In simulation mode it returns nan at once.

Ctrl+C ends the wait at once, and so does stop_waiting() from another thread (the wait then
raises CommandRefused 50003); temperature control stays on.)");
  // Meant for another thread, which gets its turn because the waiting one has released the GIL. It
  // is bound without wait_for_pending(), so it is not queued behind the very wait it is to end.
  shaker.def(
      "stop_waiting", [](ShakerHandle& handle) { handle.stop_waits(); },
      "Ends every wait_for_temperature() under way on this shaker (in other threads) within its "
      "next reading; each raises CommandRefused 50003. Temperature control stays on; returns at "
      "once.");
  // No undo follows: a reset given up by Ctrl+C runs on, and the next call that goes through
  // call_interruptibly() stays in wait_for_pending() until it is over, which may take the 10 to 30
  // s.
  add_command(shaker, "reset", &Shaker::reset,
              "Resets the instrument (clears an ERROR); returns once it is back (10 to 30 s). "
              "Ctrl+C: the reset goes on until the instrument is back.");
}

}  // namespace zelvo::python
