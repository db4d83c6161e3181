// ZelvoDevice: the kernel's one object per instrument. It owns the serial line to the instrument,
// the status triple (main, clamp, temperature) as the kernel sees it, the warning list, the locks
// that order the kernel's threads, the optional kernel log and the link to the bus. exec_cmd is
// the one entry through which commands reach the instrument; commands that start a motion return
// only when a post-poll routine has seen it complete (or gave up with a warning). Runs belong to
// the record's RunController (run/run_controller.hpp): its monitor thread watches a run and
// publishes live values on the bus, and it delivers the end of every run.
//
// Failures are ZelvoDeviceError exceptions (exceptions.hpp). A timed-out poll becomes an entry of
// the warning list, not an exception. Times are seconds on the device's TimeSource, which runs
// k times faster when the record is built with `time_scale` k, and is a test's virtual clock when
// the record is built with `virtual_clock`.
//
// Threads and locks.
// - Any thread may call exec_cmd, get_status, get_warnings, empty_warnings, publish_status.
// - Locks, always taken in this order: connect_lock, exec_cmd_lock (one foreground command, its
//   post-poll included), exec_bg_cmd_lock (one background query), the line lock (one exchange:
//   buffer check, write, wait, read), then readSerialLock or writeSerialLock (never both), then
//   write_log_lock. state_mutex_ is a leaf: held only to read or change the status triple, the
//   warning list, the recorded values and the current-command fields, never while calling out.
// - A background query of the running monitor first waits, at most TIMEOUT_POST_POLL_SHAKE_OFF,
//   for the foreground command in progress to finish; the wait ends early when the monitor is
//   asked to stop. A post-poll query skips that wait: its own thread holds the foreground lock.
// - A background command answered "e" reads the error list on the same thread without taking the
//   background lock again: the lock remembers its owner thread.
// - Every exchange holds the line lock from the buffer check to the read, so a foreground command
//   and a monitor query never interleave on the line in either direction.
// - Bus messages are sent on the thread that made the change, after it, with no record lock but
//   the command lock held; a listener must not execute a command on that thread.
// - The run controller's monitor thread is started by the thread executing the run's start
//   command and is stopped and joined by the stop commands' pipeline, by the next run, by close()
//   or by the destructor. The controller's own lock comes after all of these and is never held
//   together with state_mutex_ (run/run_controller.hpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/bus.hpp"
#include "kernel/catalogue.hpp"
#include "kernel/event_flag.hpp"
#include "kernel/exceptions.hpp"
#include "kernel/framing.hpp"
#include "kernel/kernel_log.hpp"
#include "kernel/probe_queue.hpp"
#include "kernel/serial_port.hpp"
#include "kernel/serial_ports.hpp"
#include "kernel/status.hpp"
#include "kernel/time_source.hpp"

