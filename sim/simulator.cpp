// The Simulator's worker: reads command lines from the pseudo-terminal, lets the instrument answer
// them and writes the replies when they are due, with the injected faults applied.
#include "sim/simulator.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace zelvo::sim {
namespace {

// Longer lines cannot be commands; the rest of such a line is dropped and it is answered "u".
constexpr std::size_t kMaxLineLength = 256;

std::string framed(const std::string& text) { return text + "\r\n"; }

// Expects bytes from framed(): no_line_end cuts off the last two characters as the CR LF. A
// refusal changes nothing here because handle_line answers it before the instrument is asked.
std::string with_fault(std::string bytes, ReplyFault fault) {
  switch (fault) {
    case ReplyFault::not_utf8:
      return "\xff" + bytes;
    case ReplyFault::no_line_end:
      return bytes.substr(0, bytes.size() - 2);
    case ReplyFault::bare_line_end:
      return "\r\n";
    case ReplyFault::refuse:
      break;
  }
  return bytes;
}

}  // namespace

Simulator::Simulator(Config config)
    : config_(std::move(config)),
      started_(Clock::now()),
      virtual_started_(config_.clock ? config_.clock->now() : 0.0),
      instrument_(config_),
      silent_until_(started_) {
  // The wake descriptor must exist before the participant, whose ring hook writes to it, and the
  // worker starts last because it uses everything set up above.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (config_.clock) {
    master_fd_ = pty_.master();
    participant_ = std::make_unique<support::VirtualClock::Participant>(
        *config_.clock,
        support::VirtualClock::ParticipantHooks{.ring = [this] { wake(); },
                                                .busy = [this] { return input_waiting(); }});
  }
  worker_ = std::thread([this] { serve(); });
}

// The order matters: the worker is joined while the participant it sets alarms on still exists,
// and the participant goes before the descriptor that its ring hook writes to is closed.
Simulator::~Simulator() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  worker_.join();
  participant_.reset();
  ::close(wake_fd_);
}

// The eventfd keeps a count, so a wake that comes before the worker reaches poll is not lost, and
// several in a row cost it a single pass.
void Simulator::wake() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

// With a virtual clock, its seconds are divided by the time scale to get a point on the Clock
// axis: at scale 10, 50 virtual seconds after the start read as started_ + 5 s. Due times and
// silences are kept on that axis in both modes, and virtual_time() converts back.
Simulator::Clock::time_point Simulator::now() const {
  if (!config_.clock) return Clock::now();
  const double seconds = (config_.clock->now() - virtual_started_) / config_.time_scale;
  return started_ +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double Simulator::virtual_time(Clock::time_point at) const {
  return virtual_started_ +
         std::chrono::duration<double>(at - started_).count() * config_.time_scale;
}

// Compared in the virtual clock's own numbers, so that an alarm set to virtual_time(at) finds
// `at` due once it rings.
bool Simulator::is_due(Clock::time_point at) const {
  if (!config_.clock) return at <= Clock::now();
  return virtual_time(at) <= config_.clock->now();
}

// The outbox is ordered by due time, so its front is enough. Each change of the outbox has to be
// followed by this call; an empty one takes the alarm away.
void Simulator::set_alarm() {
  if (!participant_) return;
  participant_->set_alarm(
      outbox_.empty() ? std::nullopt : std::optional<double>(virtual_time(outbox_.front().due)));
}

// Reads only reading_ and the copy of the descriptor, without taking the mutex. FIONREAD alone
// would not do: once the worker has read the bytes the terminal reports none, although they are
// not handled yet, and reading_ covers that gap.
bool Simulator::input_waiting() const noexcept {
  if (reading_) return true;
  const int master = master_fd_.load();
  int count = 0;
  return master >= 0 && ::ioctl(master, FIONREAD, &count) == 0 && count > 0;
}

// Under a virtual clock this multiplication undoes the division in now(), so instrument time
// equals the virtual seconds since the start.
double Simulator::instrument_time(Clock::time_point at) const {
  return std::chrono::duration<double>(at - started_).count() * config_.time_scale;
}

int Simulator::poll_timeout_ms() const {
  if (outbox_.empty()) return -1;
  // The alarm wakes the worker when the first reply is due.
  if (config_.clock) return is_due(outbox_.front().due) ? 0 : -1;
  // Rounded up, so 0.4 ms left waits 1 ms; rounded down it would be 0 and the worker would spin
  // until the reply is due.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(outbox_.front().due - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, wait.count()));
}

void Simulator::serve() {
  for (;;) {
    int timeout = -1;
    int master = -1;
    {
      // Requests from other threads are looked at here, at the top of each pass, and the lock is
      // released before poll so that those threads can make them.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (pull_requested_ && !line_closed_) close_line();
      master = pty_.master();
      timeout = master < 0 ? -1 : poll_timeout_ms();
    }

    // Once the line is closed there is no master to wait for, and only the wake descriptor is
    // polled until the Simulator stops.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(fds, master < 0 ? 1 : 2, timeout) < 0) {
      if (errno == EINTR) continue;
      // Cannot wait on the line any more: close it, as a pulled cable, and stop serving.
      std::lock_guard lock(mutex_);
      close_line();
      return;
    }

    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading sets the count back to 0; otherwise poll would return at once on every later pass.
      [[maybe_unused]] const ssize_t drained = ::read(wake_fd_, &count, sizeof count);
    }
    char buffer[512];
    ssize_t received = 0;
    if (master >= 0 && (fds[1].revents & POLLIN)) {
      reading_ = true;  // from here until the input is handled, the clock waits for it
      received = ::read(master, buffer, sizeof buffer);
    }

    std::lock_guard lock(mutex_);
    if (received > 0) {
      take_input(buffer, static_cast<std::size_t>(received));
      if (config_.clock) config_.clock->touch();
    }
    reading_ = false;
    // Runs on every pass, since the worker may have woken for a due reply without any input.
    if (!line_closed_) write_due_output();
  }
}

