// The inside of zelvo::Shaker: the device record, the run in progress as the facade hands it out
// (Run::State), and the delivery thread that turns the kernel's bus messages and run ends into
// callbacks.
//
// Threads and locks. `mutex` guards every member marked below; it is a leaf, never held while
// calling into the kernel or a callback, except that a Run::State's own mutex may be taken
// inside it. `temperature_calls` comes before it and before the kernel's locks. The kernel's
// threads only append to `events` (through the private bus) and hand on run ends (on_run_ended,
// from the run controller); the delivery thread, owned here (started by the constructor, stopped
// and joined by the destructor), takes the events one at a time and calls the callbacks without any
// lock but the registry's calling lock. Runs, their timed ends and their one end belong to the
// device's run controller (kernel/run/run_controller.hpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "kernel/bus.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/device_test_hook.hpp"
#include "kernel/run/run_controller.hpp"
#include "kernel/shaker_registry.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo {

/// One run handed out by Shaker::start(); shared by its Run handles and the facade.
struct Run::State {
  /// Set before the run's first command, then constant.
  std::uint64_t id = 0;
  std::string record_id;  ///< set with `id`
  kernel::RunPlan plan;
  std::weak_ptr<kernel::ZelvoDevice> device;
  std::weak_ptr<Subscription::Registry> registry;

  /// Records the end (the first one given) and wakes the waiters.
  void finish(const kernel::RunEnded& ended);

  /// The delivery thread is about to hand the end to the listeners.
  void deliver_end();

  mutable std::mutex mutex;  // guards the four fields below
  mutable std::condition_variable changed;
  std::optional<RunEnd> end;
  std::shared_ptr<const Error> error;
  std::vector<Warning> warnings;
  bool end_delivered = false;
};

struct Shaker::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  /// The device with its line open; throws 50016 otherwise, saying so when the line is lost.
  std::shared_ptr<kernel::ZelvoDevice> open_device() const;
  /// The device with its line open or lost (a reset opens it again); throws 50016 otherwise.
  std::shared_ptr<kernel::ZelvoDevice> resettable_device() const;
  /// The device of the last connect(); null when there was none.
  std::shared_ptr<kernel::ZelvoDevice> current_device() const;
  /// The device of the last connect(); throws 50016 when there was none.
  std::shared_ptr<kernel::ZelvoDevice> known_device() const;
  /// Makes `device` the current one and listens to its run ends.
  void adopt(const std::shared_ptr<kernel::ZelvoDevice>& device);
  /// A run of device `of` with `plan`, before its id is known.
  std::shared_ptr<Run::State> new_run(const std::shared_ptr<kernel::ZelvoDevice>& of,
                                      kernel::RunPlan plan) const;
  /// Run `state` got its id: it is the run in progress from now on (before its first command).
  void begin(const std::shared_ptr<Run::State>& state, std::uint64_t id);
  /// A run of `from` has ended (any kernel thread): the run in progress, when it is that run,
  /// ends and its end callbacks are queued.
  void on_run_ended(const kernel::ZelvoDevice* from, const kernel::RunEnded& ended);
  /// How the last run ended, once none is in progress; throws its error when it failed.
  RunEnd outcome() const;  // with mutex held
  /// The status from the kernel's triple, with the target temperature last set.
  Status status(std::string_view main, std::string_view elm, std::string_view temp) const;
  /// Sends setTempTarget with `celsius` (checked) to `to` and notes it as the target.
  void send_target(kernel::ZelvoDevice& to, double celsius);
  /// Throws the refusal of `command` while a run with a temperature of its own is in progress.
  void refuse_while_run_heats(std::string_view command) const;

  /// Live values of the run in progress, bound to it when they are queued: the run may end
  /// before the delivery thread takes them, and its last values (at rest) belong to it still.
  struct Live {
    kernel::RunningMessage message;
    std::shared_ptr<const Run::State> run;
  };
  struct Ended {
    std::shared_ptr<Run::State> run;
    RunEnd how;
    std::shared_ptr<const Error> error;
  };
  using Event = std::variant<kernel::BusMessage, Live, Ended, RecordsNotice>;

  /// Queues a message of the private bus (any kernel thread).
  void queue(const kernel::BusMessage& message);
  /// Queues a notice of the run records' writer (its thread).
  void queue_records(const RecordsNotice& notice);
  void deliver();
  void handle(const kernel::BusMessage& message);
  void handle_live_values(const Live& live);

  kernel::Bus bus;  // private: only this facade's device publishes here
  const std::shared_ptr<Subscription::Registry> registry;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;      // events queued, run ended, quit
  std::shared_ptr<kernel::ZelvoDevice> device;  // guarded by mutex
  std::uint64_t end_listener = 0;               // guarded by mutex; on device's run controller
  std::shared_ptr<Run::State> run;              // guarded by mutex; the run in progress
  std::shared_ptr<Run::State> last_run;         // guarded by mutex; the run begun last
  bool records_awaited = false;    // guarded by mutex; close() of this device waited for records
  RunEnd last_end = RunEnd::none;  // guarded by mutex
  std::shared_ptr<const Error> last_error;  // guarded by mutex
  std::deque<Event> events;                 // guarded by mutex
  bool quit = false;                        // guarded by mutex
  bool simulating = false;                  // guarded by mutex; given to each device
  std::optional<double> target;             // guarded by mutex; last setTempTarget, °C
  /// Serialises control_temperature() and switch_off_temperature(), which look at the
  /// temperature status and then send, and start() from its status check to its run's
  /// registration; held while calling the kernel, taken before `mutex`.
  std::mutex temperature_calls;
  /// Tests only: the kernel time of each device (kernel/shaker_test_hook.hpp); set before
  /// connect(), read by connect(), which must not overlap other calls.
  std::shared_ptr<support::VirtualClock> clock;

  kernel::Bus::ListenerHandle bus_listener;
  std::thread delivery;  // last: starts once everything above is built
};

}  // namespace zelvo