namespace zelvo::kernel {

class RunController;

/// Constructor options of ZelvoDevice.
struct ZelvoDeviceOptions {
  /// Port to use; absent = search all ports when connecting.
  std::optional<std::string> port_name{};
  /// Serial number the instrument must have; empty = any.
  std::optional<std::string> serial_number{};
  /// Write a kernel log file (it becomes the process-wide log).
  bool create_log_file = false;
  /// Log directory below the working directory; absent or empty = "log".
  std::optional<std::string> path_to_log_dir{};
  /// Log file name; absent or empty = "device_kernel_<date>_<time>.log".
  std::optional<std::string> log_file_name{};
  LogLevel log_level = LogLevel::debug;
  /// Send bus messages; ZelvoDevice::USE_PUBSUB overrides it.
  bool use_pubsub = true;
  /// Only parse commands, never touch the port or the status.
  bool is_simulating = false;
  /// Only consider ports of the instrument maker; ZelvoDevice::CHECK_MANUFACTURER overrides it.
  bool check_manufacturer = false;
  /// Kernel seconds per real second for every sleep, wait and clock reading (tests only).
  double time_scale = 1.0;
  /// Clock of every sleep, wait and clock reading instead of real time (tests only; overrides
  /// `time_scale`); null = real time.
  std::shared_ptr<support::VirtualClock> virtual_clock{};
  /// Bus to publish on; null = the process-wide Bus::instance().
  Bus* bus = nullptr;
  /// Lists the ports to search when `port_name` is absent; empty = enumerate_serial_ports.
  PortEnumerator list_ports{};
};

/// Named options of exec_cmd; an absent option takes its default.
struct ExecOptions {
  /// Publish this command's own status changes (EXEC marker, final, return to old). Default true.
  std::optional<bool> publish{};
  /// Background query: no permission check, no EXEC marker, no final status. Default false.
  std::optional<bool> background_cmd{};
  /// Run the entry's post-poll routine. Default: the entry's `post_call_exec`.
  std::optional<bool> polling{};
  /// Status values after success. Default: the entry's `post_status`, else the old status.
  std::optional<std::vector<std::string>> newStatus{};
  /// Accept an empty or incomplete reply. Default: true for cmd_list_FirstReadEmpty.
  std::optional<bool> allow_empty_read{};
  /// Seconds between write and read. Default: the entry's `wait_time`.
  std::optional<double> waitTime{};
  /// Look for an unsolicited error message before the exchange. Default true.
  std::optional<bool> check_input_buffer{};
  /// shakeOn and tempOn only: start the running monitor after success. Default false.
  std::optional<bool> check_running{};
  /// The monitor also reads the actual speed. Default false.
  std::optional<bool> check_running_speed{};
  /// The monitor also reads the actual temperature. Default false.
  std::optional<bool> check_running_temp{};
  /// Return only when the monitor started by this command has ended. Default false.
  std::optional<bool> blocking{};
};

/// Features of the instrument, in the order get_features() documents them (shaking, clamp,
/// temperature), so that `auto [shake, elm, temp] = device.get_features();` reads them right;
/// absent until known.
struct Features {
  std::optional<bool> can_shake{};
  std::optional<bool> can_elm{};
  std::optional<bool> can_temp{};
};

/// Identity of the instrument: port, type text and serial number (without leading zeros).
struct DeviceInfo {
  std::optional<std::string> port{};
  std::string description;
  std::optional<std::string> serial_number{};
};

/// Shaking speed range in rpm and acceleration range; absent until read.
struct ShakeRange {
  std::optional<long> min_speed{};
  std::optional<long> max_speed{};
  std::optional<long> min_acc{};
  std::optional<long> max_acc{};
};

/// Temperature range in degrees Celsius; absent until read.
struct TempRange {
  std::optional<double> min_temp{};
  std::optional<double> max_temp{};
};

/// The command being executed: the string as given, catalogue name, value digits and entry.
struct CurrentCommand {
  std::optional<std::string> cmdString{};
  std::optional<std::string> cmdName{};
  std::optional<std::string> cmdValue{};
  const CommandEntry* cmdDictValue = nullptr;
};

class ZelvoDevice {
 public:
  /// Class-wide overrides of the options `use_pubsub` and `check_manufacturer`; set them before
  /// creating records, from one thread.
  inline static std::optional<bool> USE_PUBSUB;
  inline static std::optional<bool> CHECK_MANUFACTURER;

  /// Builds the record (the port stays closed). Throws ZelvoDeviceCommunicationError 50015 when
  /// the log file cannot be created.
  explicit ZelvoDevice(const ZelvoDeviceOptions& options = {});
  /// close(): ends within about a second in every state and never throws.
  ~ZelvoDevice();
  ZelvoDevice(const ZelvoDevice&) = delete;
  ZelvoDevice& operator=(const ZelvoDevice&) = delete;

  /// Executes one command and returns its reply. A kernel failure is raised on the process's main
  /// thread or with `internal_cmd`; on other threads it is published on
  /// "device_raised_exception" (or printed when the bus is off) and the result is absent.
  /// `cmd_event`, when given, receives the reply and is set when the call ends.
  std::optional<std::string> exec_cmd(std::string_view cmdString, const ExecOptions& options = {},
                                      CommandEvent* cmd_event = nullptr, bool internal_cmd = false);

  /// Finds the instrument (the port given to the constructor, else every port listed, probed in
  /// parallel), opens the line to it, reads identity, features and ranges, and brings a shaking,
  /// unclamped or heating instrument to rest. `cmd_event` is handed to every command executed.
  /// Waits at most 5 s for connect_lock when several ports are probed; stopping a shaking
  /// instrument waits for its stop and home polls. When no instrument could be connected, throws
  /// ZelvoDeviceCommunicationError 50016 on the main thread and returns normally on others (the
  /// line then stays closed). Failures of other kinds pass through.
  void connect(CommandEvent* cmd_event = nullptr);
  /// Probes one port on a temporary connection (0.2 s time-outs) and puts one entry into
  /// `rtv_queue`: the port name when it carries an instrument with serial number `sn_to_check`
  /// (any when absent), else absent. Port failures are logged, never thrown. Touches no field.
  void _is_correct_zelvodevice(ProbeQueue& rtv_queue, const std::string& com_port_to_check,
                               const std::optional<std::string>& sn_to_check) const;
  /// Discovery: probes `candidates` (one on this thread; several on one thread each, after
  /// taking connect_lock through `lock`, waiting at most 5 s) and returns the port whose probe
  /// first reported the instrument sought; absent when none did or the lock was not taken.
  std::optional<std::string> _discover(const std::vector<std::string>& candidates,
                                       std::unique_lock<std::mutex>& lock) const;
  /// Port, description and serial number as they stand.
  DeviceInfo get_info() const;
  /// Speed and acceleration ranges as they stand.
  ShakeRange get_shake_range() const;
  /// Temperature range as it stands.
  TempRange get_temp_range() const;
  /// Held by connect while it probes several ports; another holder makes it give up after 5 s.
  std::mutex& connect_lock() { return connect_lock_; }

