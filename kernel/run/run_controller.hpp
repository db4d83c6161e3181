// RunController: the one owner of a run on one ZelvoDevice. It keeps the run in progress (its
// id, its plan when it was started here, the warnings raised during it), starts and stops the
// running monitor (running_monitor.cpp), applies the run rules of command execution (a stop
// command ends the monitor first; a run start forgets the target speed and may start the
// monitor), sends the start and stop sequences of a run as a whole, ends a run by either timed
// end (the instrument's count-down of a timed shaking run, and the controller's own timer of a
// timed heating-only run, which the instrument cannot time), and delivers the end of every run
// exactly once as a RunEnded event.
//
// Every run is recorded (kernel/record/): its record opens with the run (not in simulation mode),
// takes the monitor's readings as samples and the warnings raised, and closes with its end.
// The records are handed to a RunRecorder, whose writer thread alone touches the database.
// Temperature control apart from runs (Shaker::control_temperature) is recorded as a run of its
// own, beside the runs: hold_temperature() opens its record when control goes on (set values:
// the target, control on, no speed); a new target while it is held changes the record's set
// temperature, so the record shows the last target. Its samples are the temperature reads made
// anyway: the monitor's readings of a run going on beside it and note_temperature() (the facade's
// temperature(), which the SiLA server polls). The facade ends it at its switch-off (stopped, or
// failed with the error of the tempOff); a failed monitor or a lost line end it as failed, the
// device's close as unknown (control goes on on the instrument).
//
// Two ways to run. A program that drives a run as a whole (zelvo::Shaker) calls start(), stop()
// and listens for RunEnded. A program that sends the commands one by one (the control panel,
// through exec_cmd) gets the same monitor, stop rule and timed shaking end; its run is opened
// when its monitor starts, and it ends a timed heating-only run itself (timer_ends() is the rule).
//
// Ends: finished (a timed end completed, or a dry run in simulation mode), speed_not_reached (a
// timed end of a run started by start() whose speed was never reached or not held),
// temperature_not_reached (a timed end of a run started by start() with a temperature of its own
// whose temperature was never reached), stopped (stop(), or a stop command that ended the
// monitor), failed (a command of the start or stop sequence, or the monitor, failed; the event
// carries the error), closed (the device's close()). The first end of a run wins; a later one for
// the same run is dropped.
//
// Temperatures are judged by the kernel's temperature rule (temperature_watch.hpp), from the
// temperatures read anyway: the monitor's readings of a run with a temperature of its own, from
// the first reading on; for held temperature control, every reading since its target was set.
// When the rule gives up, warning 510 is added (the device's list, the run in progress, the
// record) at once. A run's end asks only whether the target was reached during the run: a run
// that ends before (its time shorter than the heating takes, or a heater that does not heat)
// ends as temperature_not_reached with warning 510, also when the rule had not given up yet. A
// temperature that leaves the window after it was reached is not judged: the instrument
// regulates it, a dip from opening the lid or a cold plate is expected and recovers at a rate
// the kernel has no rule for, and a false failure of a long run costs more than a dip that the
// record's samples show anyway.
//
// A shaking run started by start() is watched from its first turn to its rest: the start command
// goes out without the kernel's speed-up check, and the monitor reads the speed about once a
// second from the start of the speed-up, judges it (speed_watch.hpp: reached, late, held),
// and at a timed end goes on reading until the shaker is at rest. start() returns once the
// speed-up is over, as it did when the speed-up check ran inside the start command.
//
// Threads and locks.
// - Any thread may call start(), stop(), running(), add_end_listener(), remove_end_listener().
//   before_command(), after_command(), note_warning() are called by exec_cmd's pipeline on the
//   thread executing a command, under its command lock; closing() and join_monitor() by close().
// - `mutex_` guards `run_`, `next_id_`, `listeners_` and `recorder_`; `start_done_` waits with it
//   (a stop for the end of a start sequence). It is never held while calling into the device or
//   a listener, and never taken together with the DeviceState's lock; the recorder's queue lock
//   is the one lock taken inside it (reports to the recorder return at once); it
//   may be taken while the calling thread holds ZelvoDevice's command or line locks (ZelvoDevice's
//   locks first, then this one).
// - The monitor thread is started by the thread executing the run's start command (it holds
//   exec_cmd_lock), joined by the next start (same), by close() (under exec_cmd_lock) or by the
//   destructor. `active_` is set while it runs (clearing it asks it to end); `stopped_` is set
//   when it has ended.
// - RunEnded listeners run on the thread that ended the run (the monitor, the caller of start(),
//   stop() or close(), or a command's thread), with no kernel lock held but possibly the command
//   lock of a stop command; a listener must return promptly and must not execute a command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kernel/device_kernel.hpp"
#include "kernel/event_flag.hpp"
#include "kernel/record/run_record.hpp"
#include "kernel/run/run_sequences.hpp"
#include "kernel/run/temperature_watch.hpp"
#include "zelvo/records_notice.hpp"
#include "zelvo/run_end.hpp"

