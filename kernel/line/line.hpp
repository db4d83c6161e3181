// The line to the instrument: the serial port, taken exclusively when it opens, and the steps of
// one exchange -- look for an error message the instrument wrote on its own, discard both
// buffers, write the framed command, wait, read and classify the reply -- under the line's one
// lock.
//
// Timing. The wait between write and read is measured from the write, on the TimeSource: the read
// comes at write time plus wait time and takes whatever waits in the input buffer then, also when
// the thread wakes late. On a test's driven clock the line takes part in the clock: from a write
// until the peer shows activity on the clock (it took the bytes) or the first byte of an answer is
// waiting -- at most `in_flight_allowance` of real time -- it holds the time, so that the clock
// cannot jump past the window while the command or its reply is still on its way through the
// terminal. Real time is not held.
//
// Failures: SerialError (PortInUseError when another program holds the port) from the port, the
// kernel's coded exceptions from the steps (each step says which), Utf8Error for a reply that is
// not UTF-8.
//
// Threads and locks. One mutex, the line lock, guards the port and the exchange in progress: an
// Exchange holds it from begin() until it is destroyed, so a foreground command and a monitor
// query never interleave on the line in either direction. The line lock is taken inside the
// device's command locks and before the locks of its log and its state: the hooks run under it.
// open() and close() take it too. The clock's busy test runs under the clock's lock and reads only
// atomics, never the line lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kernel/line/serial_port.hpp"
#include "kernel/time_source.hpp"

namespace zelvo::kernel {

class EventFlag;

/// A reply that is not valid UTF-8 (passes through the read step; the pipeline maps it to 50012).
class Utf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Line {
 public:
  /// What the line tells its owner; each may be empty.
  struct Hooks {
    /// Writes one kernel log line at level "d", "i", "w" or "e".
    std::function<void(std::string_view message, std::string_view level)> log{};
    /// A write timed out: called after its log line, before 50011 is raised.
    std::function<void()> write_timed_out{};
  };

  /// Real time a driven clock is held after a write while no answer is waiting: longer than a
  /// loaded machine takes to pass bytes through a terminal.
  static constexpr std::chrono::milliseconds in_flight_allowance{500};

  /// A closed line on `clock` (which must outlive it); writes give up after `write_timeout`.
  Line(const TimeSource& clock, Hooks hooks,
       std::chrono::milliseconds write_timeout = std::chrono::seconds{1});
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  /// Opens `path` raw at 9600 8N1 and takes it exclusively, before anything is written; closes
  /// the line first if it was open. Throws PortInUseError when another program (or another open
  /// of this one) holds the port, SerialError for other failures; the line stays closed then.
  void open(const std::string& path);
  /// Closes the line, waiting for an exchange in progress; returns whether it was open. Never
  /// throws.
  bool close() noexcept;
  bool is_open() const noexcept { return port_.is_open(); }

  /// One exchange, holding the line lock while it lives.
  class Exchange;
  /// Waits for the line lock and starts an exchange.
  Exchange begin();

 private:
  bool awaiting_answer() const noexcept;  // the clock's busy test

  const TimeSource& clock_;
  const Hooks hooks_;
  std::mutex mutex_;  // the line lock: guards port_ operations and written_at_
  SerialPort port_;
  double written_at_ = 0;  // clock time of the last write of the exchange in progress
  /// Real time of the last write while its exchange waits for an answer; zero = none.
  std::atomic<std::chrono::steady_clock::rep> awaiting_since_{0};
  /// The clock's activity count at that write.
  std::atomic<std::uint64_t> activity_at_write_{0};
  std::unique_ptr<ClockHold> hold_;  // last: its busy test reads the members above
};

class Line::Exchange {
 public:
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  /// Reads and drops what waits in the input buffer (a lone "e" is given 0.1 s to become an
  /// error message); throws ZelvoDeviceHasError 50006 (empty command string) when it is an error
  /// message. Serial failures pass through.
  void check_input_buffer();
  /// Drops what waits in the input and the output buffer. Throws SerialError.
  void discard_buffers();
  /// Writes `cmdString` and CR. A write time-out throws ZelvoDeviceCommunicationError 50011;
  /// other serial failures pass through.
  void write(std::string_view cmdString);
  /// Writes `bytes` as they are. Throws SerialTimeoutError or SerialError.
  void put(std::string_view bytes);
  /// Sleeps until `seconds` after the last write (at once when that has passed); throws
  /// SerialError (operation cancelled) as soon as `cancel` is set, when given.
  void wait_after_write(double seconds, const EventFlag* cancel = nullptr);
  /// Reads what is waiting, once, and classifies it (the reply of `cmdString`). Throws 50013,
  /// 50014, 50017, 50006, 50004, 50005; serial failures and Utf8Error pass through.
  std::string read(std::string_view cmdString, bool allow_empty_read = false);
  /// Reads what is waiting, once, as it is. Throws SerialError.
  std::string read_waiting();
  /// Reads and drops what comes in for at most `seconds` from now, looking every tenth of a
  /// second: the late reply of a read that came too early, which must not be taken for the next
  /// one. Ends sooner, at the first look that finds nothing more after bytes that end in CR LF
  /// (the late reply is in). Returns the bytes dropped. Throws SerialError (operation cancelled)
  /// as soon as `cancel` is set, when given; serial failures pass through.
  std::string drain(double seconds, const EventFlag* cancel = nullptr);

 private:
  friend class Line;
  explicit Exchange(Line& line);
  void log(std::string_view message, std::string_view level) const;
  /// Sleeps until `deadline` on the line's clock; throws SerialError as soon as `cancel` is set.
  void sleep_until(double deadline, const EventFlag* cancel) const;

  Line& line_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace zelvo::kernel
