// zelvo::Shaker: one Zelvo shaker driven with typed values, for programs that embed the kernel.
//
//   zelvo::Shaker shaker;
//   shaker.connect({.port = "/dev/ttyUSB0"});
//   auto live = shaker.on_live_values([](const zelvo::LiveValues& v) { ... });
//   zelvo::Run run = shaker.start({.duration = std::chrono::seconds{10}, .speed = 500});
//   run.wait();
//
// The facade sends what the control panel sends (the same start and stop sequences) through the
// kernel's one command path; a run as a whole (its sequences, its monitor, both timed ends and
// its one end with the warnings raised during it) belongs to the kernel's run controller, whose
// end the facade hands on. Values are checked against the ranges the instrument reported before
// anything goes on the line.
//
// Errors: every failure is a zelvo::Error (<zelvo/error.hpp>: the kernel's exception family,
// with the kernel's code in `error_no`, its text in `error_msg`, the command concerned in
// `cmd_string` and the kind of failure in `kind`), thrown to the caller on whichever thread
// called. A call refused before sending is a kernel::ZelvoDeviceExecCmdError with code "50003"
// whose message gives the reason: of kind ErrorKind::out_of_range for a value (not finite,
// outside the instrument's range once rounded to its resolution, or too large for its command;
// the message names the value and the range), ErrorKind::refused otherwise. A call on a closed
// line is a kernel::ZelvoDeviceCommunicationError "50016".
//
// A lost line: when the line to the instrument fails (a pulled cable, an instrument switched off),
// the kernel closes it and every later call fails as a communication error "50016" that says the
// line is lost, until reset() opens the same port again, checks that the same instrument (by its
// serial number) answers, reads it as connect() does and resets it.
//
// Blocking: connect() searches and reads the instrument (about a second per port; longer when
// it must first stop a shaking instrument). Every command call blocks until the instrument has
// answered and, for motions, until the motion is complete: start() returns once the instrument
// has reached its speed (seconds; the ramp time), lock_clamp()/unlock_clamp() after the clamp
// moved (2 to 6 s), reset() after the instrument is back (10 to 30 s), stop() once the shaker is
// at rest. wait() blocks until the run has ended. close() and the destructor return within about
// a second in every state, cancelling whatever is in progress, and wait besides for the run
// records to be written while the records file cannot be written: close() at most
// kRecordsCloseWait, the destructor (or the next connect()) for one more try, which waits up to
// 2 s for another program's lock at each of its steps.
//
// Records: every run is recorded by the kernel (kernel/record/: in ConnectOptions::records_file,
// else $ZELVO_RUNS_DB, by default ~/.local/share/zelvo/runs.sqlite) with ConnectOptions::front_end
// and RunOptions::caller; Run::record_id() names its record. Recording never holds a run up. A
// records file that cannot be written for a while (another program's lock, a full disk) loses
// nothing: the kernel keeps what it could not write in memory and writes it once it can, so a
// record id handed out names a record that exists once the file can be written again; only what
// stays unwritten for 5 minutes is given up, and its record then ends as "unknown" with a note.
// on_records() tells when the records cannot be kept and when they are again. With a central
// database (ConnectOptions::central_records, else $ZELVO_RUNS_CENTRAL) the records file is
// shipped to it in the background; a central database out of reach delays the shipping only
// (RecordsNotice::store is central), what is not shipped stays in the file for later.
//
// Threads: all members may be called from any thread, also at the same time (the kernel
// serialises the line), except connect() and the destructor, which must not overlap other calls.
// Callbacks run on the Shaker's own delivery thread, one at a time, in the order of the events,
// never while a kernel lock is held; they may call any member but must not destroy the Shaker
// and should return promptly (close() waits for none of them, the destructor for the one that
// runs). Status changes (on_status), live values and run ends are pushed: nothing needs polling.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "zelvo/error.hpp"
#include "zelvo/records_notice.hpp"
#include "zelvo/run_end.hpp"

