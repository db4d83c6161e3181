// A simulated Zelvo instrument served on a pseudo-terminal.
//
// The Simulator opens a pseudo-terminal pair, serves the instrument on the master side and hands
// out the slave path, which clients open exactly like a serial port (raw, 9600 8N1; see
// kernel/line/pty_pair.hpp). Commands are lines ended by CR (a LF is ignored); replies end in CR
// LF. What the instrument answers, and how its drive, clamp and temperature behave, is described in
// instrument.hpp; the configuration in config.hpp. Several Simulators may live in one process, each
// on its own pseudo-terminal.
//
// Timing: instrument time runs `Config::time_scale` times faster than the wall clock, so ramps,
// timed runs, clamp and eco travel and the reset silence all shrink by that factor. Line timing
// does not: ordinary replies are written as soon as the command's CR arrives, late replies after
// `Config::late_reply_delay`, and the durations given to the fault calls below are wall-clock
// times. With `Config::clock` every time is that virtual clock's instead (wall-clock durations
// counted at `time_scale`): the worker takes part in the clock. Its next due reply is its alarm, so
// the clock stops there; input it has not read or not yet handled holds the clock, and so does a
// reply written until the client side can read it. Bytes go out at once (no 9600-baud pacing); if
// the client leaves more than the terminal's input buffer unread, further replies are dropped, as
// on a serial line nobody reads.
//
// Faults: the calls under "Faults" may be made at any time, also before a client has opened the
// line; a fault made right after construction is in force from the instrument's start.
//
// Threads and locks: each Simulator owns one worker thread, started by the constructor and stopped
// and joined by the destructor. The worker alone reads and writes the pseudo-terminal. One mutex
// per Simulator guards the instrument model, the pending output, the fault settings and the
// transcript; the worker holds it while it handles received bytes and writes due replies, never
// while it waits in poll(). Every public member may be called from any thread; none of them
// blocks on the line, except pull_cable(), which waits until the worker has closed it, and
// wait_for_commands(), which waits as long as it is told.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/line/pty_pair.hpp"
#include "sim/command_table.hpp"
#include "sim/config.hpp"
#include "sim/instrument.hpp"
#include "sim/snapshot.hpp"
#include "support/virtual_clock.hpp"

namespace zelvo::sim {

/// One command line as the instrument received it.
struct ReceivedCommand {
  std::chrono::steady_clock::time_point time;  ///< when its CR arrived
  std::string text;                            ///< the line without CR (and without LF)
};

/// A fault of the next reply the instrument writes.
enum class ReplyFault {
  refuse,         ///< the next command is not carried out and answered "e"
  not_utf8,       ///< the next reply carries a byte that is not UTF-8 (0xFF) in front
  no_line_end,    ///< the next reply lacks its CR LF
  bare_line_end,  ///< the next reply is only CR LF
};

class Simulator {
 public:
  /// Opens the pseudo-terminal and starts serving. Throws std::invalid_argument for a bad config
  /// and std::system_error when the pseudo-terminal cannot be opened.
  explicit Simulator(Config config = {});
  /// Stops and joins the worker and closes the pseudo-terminal. Never throws.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// Path of the slave side, e.g. "/dev/pts/7", for clients to open.
  const std::string& slave_path() const noexcept { return pty_.slave_path(); }
  /// The configuration the instrument was built from.
  const Config& config() const noexcept { return config_; }

  // Faults.

