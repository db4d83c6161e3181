// Console entry of the kernel: connects to the instrument (on every serial port, or on the one
// port given as the only argument), prints its temperature range and its description, and logs
// everything to a new file below "log".
//
//   device_kernel [port]
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "kernel/device_kernel.hpp"

namespace {

// A temperature as the pair shows it: at least one decimal, "None" when absent.
std::string temperature_text(const std::optional<double>& celsius) {
  if (!celsius) return "None";
  if (std::floor(*celsius) == *celsius) return fmt::format("{:.1f}", *celsius);
  return fmt::format("{}", *celsius);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: device_kernel [port]\n", stderr);
    return 2;
  }
  try {
    zelvo::kernel::ZelvoDevice device({
        .port_name = argc == 2 ? std::optional<std::string>(argv[1]) : std::nullopt,
        .create_log_file = true,
        .use_pubsub = false,
    });
    device.connect();
    const zelvo::kernel::TempRange range = device.get_temp_range();
    std::printf("(%s, %s)\n", temperature_text(range.min_temp).c_str(),
                temperature_text(range.max_temp).c_str());
    std::fputs(device.exec_cmd("v").value_or("").c_str(), stdout);
  } catch (const std::exception& failure) {
    std::printf("exception: %s\n", failure.what());
  }
  return 0;
}