  /// A copy of the status triple.
  StatusTriple get_status() const;
  /// Sends the current status on "change_zelvodevice_status" (without `resp_cmd`).
  void publish_status() const;
  /// (code, message) per warning, in the order they first occurred.
  std::vector<std::pair<std::string, std::string>> get_warnings() const;
  void empty_warnings();
  Features get_features() const;

  /// Opens `path` as the instrument's line without probing it.
  void attach_port(const std::string& path);
  /// Whether the working connection to the instrument is open.
  bool is_open() const { return port_.is_open(); }
  /// Closes the working connection. A poll or wait in progress on any thread is cancelled (its
  /// command fails with 50011 and the status ERROR), a running monitor ends without touching
  /// the instrument (a run goes on on the instrument, as after the program ends), and the line
  /// closes. Returns within about a second whatever the device is doing, unless a bus listener
  /// blocks the thread that sends to it. connect() may follow. Any thread may call it, except
  /// a bus listener that runs on a thread executing a command or on the monitor.
  void close() noexcept;
  /// Records the features of the attached instrument.
  void set_features(const Features& features);

  std::optional<std::string> port() const;
  std::optional<std::string> serial_number() const;
  bool use_pubsub() const { return use_pubsub_; }
  bool is_simulating() const { return is_simulating_; }
  /// Switches simulation mode (commands only parsed, answered "ok", never sent) for the
  /// commands that begin after it; any thread. A connect() in progress gives back, when it ends,
  /// the mode it found at its start.
  void set_simulating(bool on) { is_simulating_.store(on); }
  bool check_manuf() const { return check_manuf_; }
  /// Target speed last set with setShakeTargetSpeed, 0 = not set.
  long speed() const;
  /// Acceleration last set with setShakeAcceleration.
  long acceleration() const;
  /// The current-command fields.
  CurrentCommand current_command() const;
  const TimeSource& time_source() const { return clock_; }
  /// The owner of this record's runs.
  RunController& runs() { return *runs_; }
  /// Set while a running monitor runs; clearing it asks the monitor to end.
  EventFlag& runningThread_active();
  /// Set when a running monitor has ended.
  EventFlag& running_stopped();

  /// Pause, query, expected code, limit, warning and log texts of one status-poll routine.
  struct StatusPollSpec;

  // Kernel-internal operations, public so that the connection code, embedding programs and tests
  // can drive single steps. They expect the locks described above to be held by their callers
  // where the description says so.

  /// Changes the status triple: each value goes into its slot, values of no slot are skipped.
  /// Publishes the whole triple when a slot changed and `publish` is true.
  void _change_zelvodevice_status(const std::vector<std::string>& change_status,
                                  bool publish = true, const std::string& resp_cmd = "");
  /// Appends a warning code unless the list holds it already.
  void _add_warning(const std::string& warning_nr);
  /// Writes one tagged kernel line at level "d", "i", "w" or "e"; other letters write nothing.
  void _write_log_message(std::string_view message, std::string_view level) const;

  /// Parses a command string; logs its start and end lines.
  std::variant<ParsedCommand, ParseFailure> _exec_cmd_verify(std::string_view cmdString) const;
  /// Answers getErrorDescription and getWarningList. Throws ZelvoDeviceExecCmdError 50001.
  std::string _exec_cmd_api(const CurrentCommand& command) const;
  /// Reads and drops what waits in the input buffer; throws ZelvoDeviceHasError 50006 (empty
  /// command string) when it is an error message. Serial failures pass through.
  void _exec_cmd_check_input_buffer();
  /// Writes the command string and CR. A write time-out sets ERROR and throws 50011; other serial
  /// failures pass through.
  void _exec_cmd_write(const CurrentCommand& command);
  /// Reads what is waiting, once, and classifies it. Throws 50013, 50014, 50017, 50006, 50004,
  /// 50005; serial failures and Utf8Error pass through.
  std::string _exec_cmd_read(const CurrentCommand& command, bool allow_empty_read = false);

 private:
  struct PipelineResult;
  class CommandLock;
  friend class RunController;

