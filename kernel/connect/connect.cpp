// Connecting: discovery of the port that carries the instrument and the end of connect on every
// path.
#include "kernel/connect/discovery.hpp"
#include "kernel/device_kernel.hpp"
#include "kernel/main_thread.hpp"

namespace zelvo::kernel {
namespace {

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
  const std::vector<std::string> candidates =
      candidate_ports(state_.port(), check_manuf_, list_ports_);
  const SimulationPause pause(is_simulating_);
  std::unique_lock<std::mutex> lock(connect_lock_, std::defer_lock);
  bool connected = false;
  if (const auto found =
          Discovery(clock_, log_).discover(candidates, state_.serial_number(), lock)) {
    state_.set_port(found);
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

}  // namespace zelvo::kernel