namespace zelvo::kernel {

class RunRecorder;
class SpeedWatch;

/// The end of one run, delivered once.
struct RunEnded {
  std::uint64_t run = 0;  ///< the id start() gave, or the id of a run opened by its monitor
  RunEnd how = RunEnd::none;
  std::vector<Warning> warnings{};  ///< raised while the run was in progress, in order
  std::shared_ptr<const ZelvoDeviceError> error{};  ///< set for RunEnd::failed
  std::string record_id{};  ///< the id of the run's record; empty for a run not recorded
};

/// Whether the timer of a timed heating-only run has run out `elapsed` seconds after its start.
/// Other runs have no such timer (false).
bool timer_ends(const RunPlan& run, long elapsed);

/// Executes one command and raises every failure on this thread (internal_cmd); a refusal "e"
/// that the pipeline hands back as a reply is raised as ZelvoDeviceExecCmdError 50004.
std::string exec_raising(ZelvoDevice& device, std::string_view command,
                         const ExecOptions& options = {});

class RunController {
 public:
  using EndListener = std::function<void(const RunEnded&)>;

  /// How the runs are recorded.
  struct Recording {
    std::string front_end;  ///< "panel", "sila", "python", "embed"
    std::string database;   ///< the database file; empty = runs are not recorded
    /// The central database the file is shipped to (a libpq connection string without a
    /// password, central_shipper.hpp); empty = not shipped.
    std::string central{};
    /// Told, on the records' writer thread, when the records cannot be kept and when they are
    /// again (run_recorder.hpp); each notice goes to the kernel log as well. May be empty.
    std::function<void(const RecordsNotice&)> notify{};
  };

