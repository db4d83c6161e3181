// The inside of zelvo::Shaker: the device record, the run being watched, and the delivery thread
// that turns the kernel's bus messages into run ends and callbacks.
//
// Threads and locks. `mutex` guards every member marked below; it is a leaf, never held while
// calling into the kernel or a callback. The kernel's threads only append to `events` (through
// the private bus); the delivery thread, owned here (started by the constructor, stopped and
// joined by the destructor), takes them one at a time and calls the callbacks without any lock
// but the registry's calling lock. A timed heating-only run has no time on the instrument: the
// delivery thread sends its stop sequence when its time is up.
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
#include "kernel/run_sequences.hpp"
#include "kernel/shaker_registry.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo {

struct Shaker::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  /// The device with its line open; throws 50016 otherwise, saying so when the line is lost.
  std::shared_ptr<kernel::ZelvoDevice> open_device() const;
  /// The device with its line open or lost (a reset opens it again); throws 50016 otherwise.
  std::shared_ptr<kernel::ZelvoDevice> resettable_device() const;
  /// The device of the last connect(); throws 50016 when there was none.
  std::shared_ptr<kernel::ZelvoDevice> known_device() const;
  /// Executes one command, always raising its failure on this thread; a refusal ("e") that the
  /// kernel hands back as a reply is raised as 50004.
  static void send(kernel::ZelvoDevice& device, const std::string& command,
                   const kernel::ExecOptions& options = {});
  /// Starts watching a run of `plan`; throws the refusal when one is being watched already.
  std::uint64_t begin_run(const kernel::RunPlan& plan);
  /// Ends run `id` (nothing when it is not the run being watched) and queues its end callback.
  void end_run(std::uint64_t id, RunEnd how, std::shared_ptr<const Error> error = nullptr);
  /// Sends the stop sequence of the run being watched (of run `id` only, when given) unless a
  /// stop is already under way; the run ends as `how`, or failed with the error thrown.
  void stop_run(std::optional<std::uint64_t> id, RunEnd how);
  /// How the last run ended, once none is being watched; throws its error when it failed.
  RunEnd outcome() const;  // with mutex held

  void deliver();
  void handle(const kernel::BusMessage& message);
  void handle_live_values(const kernel::RunningMessage& message);

  struct ActiveRun {
    std::uint64_t id = 0;
    kernel::RunPlan plan;
    bool stopping = false;
  };
  struct Ended {
    RunEnd how;
    std::shared_ptr<const Error> error;
  };
  using Event = std::variant<kernel::BusMessage, Ended>;

  kernel::Bus bus;  // private: only this facade's device publishes here
  const std::shared_ptr<Subscription::Registry> registry;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;      // events queued, run ended, quit
  std::shared_ptr<kernel::ZelvoDevice> device;  // guarded by mutex
  std::optional<ActiveRun> run;                 // guarded by mutex
  std::uint64_t last_run_id = 0;                // guarded by mutex
  RunEnd last_end = RunEnd::none;               // guarded by mutex
  std::shared_ptr<const Error> last_error;      // guarded by mutex
  std::deque<Event> events;                     // guarded by mutex
  bool quit = false;                            // guarded by mutex
  bool simulating = false;                      // guarded by mutex; given to each device
  /// Tests only: the kernel time of each device (kernel/shaker_test_hook.hpp); set before
  /// connect(), read by connect(), which must not overlap other calls.
  std::shared_ptr<support::VirtualClock> clock;

  kernel::Bus::ListenerHandle bus_listener;
  std::thread delivery;  // last: starts once everything above is built
};

}  // namespace zelvo