// Called with the mutex held. The copied descriptor is cleared before the pair closes, so
// input_waiting() does not pick up a closed number. Unsent replies are lost, and the notification
// releases pull_cable() and wait_until_readable().
void Simulator::close_line() {
  master_fd_ = -1;
  pty_.close();
  line_closed_ = true;
  outbox_.clear();
  set_alarm();
  changed_.notify_all();
}

// Text without its CR stays in partial_line_ for the next read, so a command may arrive in pieces.
// Only CR ends a line; LF is skipped wherever it stands, and empty lines are ignored.
void Simulator::take_input(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '\n') continue;
    if (c != '\r') {
      if (partial_line_.size() < kMaxLineLength) {
        partial_line_ += c;
      } else {
        line_too_long_ = true;
      }
      continue;
    }
    // A line of exactly 256 characters passes unchanged; a longer one becomes its first 256 and
    // "...", which also marks it in the transcript.
    if (!partial_line_.empty()) handle_line(line_too_long_ ? partial_line_ + "..." : partial_line_);
    partial_line_.clear();
    line_too_long_ = false;
  }
}

void Simulator::handle_line(const std::string& line) {
  const Clock::time_point now = this->now();
  // Recorded before the silence is checked, so the transcript also holds lines that get no answer.
  // During a silence the instrument does not see the line, and queued reply faults are kept for
  // later.
  transcript_.push_back(ReceivedCommand{.time = now, .text = line});
  changed_.notify_all();
  if (now < silent_until_) return;

  // The instrument never gets a refused line, so its state does not change although the client is
  // answered. Each fault is used up by one reply, in the order of injection.
  if (!reply_faults_.empty() && reply_faults_.front() == ReplyFault::refuse) {
    reply_faults_.pop_front();
    queue_reply(framed("e"), Clock::duration::zero());
    return;
  }
  const std::optional<Instrument::Reply> reply = instrument_.handle(line, instrument_time(now));
  if (!reply) return;
  std::string bytes = framed(reply->text);
  if (!reply_faults_.empty()) {
    bytes = with_fault(std::move(bytes), reply_faults_.front());
    reply_faults_.pop_front();
  }
  const Clock::duration extra = take_extra_delay(line);
  const Clock::time_point due = queue_reply(
      std::move(bytes),
      extra + (reply->late ? Clock::duration(config_.late_reply_delay) : Clock::duration::zero()));
  // Only a delay from delay_next_reply holds back what follows; a reply that is merely late can be
  // overtaken.
  if (extra != Clock::duration::zero()) in_order_until_ = due;
}

// Uses up the oldest entry for the line's command, so two entries for one command delay two
// replies. A line that parses to no known command takes none.
Simulator::Clock::duration Simulator::take_extra_delay(const std::string& line) {
  const ParsedLine parsed = parse_line(line);
  if (parsed.info == nullptr) return Clock::duration::zero();
  const auto delayed =
      std::find_if(delayed_replies_.begin(), delayed_replies_.end(),
                   [&](const DelayedReply& d) { return d.command == parsed.info->command; });
  if (delayed == delayed_replies_.end()) return Clock::duration::zero();
  const Clock::duration extra = delayed->extra;
  delayed_replies_.erase(delayed);
  return extra;
}

