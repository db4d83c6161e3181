// Helpers of the kernel's execution tests: a recorder of bus messages, a scripted instrument on a
// pseudo-terminal for replies the simulator does not give (exact bytes, outliers, non-numbers),
// and the time scale the scaled tests run at.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driven_clock.hpp"
#include "kernel/bus.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/device_test_hook.hpp"
#include "kernel/line/pty_pair.hpp"
#include "simulated_instrument.hpp"
#include "time_scale.hpp"

namespace zelvo::test {

/// The time scale the kernel's scaled tests run at.
inline const double kKernelScale = time_scale(5);

/// The status triple (main, clamp, temperature) as the kernel reports it.
inline kernel::StatusTriple status_triple(std::string_view main, std::string_view elm,
                                          std::string_view temp) {
  return {std::string(main), std::string(elm), std::string(temp)};
}

/// Records every message of the three kernel topics on its own bus. Thread-safe.
class BusRecorder {
 public:
  BusRecorder();
  kernel::Bus bus;

  std::vector<kernel::BusMessage> messages() const;
  std::vector<kernel::StatusMessage> statuses() const;
  std::vector<kernel::RunningMessage> running() const;
  std::vector<std::shared_ptr<const kernel::ZelvoDeviceError>> exceptions() const;
  /// Main statuses published so far, in order.
  std::vector<std::string> main_statuses() const;
  /// Waits until `done` holds for the messages so far; false after `timeout`.
  bool wait_until(const std::function<bool(const std::vector<kernel::BusMessage>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds{20}) const;
  void clear();

 private:
  mutable std::mutex mutex_;  // guards messages_
  mutable std::condition_variable added_;
  std::vector<kernel::BusMessage> messages_;
  kernel::Bus::ListenerHandle listener_;
};

/// An instrument played by a test: every line the kernel writes (without its CR) goes to
/// `answer`, whose result (if any) is written back at once, followed by CR LF. With a `clock`, it
/// takes part in it: busy from the kernel's write until its reply can be read.
/// Thread safety: `answer` runs on the scripted instrument's own thread.
class ScriptedInstrument {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& line)>;
  explicit ScriptedInstrument(Answer answer,
                              std::shared_ptr<support::VirtualClock> clock = nullptr);
  ~ScriptedInstrument();
  ScriptedInstrument(const ScriptedInstrument&) = delete;
  ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

  const std::string& path() const { return pty_.slave_path(); }
  /// Lines received so far.
  std::vector<std::string> received() const;
  /// Waits until `line` has been received; false after `timeout`.
  bool wait_for_line(const std::string& line,
                     std::chrono::milliseconds timeout = std::chrono::seconds{5}) const;

 private:
  void serve();

  kernel::PtyPair pty_;
  Answer answer_;
  const std::shared_ptr<support::VirtualClock> clock_;
  std::atomic<bool> answering_{false};  // a line read, its reply not yet readable
  std::unique_ptr<support::VirtualClock::Participant> participant_;
  mutable std::mutex mutex_;  // guards received_, stop_
  mutable std::condition_variable line_added_;
  std::vector<std::string> received_;
  bool stop_ = false;
  std::thread worker_;
};

/// A device attached to an in-process simulator, publishing on a recorder's bus. Both run on one
/// driven clock, the simulator counting its wall-clock durations at time scale kKernelScale; or,
/// with `real_time_scale`, both in real time at that scale. The device is built from `options`
/// (its time scale and bus replaced).
struct SimulatedDevice {
  explicit SimulatedDevice(sim::Config config = {},
                           std::optional<double> real_time_scale = std::nullopt,
                           kernel::ZelvoDeviceOptions options = {});

  const std::shared_ptr<support::VirtualClock> clock;
  BusRecorder recorder;
  SimulatedInstrument instrument;

 private:
  // On the heap: ThreadSanitizer forgets a mutex when its memory is freed, not when a stack frame
  // ends, so the devices of fixtures laid out differently on one stack would mix up their locks.
  std::unique_ptr<kernel::ZelvoDevice> owned_device_;

 public:
  kernel::ZelvoDevice& device;
};

/// A device attached to a scripted instrument, on a driven clock, or with `real_time_scale` in
/// real time at that scale.
struct ScriptedDevice {
  explicit ScriptedDevice(ScriptedInstrument::Answer answer,
                          kernel::Features features = {.can_shake = true,
                                                       .can_elm = true,
                                                       .can_temp = true},
                          std::optional<double> real_time_scale = std::nullopt);

  const std::shared_ptr<support::VirtualClock> clock;
  BusRecorder recorder;
  ScriptedInstrument instrument;

 private:
  // On the heap: ThreadSanitizer forgets a mutex when its memory is freed, not when a stack frame
  // ends, so the devices of fixtures laid out differently on one stack would mix up their locks.
  std::unique_ptr<kernel::ZelvoDevice> owned_device_;

 public:
  kernel::ZelvoDevice& device;
};

}  // namespace zelvo::test
