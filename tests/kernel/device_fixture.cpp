// Bus recorder and scripted instrument.
#include "device_fixture.hpp"

#include <algorithm>
#include <utility>

namespace zelvo::test {

// Lets device tests run without hardware by recording what the kernel publishes and playing the
// instrument on the far end of a pseudo-terminal. The recorder's listener appends messages under a
// mutex and wakes waiters, and the typed views filter a copy of that list. The scripted
// instrument's worker cuts incoming bytes into lines at CR, logs each line and sends back what the
// test's answer function returns. Both fixtures build clock, recorder, instrument and device in
// that order, then attach the port and set the features.
BusRecorder::BusRecorder()
    : listener_(kernel::Bus::make_listener([this](const kernel::BusMessage& message) {
        {
          std::lock_guard lock(mutex_);
          messages_.push_back(message);
        }
        // Notified after the lock is released, so a woken waiter does not block at once on a mutex
        // the publisher still holds.
        added_.notify_all();
      })) {
  // One listener serves all three topics, so messages_ keeps a single order across them.
  for (const auto topic : {kernel::TOPIC_STATUS, kernel::TOPIC_RUNNING, kernel::TOPIC_EXCEPTION}) {
    bus.subscribe(topic, listener_);
  }
}

std::vector<kernel::BusMessage> BusRecorder::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

template <class Message>
std::vector<Message> only(const std::vector<kernel::BusMessage>& messages) {
  std::vector<Message> selected;
  for (const auto& message : messages) {
    if (const auto* m = std::get_if<Message>(&message)) selected.push_back(*m);
  }
  return selected;
}

std::vector<kernel::StatusMessage> BusRecorder::statuses() const {
  return only<kernel::StatusMessage>(messages());
}

std::vector<kernel::RunningMessage> BusRecorder::running() const {
  return only<kernel::RunningMessage>(messages());
}

std::vector<std::shared_ptr<const kernel::ZelvoDeviceError>> BusRecorder::exceptions() const {
  std::vector<std::shared_ptr<const kernel::ZelvoDeviceError>> errors;
  for (const auto& message : only<kernel::ExceptionMessage>(messages())) {
    errors.push_back(message.exception);
  }
  return errors;
}

std::vector<std::string> BusRecorder::main_statuses() const {
  std::vector<std::string> mains;
  for (const auto& status : statuses()) mains.push_back(status.zelvodevice_status);
  return mains;
}

// `done` runs with mutex_ held, so it must use the list it is given: calling messages() or
// statuses() from it would deadlock. It is tested before the first wait, so messages already
// recorded count.
bool BusRecorder::wait_until(
    const std::function<bool(const std::vector<kernel::BusMessage>&)>& done,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return added_.wait_for(lock, timeout, [&] { return done(messages_); });
}

void BusRecorder::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

ScriptedInstrument::ScriptedInstrument(Answer answer, std::shared_ptr<support::VirtualClock> clock)
    : answer_(std::move(answer)), clock_(std::move(clock)) {
  // The two halves of the busy test overlap: bytes not yet taken count through master_waiting(),
  // and serve() sets answering_ before it takes them, so there is no moment when a pending line
  // looks idle.
  if (clock_) {
    participant_ = std::make_unique<support::VirtualClock::Participant>(
        *clock_, support::VirtualClock::ParticipantHooks{
                     .busy = [this] { return answering_.load() || pty_.master_waiting() > 0; }});
  }
  worker_ = std::thread([this] { serve(); });
}

ScriptedInstrument::~ScriptedInstrument() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // serve() looks at stop_ between rounds, so this join lasts until the current input wait or
  // answer call returns; an answer that blocks would block it too.
  worker_.join();
}

std::vector<std::string> ScriptedInstrument::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ScriptedInstrument::wait_for_line(const std::string& line,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return line_added_.wait_for(lock, timeout, [&] {
    return std::find(received_.begin(), received_.end(), line) != received_.end();
  });
}

void ScriptedInstrument::serve() {
  std::string pending;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    if (!pty_.wait_for_input(std::chrono::milliseconds{5})) continue;
    answering_ = true;  // until the reply can be read, the clock waits for it
    pending += pty_.received(std::chrono::milliseconds{5}, 1);
    std::size_t end;
    // One read may hold several lines or part of one: "ab\rc" yields the line "ab" and leaves "c"
    // in pending for the next round.
    while ((end = pending.find('\r')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(line);
      }
      // The line is logged before it is answered, so wait_for_line() can return before the reply
      // is sent.
      line_added_.notify_all();
      // No value sends nothing, while an empty string still sends CR LF.
      if (const auto reply = answer_(line)) {
        if (clock_) {
          pty_.send(*reply + "\r\n");
        } else {
          pty_.send_now(*reply + "\r\n");
        }
      }
    }
    // The flag is cleared before touch(), so a busy check made from then on no longer counts this
    // round.
    if (clock_ && answering_.exchange(false)) clock_->touch();
  }
}

}  // namespace zelvo::test

namespace zelvo::test {
namespace {

// The device of a fixture, built from `options`: on `clock`, or without one in real time at
// `real_time_scale`.
std::unique_ptr<kernel::ZelvoDevice> fixture_device(
    const std::shared_ptr<support::VirtualClock>& clock, std::optional<double> real_time_scale,
    kernel::Bus& bus, kernel::ZelvoDeviceOptions options = {}) {
  options.time_scale = real_time_scale.value_or(1.0);
  // The device keeps a pointer to the recorder's bus, so fixtures declare the recorder first and
  // thereby destroy it after the device.
  options.bus = &bus;
  return kernel::detail::DeviceAccess::make(options, clock);
}

}  // namespace

SimulatedDevice::SimulatedDevice(sim::Config config, std::optional<double> real_time_scale,
                                 kernel::ZelvoDeviceOptions options)
    : clock(real_time_scale ? nullptr : driven_clock()),
      instrument([&] {
        config.clock = clock;
        // Without real_time_scale the simulator runs at kKernelScale while the device gets 1.0;
        // with 0.5, both get 0.5.
        return scaled(std::move(config), real_time_scale.value_or(kKernelScale));
      }()),
      owned_device_(fixture_device(clock, real_time_scale, recorder.bus, std::move(options))),
      device(*owned_device_) {
  device.attach_port(instrument.path());
  const sim::Features& features = instrument.simulator().config().features;
  device.set_features(
      {.can_shake = features.shake, .can_elm = features.clamp, .can_temp = features.temperature});
}

ScriptedDevice::ScriptedDevice(ScriptedInstrument::Answer answer, kernel::Features features,
                               std::optional<double> real_time_scale)
    : clock(real_time_scale ? nullptr : driven_clock()),
      instrument(std::move(answer), clock),
      owned_device_(fixture_device(clock, real_time_scale, recorder.bus)),
      device(*owned_device_) {
  device.attach_port(instrument.path());
  device.set_features(features);
}

}  // namespace zelvo::test