namespace zelvo {

namespace detail {
struct ShakerAccess;
}

/// How to find the instrument.
struct ConnectOptions {
  /// Serial port, e.g. "/dev/ttyUSB0"; absent = search every serial port of the machine.
  std::optional<std::string> port{};
  /// Serial number the instrument must have (without leading zeros); absent = any.
  std::optional<std::string> serial_number{};
  /// Write the kernel log into the folder "log" of the working directory.
  bool log_file = false;
  /// Write the kernel's lines into the program's own process-wide log instead (spdlog's default
  /// logger as the program has set it up when connect() is called: its level and outputs decide
  /// what is kept and where); `log_file` then makes no file.
  bool log_to_process_log = false;
  /// Kernel seconds per real second, for tests against a simulator running at the same scale.
  double time_scale = 1.0;
  /// Take over a run found on the instrument (a program that watched it ended, say): it becomes
  /// the run in progress (current_run(), running(), live values, stop(), its timed end) and
  /// temperature control that is on stays on. Off: connect() brings the instrument to rest.
  bool adopt_run = false;
  /// Who drives the runs, as the run records name it: "panel", "sila", "python" or "embed".
  std::string front_end = "embed";
  /// The run records file (SQLite, made with its folders when missing); absent = $ZELVO_RUNS_DB,
  /// else $XDG_DATA_HOME/zelvo/runs.sqlite, else ~/.local/share/zelvo/runs.sqlite. An empty
  /// path records no runs.
  std::optional<std::filesystem::path> records_file{};
  /// The lab's central database the run records are shipped to, in the background: a libpq
  /// connection string ("postgresql://pc12@db.lab/runs?sslmode=verify-full") that holds no
  /// password (libpq's password or service file gives it; one with a password is refused).
  /// Absent = $ZELVO_RUNS_CENTRAL; empty = not shipped, whatever the environment says.
  std::optional<std::string> central_records{};
};

/// Who the instrument is.
struct Identity {
  std::string port;
  std::string description;    ///< instrument type, e.g. "Orbital Shaker TC ELM"
  std::string serial_number;  ///< without leading zeros
  std::string version;        ///< as the instrument reports it; empty when it did not say
};

/// What the instrument can do, in the kernel's order: shaking, clamp, temperature.
struct Features {
  bool shake = false;
  bool clamp = false;
  bool temperature = false;
};

/// An inclusive range.
template <class Number>
struct Range {
  Number min{};
  Number max{};
};

/// The ranges the instrument accepts; absent for a part it does not have.
struct Ranges {
  std::optional<Range<int>> speed{};           ///< rpm
  std::optional<Range<int>> acceleration{};    ///< the instrument's acceleration setting
  std::optional<Range<double>> temperature{};  ///< degrees Celsius
};

/// The instrument's main state as the kernel sees it.
enum class State { idle, run, eco, error, busy };

/// A snapshot of the instrument's status.
struct Status {
  State state = State::idle;
  bool clamp_open = false;
  bool heating = false;  ///< temperature control on
  /// While temperature control is on: its target in degrees Celsius, the last one this Shaker
  /// set (tenths kept as given), or the instrument's when a connect with `adopt_run` found
  /// control on. Absent while it is off.
  std::optional<double> target_temperature{};
};

/// What to run. At least one of `speed` (shaking) and `temperature` (heating) must be given. The
/// values are taken as given and checked by start(), so that whatever a caller passes (a NaN, a
/// huge number) is refused with its range rather than changed on the way.
///
/// A run with a `temperature` heats as the control panel does: temperature control belongs to
/// the run and goes off with it. To shake at a temperature for longer than one run, switch
/// temperature control on apart from runs (Shaker::control_temperature) and start runs without
/// a temperature.
struct RunOptions {
  /// Run time in whole seconds, at most kLongestRun; absent (or zero) = the run lasts until
  /// stop(). Shaking runs last at least 3 s.
  std::optional<std::chrono::duration<double>> duration{};
  /// Shaking speed in rpm; absent = no shaking.
  std::optional<std::int64_t> speed{};
  /// Acceleration setting for the shaking; absent = the instrument's current setting.
  std::optional<std::int64_t> acceleration{};
  /// Target temperature in degrees Celsius (tenths are kept); absent = no heating.
  std::optional<double> temperature{};
  /// Who asked for the run apart from the program's user (a SiLA client's address), for the
  /// run's record; empty = nobody else.
  std::string caller{};
};

/// The window of the kernel's temperature rule: the target ± this, degrees Celsius.
inline constexpr double kRuleTemperatureWindow = 0.25;

/// How Shaker::wait_for_temperature() waits. The window and the number of readings in it are the
/// kernel's temperature rule's (kernel/run/temperature_watch.hpp): three readings in a row, 2 s
/// apart, within 0.25 °C of the target; a wider tolerance suits a script that only needs the
/// plate warm, a narrower one asks more than the rule does and may never be met.
struct TemperatureWait {
  /// Half the window around the target, degrees Celsius; finite and above zero.
  double tolerance_celsius = kRuleTemperatureWindow;
  /// How long to wait at most, in kernel time from the call; absent = until the target is reached
  /// or the rule gives up (40 s per °C of the difference, at least 80 s).
  std::optional<std::chrono::milliseconds> timeout{};
  /// A stop requested here ends the wait within a moment (a reading under way goes to its end),
  /// for a caller that gave up waiting on another thread.
  std::stop_token stop{};
};

/// The longest run time, seconds: the most the run-time command's digits carry.
inline constexpr std::int64_t kLongestRun = 999'999'999;

/// How long close() waits at most for run records that the records file does not take.
inline constexpr std::chrono::seconds kRecordsCloseWait{10};

/// Live values of a run, about once a second.
struct LiveValues {
  std::chrono::seconds elapsed{};
  /// Time left of a timed run.
  std::optional<std::chrono::seconds> remaining{};
  std::optional<int> speed{};           ///< actual rpm, when shaking
  std::optional<double> temperature{};  ///< actual degrees Celsius, when heating
};

/// Keeps a callback registered; unregisters it when destroyed or reset. May outlive the Shaker.
class Subscription {
 public:
  Subscription() = default;
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  /// Unregisters the callback; after it returns the callback is not called again, unless this
  /// runs inside that callback (then it is not called again after it returns).
  void reset() noexcept;