Simulator::Clock::time_point Simulator::queue_reply(std::string bytes, Clock::duration delay) {
  // Nothing overtakes a reply delayed by delay_next_reply.
  const Clock::time_point due = std::max(now() + reply_delay_ + delay, in_order_until_);
  // Keep the outbox ordered by due time; equal times keep their order of arrival.
  const auto later =
      std::upper_bound(outbox_.begin(), outbox_.end(), due,
                       [](Clock::time_point t, const Outgoing& o) { return t < o.due; });
  outbox_.insert(later, Outgoing{.due = due, .bytes = std::move(bytes)});
  set_alarm();
  return due;
}

void Simulator::write_due_output() {
  // Comparing the size afterwards tells whether anything was taken out; if not, alarm and waiting
  // threads are left alone.
  const std::size_t queued = outbox_.size();
  while (!outbox_.empty() && is_due(outbox_.front().due)) {
    const std::string& bytes = outbox_.front().bytes;
    // A full terminal buffer drops the reply, like a serial line that nobody reads.
    [[maybe_unused]] const ssize_t written = ::write(pty_.master(), bytes.data(), bytes.size());
    outbox_.pop_front();
  }
  if (outbox_.size() == queued) return;
  if (config_.clock) {
    // The terminal hands the bytes to the slave side a moment later; the time waits for that.
    pty_.slave_readable(std::chrono::milliseconds{100});
    config_.clock->touch();
  }
  set_alarm();
  changed_.notify_all();
}

// The code goes both into the error list and out on the line. The worker may be in poll without a
// timeout, hence the wake; replies queued by the worker itself need none.
void Simulator::send_error_message(int code) {
  if (code < 100 || code > 99999) {
    throw std::invalid_argument("error code " + std::to_string(code) + " is not 3 to 5 digits");
  }
  {
    std::lock_guard lock(mutex_);
    instrument_.add_error(code);
    queue_reply(framed("e " + std::to_string(code)), Clock::duration::zero());
  }
  wake();
}

void Simulator::inject_reply_fault(ReplyFault fault) {
  std::lock_guard lock(mutex_);
  reply_faults_.push_back(fault);
}

// Without a duration the silence lasts until another call replaces it; a duration of zero ends it.
void Simulator::go_silent(std::optional<std::chrono::milliseconds> duration) {
  std::lock_guard lock(mutex_);
  silent_until_ = duration ? now() + *duration : Clock::time_point::max();
}

// Replaces the previous delay, and replies already in the outbox keep their due times.
void Simulator::delay_replies(std::chrono::milliseconds extra) {
  std::lock_guard lock(mutex_);
  reply_delay_ = extra;
}

void Simulator::delay_next_reply(Command command, std::chrono::milliseconds extra) {
  std::lock_guard lock(mutex_);
  delayed_replies_.push_back(DelayedReply{.command = command, .extra = extra});
}

void Simulator::set_mechanical_faults(const MechanicalFaults& faults) {
  std::lock_guard lock(mutex_);
  // Brings the instrument to the present first, because set_faults acts at the time of the last
  // advance; a stall would otherwise begin in the past.
  instrument_.advance(instrument_time(now()));
  instrument_.set_faults(faults);
}

MechanicalFaults Simulator::mechanical_faults() const {
  std::lock_guard lock(mutex_);
  return instrument_.faults();
}

// The worker does the closing, as it may be polling the descriptor outside the lock. Waiting
// releases the mutex so that it can, and on return the line is closed.
void Simulator::pull_cable() {
  std::unique_lock lock(mutex_);
  pull_requested_ = true;
  wake();
  changed_.wait(lock, [this] { return line_closed_; });
}

std::vector<ReceivedCommand> Simulator::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

std::vector<std::string> Simulator::received_commands() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(transcript_.size());
  for (const ReceivedCommand& received : transcript_) texts.push_back(received.text);
  return texts;
}

void Simulator::clear_transcript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

// Counts what the transcript holds now, so clear_transcript() starts the count again. The timeout
// is real time even with a virtual clock.
bool Simulator::wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return transcript_.size() >= count; });
}

// One real-time deadline covers both waits: if emptying the outbox takes 150 of 200 ms, 50 remain
// for the terminal. The mutex stays held during the second wait, so the line cannot be closed
// under it.
bool Simulator::wait_until_readable(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return outbox_.empty() || line_closed_; })) {
    return false;
  }
  // The terminal hands written bytes to the slave side a moment later.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return !line_closed_ && pty_.slave_readable(std::max(left, std::chrono::milliseconds::zero()));
}

Snapshot Simulator::snapshot() {
  std::lock_guard lock(mutex_);
  instrument_.advance(instrument_time(now()));
  return instrument_.snapshot();
}

}  // namespace zelvo::sim