  /// Writes the unsolicited error message "e NNN" and puts the code into the error list. Throws
  /// std::invalid_argument unless the code has three to five digits.
  void send_error_message(int code);
  /// Queues a fault for the next reply; several queued faults hit consecutive replies.
  void inject_reply_fault(ReplyFault fault);
  /// Lines received from now on for `duration` (for good when absent) are heard, recorded in the
  /// transcript and neither carried out nor answered. A zero duration ends a silence.
  void go_silent(std::optional<std::chrono::milliseconds> duration);
  /// Delays every reply from now on by `extra` (zero restores prompt replies).
  void delay_replies(std::chrono::milliseconds extra);
  /// Delays the next reply to `command` by `extra` more; each call delays one more of its
  /// replies. Replies are written in order, so the replies after a delayed one wait for it, as an
  /// instrument that answers one command after the other.
  void delay_next_reply(Command command, std::chrono::milliseconds extra);
  /// Replaces the mechanical faults now (see Instrument::set_faults for when each one acts).
  void set_mechanical_faults(const MechanicalFaults& faults);
  /// The mechanical faults in force.
  MechanicalFaults mechanical_faults() const;
  /// Closes the line for good, as a pulled cable: clients see a hang-up, the path stops working.
  /// Returns once the line is closed.
  void pull_cable();

  // Observation.

  /// Every command line received so far, oldest first.
  std::vector<ReceivedCommand> transcript() const;
  /// Just the texts of transcript().
  std::vector<std::string> received_commands() const;
  /// Forgets the transcript so far.
  void clear_transcript();
  /// Waits until the transcript holds at least `count` lines; false when `timeout` passed first.
  bool wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until every reply and message queued so far is written to the line and the client
  /// side can read it; false when `timeout` passed first or the line is closed. For a test that
  /// puts a message on the line while the client is not reading.
  bool wait_until_readable(std::chrono::milliseconds timeout) const;
  /// The instrument's state now.
  Snapshot snapshot();

 private:
  using Clock = std::chrono::steady_clock;

  struct Outgoing {
    Clock::time_point due;
    std::string bytes;
  };
  struct DelayedReply {
    Command command;
    Clock::duration extra;
  };

  void serve();
  void wake() noexcept;
  int poll_timeout_ms() const;
  void close_line();  // with mutex_ held
  void take_input(const char* bytes, std::size_t count);
  void handle_line(const std::string& line);
  /// Queues `bytes` to be written after `delay` (and the reply delay); returns when they are due.
  Clock::time_point queue_reply(std::string bytes, Clock::duration delay);
  /// The extra delay of the reply to `line` (delay_next_reply), taken from the list.
  Clock::duration take_extra_delay(const std::string& line);
  void write_due_output();
  void set_alarm();  // with mutex_ held, after the outbox changed
  bool input_waiting() const noexcept;
  Clock::time_point now() const;
  bool is_due(Clock::time_point at) const;
  double virtual_time(Clock::time_point at) const;
  double instrument_time(Clock::time_point at) const;

  const Config config_;
  const Clock::time_point started_;
  const double virtual_started_;  // time of config_.clock at construction (0 without one)
  kernel::PtyPair pty_;  // master read and written by the worker only; closed with mutex_ held
  int wake_fd_ = -1;     // eventfd that interrupts the worker's poll()
  // With config_.clock only: its alarm rings (wakes the worker) when the first reply of the outbox
  // is due; it is busy while master_fd_ holds unread input.
  std::unique_ptr<support::VirtualClock::Participant> participant_;
  std::atomic<int> master_fd_{-1};    // the master while the line is open, for the busy test
  std::atomic<bool> reading_{false};  // input read by the worker and not yet handled

  mutable std::mutex mutex_;                 // guards every member below
  mutable std::condition_variable changed_;  // transcript grown, output sent, line closed
  Instrument instrument_;
  std::deque<Outgoing> outbox_;  // ordered by due time
  std::deque<ReplyFault> reply_faults_;
  Clock::time_point silent_until_;
  Clock::duration reply_delay_{};
  std::vector<DelayedReply> delayed_replies_;  // oldest first
  Clock::time_point in_order_until_{};  // due time of the last reply delayed by delay_next_reply
  std::vector<ReceivedCommand> transcript_;
  std::string partial_line_;  // bytes after the last CR
  bool line_too_long_ = false;
  bool stopping_ = false;
  bool pull_requested_ = false;
  bool line_closed_ = false;

  std::thread worker_;  // last: starts after everything above is built
};

}  // namespace zelvo::sim