  struct Registry;

 private:
  friend class Shaker;
  friend class Run;
  Subscription(std::weak_ptr<Registry> registry, std::uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  std::weak_ptr<Registry> registry_;
  std::uint64_t id_ = 0;
};

/// One run started by Shaker::start(). Copies share the run; a default-constructed Run is no run
/// (ended as RunEnd::none). Its end is kept: a handle asked after the run has ended still knows
/// how it ended. All members may be called from any thread, also at the same time, until the
/// Shaker that started the run is destroyed.
class Run {
 public:
  Run() = default;

  /// Whether the run is still in progress.
  bool running() const;
  /// How the run ended; absent while it is in progress.
  std::optional<RunEnd> end() const;
  /// Whether the run's end has been handed to the on_run_end listeners. The end is known a moment
  /// before (end()); by then every live value of the run has been handed on as well. A reader of
  /// the live values waits for this to know it has had the last of them.
  bool end_delivered() const;
  /// The error of a run that ended RunEnd::failed; null otherwise.
  std::shared_ptr<const Error> error() const;
  /// The warnings raised during the run (e.g. 502 when the speed was not reached in time); known
  /// once it has ended, empty before.
  std::vector<Warning> warnings() const;
  /// The id (a UUID) of the run's record in the run records (kernel/record/, zelvo_runs);
  /// empty for a run not recorded (a dry run in simulation mode, recording off).
  std::string record_id() const;
  /// Blocks until the run has ended and returns how; throws its error when it failed.
  RunEnd wait() const;
  /// As wait(), giving up after `timeout` (absent result).
  std::optional<RunEnd> wait_for(std::chrono::milliseconds timeout) const;
  /// Stops this run with the panel's stop sequence; blocks until the shaker is at rest. Nothing
  /// when this run has ended, also when a newer run is in progress.
  void stop();
  /// Calls `listener` with the live values of this run from now on, on the Shaker's delivery
  /// thread (Shaker::on_live_values sees every run's values, also those sent before start()
  /// returned).
  [[nodiscard]] Subscription on_live_values(std::function<void(const LiveValues&)> listener) const;

  struct State;

