// Connecting: discovery of the port that carries the instrument, the end of connect on every
// path, and the getters of what connecting found.
#include <fmt/format.h>

#include "kernel/device_kernel.hpp"
#include "kernel/main_thread.hpp"

namespace zelvo::kernel {
namespace {

constexpr double connect_lock_timeout = 5.0;
constexpr double connect_lock_slice = 0.01;

// Gives is_simulating back its value when connect ends, on every path.
class SimulationPause {
 public:
  explicit SimulationPause(std::atomic<bool>& flag) : flag_(flag), saved_(flag.exchange(false)) {}
  ~SimulationPause() { flag_.store(saved_); }
  SimulationPause(const SimulationPause&) = delete;
  SimulationPause& operator=(const SimulationPause&) = delete;

 private:
  std::atomic<bool>& flag_;
  bool saved_;
};

}  // namespace

void ZelvoDevice::connect(CommandEvent* cmd_event) {
  line_lost_.store(false);  // the commands of connecting would be refused on a lost line
  const bool connected = open_instrument(cmd_event);
  // A line that failed while connecting is closed, not lost: it was never the caller's.
  line_lost_.store(false);
  if (!connected && on_main_thread()) throw kernel_error<ZelvoDeviceCommunicationError>("50016");
}

bool ZelvoDevice::open_instrument(CommandEvent* cmd_event) {
  _write_log_message("ZELVODEVICE.connect; START", "i");
  const std::vector<std::string> candidates = candidate_ports(port(), check_manuf_, list_ports_);
  const SimulationPause pause(is_simulating_);
  std::unique_lock<std::mutex> lock(connect_lock_, std::defer_lock);
  bool connected = false;
  if (const auto found = _discover(candidates, lock)) {
    {
      std::lock_guard state(state_mutex_);
      port_name_ = found;
    }
    connected = read_instrument(cmd_event);
  }
  if (connected) return true;
  // A repeated connect that finds nothing must not leave the earlier line open.
  {
    std::lock_guard foreground(exec_cmd_lock_);
    line_.close();
  }
  _write_log_message(
      "Found no available ZelvoDevice or ZelvoDevice with given serial number; ZelvoDevice.connect "
      "END",
      "e");
  return false;
}

// Tries the lock in short slices rather than with one timed wait, which ThreadSanitizer cannot
// follow.
bool ZelvoDevice::take_connect_lock(std::unique_lock<std::mutex>& lock) const {
  const double deadline = clock_.now() + connect_lock_timeout;
  while (!lock.try_lock()) {
    if (clock_.now() >= deadline) return false;
    clock_.sleep(connect_lock_slice);
  }
  return true;
}

std::optional<std::string> ZelvoDevice::_discover(const std::vector<std::string>& candidates,
                                                  std::unique_lock<std::mutex>& lock) const {
  const std::optional<std::string> sought = serial_number();
  ProbeQueue results(candidates.size());
  if (candidates.size() == 1) {
    _is_correct_zelvodevice(results, candidates.front(), sought);
    return results.take().value_or(std::nullopt);
  }
  if (!take_connect_lock(lock)) {
    _write_log_message(
        "Could not acquire lock to work on com ports. This process has been started before.", "e");
    return std::nullopt;
  }
  std::vector<std::thread> probes;
  probes.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    probes.emplace_back([this, &results, candidate, sought] {
      _is_correct_zelvodevice(results, candidate, sought);
    });
  }
  for (std::thread& probe : probes) probe.join();
  for (std::size_t taken = 0; taken < probes.size(); ++taken) {
    const auto entry = results.take();
    if (!entry) break;
    if (*entry) return *entry;
  }
  return std::nullopt;
}

DeviceInfo ZelvoDevice::get_info() const {
  std::lock_guard lock(state_mutex_);
  return {.port = port_name_, .description = description_, .serial_number = serial_number_};
}

ShakeRange ZelvoDevice::get_shake_range() const {
  std::lock_guard lock(state_mutex_);
  return shake_range_;
}

TempRange ZelvoDevice::get_temp_range() const {
  std::lock_guard lock(state_mutex_);
  return temp_range_;
}

}  // namespace zelvo::kernel
