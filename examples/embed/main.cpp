// Embedding the device kernel: connect to the instrument, run a timed shake of a few seconds and
// print the live values the kernel publishes on the bus while it runs.
//
//   zelvo_embed [port]     (without a port every serial port is searched)
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "kernel/device_kernel.hpp"

namespace {

constexpr int run_seconds = 6;
constexpr int speed_rpm = 500;
constexpr int ramp_seconds = 1;

void print_live_values(const zelvo::kernel::BusMessage& message) {
  if (const auto* running = std::get_if<zelvo::kernel::RunningMessage>(&message)) {
    std::printf("time left %ld s", running->run_time);
    if (running->run_speed) std::printf(", speed %ld rpm", *running->run_speed);
    std::printf("\n");
  } else if (const auto* status = std::get_if<zelvo::kernel::StatusMessage>(&message)) {
    std::printf("status %s\n", status->zelvodevice_status.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvo::kernel;
  if (argc > 2) {
    std::fputs("usage: zelvo_embed [port]\n", stderr);
    return 2;
  }
  const auto listener = Bus::make_listener(print_live_values);
  Bus::instance().subscribe(TOPIC_RUNNING, listener);
  Bus::instance().subscribe(TOPIC_STATUS, listener);
  try {
    ZelvoDevice device(
        {.port_name = argc == 2 ? std::optional<std::string>(argv[1]) : std::nullopt});
    device.connect();
    const DeviceInfo info = device.get_info();
    std::printf("connected to %s on %s\n", info.description.c_str(),
                info.port.value_or("").c_str());
    device.exec_cmd("setShakeAcceleration" + std::to_string(ramp_seconds));
    device.exec_cmd("setShakeTargetSpeed" + std::to_string(speed_rpm));
    device.exec_cmd("shakeOnWithRuntime" + std::to_string(run_seconds),
                    {.check_running_speed = true, .blocking = true});
    std::printf("run ended\n");
  } catch (const std::exception& failure) {
    std::printf("failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
