// The exclusive line and the steps of one exchange under its lock.
#include "kernel/line/line.hpp"

#include <fmt/format.h>

#include "kernel/error_patterns.hpp"
#include "kernel/event_flag.hpp"
#include "kernel/exceptions.hpp"
#include "kernel/line/framing.hpp"

namespace zelvo::kernel {
namespace {

constexpr auto lone_error_byte_wait = 0.1;
constexpr auto drain_look_interval = 0.1;

std::chrono::steady_clock::rep steady_ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

// The busy test handed to the clock captures this line and may be called from then on, so hold_ is
// initialised last, after the atomics and the port it reads. Members are destroyed in reverse
// order, so hold_ also goes first.
Line::Line(const TimeSource& clock, Hooks hooks, std::chrono::milliseconds write_timeout)
    : clock_(clock),
      hooks_(std::move(hooks)),
      port_(write_timeout),
      hold_(clock.hold_while([this] { return awaiting_answer(); })) {}

Line::~Line() { close(); }

void Line::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  port_.set_port(path);
  port_.open();
}

// was_open is read under the same lock as the closing, so of two concurrent closes just one
// reports an open line.
bool Line::close() noexcept {
  std::lock_guard lock(mutex_);
  const bool was_open = port_.is_open();
  port_.close();
  return was_open;
}

Line::Exchange Line::begin() { return Exchange(*this); }

// Busy means a write is stamped, less than the 500 ms allowance has passed, the clock's activity
// count is unchanged since that write, and no byte is waiting. Elapsed time comes from
// steady_clock and not from clock_: a held clock stands still, so the allowance would never run
// out on it.
bool Line::awaiting_answer() const noexcept {
  const auto since = awaiting_since_.load();
  if (since == 0) return false;
  const auto allowance =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(in_flight_allowance);
  return steady_ticks() - since < allowance.count() &&
         clock_.activity() == activity_at_write_.load() && port_.waiting_now() == 0;
}

Line::Exchange::Exchange(Line& line) : line_(line), lock_(line.mutex_) {}

// The stamp is cleared in the body, before lock_ is released with the members, so it cannot wipe
// the stamp of the next exchange. An exchange that ends without reading thus stops holding the
// clock too.
Line::Exchange::~Exchange() { line_.awaiting_since_.store(0); }

void Line::Exchange::log(std::string_view message, std::string_view level) const {
  if (line_.hooks_.log) line_.hooks_.log(message, level);
}

void Line::Exchange::check_input_buffer() {
  std::string input = read_waiting();
  // A single error byte may be the start of a longer message whose rest is still arriving, so it
  // gets one pause and a second read before it is judged.
  if (input.size() == 1 && input.front() == commandErrorValue) {
    line_.clock_.sleep(lone_error_byte_wait);
    input += read_waiting();
  }
  log(fmt::format("_exec_cmd_check_input_buffer_before: {input_buffer}",
                  fmt::arg("input_buffer", byte_literal(input))),
      "d");
  // Two bytes are needed to recognise an error message. Any other input, including an error byte
  // that stayed alone, is dropped after the debug line.
  if (input.size() > 1 && std::string_view(input).substr(0, 2) == errorMsgHead) {
    throw kernel_error<ZelvoDeviceHasError>("50006");
  }
}

void Line::Exchange::discard_buffers() {
  line_.port_.reset_input_buffer();
  line_.port_.reset_output_buffer();
}

void Line::Exchange::write(std::string_view cmdString) {
  log("write START", "d");
  try {
    // Just the time-out is translated here; another serial failure leaves without a "write END"
    // line.
    put(std::string(cmdString) + std::string(cmdTail));
  } catch (const SerialTimeoutError& timeout) {
    log(fmt::format("write END; Write timeout; Try to reset; ZelvoDevice status set to ERROR: {0}",
                    timeout.what()),
        "e");
    if (line_.hooks_.write_timed_out) line_.hooks_.write_timed_out();
    throw kernel_error<ZelvoDeviceCommunicationError>("50011", std::string(cmdString));
  }
  log(fmt::format("write END; Write of {0} successful", cmdString), "d");
}

void Line::Exchange::put(std::string_view bytes) {
  // Taken before the bytes go out: the peer cannot act on them earlier.
  const std::uint64_t activity = line_.clock_.activity();
  // When this throws, the three stamps below keep their former values, so a failed write neither
  // moves written_at_ nor starts a hold.
  line_.port_.write(bytes);
  line_.written_at_ = line_.clock_.now();
  // Stored before awaiting_since_, which the busy test loads first: a test that sees the new time
  // also sees the count belonging to it.
  line_.activity_at_write_.store(activity);
  line_.awaiting_since_.store(steady_ticks());
}

// Time already spent since the write counts: written at 10.0 with 0.5 seconds to wait, a call at
// 10.2 sleeps 0.3 and returns at 10.5.
void Line::Exchange::wait_after_write(double seconds, const EventFlag* cancel) {
  sleep_until(line_.written_at_ + seconds, cancel);
}

void Line::Exchange::sleep_until(double deadline, const EventFlag* cancel) const {
  if (cancel == nullptr) {
    line_.clock_.sleep_until(deadline);
  } else if (line_.clock_.wait_until(*cancel, deadline)) {
    throw SerialError(std::make_error_code(std::errc::operation_canceled), "line closed");
  }
}

std::string Line::Exchange::read(std::string_view cmdString, bool allow_empty_read) {
  log(fmt::format("read START - allow_empty_read: {0}", allow_empty_read ? "True" : "False"), "d");
  const std::string cmd(cmdString);
  // Counted once: the verdict and the read below both use this number, and bytes arriving later
  // stay in the input buffer for the next read or drain.
  const std::size_t waiting = line_.port_.in_waiting();
  // A verdict is reached before anything is read, so the one or two bytes it was based on are
  // still in the input buffer when the exception leaves.
  if (const auto verdict = classify_waiting(waiting, allow_empty_read)) {
    if (*verdict == ReplyKind::no_return_value) {
      throw kernel_error<ZelvoDeviceCommunicationError>("50013", cmd);
    }
    if (*verdict == ReplyKind::incomplete) {
      throw kernel_error<ZelvoDeviceCommunicationError>("50014", cmd);
    }
    throw kernel_error<ZelvoDeviceCommunicationError>("50017", cmd);
  }
  const std::string bytes = line_.port_.read(waiting);
  // Cleared ahead of the classification, so the clock is released also when the reply ends in an
  // exception.
  line_.awaiting_since_.store(0);
  const ReplyKind kind = classify_reply(bytes, allow_empty_read);
  switch (kind) {
    case ReplyKind::not_utf8:
      throw Utf8Error("'utf-8' codec can't decode " + byte_literal(bytes));
    case ReplyKind::device_error:
      throw kernel_error<ZelvoDeviceHasError>("50006", cmd);
    case ReplyKind::refusal:
      throw kernel_error<ZelvoDeviceExecCmdError>("50004", cmd);
    case ReplyKind::unknown_command:
      throw kernel_error<ZelvoDeviceExecCmdError>("50005", cmd);
    case ReplyKind::empty_allowed:
      return "";
    case ReplyKind::answer:
      break;
    default:
      // Fewer bytes than were counted, or no line end.
      log(fmt::format("read END; Incomplete return value; {0}", bytes), "e");
      throw kernel_error<ZelvoDeviceCommunicationError>("50014", cmd);
  }
  // Trailing white space is cut for the log line alone; the caller gets the bytes with their CR
  // LF.
  std::string_view shown = bytes;
  while (!shown.empty() &&
         std::string_view(" \t\r\n\v\f").find(shown.back()) != std::string_view::npos) {
    shown.remove_suffix(1);
  }
  log(fmt::format("read END; Read successful: {0}", shown), "d");
  return bytes;
}

std::string Line::Exchange::read_waiting() {
  std::string bytes = line_.port_.read(line_.port_.in_waiting());
  // Cleared even when nothing was waiting: one look ends the hold on the clock.
  line_.awaiting_since_.store(0);
  return bytes;
}

std::string Line::Exchange::drain(double seconds, const EventFlag* cancel) {
  const double deadline = line_.clock_.now() + seconds;
  std::string dropped = read_waiting();
  while (line_.clock_.now() < deadline) {
    // The minimum puts the last look on the deadline: for 0.25 seconds the looks fall at about 0,
    // 0.1, 0.2 and 0.25.
    sleep_until(std::min(line_.clock_.now() + drain_look_interval, deadline), cancel);
    const std::string more = read_waiting();
    // A line end alone does not stop the loop, since more may follow; one further look must find
    // nothing. A reply complete at 0.05 is taken at 0.1 and ends the drain at 0.2. If nothing
    // arrives at all, dropped stays empty and the full time is waited.
    if (more.empty() && std::string_view(dropped).ends_with(commandReturnValueTail)) break;
    dropped += more;
  }
  return dropped;
}

}  // namespace zelvo::kernel