 private:
  friend class Shaker;
  explicit Run(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Shaker {
 public:
  Shaker();
  /// close(), then stops the delivery thread.
  ~Shaker();
  Shaker(const Shaker&) = delete;
  Shaker& operator=(const Shaker&) = delete;

  /// Closes an earlier line, finds the instrument, opens the line and reads identity, features
  /// and ranges; an instrument found shaking, unclamped or heating is brought to rest, unless
  /// `adopt_run` takes its run over. The line
  /// belongs to this Shaker alone until close(): another program (or Shaker) opening the same
  /// port is refused. Throws Error 50016 when no instrument is found (its message ends in "(PORT
  /// is in use by process N)" when the port given is held by another program), 50015 when the log
  /// cannot be written; std::invalid_argument, before anything is done, when the central
  /// database's connection string (ConnectOptions::central_records, else $ZELVO_RUNS_CENTRAL)
  /// holds a password or cannot be read.
  void connect(const ConnectOptions& options = {});
  /// Closes the line. A run in progress is left running on the instrument and ends for the
  /// facade as RunEnd::closed; a command in progress on another thread fails. On return the run
  /// records hold everything reported before, unless the records file could not be written for
  /// kRecordsCloseWait: then the kernel tries once more when the Shaker is destroyed or connects
  /// again, and gives up what it still cannot write (on_records() says so). Never throws.
  void close() noexcept;
  /// Whether the line to the instrument is open.
  bool is_open() const;

  /// Identity, features and ranges as read by connect(). Throw 50016 when never connected.
  Identity identity() const;
  Features features() const;
  Ranges ranges() const;
  /// The status now (no instrument query).
  Status status() const;
  /// Warnings collected since the last clear_warnings().
  std::vector<Warning> warnings() const;
  void clear_warnings();

  /// Sets the target speed (rpm), acceleration or target temperature (degrees Celsius) on the
  /// instrument, checked against its ranges first (the temperature once rounded to tenths).
  void set_speed(std::int64_t rpm);
  void set_acceleration(std::int64_t acceleration);
  void set_temperature(double celsius);

  /// Temperature control apart from runs. Switches it on with the target `celsius` (degrees
  /// Celsius, tenths kept; setTempTarget, then tempOn), or gives control that is on the new
  /// target (setTempTarget alone). The instrument allows it in IDLE, RUN and ECO, so also during
  /// a shaking run, and control stays on until switch_off_temperature(): a shaking run started
  /// while it is on reads the temperature in its live values and leaves control on at its end
  /// (its stop and its timed end send no tempOff). status() tells whether it is on and its
  /// target. Refused (50003, nothing sent) for a value as set_temperature() refuses it and while
  /// a run with a temperature of its own is in progress (that run's stop switches control off);
  /// the instrument's rules refuse it in ERROR.
  ///
  /// Control apart from runs is recorded as a run of its own (front end and `caller` as for
  /// runs; set values: the target, temperature control on): its record opens when control goes
  /// on, a new target changes its set temperature, its samples are the temperatures read anyway
  /// (a run's live values beside it, temperature()), and it ends with switch_off_temperature()
  /// (stopped, or failed with the error), a failed monitor or a lost line (failed), or close()
  /// (unknown: control goes on). Returns the record's id (the same for a new target); empty in
  /// simulation mode.
  ///
  /// Whether the target is reached is judged by the kernel's temperature rule from the
  /// temperatures read since it was set (target_reach(), wait_for_temperature()); when the rule
  /// gives up, warning 510 goes into warnings(), into those of a shaking run going on beside it and
  /// into the record. Control stays on either way: the switch-off is the caller's.
  std::string control_temperature(double celsius, const std::string& caller = {});
  /// How temperature control apart from runs stands against its target (TargetReach), from the
  /// temperatures read so far (a run's live values beside it, temperature(),
  /// wait_for_temperature());
  /// no instrument query. TargetReach::off while it is off and in simulation mode.
  TargetReach target_reach() const;
  /// Blocks until temperature control apart from runs has reached its target and returns the
  /// temperature read last (degrees Celsius): reading the temperature (temperature()) every 2 s,
  /// it returns once three readings in a row were strictly within `wait.tolerance_celsius` of the
  /// target, or at its first reading when target_reach() is reached already and that reading is
  /// within the tolerance. In simulation mode, where nothing is read, it returns NaN at once.
  /// Throws:
  /// - kernel::ZelvoDeviceHasWarningError "510" of kind ErrorKind::warning, saying the target will
  ///   not be reached, when the kernel's rule gives up on it (target_reach() not_reached: 40 s per
  ///   °C of the difference, or a temperature that has not moved by 1 °C after 40 s, as with a
  ///   heater that does not heat), also at once when it has given up already;
  /// - the same class and code of kind ErrorKind::timeout, saying the timeout passed, once
  ///   `wait.timeout` has passed (a timeout of zero takes one reading);
  /// - the refusal 50003 when control is off or goes off meanwhile, when the stop is requested,
  ///   and of kind ErrorKind::out_of_range for a tolerance that is not finite and above zero;
  /// - the error of a reading that fails.
  /// Control stays on after each.
  double wait_for_temperature(const TemperatureWait& wait = {});
  /// Switches temperature control off (tempOff) and leaves a shaking run going; nothing when it
  /// is off. Refused (50003) while a run with a temperature of its own is in progress.
  void switch_off_temperature();

  /// The actual temperature in degrees Celsius, read from the instrument now as a background
  /// query (no status change, allowed in every status, also during a run); absent in simulation
  /// mode, where nothing is asked. Refused (50003) on an instrument without temperature control;
  /// a reply that is no number is 50014.
  std::optional<double> temperature();

  /// Switches simulation mode. While it is on, every command is checked and parsed but nothing
  /// is sent and nothing changes on the instrument or in status(); a run that start() accepts
  /// ends at once as RunEnd::finished (a dry run of its sequence). connect() still reads the
  /// real instrument, and the mode is kept across connect(). Refused (50003) while a run is in
  /// progress or temperature control is on: their stop must reach the instrument.
  void set_simulating(bool on);
  /// Whether simulation mode is on (off after construction).
  bool simulating() const;

  /// Checks the values of `run` as start() does (parts the instrument has, values finite, in
  /// its ranges and in the digits of their commands) without sending anything or looking at
  /// the status; throws the refusal start() would throw. Lets a caller refuse a run at once
  /// that it starts later on another thread.
  void check(const RunOptions& run) const;
  /// Starts a run and returns its handle once it runs: the shaker has reached its speed, or the
  /// speed-up took longer than expected (warning 502). From then on its monitor judges the speed:
  /// a timed run whose speed was never reached, or left by 40 rpm or more for 5 s or more once
  /// reached, ends as RunEnd::speed_not_reached.
  /// Refused, with nothing sent, while a run is in progress, while the clamp is open or the
  /// instrument is in ERROR, for a part the instrument lacks, for a value outside its range and,
  /// for a run with a temperature, while temperature control is on (control_temperature()).
  /// A command that fails ends the sequence at once; its error is thrown and the instrument is
  /// left as that command left it (reset() clears an ERROR).
  Run start(const RunOptions& run);
  /// Stops the run in progress with the panel's stop sequence; nothing when no run is in
  /// progress. Blocks until the shaker is at rest.
  void stop();
  /// As stop(); the run's record says it was cancelled (its caller withdrew it).
  void cancel();
  /// Whether a run is in progress.
  bool running() const;
  /// The run in progress: started by start(), or taken over by connect() (adopt_run); a
  /// default Run (RunEnd::none) when none is.
  Run current_run() const;
  /// The run begun last since connect(), also once it has ended, a run whose start failed
  /// included (its record_id() names its record); a default Run when none was.
  Run last_run() const;
  /// Blocks until no run is in progress and returns how the last one ended; throws its error
  /// when it failed.
  RunEnd wait();
  /// As wait(), giving up after `timeout` (absent result).
  std::optional<RunEnd> wait_for(std::chrono::milliseconds timeout);

  /// Locks or unlocks the clamp; blocks until it has moved.
  void lock_clamp();
  void unlock_clamp();
  /// Resets the instrument (clears an ERROR); blocks until it is back. On a lost line it first
  /// opens the port again and reads the instrument, which must have the serial number read by
  /// connect(); fails as a communication error while it cannot.
  void reset();

  /// Calls `listener` with the live values of every run.
  [[nodiscard]] Subscription on_live_values(std::function<void(const LiveValues&)> listener);
  /// Calls `listener` when a run ends; `error` is set for RunEnd::failed.
  [[nodiscard]] Subscription on_run_end(
      std::function<void(RunEnd how, const Error* error)> listener);
  /// Calls `listener` with the status after each change the kernel publishes (a command's EXEC
  /// and final status, a run's end, an error); the quiet set commands of a start publish none.
  [[nodiscard]] Subscription on_status(std::function<void(const Status&)> listener);
  /// Calls `listener` when the run records cannot be kept and when they are again, once per
  /// cause (zelvo/records_notice.hpp): RecordsHealth::delayed when the records file cannot be
  /// written (what is not written is kept in memory and tried again), incomplete when part of
  /// the records was given up, written when writing works again. The kernel log has each too.
  [[nodiscard]] Subscription on_records(std::function<void(const RecordsNotice&)> listener);

 private:
  friend struct detail::ShakerAccess;  // the test hook of kernel/shaker_test_hook.hpp
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo
