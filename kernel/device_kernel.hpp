// ZelvoDevice: the kernel's one object per instrument, the face that the panel, the console entry,
// the facade and embedding programs use. Its parts, each in its own folder of kernel/:
// - device/: DeviceState (identity, features, ranges, the status triple, the warning list, the
//   recorded speed and acceleration, the current-command fields, under its own lock), DeviceLog
//   (the kernel log lines) and StatusPublisher (status changes and their bus messages);
// - line/: the Line, the port taken exclusively with its framing and exchange steps under one
//   lock;
// - command/: the command pipeline -- parse, permission check, the exchange, failure handling,
//   the post-command routines chosen from the catalogue rows -- behind exec_cmd, the one entry
//   through which commands reach the instrument; commands that start a motion return only when a
//   post-poll routine has seen it complete (or gave up with a warning);
// - connect/: discovery of the port, reading what the instrument is, and a lost line's recovery;
// - run/: the RunController, which owns runs: its monitor thread watches a run and publishes live
//   values on the bus, and it delivers the end of every run.
//
// Failures are ZelvoDeviceError exceptions (exceptions.hpp). A timed-out poll becomes an entry of
// the warning list, not an exception. Times are seconds on the device's TimeSource, which runs
// k times faster when the record is built with `time_scale` k (tests run it on a driven clock
// through kernel/device_test_hook.hpp).
//
// Threads and locks.
// - Any thread may call exec_cmd, get_status, get_warnings, empty_warnings, publish_status.
// - Locks, always taken in this order: connect_lock, exec_cmd_lock (one foreground command, its
//   post-poll included), exec_bg_cmd_lock (one background query), the line lock (the Line's one
//   mutex, held for one exchange: buffer check, write, wait, read), then the DeviceLog's write
//   lock. The DeviceState's lock is a leaf: held only inside DeviceState, never while calling out.
// - A background query of the running monitor first waits, at most TIMEOUT_POST_POLL_SHAKE_OFF,
//   for the foreground command in progress to finish; the wait ends early when the monitor is
//   asked to stop. A post-poll query skips that wait: its own thread holds the foreground lock.
// - A background command answered "e" reads the error list on the same thread without taking the
//   background lock again: the lock remembers its owner thread.
// - A monitor query whose reply is not complete at its read is asked once more after its late
//   bytes are drained, holding the line lock throughout (at most LATE_REPLY_DRAIN_TIME longer).
// - Every exchange holds the line lock from the buffer check to the read (a Line::Exchange), so a
//   foreground command and a monitor query never interleave on the line in either direction.
// - A lost line is closed by the thread whose command found it failed, holding its command lock
//   and then the line lock. A reset reopens it before taking any command lock, holding
//   connect_lock, so that two resets do not open it twice.
// - Bus messages are sent on the thread that made the change, after it, with no record lock but
//   the command lock held; a listener must not execute a command on that thread.
// - The run controller's monitor thread is started by the thread executing the run's start
//   command and is stopped and joined by the stop commands' pipeline, by the next run, by close()
//   or by the destructor. The controller's own lock comes after all of these and is never held
//   together with the DeviceState's lock (run/run_controller.hpp). Its run records are written
//   on a writer thread of their own (record/run_recorder.hpp), which no kernel thread waits for.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/bus.hpp"
#include "kernel/catalogue.hpp"
#include "kernel/device/device_log.hpp"
#include "kernel/device/device_state.hpp"
#include "kernel/device/status_publisher.hpp"
#include "kernel/event_flag.hpp"
#include "kernel/exceptions.hpp"
#include "kernel/line/framing.hpp"
#include "kernel/line/line.hpp"
#include "kernel/line/serial_ports.hpp"
#include "kernel/log_level.hpp"
#include "kernel/status.hpp"
#include "kernel/time_source.hpp"
#include "zelvo/records_notice.hpp"

namespace zelvo::kernel {

class RunController;
struct StatusPollSpec;
namespace detail {
struct DeviceAccess;
}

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
  /// Write the kernel lines into the process-wide log the embedding program has set up (spdlog's
  /// default logger at construction: its level and outputs decide what is kept and where)
  /// instead of a file of the kernel's own; no file is made then, whatever create_log_file says.
  bool log_to_process_log = false;
  /// Send bus messages; ZelvoDevice::USE_PUBSUB overrides it.
  bool use_pubsub = true;
  /// Only parse commands, never touch the port or the status.
  bool is_simulating = false;
  /// Only consider ports of the instrument maker; ZelvoDevice::CHECK_MANUFACTURER overrides it.
  bool check_manufacturer = false;
  /// connect() leaves a run it finds on the instrument going (status RUN) and temperature control
  /// that is on, instead of bringing the instrument to rest, and hands the run to the run
  /// controller to be taken over (RunController::adopt_found).
  bool adopt_run = false;
  /// connect() also reads the instrument's version (getVersion, after its type) for the run
  /// records; off, connecting sends what the control panel sends.
  bool read_version = false;
  /// Kernel seconds per real second for every sleep, wait and clock reading (tests only).
  double time_scale = 1.0;
  /// Bus to publish on; null = the process-wide Bus::instance().
  Bus* bus = nullptr;
  /// Lists the ports to search when `port_name` is absent; empty = enumerate_serial_ports.
  PortEnumerator list_ports{};
  /// Who drives the runs, as their records name it: "panel", "sila", "python" or "embed".
  std::string front_end = "embed";
  /// The run-record database (kernel/record/); absent = runs_database_path(), empty = runs
  /// are not recorded.
  std::optional<std::string> runs_database{};
  /// The central database the run records are shipped to (a libpq connection string without a
  /// password); absent = runs_central_conninfo() ($ZELVO_RUNS_CENTRAL), empty = not shipped.
  std::optional<std::string> runs_central{};
  /// Told, on the records' writer thread, when the run records cannot be kept and when they
  /// are again (kernel/record/run_recorder.hpp); the kernel log has each notice as well.
  std::function<void(const RecordsNotice&)> on_records{};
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
  ///
  /// A lost line (see line_lost()) refuses every command with line_lost_error(), except a
  /// foreground resetDevice: when that one fails with the line lost (lost before, or by its own
  /// exchange), the line is opened again as connect() opens it -- the same port, which must carry
  /// the instrument with the serial number read before -- and the reset is executed once more.
  /// When the line cannot be opened again, the reset's own failure is the result.
  std::optional<std::string> exec_cmd(std::string_view cmdString, const ExecOptions& options = {},
                                      CommandEvent* cmd_event = nullptr, bool internal_cmd = false);
  /// Whether the line failed while it was open (a serial failure of an exchange: 50010, 50011).
  /// The kernel then closes it; it stays lost until a reset opens it again or connect() runs.
  bool line_lost() const { return line_lost_.load(); }

  /// Finds the instrument (the port given to the constructor, else every port listed, probed in
  /// parallel), opens the line to it, reads identity, features and ranges, and brings a shaking,
  /// unclamped or heating instrument to rest. `cmd_event` is handed to every command executed.
  /// Waits at most 5 s for connect_lock when several ports are probed; stopping a shaking
  /// instrument waits for its stop and home polls. When no instrument could be connected, throws
  /// ZelvoDeviceCommunicationError 50016 on the main thread and returns normally on others (the
  /// line then stays closed). Failures of other kinds pass through.
  void connect(CommandEvent* cmd_event = nullptr);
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

  /// Opens `path` as the instrument's line without probing it, taking it exclusively. Throws
  /// PortInUseError when another program holds it, SerialError for other failures.
  void attach_port(const std::string& path);
  /// Whether the working connection to the instrument is open.
  bool is_open() const { return line_.is_open(); }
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
  bool use_pubsub() const { return bus_ != nullptr; }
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

 private:
  struct PipelineResult;
  class CommandLock;
  friend class RunController;
  friend struct detail::DeviceAccess;  // the test hook of kernel/device_test_hook.hpp

  /// Builds the record on `clock` (options.time_scale is not used).
  ZelvoDevice(const ZelvoDeviceOptions& options, TimeSource clock);

  // Steps of the parts below, on this record's state, log and bus.

  /// Changes the status triple and publishes it (StatusPublisher::change).
  void _change_zelvodevice_status(const std::vector<std::string>& change_status,
                                  bool publish = true, const std::string& resp_cmd = "");
  /// Appends a warning code unless the list holds it already; the run in progress notes it.
  void _add_warning(const std::string& warning_nr);
  /// Writes one tagged kernel line at level "d", "i", "w" or "e"; other letters write nothing.
  void _write_log_message(std::string_view message, std::string_view level) const;

  // The command pipeline (command/).

  /// What an exchange does when the reply is not complete at its read (50013, 50014, 50017).
  enum class LateReply {
    /// The command fails.
    fail,
    /// The running monitor's queries: the late bytes are drained (LATE_REPLY_DRAIN_TIME at most)
    /// and dropped, and the query is asked once more; only that second miss fails. Of a second
    /// answer of several lines the last is the answer: a reply later than the drain comes with
    /// it.
    ask_again,
  };