  /// Throws pg::CentralError for a central connection string that cannot be used (one with a
  /// password).
  RunController(ZelvoDevice& device, Recording recording);
  /// Joins a monitor that is still running (the device's close() normally has), then writes
  /// the records reported.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  /// Starts `plan`: opens the run, calls `begun` with its id, then sends the start sequence
  /// command after command (exec_raising). Returns the id once the last command returned and a
  /// shaking run's speed-up is over (its speed reached, or its expected time passed: warning
  /// 502). A failing command ends the run as failed and its error is thrown. In simulation mode
  /// the run ends as finished at once. Refused (50003, nothing sent) while a run is in progress.
  std::uint64_t start(const RunPlan& plan,
                      const std::function<void(std::uint64_t)>& begun = nullptr);
  /// Stops run `id` (the run in progress when absent) with its stop sequence and ends it as
  /// stopped once the sequence is done; nothing when that run is not in progress, when it was
  /// not started by start(), or when a stop of it is under way. A stop during the start waits
  /// until the start sequence is done. A failing command ends the run as failed and its error is
  /// thrown, except a refusal of a run that meanwhile ended by itself (nothing was left to stop).
  void stop(std::optional<std::uint64_t> id = std::nullopt);
  /// As stop(); the record of the run says it was cancelled (its caller withdrew it).
  void cancel(std::optional<std::uint64_t> id = std::nullopt);
  /// Takes over the run that the device's connect() found on the instrument (a device built with
  /// `adopt_run`): opens it as a run of this controller, with the plan read from the instrument,
  /// calls `begun` with its id and plan, and watches it like a run started here (live values to
  /// its rest, its timed end, stop()). Absent, with nothing done, when no run was found since
  /// the last connect() or it was taken over already, or when a run is in progress.
  std::optional<std::uint64_t> adopt_found(
      const std::function<void(std::uint64_t, const RunPlan&)>& begun = nullptr);
  /// Whether a run is in progress.
  bool running() const;
  /// The record id of run `id` while it is in progress; empty otherwise or when not recorded.
  std::string record_id(std::uint64_t id) const;
  /// Starts shipping the records to the central database, when there is one, before the first
  /// run: what earlier programs left unshipped in the file goes at once. The device calls it
  /// once its log is set up.
  void start_shipping();
  /// Blocks until the records reported so far are written (or given up), or until `limit` has
  /// passed (absent: no limit). Returns whether they were.
  bool flush_records(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  /// Throws the refusal of start() (50003) when a run is in progress.
  void refuse_while_running() const;

  /// Temperature control apart from runs is on with the target `celsius` (°C), asked for by
  /// `caller`: opens its record unless one is open, else sets the record's target. Returns the
  /// record's id; empty in simulation mode and when runs are not recorded.
  std::string hold_temperature(double celsius, const std::string& caller);
  /// Ends the record of temperature control apart from runs as `how` (stopped; failed with
  /// `error`; closed reads unknown); nothing when none is open.
  void end_held_temperature(RunEnd how, std::shared_ptr<const ZelvoDeviceError> error = nullptr);
  /// A temperature read apart from the monitor (°C): a sample of held temperature control.
  void note_temperature(double celsius);
  /// How held temperature control stands against its target, judged from the temperatures read
  /// since the target was set (the monitor's and note_temperature()'s).
  TargetReach held_temperature_reach() const;

  /// Calls `listener` with the end of every run from now on; returns its id for removal.
  std::uint64_t add_end_listener(EndListener listener);
  /// After it returns the listener is not called again, unless a call is under way on another
  /// thread.
  void remove_end_listener(std::uint64_t id);

  // Called by the device.

  /// Before a command: a stop command (exactly "shakeOff", "tempOff",
  /// "shakeOffWithDeenergizeSoleonid", "shakeOffNonZeroPos", "shakeEmergencyOff") ends a running
  /// monitor first and waits for its end; but "tempOff" leaves the monitor of a run started by
  /// start() without heating of its own (temperature control beside the run is switched off).
  void before_command(std::string_view cmdString);
  /// After a command succeeded: a run start forgets the target speed (a new start needs a new
  /// setShakeTargetSpeed); shakeOnWithRuntime, or shakeOn and tempOn with `check_running`, start
  /// the monitor unless one runs; a new target speed during a watched run starts a new speed-up
  /// for the watch. Returns whether this command started the monitor.
  bool after_command(const CurrentCommand& command, const ExecOptions& options);
  /// Notes a warning added to the device's list for the run in progress.
  void note_warning(const std::string& code);
  /// connect() found `run` going on the instrument (absent: none), with temperature control
  /// on when `heating`; adopt_found() takes it over.
  void note_found(std::optional<RunPlan> run, bool heating);
  /// Blocks until the monitor this thread started has ended (exec_cmd's `blocking`).
  void wait_monitor_end();
  /// The device closes: the run in progress ends as closed and the monitor is asked to end
  /// without touching the instrument.
  void closing();
  /// Joins the monitor unless called on it.
  void join_monitor();

  /// Set while the monitor runs; clearing it asks the monitor to end.
  EventFlag& monitor_active() { return active_; }
  /// Set when the monitor has ended; cleared by the start of the next.
  EventFlag& monitor_stopped() { return stopped_; }

 private:
  struct Record {
    std::uint64_t id = 0;
    std::optional<RunPlan> plan{};  ///< runs started by start()
    bool starting = false;          ///< start() is sending the start sequence
    bool speeding_up = false;       ///< start() waits for the monitor to see the speed-up end
    /// A target speed set while the run was watched, for the monitor to take (rpm).
    std::optional<long> new_target{};
    bool stopping = false;   ///< stop() is sending the stop sequence
    bool cancelled = false;  ///< the stop was a cancel
    std::vector<std::string> warnings{};
    std::string record_id{};      ///< empty: not recorded
    std::int64_t started_ms = 0;  ///< UTC
    double started_at = 0;        ///< the device's clock
  };
  /// What the monitor watches and how its run ends by itself.
  struct MonitorPlan {
    bool timed = false;  ///< shakeOnWithRuntime: the instrument counts down
    bool check_speed = false;
    bool check_temp = false;
    long timer = 0;       ///< seconds of a timed heating-only run; 0 = no timer
    bool shaking = true;  ///< the end sequence waits for the home position
    /// A run started by start() without heating of its own: temperature control, when on, was
    /// switched on beside the run, and the run's end leaves it on.
    bool leaves_temperature = false;
    /// The target speed of a shaking run started by start(): its speed is judged and its live
    /// values go on to its rest; absent for other runs.
    std::optional<long> watched_speed{};
    long acceleration = 0;  ///< the acceleration setting of that run
    /// The target (°C) of a run started by start() with a temperature of its own: its
    /// temperature is judged (temperature_watch.hpp); absent for other runs.
    std::optional<double> watched_temperature{};
  };
  enum class MonitorExit { asked, ended_itself, speed_not_held, temperature_not_reached, failed };

  /// Starts the monitor; a run the monitor opens (a command's run) is recorded with `values`.
  bool start_monitor(MonitorPlan plan, const SetValues& values = {});
  /// What a record of this device's runs starts with: the instrument and the origin.
  RunRecord record_header(const std::string& caller) const;
  /// Opens the record of `run` (under mutex_) from `header` with `values`.
  void open_record(Record& run, RunRecord header, const SetValues& values);
  /// Makes recorder_ (with its shipper) unless it is there or runs are not recorded; under
  /// mutex_.
  void make_recorder();
  /// The device's clock now as UTC ms of `run`'s record.
  std::int64_t record_time(const Record& run) const;
  /// Hands the monitor's reading `values` to the record of the run in progress and its
  /// temperature to that of held temperature control; `timed`: its run_time is the time left.
  void record_sample(const RunningMessage& values, bool timed);
  /// Hands a temperature reading to the record and the watch of held temperature control
  /// (under mutex_). Returns whether the watch gave up with it (warning 510 is then on the
  /// record; the caller adds it to the device's list once mutex_ is free).
  bool record_held_temperature(double celsius);
  /// Hands a temperature reading to the record of held temperature control (under mutex_).
  void record_held_sample(double celsius);
  void stop_as(std::optional<std::uint64_t> id, bool cancel);
  void monitor(MonitorPlan plan);
  /// One query of the monitor's readings: a background query that is asked once more, after
  /// its late bytes are drained, when its reply is not complete in its window; only a second
  /// miss in a row fails it (and so the run).
  std::string monitor_query(std::string_view cmdString);
  MonitorExit watch(const MonitorPlan& plan, std::shared_ptr<const ZelvoDeviceError>& failure);
  /// `speed` judges a watched run (null for others).
  void end_timed_run(const MonitorPlan& plan, SpeedWatch* speed);
  /// At a watched run's timed end: reads and publishes its values until the shaker is at rest,
  /// judging its speed while the instrument's time runs.
  void follow_to_rest(const MonitorPlan& plan, SpeedWatch& speed);
  /// Takes the monitor's speed reading `rpm` of the watched run at `now`.
  void judge_speed(SpeedWatch& watch, double now, long rpm);
  /// Takes the monitor's temperature reading `celsius` at `now` of a run with a temperature of
  /// its own (target `target`): the first starts the watch; warning 510 when the rule gives up.
  void judge_temperature(std::optional<TemperatureWatch>& watch, double target, double now,
                         double celsius);
  /// How the timed end of a run watched by `plan` comes out, from its speed (null: not watched)
  /// and its temperature (absent: never read); adds the warning of what was not reached.
  MonitorExit timed_end_exit(const MonitorPlan& plan, const SpeedWatch* speed,
                             const std::optional<TemperatureWatch>& temperature);
  /// The monitor saw the watched run's speed-up end: start() may return.
  void speed_up_over();
  void handle_monitor_failure(const ZelvoDeviceError& failure);
  void stop_monitor();
  /// The start sequence of run `id` is done (or failed): wakes the stops waiting for it.
  void started(std::uint64_t id);
  /// Whether the run in progress was started by start() without heating of its own.
  bool run_leaves_temperature() const;
  /// Whether run `id` is the run in progress.
  bool in_progress(std::uint64_t id) const;
  /// Ends run `id` (the run in progress when absent) unless it has ended; delivers the event.
  void end(std::optional<std::uint64_t> id, RunEnd how,
           std::shared_ptr<const ZelvoDeviceError> error = nullptr, bool unless_stopping = false);

  ZelvoDevice& device_;
  const Recording recording_;
  EventFlag active_;
  EventFlag stopped_;
  std::thread monitor_thread_;

  mutable std::mutex mutex_;
  std::optional<Record> run_;                                              // guarded by mutex_
  std::uint64_t next_id_ = 1;                                              // guarded by mutex_
  std::map<std::uint64_t, std::shared_ptr<const EndListener>> listeners_;  // guarded by mutex_
  std::condition_variable start_done_;  // with mutex_: a start sequence is done
  std::uint64_t next_listener_ = 1;     // guarded by mutex_
  std::optional<RunPlan> found_;        // guarded by mutex_: the run connect() found
  bool found_heating_ = false;          // guarded by mutex_
  /// The last setTempTarget's value (°C), for the record of a command's run; guarded by mutex_.
  std::optional<double> temperature_target_;
  /// Made at the first recorded run; guarded by mutex_ (its reports return at once).
  std::unique_ptr<RunRecorder> recorder_;
  /// Temperature control apart from runs while it is recorded (hold_temperature); guarded by
  /// mutex_.
  std::optional<Record> held_;
  /// The target of held temperature control (°C) and its watch, started by the first reading
  /// after the target was set; guarded by mutex_. Absent watch with a target: no reading yet.
  std::optional<double> held_target_;
  std::optional<TemperatureWatch> held_watch_;
};

}  // namespace zelvo::kernel