  PipelineResult _exec_cmd(std::string_view cmdString, const ExecOptions& options);
  void _exec_cmd_check_status(const CurrentCommand& command) const;
  std::string _exec_background_cmd(std::string_view cmdString, ExecOptions options = {});
  std::string run_exchange(const CurrentCommand& command, const ExecOptions& options, bool polling,
                           std::vector<std::string>& target, const StatusTriple& old_status);
  void prepare_line(const CurrentCommand& command, bool check_input_buffer);
  std::string handle_exchange_failure(std::exception_ptr failure, const CurrentCommand& command,
                                      const ExecOptions& options, bool allow_empty_read,
                                      std::string reply, std::vector<std::string>& target,
                                      const StatusTriple& old_status);
  bool after_exchange(const CurrentCommand& command, const ExecOptions& options,
                      const std::string& reply, const std::vector<std::string>& target);
  void report_thread_failure(const ZelvoDeviceError& error) const;
  void wait_for_foreground_idle();
  void set_current_command(const CurrentCommand& command);
  bool publishing() const { return use_pubsub_ && bus_ != nullptr; }
  /// Sleeps `seconds` kernel seconds; throws SerialError (operation cancelled) at once when
  /// close() runs meanwhile.
  void pause(double seconds) const;
  void set_status_error();

  // Post-poll routines (post_poll.cpp); `command` is the command whose routine runs.
  bool run_post_poll(const CurrentCommand& command);
  bool _post_pollGetStatus(const CurrentCommand& command, std::string_view statusCmd,
                           std::string_view poll_status, double timeout);
  std::pair<long, long> _post_pollGetSpeed(double time_frame = 1, double wait_time = 0.2);
  bool _post_pollShakeOff(const CurrentCommand& command);
  bool _post_pollShakeEmergencyOff(const CurrentCommand& command);
  bool _post_pollShakeOn(const CurrentCommand& command, std::optional<long> speed_val = {},
                         std::optional<long> speed_change = {});
  bool _post_pollSetShakeTargetSpeed(const CurrentCommand& command);
  bool _post_pollTempOn(const CurrentCommand& command);
  bool _post_pollSetTempTarget(const CurrentCommand& command);
  bool status_poll_routine(const CurrentCommand& command, const StatusPollSpec& spec,
                           bool skip_query = false);
  double query_number(std::string_view query);

  // Connecting (connect.cpp, connect_reading.cpp).
  bool take_connect_lock(std::unique_lock<std::mutex>& lock) const;
  bool read_instrument(CommandEvent* cmd_event);
  void read_specifications(CommandEvent* cmd_event);
  void read_shake_features(CommandEvent* cmd_event);
  void read_clamp_feature(CommandEvent* cmd_event);
  void read_temp_feature(CommandEvent* cmd_event);
  std::string connect_cmd(std::string_view cmdString, CommandEvent* cmd_event);
  void set_feature(std::optional<bool> Features::*feature, bool can);
  std::optional<std::string> group_cmd(std::string_view cmdString, CommandEvent* cmd_event);

  /// Writes `bytes` straight to the port (the monitor's raw stops); failures are dropped.
  void write_raw(std::string_view bytes);

  // Locks, in the order they are taken.
  std::mutex connect_lock_;
  std::mutex exec_cmd_lock_;
  std::mutex exec_bg_cmd_lock_;
  std::mutex line_lock_;
  std::mutex writeSerialLock_;
  std::mutex readSerialLock_;
  mutable std::mutex write_log_lock_;
  mutable std::mutex state_mutex_;
  /// Threads holding the two command locks (default id = none).
  std::atomic<std::thread::id> foreground_owner_{};
  std::atomic<std::thread::id> background_owner_{};

  TimeSource clock_;
  SerialPort port_;
  std::atomic<bool> is_simulating_;
  const bool check_manuf_;
  bool use_pubsub_ = false;
  Bus* bus_ = nullptr;
  std::shared_ptr<spdlog::logger> logger_;
  const PortEnumerator list_ports_;

  // Guarded by state_mutex_.
  std::optional<std::string> port_name_{};
  std::optional<std::string> serial_number_{};
  std::string description_;
  Features features_;
  ShakeRange shake_range_;
  TempRange temp_range_;
  StatusTriple status_{std::string(IDLE), std::string(ELM_CLOSED), std::string(TEMP_OFF)};
  std::vector<std::string> warning_list_;
  long acceleration_ = 0;
  long speed_ = 0;
  long speed_range_ = 40;
  CurrentCommand current_;
  /// The foreground command executed last; its wait time is the monitor's stop-poll tick.
  CurrentCommand last_foreground_;

  /// Set while close() runs: every pause ends at once and throws.
  EventFlag closing_;
  /// Last: destroyed first, while everything its monitor uses still exists.
  std::unique_ptr<RunController> runs_;
};

/// A reply that is not valid UTF-8 (passes through the read step; the pipeline maps it to 50012).
class Utf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelvo::kernel