  std::optional<std::string> exec_cmd_once(std::string_view cmdString, const ExecOptions& options,
                                           CommandEvent* cmd_event, bool internal_cmd,
                                           LateReply late = LateReply::fail);
  PipelineResult _exec_cmd(std::string_view cmdString, const ExecOptions& options, LateReply late);
  std::string _exec_background_cmd(std::string_view cmdString, ExecOptions options = {},
                                   LateReply late = LateReply::fail);
  std::string run_exchange(const CurrentCommand& command, const ExecOptions& options, bool polling,
                           LateReply late, std::vector<std::string>& target,
                           const StatusTriple& old_status);
  /// After a read that came too early (`miss`: its failure's message): logs the miss at warning
  /// level and drops what comes in until the late reply is in. Throws ZelvoDeviceHasError 50006
  /// when the dropped bytes are an error message; SerialError passes through.
  void drop_late_reply(Line::Exchange& exchange, const CurrentCommand& command,
                       std::string_view miss);
  void prepare_line(Line::Exchange& exchange, const CurrentCommand& command,
                    bool check_input_buffer);
  std::string handle_exchange_failure(std::exception_ptr failure, const CurrentCommand& command,
                                      const ExecOptions& options, bool allow_empty_read,
                                      std::string reply, std::vector<std::string>& target,
                                      const StatusTriple& old_status);
  bool after_exchange(const CurrentCommand& command, const ExecOptions& options,
                      const std::string& reply, const std::vector<std::string>& target);
  void report_thread_failure(const ZelvoDeviceError& error) const;
  void wait_for_foreground_idle();
  bool publishing() const { return bus_ != nullptr; }
  /// Sleeps `seconds` kernel seconds; throws SerialError (operation cancelled) at once when
  /// close() runs meanwhile.
  void pause(double seconds) const;
  void set_status_error();

  // Post-poll routines (command/post_poll.cpp); `command` is the command whose routine runs.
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

  // Connecting and a lost line (connect/).
  bool open_instrument(CommandEvent* cmd_event);
  void note_line_failure(const ZelvoDeviceError& failure);
  bool reopen_lost_line(CommandEvent* cmd_event);
  bool read_instrument(CommandEvent* cmd_event);
  /// Reads the run found shaking by connect() and hands it to the run controller (adopt_run).
  void note_found_run(CommandEvent* cmd_event);
  void read_specifications(CommandEvent* cmd_event);
  /// Reads the instrument's version into the state (read_version); an instrument that refuses
  /// the query leaves it empty.
  void read_version(CommandEvent* cmd_event);
  void read_shake_features(CommandEvent* cmd_event);
  void read_clamp_feature(CommandEvent* cmd_event);
  void read_temp_feature(CommandEvent* cmd_event);
  std::string connect_cmd(std::string_view cmdString, CommandEvent* cmd_event);
  std::optional<std::string> group_cmd(std::string_view cmdString, CommandEvent* cmd_event);

  /// Writes `bytes` straight to the port (the monitor's raw stops); failures are dropped.
  void write_raw(std::string_view bytes);

  // Locks, in the order they are taken (the line's and the log's are their own).
  std::mutex connect_lock_;
  std::mutex exec_cmd_lock_;
  std::mutex exec_bg_cmd_lock_;
  /// Threads holding the two command locks (default id = none).
  std::atomic<std::thread::id> foreground_owner_{};
  std::atomic<std::thread::id> background_owner_{};

  DeviceState state_;
  DeviceLog log_;
  TimeSource clock_;
  Line line_;  // holds the line lock; after clock_ and log_, which it uses
  std::atomic<bool> is_simulating_;
  const bool check_manuf_;
  const bool adopt_run_;
  const bool read_version_;
  /// The bus to publish on; null when the record does not publish.
  Bus* const bus_;
  StatusPublisher status_;  // after state_, log_ and bus_, which it uses
  const PortEnumerator list_ports_;

  /// Set while close() runs: every pause ends at once and throws.
  EventFlag closing_;
  /// Set by a serial failure on the open line (which is then closed); cleared by connect() and,
  /// while it opens the line again, by reopen_lost_line() (under connect_lock_).
  std::atomic<bool> line_lost_{false};
  /// Last: destroyed first, while everything its monitor uses still exists.
  std::unique_ptr<RunController> runs_;
};

/// The failure of a command refused on a lost line: ZelvoDeviceCommunicationError 50016 with a
/// reason that says the line is lost and a reset opens it again.
ZelvoDeviceCommunicationError line_lost_error(std::string cmd_string);

}  // namespace zelvo::kernel
